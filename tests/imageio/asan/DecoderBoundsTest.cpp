// TIFF layouts the decoders must get right (tiles at the image edges, planar data), and headers that announce
// far more than the file holds: these must be refused before the memory is taken.
#include "imageio/ImageSource.hpp"
#include "support/ImageFixtures.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace morv;
using namespace morv::test;
using Kind = ImageReadError::Kind;

namespace {

// Sample value of channel c at (x, y) for a given depth: distinct across neighbours, tiles and planes.
std::uint32_t sampleAt(int x, int y, int c, int bits) {
    // The coefficients 7, 13 and 61 make a swapped axis, row, tile or plane show up as a wrong
    // value. At (1, 2) in channel 1 the sum is 7 + 26 + 61 = 94.
    const std::uint32_t v = std::uint32_t(x * 7 + y * 13 + c * 61);
    // Multiplying by 257 spreads a value below 256 over both bytes, so 94 becomes 24158, or
    // 0x5E5E. Larger sums carry into the high byte before the mask cuts the result to 16 bits.
    return bits == 8 ? v & 0xFF : (v * 257u) & 0xFFFF;
}

// One row of the layout test. writeLayout takes everything it puts in the file from here, and the
// test compares the decoded picture with the same fields. Bits must be 8 or 16, the two depths
// that sampleAt and the fill step tell apart.
struct Layout {
    const char* name;
    int width, height;
    int tileWidth, tileHeight;  // 0: strips
    int bits;
    bool planar;
};

// Writes an RGB TIFF of the layout with libtiff; samples follow sampleAt.
void writeLayout(const QString& path, const Layout& l) {
    // An ASSERT in this helper ends only the helper, not the test that called it.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(l.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(l.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(l.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    const int bytes = l.bits / 8;
    const int planes = l.planar ? 3 : 1, perPixel = l.planar ? 1 : 3;
    // Builds one tile or one row whose top left corner is at (x0, y0) in the image. A planar file
    // gets one sample per pixel, taken from the given plane; otherwise the three channels are
    // interleaved and the plane is ignored.
    auto fill = [&](std::vector<unsigned char>& buf, int x0, int y0, int w, int h, int plane) {
        // The buffer is cleared on each call, so nothing of the previous tile stays in the part
        // that hangs over the image edge.
        buf.assign(std::size_t(w) * h * perPixel * bytes, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < perPixel; ++s) {
                    // Pixels outside the image keep their zero. A decoder that copies tile padding
                    // into the picture therefore yields values that differ from sampleAt.
                    if (x0 + x >= l.width || y0 + y >= l.height) continue;
                    const std::uint32_t v = sampleAt(x0 + x, y0 + y, l.planar ? plane : s, l.bits);
                    // This index counts samples, not bytes. With interleaved 16-pixel tiles, x =
                    // 3, y = 2, s = 1 gives (32 + 3) * 3 + 1 = 106, which is byte 212 at 16 bits.
                    const std::size_t at = (std::size_t(y) * w + x) * perPixel + s;
                    if (bytes == 1) buf[at] = std::uint8_t(v);
                    else reinterpret_cast<std::uint16_t*>(buf.data())[at] = std::uint16_t(v);
                }
    };
    std::vector<unsigned char> buf;
    if (l.tileWidth) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t(l.tileWidth));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t(l.tileHeight));
        // libtiff takes a full tile even at the edges, so the loops step by tile size and run past
        // the image. An image of 50×37 with 16×16 tiles gets 4 columns and 3 rows, 12 tiles per
        // plane.
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < l.height; y += l.tileHeight)
                for (int x = 0; x < l.width; x += l.tileWidth) {
                    fill(buf, x, y, l.tileWidth, l.tileHeight, p);
                    ASSERT_GT(TIFFWriteTile(tif, buf.data(), std::uint32_t(x), std::uint32_t(y), 0, std::uint16_t(p)), 0);
                }
    } else {
        // Three rows per strip leave a short last strip: 11 rows make strips of 3, 3, 3 and 2.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(3));
        // The plane is the outer loop because the data is compressed, and libtiff then needs the
        // rows of a strip in sequence.
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < l.height; ++y) {
                fill(buf, 0, y, l.width, 1, p);
                ASSERT_GE(TIFFWriteScanline(tif, buf.data(), std::uint32_t(y), std::uint16_t(p)), 0);
            }
    }
    // Closing flushes the last data and writes the directory, so the file can be read only after
    // this.
    TIFFClose(tif);
}

