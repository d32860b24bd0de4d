// JPEG bytes decoded while they are still being made, and the check that a finished file holds the same
// coded picture as the bytes that were decoded.
#include "imageio/BytePipe.hpp"
#include "imageio/GainMapImage.hpp"
#include "imageio/ImageEncoder.hpp"
#include "support/ImageFixtures.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <thread>

using namespace morv;
using namespace morv::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Detail everywhere, so the entropy-coded data is long and varied.
DecodedImage texture(int width, int height) {
    DecodedImage image = gradient8(width, height);
    // Four 8-bit channels, since += needs a matrix of the same size and type as the picture.
    cv::Mat noise(image.pixels.size(), CV_8UC4);
    // Values run from 0 to 39, as the upper bound is left out. The generator carries its state on,
    // so two calls for the same size give different noise; tests that compare files encode one
    // image twice instead of making it again.
    cv::randu(noise, 0, 40);
    image.pixels += noise;
    // The noise went into the fourth channel too, so alpha is put back to opaque.
    image.pixels.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    return image;
}

Bytes encode(const DecodedImage& image, double quality, BytePipe* copy = nullptr, const ImageProperties* metadata = nullptr) {
    EncodeOptions options;
    options.quality = quality;
    options.jpegCopy = copy;
    options.metadata = metadata;
    return encodeToMemory(image, ImageFileType::jpeg, options);
}

// Writes the first `count` bytes into the pipe in pieces of `piece` from a thread of its own, then closes it.
std::jthread feed(BytePipe& pipe, const Bytes& bytes, std::size_t piece, std::size_t count) {
    // The thread keeps references to the pipe and the bytes, so both must outlive the returned
    // jthread, whose destructor joins; callers declare it after the pipe for that reason. `piece`
    // must be above 0 or the loop never ends. With piece 1000 and count 2500 the writes are 1000,
    // 1000 and 500 bytes; with count 0 the pipe is just closed.
    return std::jthread([&pipe, &bytes, piece, count] {
        for (std::size_t at = 0; at < count; at += piece) pipe.write(std::span(bytes).subspan(at, std::min(piece, count - at)));
        pipe.close();
    });
}

} // namespace

TEST(JpegStream, EncoderCopiesWhatItMakesBeforeMetadataIsAdded) {
    const DecodedImage image = texture(160, 120);
    const ImageProperties metadata = allGroups();
    BytePipe copy;
    // Nothing reads the pipe until the encode returns, so it has to take the whole file without
    // waiting for a reader.
    const Bytes withMetadata = encode(image, 0.9, &copy, &metadata);
    const Bytes copied = copy.contents();
    // Holds only while the encoder gives the same bytes for the same pixels and quality.
    EXPECT_EQ(copied, encode(image, 0.9));
    EXPECT_NE(copied, withMetadata);
    EXPECT_TRUE(gainmap::samePicture(withMetadata, copied));
    // Closed at the end: a reader past the last byte returns at once.
    EXPECT_TRUE(copy.read(copied.size()).empty());

    // An encode that fails before it starts closes the copy too.
    BytePipe unused;
    EXPECT_THROW(encode(DecodedImage{}, 0.9, &unused), ImageEncodeError);
    EXPECT_TRUE(unused.read(0).empty());
}

TEST(JpegStream, DecodesAsTheWholeFileWhateverThePieces) {
    // Neither side is a multiple of 8 or 16, so blocks at the right and bottom edges are partly
    // filled: 333 is 20 × 16 + 13 and 201 is 12 × 16 + 9.
    const DecodedImage image = texture(333, 201);
    for (const double quality : {0.8, 0.95}) {  // chroma halved, and full chroma
        const Bytes file = encode(image, quality);
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096), file.size()}) {
            for (const std::optional<int> longEdge : {std::optional<int>(), std::optional<int>(40)}) {
                SCOPED_TRACE("quality " + std::to_string(quality) + ", pieces of " + std::to_string(piece) +
                             (longEdge ? ", reduced" : ", full size"));
                DecodeOptions options;
                options.minimumLongEdge = longEdge;
                const DecodedImage whole = gainmap::decodePrimary(std::span<const std::uint8_t>(file), options);
                BytePipe pipe;
                const auto producer = feed(pipe, file, piece, file.size());
                const DecodedImage streamed = gainmap::decodePrimary(pipe, options);
                // Size and type are asserted first because cv::norm throws on matrices that differ
                // in either.
                ASSERT_EQ(streamed.pixels.size(), whole.pixels.size());
                ASSERT_EQ(streamed.pixels.type(), whole.pixels.type());
                EXPECT_EQ(cv::norm(streamed.pixels, whole.pixels, cv::NORM_INF), 0);
                EXPECT_EQ(streamed.width(), longEdge ? 40 : 333);
            }
        }
    }
}

TEST(JpegStream, EndingEarlyIsAFailure) {
    const Bytes file = encode(texture(200, 150), 0.9);
    // The cuts fall before the first byte, among the headers, in the coded data, and just before
    // the two-byte end marker. The last leaves all the picture data in place and must fail all the
    // same.
    for (const std::size_t count : {std::size_t(0), std::size_t(120), file.size() / 2, file.size() - 2}) {
        SCOPED_TRACE("closed after " + std::to_string(count) + " of " + std::to_string(file.size()) + " bytes");
        BytePipe pipe;
        const auto producer = feed(pipe, file, 1000, count);
        EXPECT_THROW(gainmap::decodePrimary(pipe, {}), ImageReadError);
    }
}

TEST(JpegStream, SamePictureLooksPastMetadataOnly) {
    const DecodedImage image = texture(160, 120);
    const Bytes picture = encode(image, 0.9);
    const ImageProperties metadata = allGroups();
    Bytes withMetadataAndMore = encode(image, 0.9, nullptr, &metadata);
    const Bytes other = encode(texture(40, 30), 0.5);
    withMetadataAndMore.insert(withMetadataAndMore.end(), other.begin(), other.end());

    Bytes scanByte = picture;
    // One flipped bit in the entropy-coded data leaves the headers and the length equal, so only
    // comparing the scan itself can tell.
    scanByte[picture.size() - 100] ^= 0x10;
    Bytes adobe = picture;
    const Bytes app14{0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x01};
    // Offset 2 is just past the start-of-image marker, where segments may begin. This one bears on
    // how a decoder reads the colours, so it can't be passed over like Exif or XMP.
    adobe.insert(adobe.begin() + 2, app14.begin(), app14.end());
    const Bytes cut(picture.begin(), picture.end() - 100);

    const struct {
        const char* name;
        Bytes file;
        bool same;
    } cases[] = {
        {"itself", picture, true},
        {"with Exif, XMP and a second image after it", withMetadataAndMore, true},
        {"other quantisation tables", encode(image, 0.7), false},
        {"one scan byte changed", scanByte, false},
        {"an Adobe colour segment added", adobe, false},
        {"cut short", cut, false},
        {"not a JPEG", Bytes(picture.size(), 0x42), false},
        {"empty", Bytes(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gainmap::samePicture(c.file, picture), c.same) << c.name;
    }
    // The table varies the first argument only; here the incomplete file is the second.
    EXPECT_FALSE(gainmap::samePicture(picture, cut)) << "a picture cut short matches nothing";
}
