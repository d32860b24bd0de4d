/*
 * Drives the C interface for decoding RAW files through small DNG files written to a temporary
 * folder, a file of noise and missing paths. The tests pin the contract a caller relies on: which
 * outputs are written on failure, who frees the pixels, and that the size query agrees with the
 * decoded image. A successful decode hands over a record that must go back through
 * rawbridge_free_image. The last test covers the byte count by itself, without a file.
 */
#include "negative/rawbridge/RawBridge.hpp"
#include "support/TestDng.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

using morv::test::DngOptions;
using morv::test::testPicture;
using morv::test::writeDng;

namespace {

// Owns the folder, which is deleted with the object, so the returned paths are usable only while
// it lives.
struct BridgeFiles {
    QTemporaryDir dir;
    // The default name is the same for each call, so a second call overwrites the first file. The
    // returned array holds the encoded path and must be kept in a variable as long as its
    // constData is in use.
    QByteArray dng(const DngOptions& options = {}, int w = 96, int h = 64, const char* name = "frame.dng") {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeDng(path, testPicture(w, h), options));
        return QFile::encodeName(path);
    }
    QByteArray randomBytes() {
        const QString path = dir.filePath("noise.nef");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // A fixed seed gives the same noise on every run, so the result code cannot vary between
        // runs.
        std::mt19937 rng(7);
        QByteArray bytes(4096, 0);
        for (auto& b : bytes) b = char(rng());
        f.write(bytes);
        return QFile::encodeName(path);
    }
};

// Compares raw bytes, padding and pointer included, so the record has to be cleared as a whole for
// this to hold. The reference is filled with memset because an initialiser need not clear padding.
bool isZeroed(const RawBridgeImage& img) {
    RawBridgeImage zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&img, &zero, sizeof img) == 0;
}

} // namespace

TEST(RawBridge, NullArgumentsAreRefusedWithoutTouchingOutputs) {
    RawBridgeImage img;
    // A pattern no call would write by chance: if the bytes are the same afterwards, the refused
    // call stored nothing.
    std::memset(&img, 0xAB, sizeof img);
    const RawBridgeImage before = img;
    EXPECT_EQ(rawbridge_decode(nullptr, 0, &img), RAWBRIDGE_ERROR);
    EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
    EXPECT_EQ(rawbridge_decode("/nonexistent", 0, nullptr), RAWBRIDGE_ERROR);

    int32_t w = 11, h = 22;
    EXPECT_EQ(rawbridge_get_size(nullptr, &w, &h), RAWBRIDGE_ERROR);
    // One missing pointer refuses the whole call, and the valid height pointer beside it is left
    // alone too.
    EXPECT_EQ(rawbridge_get_size("/nonexistent", nullptr, &h), RAWBRIDGE_ERROR);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(h, 22);
    rawbridge_free_image(nullptr);
}

TEST(RawBridge, UnreadableFilesLeaveTheRecordEmpty) {
    BridgeFiles f;
    const QByteArray noise = f.randomBytes();
    RawBridgeImage img;
    // The record starts as garbage, so zeros afterwards must come from the call. It also means
    // that decode may not free what the record held before: its pixel pointer points nowhere.
    std::memset(&img, 0x5A, sizeof img);
    EXPECT_EQ(rawbridge_decode(noise.constData(), 0, &img), -2);
    EXPECT_TRUE(isZeroed(img));

    // Unlike the decoded record, which is cleared on failure, the size outputs keep their old
    // values.
    int32_t w = 3, h = 4;
    EXPECT_EQ(rawbridge_get_size(noise.constData(), &w, &h), -2);
    const int32_t missing = rawbridge_get_size("/nonexistent/frame.dng", &w, &h);
    EXPECT_NE(missing, 0);
    EXPECT_NE(missing, -2);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 4);
    // A missing file has its own code, different from the one for unreadable content, and both
    // entry points must report the same.
    EXPECT_EQ(rawbridge_decode("/nonexistent/frame.dng", 0, &img), missing);
    EXPECT_TRUE(isZeroed(img));
}

// A non-zero half flag halves both sides: 96 × 64 becomes 48 × 32.
TEST(RawBridge, DecodesFullAndHalfSizeWithOpaqueAlpha) {
    BridgeFiles f;
    const QByteArray path = f.dng();
    struct Case { int half; int w, h; };
    for (const Case c : {Case{0, 96, 64}, Case{1, 48, 32}}) {
        RawBridgeImage img{};
        ASSERT_EQ(rawbridge_decode(path.constData(), c.half, &img), 0);
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        ASSERT_NE(img.pixels, nullptr);
        // Four 16-bit values per pixel, with alpha fourth. The counter is 64-bit so the product of
        // width and height is not formed in 32 bits.
        for (int64_t i = 0; i < int64_t(img.width) * img.height; ++i) ASSERT_EQ(img.pixels[4 * i + 3], 65535) << i;
        EXPECT_STREQ(img.make, "Morv");
        EXPECT_NE(std::string(img.model).find("Test Camera"), std::string::npos) << img.model;
        // The matrix is stored row by row, and rows that sum to 1 map equal channels to equal
        // channels, so neutral stays neutral.
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(img.matrix[3 * r] + img.matrix[3 * r + 1] + img.matrix[3 * r + 2], 1.0, 1e-3) << r;
        // Freeing clears the whole record, pointer included, which is what makes the second call
        // below find nothing to free.
        rawbridge_free_image(&img);
        EXPECT_TRUE(isZeroed(img));
        rawbridge_free_image(&img);  // twice is harmless
    }
}