// A classic little-endian TIFF put together field by field, so that headers can say what a writer never would.
class RawTiff {
public:
    // Entries may be added in any order, since bytes() sorts them. Nothing is checked against the
    // other tags or the data, which is what lets a test state contradictions.
    void add(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) { entries_.push_back({tag, type, std::move(values)}); }
    // Data appended after the directory; returns its offset for StripOffsets.
    std::uint32_t appendData(const QByteArray& bytes) {
        // The offset counts from the start of the image data, not of the file. The place of that
        // data depends on the number and size of the entries, so bytes() adds it once all of them
        // are known.
        const auto at = std::uint32_t(tail_.size());
        tail_ += bytes;
        return at;
    }
    QByteArray bytes() const {
        std::vector<Entry> sorted = entries_;
        // TIFF wants directory entries in ascending tag order. Sorting a copy keeps the method
        // const and lets tests add tags as they like.
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        auto size = [](const Entry& e) { return unit(e.type) * std::uint32_t(e.values.size()); };
        // Header, directory, the arrays that don't fit in an entry, then the image data.
        const std::uint32_t arraysStart = 8 + 2 + 12 * std::uint32_t(sorted.size()) + 4;
        // Finds where the image data starts by adding up the arrays that go out of line. The valid
        // 16×16 file below has 9 entries, so the arrays start at 8 + 2 + 108 + 4 = 122; its three
        // 16-bit depths take 6 bytes, and the data starts at 128.
        std::uint32_t dataStart = arraysStart;
        for (const Entry& e : sorted) dataStart += size(e) > 4 ? size(e) : 0;
        // Little-endian mark, the number 42 and the directory offset 8. The length is given
        // explicitly because the literal holds zero bytes that would otherwise end it.
        QByteArray out("II*\0\x08\0\0\0", 8), arrays;
        put16(out, std::uint16_t(sorted.size()));
        for (const Entry& e : sorted) {
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, std::uint32_t(e.values.size()));
            const bool isOffsets = e.tag == TIFFTAG_STRIPOFFSETS || e.tag == TIFFTAG_TILEOFFSETS;
            QByteArray values;
            for (std::uint32_t v : e.values) {
                // Only offsets are moved by dataStart. With the data at 128, a stored 0 becomes
                // 128, while kNoData is written as a true zero; a plain 0 could not say that, as
                // it means the first data byte.
                const std::uint32_t w = isOffsets && v != kNoData ? v + dataStart : (v == kNoData ? 0 : v);
                e.type == 3 ? put16(values, std::uint16_t(w)) : put32(values, w);
            }
            // This test must agree with the sum for dataStart above: the same arrays have to go
            // out of line, or the strip offsets point to the wrong place.
            if (values.size() > 4) {
                put32(out, arraysStart + std::uint32_t(arrays.size()));
                arrays += values;
            } else {
                // Values of up to 4 bytes sit in the entry itself, at its low end. A single 16-bit
                // 3 is written as 03 00 00 00.
                out += values.leftJustified(4, '\0');
            }
        }
        // A zero next-directory offset ends the chain, so the file has one image.
        put32(out, 0);
        return out + arrays + tail_;
    }
    // An offset that stays zero.
    static constexpr std::uint32_t kNoData = 0xFFFFFFFF;

private:
    struct Entry {
        std::uint16_t tag, type;
        std::vector<std::uint32_t> values;
    };
    // Knows only the two field types used here: type 3 takes 2 bytes, and every other type counts
    // as 4. A new type with another size needs a change here and where bytes() writes the values.
    static std::uint32_t unit(std::uint16_t type) { return type == 3 ? 2 : 4; }
    static void put16(QByteArray& b, std::uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
    static void put32(QByteArray& b, std::uint32_t v) { put16(b, std::uint16_t(v & 0xFFFF)), put16(b, std::uint16_t(v >> 16)); }
    std::vector<Entry> entries_;
    QByteArray tail_;
};

constexpr std::uint16_t kShort = 3, kLong = 4;

// An uncompressed 8-bit RGB strip image of the given header size, with `rows` rows of data really present.
RawTiff plainRgb(std::uint32_t width, std::uint32_t height, std::uint32_t rowsPresent) {
    // rowsPresent goes only into the rows per strip. The caller still has to append the data and
    // add the strip offsets and byte counts, and that is where the tests below differ.
    RawTiff t;
    t.add(TIFFTAG_IMAGEWIDTH, kLong, {width});
    t.add(TIFFTAG_IMAGELENGTH, kLong, {height});
    t.add(TIFFTAG_BITSPERSAMPLE, kShort, {8, 8, 8});
    t.add(TIFFTAG_COMPRESSION, kShort, {COMPRESSION_NONE});
    t.add(TIFFTAG_PHOTOMETRIC, kShort, {PHOTOMETRIC_RGB});
    t.add(TIFFTAG_SAMPLESPERPIXEL, kShort, {3});
    t.add(TIFFTAG_ROWSPERSTRIP, kLong, {rowsPresent});
    return t;
}

