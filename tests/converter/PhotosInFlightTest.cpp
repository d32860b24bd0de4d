// Which photos a run converts at once: by the size of the one about to start, as its header says.
#include "ConverterTestSupport.hpp"

#include "converter/PhotosInFlight.hpp"
#include "imageio/ImageEncoder.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

namespace morv::test {
namespace {

// The number of photos at once follows the cores but is held between 2 and kMostPhotosInFlight.
// The table then checks whether one more photo may start beside those already running.
TEST(PhotosInFlightTest, SmallPhotosGoOnePerCoreAndLargeOnesTwoAtMost) {
    EXPECT_EQ(photosInFlight(1), 2) << "one reading while the other encodes";
    EXPECT_EQ(photosInFlight(4), 4);
    EXPECT_EQ(photosInFlight(64), kMostPhotosInFlight) << "memory and the drives bound a large machine";

    // Zero is what headerPixels gives for a file it can't size, as the next test shows, so an
    // unknown photo is held to the stricter limit for large ones.
    EXPECT_TRUE(isLargePhoto(0)) << "a header that can't tell";
    // The limit itself still counts as small; one pixel more is large.
    EXPECT_FALSE(isLargePhoto(kSmallPhotoPixels));
    EXPECT_TRUE(isLargePhoto(kSmallPhotoPixels + 1));

    // The rows fit one rule: a large photo takes half of the places, a small one takes one, and
    // the sum may not pass the limit. With 4 cores, 1 small and 1 large take 1 + 2, so a small one
    // still fits but a large one would make 5. With 3 cores the half is not rounded: 1 + 1.5 + 1
    // is over 3, while two large ones fill it exactly.
    struct Case {
        int cores;
        // Counts only the photos already running; the one about to start is described by large.
        PhotosAtOnce now;
        bool large;
        bool starts;
    } const cases[] = {
        {4, {0, 0}, true, true},   // none in flight: one always starts
        {4, {3, 0}, false, true},  // small ones one per core
        {4, {4, 0}, false, false},
        {4, {0, 1}, true, true},  // two large ones
        {4, {0, 2}, true, false},
        {4, {0, 2}, false, false},  // nor a small one beside them
        {4, {1, 1}, false, true},   // a large one beside half the cores' small ones
        {4, {2, 1}, false, false},
        {4, {1, 1}, true, false},
        {4, {2, 0}, true, true},
        {4, {3, 0}, true, false},
        {64, {0, 2}, true, false},  // whatever the cores
        {64, {0, 1}, false, true},
        {64, {4, 1}, false, false},
        {64, {7, 0}, false, true},
        {1, {0, 1}, true, true},  // one core: two of any size
        {1, {1, 0}, true, true},
        {1, {1, 1}, false, false},
        {3, {0, 1}, true, true},  // an odd count of cores
        {3, {1, 1}, false, false},
        {3, {1, 0}, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mayStartBeside(c.cores, c.now, c.large), c.starts)
            << c.cores << " cores, " << c.now.small << " small and " << c.now.large << " large in flight, a " << (c.large ? "large" : "small")
            << " one next";
}

TEST(PhotosInFlightTest, APicturesSizeIsItsHeadersAndWhatCantTellCountsAsLarge) {
    QTemporaryDir dir;
    // The file is closed when f goes out of scope, so its bytes are on disk before headerPixels
    // opens the returned path.
    const auto fileOf = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    DecodedImage small;
    // cv::Mat takes rows first, so this is 40 wide and 30 high: 1200 pixels.
    small.pixels = cv::Mat(30, 40, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    encodeImage(small, ImageFileType::jpeg, dir.filePath("small.jpg"), {});

    // The largest sides multiply to about 1.8e19, past the 9.2e18 that fits here. The count must
    // stop at this maximum, since a wrapped one would be negative and no longer above the small
    // limit.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        QString path;
        std::int64_t pixels;
    } const cases[] = {
        {"a JPEG", dir.filePath("small.jpg"), 40 * 30},
        {"a PNG's header alone", fileOf("large.png", pngHead(6000, 4000)), 24'000'000},
        {"sides whose product overflows", fileOf("huge.png", pngHead(0xFFFFFFFF, 0xFFFFFFFF)), most},
        {"no width", fileOf("flat.png", pngHead(0, 4000)), 0},
        {"a depth PNG has not", fileOf("depth.png", pngHead(600, 400, 7)), 0},
        {"its header cut short", fileOf("cut.png", pngHead(600, 400).left(20)), 0},
        {"not an image", fileOf("text.png", QByteArray(100, 'x')), 0},
        {"empty", fileOf("empty.jpg", {}), 0},
        {"a JPEG's start alone", fileOf("start.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4)), 0},
        {"missing", dir.filePath("missing.jpg"), 0},
        {"a folder", dir.path(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(headerPixels(c.path), c.pixels) << c.what;
}

} // namespace
} // namespace morv::test