TEST(RawBridge, LinearDecodeKeepsRawValuesTimesCameraWhiteBalance) {
    BridgeFiles f;
    DngOptions options;
    options.cfa = false;
    // The neutral is the camera's response to white, so the multipliers are its reciprocals: 1 /
    // 0.5 = 2 and 1 / 0.8 = 1.25.
    options.asShotNeutral = {0.5f, 1.0f, 0.8f};  // multipliers 2, 1, 1.25
    const QByteArray path = f.dng(options);
    const cv::Mat truth = testPicture(96, 64);
    RawBridgeImage img{};
    ASSERT_EQ(rawbridge_decode(path.constData(), 0, &img), 0);
    ASSERT_EQ(img.width, 96);
    for (const auto& [x, y] : {std::pair{40, 30}, std::pair{90, 60}, std::pair{60, 20}}) {
        const cv::Vec3w t = truth.at<cv::Vec3w>(y, x);
        // Rows follow each other without padding, four values per pixel.
        const uint16_t* p = img.pixels + 4 * (size_t(y) * img.width + x);
        // One per cent plus 2 counts: an expected 2000 may be off by 22, and the fixed part leaves
        // room for rounding at small values.
        EXPECT_NEAR(p[0], 2.0 * t[0], 2.0 * t[0] * 0.01 + 2) << x << "," << y;
        EXPECT_NEAR(p[1], 1.0 * t[1], 1.0 * t[1] * 0.01 + 2);
        EXPECT_NEAR(p[2], 1.25 * t[2], 1.25 * t[2] * 0.01 + 2);
    }
    // The bright marker clips instead of being compressed or brightened.
    EXPECT_EQ(img.pixels[0], 65535);
    rawbridge_free_image(&img);
}

// Orientations 6 and 8 are quarter turns and exchange width and height, 1 and 3 do not. The size
// query has to report the turned size, since a caller may lay out the picture before decoding it.
TEST(RawBridge, QuarterTurnedFilesReportSwappedSize) {
    BridgeFiles f;
    struct Case { int orientation; int w, h; };
    for (const Case c : {Case{1, 96, 64}, Case{3, 96, 64}, Case{6, 64, 96}, Case{8, 64, 96}}) {
        DngOptions options;
        options.orientation = c.orientation;
        const QByteArray path = f.dng(options);
        int32_t w = 0, h = 0;
        ASSERT_EQ(rawbridge_get_size(path.constData(), &w, &h), 0);
        EXPECT_EQ(w, c.w) << c.orientation;
        EXPECT_EQ(h, c.h) << c.orientation;
        RawBridgeImage img{};
        ASSERT_EQ(rawbridge_decode(path.constData(), 0, &img), 0);
        EXPECT_EQ(img.width, c.w) << c.orientation;
        EXPECT_EQ(img.height, c.h) << c.orientation;
        rawbridge_free_image(&img);
    }
}

// A pixel takes 4 × 2 = 8 bytes: 6000 × 4000 × 8 = 192,000,000. With the 64-bit maximum as a side
// even the 64-bit product overflows, so the limit has to be tested without relying on that
// product. A zero or negative side is a plain error, not "too large".
TEST(RawBridge, BufferSizeIsCheckedInSixtyFourBits) {
    constexpr int64_t i32 = std::numeric_limits<int32_t>::max();
    constexpr int64_t i64 = std::numeric_limits<int64_t>::max();
    struct Case { int64_t w, h; int32_t code; uint64_t bytes; };
    const Case cases[] = {
        {6000, 4000, RAWBRIDGE_OK, 192000000ull},
        {20000, 10000, RAWBRIDGE_OK, 1600000000ull},  // exactly at the limit
        {20001, 10000, RAWBRIDGE_ERROR_TOO_LARGE, 0},
        {65535, 65535, RAWBRIDGE_ERROR_TOO_LARGE, 0},  // 32-bit byte counts would wrap here
        {i32, i32, RAWBRIDGE_ERROR_TOO_LARGE, 0},
        {i64, 2, RAWBRIDGE_ERROR_TOO_LARGE, 0},
        {2, i64, RAWBRIDGE_ERROR_TOO_LARGE, 0},
        {0, 100, RAWBRIDGE_ERROR, 0},
        {100, -1, RAWBRIDGE_ERROR, 0},
    };
    for (const Case& c : cases) {
        // Starts at zero, so the refused rows also show that no size was stored.
        uint64_t bytes = 0;
        EXPECT_EQ(rawbridge_buffer_bytes(c.w, c.h, &bytes), c.code) << c.w << "x" << c.h;
        EXPECT_EQ(bytes, c.bytes) << c.w << "x" << c.h;
    }
}