// An empty result means the file decoded. Only ImageReadError is turned into a value; other
// exceptions pass through to the caller. The output image is written on success alone.
std::optional<Kind> decodeFile(const QString& path, DecodedImage* out = nullptr) {
    try {
        DecodedImage img = ImageSource::open(path).decode();
        if (out) *out = std::move(img);
        return std::nullopt;
    } catch (const ImageReadError& e) {
        return e.kind();
    }
}

// How far memory use rose above today's while decoding the file, measured in a child process (its own peak,
// whatever earlier tests in this process took). Nothing when the child died.
std::optional<long> decodePeakMiB(const QString& path, std::optional<Kind>* outcome) {
    // The resident size before the fork is the baseline, because the child starts out with this
    // process's memory. If it can't be read it stays 0, and the result is then the child's whole
    // peak.
    long residentPages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        if (std::fscanf(statm, "%ld %ld", &size, &residentPages) != 2) residentPages = 0;
        std::fclose(statm);
    }
    // The decode runs in the child so that its peak belongs to this one file. A peak never falls
    // again, so measuring in the test process would mix in earlier tests.
    const pid_t child = fork();
    if (child == 0) {
        const auto result = decodeFile(path);
        // _exit leaves without running exit handlers or flushing output buffers copied from the
        // parent. The exit code carries the result: 0 for decoded, 1 for cannotReadImage, 2 for
        // every other kind, which the parent reports as cannotCreateSource.
        _exit(!result ? 0 : *result == Kind::cannotReadImage ? 1 : 2);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this child alone. A child ended by a signal has not exited
    // normally, so the result is empty and outcome stays untouched.
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return std::nullopt;
    *outcome = WEXITSTATUS(status) == 0 ? std::nullopt : std::optional(WEXITSTATUS(status) == 1 ? Kind::cannotReadImage : Kind::cannotCreateSource);
    // Linux gives ru_maxrss in KiB and statm in pages. A peak of 163840 KiB over 25600 pages of 4
    // KiB is 160 - 100 = 60 MiB. The difference is held at 0 because the child can have fewer
    // resident pages than its parent.
    return std::max(0L, usage.ru_maxrss / 1024 - residentPages * (sysconf(_SC_PAGESIZE) / 1024) / 1024);
}

} // namespace

TEST(TiffLayouts, TilesAndPlanesDecodeToTheirPixels) {
    // The sizes put the tile edges in different places. In 50×37 with 16×16 tiles, the last column
    // holds 2 real pixels and the last row 5; in the narrow image and the 256×256 tile, a single
    // tile reaches past the picture.
    const Layout layouts[] = {
        {"short image, one tile row", 48, 10, 16, 16, 8, false},
        {"short and wide tile", 256, 100, 256, 256, 8, false},
        {"narrow image", 10, 40, 16, 16, 16, false},
        {"exact tiles", 32, 32, 16, 16, 8, false},
        {"ragged right and bottom", 50, 37, 16, 16, 16, false},
        {"planar tiles", 40, 20, 16, 16, 8, true},
        {"planar strips 16-bit", 21, 11, 0, 0, 16, true},
        {"strips 16-bit", 21, 11, 0, 0, 16, false},
    };
    QTemporaryDir dir;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const QString path = dir.filePath("layout.tif");
        writeLayout(path, l);
        DecodedImage img;
        // These checks end the test on failure, since the loops below index the pixels by the
        // layout's size and would read outside a smaller picture.
        ASSERT_EQ(decodeFile(path, &img), std::nullopt);
        ASSERT_EQ(img.width(), l.width);
        ASSERT_EQ(img.height(), l.height);
        // Planar files go through the 8-bit reader.
        const int bits = img.pixels.depth() == CV_16U ? 16 : 8;
        // Mismatches are counted, so a broken layout gives one failure with a total instead of one
        // per sample.
        int wrong = 0;
        for (int y = 0; y < l.height; ++y)
            for (int x = 0; x < l.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    // When a 16-bit file comes back with 8 bits, the high byte of the 16-bit
                    // sample is expected, not the 8-bit pattern. At (20, 10) in channel 2 the sum
                    // is 392: the 16-bit sample is 35208 with high byte 137, while the 8-bit
                    // pattern would give 136.
                    const std::uint32_t want = bits == l.bits ? sampleAt(x, y, c, l.bits) : sampleAt(x, y, c, 16) >> 8;
                    // Decoded pixels have four channels, so the step is 4 even though the files
                    // hold three. The fourth is not compared here.
                    const std::uint32_t got = bits == 16 ? img.pixels.ptr<std::uint16_t>(y)[4 * x + c] : img.pixels.ptr<std::uint8_t>(y)[4 * x + c];
                    wrong += got != want;
                }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(TiffHeaders, MissingOrMisplacedDataIsRefused) {
    QTemporaryDir dir;
    // 16 rows of 48 bytes, 768 in all: exactly the data of a 16×16 8-bit RGB image.
    const QByteArray rows(16 * 3 * 16, char(0x5A));
    struct Case {
        const char* name;
        RawTiff tiff;
    };
    std::vector<Case> cases;
    {
        // The data is in the file, but its offset is dropped and the entry is written as zero, so
        // the header doesn't say where the strip is.
        RawTiff t = plainRgb(16, 16, 16);
        t.appendData(rows);
        t.add(TIFFTAG_STRIPOFFSETS, kLong, {RawTiff::kNoData});
        t.add(TIFFTAG_STRIPBYTECOUNTS, kLong, {std::uint32_t(rows.size())});
        cases.push_back({"zero strip offset", t});
    }
    {
        // Two strips of 8 rows, 384 bytes each. Both have their data and a valid offset; only the
        // second byte count is 0.
        RawTiff t = plainRgb(16, 16, 8);
        const std::uint32_t at = t.appendData(rows);
        t.add(TIFFTAG_STRIPOFFSETS, kLong, {at, at + 8 * 48});
        t.add(TIFFTAG_STRIPBYTECOUNTS, kLong, {8 * 48, 0});
        cases.push_back({"zero byte count", t});
    }
    {
        // At 16 rows per strip, 100000 rows need 6250 strips, but the header lists one.
        RawTiff t = plainRgb(16, 100000, 16);
        const std::uint32_t at = t.appendData(rows);
        t.add(TIFFTAG_STRIPOFFSETS, kLong, {at});
        t.add(TIFFTAG_STRIPBYTECOUNTS, kLong, {std::uint32_t(rows.size())});
        cases.push_back({"image length beyond the strips", t});
    }
    {
        // Only 64 of the 768 announced bytes are there. The file ends at 128 + 64 = 192, while the
        // strip claims to reach 896.
        RawTiff t = plainRgb(16, 16, 16);
        const std::uint32_t at = t.appendData(rows.left(64));
        t.add(TIFFTAG_STRIPOFFSETS, kLong, {at});
        t.add(TIFFTAG_STRIPBYTECOUNTS, kLong, {std::uint32_t(rows.size())});
        cases.push_back({"byte count past the end", t});
    }
    for (const Case& c : cases) {
        const QString path = dir.filePath("hostile.tif");
        writeBytes(path, c.tiff.bytes());
        EXPECT_EQ(decodeFile(path), Kind::cannotReadImage) << c.name;
    }
    // The same file with its data in place decodes.
    RawTiff ok = plainRgb(16, 16, 16);
    // This control shows that the refusals above come from the changed field and not from the way
    // RawTiff builds a file.
    const std::uint32_t at = ok.appendData(rows);
    ok.add(TIFFTAG_STRIPOFFSETS, kLong, {at});
    ok.add(TIFFTAG_STRIPBYTECOUNTS, kLong, {std::uint32_t(rows.size())});
    writeBytes(dir.filePath("ok.tif"), ok.bytes());
    DecodedImage img;
    ASSERT_EQ(decodeFile(dir.filePath("ok.tif"), &img), std::nullopt);
    // The last pixel comes from bytes 765 to 767, the end of the strip, so the whole strip must
    // have been read. The file has no alpha, and the decoder is expected to fill in 0xFF.
    EXPECT_EQ(img.pixels.at<cv::Vec4b>(15, 15), cv::Vec4b(0x5A, 0x5A, 0x5A, 0xFF));
}

TEST(TiffHeaders, HugeAnnouncementsAreRefusedBeforeAllocating) {
    QTemporaryDir dir;
    std::vector<std::pair<const char*, RawTiff>> cases;
    {
        // 10000×4000 with 64 samples of 8 bits, one Deflate strip of a few bytes.
        RawTiff t;
        t.add(TIFFTAG_IMAGEWIDTH, kLong, {10000});
        t.add(TIFFTAG_IMAGELENGTH, kLong, {4000});
        // One depth per sample, 64 in all. The single strip would unpack to 10000 * 4000 * 64
        // bytes, about 2441 MiB.
        t.add(TIFFTAG_BITSPERSAMPLE, kShort, std::vector<std::uint32_t>(64, 8));
        t.add(TIFFTAG_COMPRESSION, kShort, {COMPRESSION_ADOBE_DEFLATE});
        t.add(TIFFTAG_PHOTOMETRIC, kShort, {PHOTOMETRIC_RGB});
        t.add(TIFFTAG_SAMPLESPERPIXEL, kShort, {64});
        t.add(TIFFTAG_ROWSPERSTRIP, kLong, {4000});
        // RGB accounts for three of the 64 samples, so the other 61 have to be declared as extra.
        t.add(TIFFTAG_EXTRASAMPLES, kShort, std::vector<std::uint32_t>(61, 0));
        const std::uint32_t at = t.appendData(QByteArray("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
        t.add(TIFFTAG_STRIPOFFSETS, kLong, {at});
        t.add(TIFFTAG_STRIPBYTECOUNTS, kLong, {9});
        cases.push_back({"64 samples per pixel", t});
    }
    {
        // Planar 20000×20000, one tiny strip per plane.
        RawTiff t;
        t.add(TIFFTAG_IMAGEWIDTH, kLong, {20000});
        t.add(TIFFTAG_IMAGELENGTH, kLong, {20000});
        t.add(TIFFTAG_BITSPERSAMPLE, kShort, {8, 8, 8});
        t.add(TIFFTAG_COMPRESSION, kShort, {COMPRESSION_ADOBE_DEFLATE});
        t.add(TIFFTAG_PHOTOMETRIC, kShort, {PHOTOMETRIC_RGB});
        t.add(TIFFTAG_SAMPLESPERPIXEL, kShort, {3});
        t.add(TIFFTAG_PLANARCONFIG, kShort, {PLANARCONFIG_SEPARATE});
        t.add(TIFFTAG_ROWSPERSTRIP, kLong, {20000});
        const std::uint32_t at = t.appendData(QByteArray("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
        // The three planes share the same 9 bytes. Each announces 400 million bytes, about 1144
        // MiB together.
        t.add(TIFFTAG_STRIPOFFSETS, kLong, {at, at, at});
        t.add(TIFFTAG_STRIPBYTECOUNTS, kLong, {9, 9, 9});
        cases.push_back({"planar 20000 square", t});
    }
    for (const auto& [name, tiff] : cases) {
        const QString path = dir.filePath("huge.tif");
        const QByteArray bytes = tiff.bytes();
        // Keeps the case honest: the file has to stay tiny for the announced size to be out of
        // proportion to it.
        ASSERT_LT(bytes.size(), 1024) << name;
        writeBytes(path, bytes);
        std::optional<Kind> outcome;
        const auto peak = decodePeakMiB(path, &outcome);
        // Must come before the next checks: without a peak there is nothing to dereference, and
        // outcome was never set.
        ASSERT_TRUE(peak) << name;
        EXPECT_LT(*peak, 256) << name;
        EXPECT_EQ(outcome, Kind::cannotReadImage) << name;
    }
}

TEST(JpegHeaders, HugeProgressiveHeaderIsRefusedBeforeAllocating) {
    // A progressive 65500×6000 frame with one DC scan of a few bytes: the coefficient buffer alone would be
    // gigabytes, the file is under a kilobyte.
    QByteArray j("\xFF\xD8", 2);
    // A JPEG segment length counts its own two bytes but not the marker. The 65-byte quantisation
    // table body is therefore written with length 67.
    auto seg = [&](unsigned char marker, const QByteArray& body) {
        j.append(char(0xFF)).append(char(marker));
        const int len = body.size() + 2;
        j.append(char(len >> 8)).append(char(len & 0xFF)).append(body);
    };
    QByteArray dqt(1, '\0');
    dqt.append(QByteArray(64, char(1)));
    seg(0xDB, dqt);
    // SOF2: 8 bits, 6000 rows, 65500 columns, three components at full resolution with table 0.
    seg(0xC2, QByteArray("\x08\x17\x70\xFF\xDC\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 15));
    // DC Huffman table 0 with one code (length 1) for category 0.
    QByteArray dht("\x00", 1);
    // One count for each code length from 1 to 16, followed by the symbols. A single code of
    // length 1 is the bit 0, so zero bytes in the scan are valid data.
    QByteArray counts(16, '\0');
    counts[0] = 1;
    dht.append(counts).append('\0');
    seg(0xC4, dht);
    // DC-first scan of all components, then a few zero bytes of data and the end.
    seg(0xDA, QByteArray("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 10));
    // 64 bytes are 512 one-bit codes, while the frame has 8188 * 750 blocks in each component. At
    // 64 two-byte coefficients a block, three components would take about 2249 MiB.
    j.append(QByteArray(64, '\0'));
    j.append("\xFF\xD9", 2);
    ASSERT_LT(j.size(), 1024);

    QTemporaryDir dir;
    const QString path = dir.filePath("huge.jpg");
    writeBytes(path, j);
    std::optional<Kind> outcome;
    const auto peak = decodePeakMiB(path, &outcome);
    ASSERT_TRUE(peak);
    EXPECT_LT(*peak, 256);
    EXPECT_EQ(outcome, Kind::cannotReadImage);
}

namespace {

// A float TIFF (grey, RGB or RGBA) whose colour samples come from `colour` and whose alpha is 1.
void writeFloatTiff(const QString& path, int width, int height, int samples, const std::function<float(int, int, int)>& colour) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(32));
    // Without this tag, 32-bit samples would be read as unsigned integers.
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(4));
    // The fourth sample is declared as unassociated alpha, meaning the colours are not multiplied
    // by it.
    if (samples == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    }
    std::vector<float> row(std::size_t(width) * samples);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < samples; ++s) row[std::size_t(x) * samples + s] = s == 3 ? 1.0f : colour(x, y, s);
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0), 0);
    }
    TIFFClose(tif);
}

} // namespace

// A float scan without a single usable sample (finite and not negative) would develop to one flat colour:
// it is refused as damaged. One usable sample, or a black scan, is a picture.
TEST(TiffFloat, ScansWithoutAUsableSampleAreDamaged) {
    QTemporaryDir dir;
    const float nan = std::nanf(""), inf = INFINITY;
    // The picture flag is the expected result: true when the file must decode, false when it must
    // be refused.
    struct Case { const char* name; int samples; std::function<float(int, int, int)> colour; bool picture; };
    // The negative case has four samples with alpha 1, so it also checks that alpha doesn't count
    // as a usable sample. The one usable sample lies at (5, 37), in the last strip and off a grid
    // of every fourth pixel, where a check on sparse samples would miss it.
    const Case cases[] = {
        {"all NaN", 3, [=](int, int, int) { return nan; }, false},
        {"all +inf", 3, [=](int, int, int) { return inf; }, false},
        {"all -inf, grey", 1, [=](int, int, int) { return -inf; }, false},
        {"all negative", 4, [](int x, int, int) { return -0.25f - x * 0.01f; }, false},
        {"NaN, infinities and negatives", 3, [=](int x, int y, int c) { return (x + y + c) % 3 == 0 ? nan : (x + y + c) % 3 == 1 ? -inf : -1.0f; },
         false},
        {"one usable sample", 3, [=](int x, int y, int c) { return x == 5 && y == 37 && c == 1 ? 0.25f : nan; }, true},
        {"black", 1, [](int, int, int) { return 0.0f; }, true},
        {"bright beyond 1", 3, [](int, int, int) { return 1e30f; }, true},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath("float.tif");
        writeFloatTiff(path, 40, 40, c.samples, c.colour);
        // Each file is decoded at full size and with a minimum long edge of 10, a quarter of its
        // 40 pixels. The verdict must be the same both ways.
        for (const std::optional<int> edge : {std::optional<int>(), std::optional<int>(10)}) {
            SCOPED_TRACE(std::string(c.name) + (edge ? " (reduced)" : ""));
            DecodeOptions options;
            options.minimumLongEdge = edge;
            try {
                const DecodedImage img = ImageSource::open(path).decode(options);
                // Reaching this line means the decode succeeded, so the case must be a picture;
                // the handler below checks the opposite. Either way one expectation on the flag
                // runs.
                EXPECT_TRUE(c.picture);
                EXPECT_FALSE(img.empty());
            } catch (const ImageReadError& e) {
                EXPECT_FALSE(c.picture) << e.what();
                EXPECT_EQ(e.kind(), Kind::cannotReadImage);
            }
        }
    }
}
