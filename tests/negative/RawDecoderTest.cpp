/*
 * Runs the RAW decoder on small DNG files written for the purpose and checks its answers: the
 * probe's size and outcome, the choice of half-size decoding, the sRGB-encoded pixels, turning,
 * scaling and the camera matrix. The source picture is generated again or known by its corner
 * marker, so decoded pixels can be held against it. Content that isn't a supported RAW gives an
 * empty result, while a file that can't be read raises a FrameError, whose texts and equality are
 * tested last.
 */
#include "negative/FrameError.hpp"
#include "negative/rawbridge/RawBridge.hpp"
#include "negative/rawbridge/RawDecoder.hpp"
#include "support/TestDng.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace RawDecoder = morv::RawDecoder;
using Kind = RawDecoder::ProbeOutcome::Kind;
using morv::NegativeFramePipeline::FrameError;
using morv::test::DngOptions;
using morv::test::testPicture;
using morv::test::writeDng;

namespace {

// Owns the folder the test files live in. QTemporaryDir deletes it on destruction, so the URLs
// handed out are good only while this object lives. The counter gives each DNG its own name, which
// lets one test write several.
struct DecoderFiles {
    QTemporaryDir dir;
    QUrl dng(const DngOptions& options = {}, int w = 96, int h = 64) {
        const QString path = dir.filePath(QStringLiteral("frame-%1.dng").arg(++n));
        EXPECT_TRUE(writeDng(path, testPicture(w, h), options));
        return QUrl::fromLocalFile(path);
    }
    QUrl file(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return QUrl::fromLocalFile(path);
    }
    int n = 0;
};

// The sRGB transfer curve for a linear value in 0 to 1: a straight line near black, a power curve
// above. For example 0.5 becomes 1.055 × 0.749 − 0.055, about 0.735.
double expectedSrgb(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

} // namespace

TEST(RawDecoder, ProbeOutcomes) {
    DecoderFiles f;
    // Orientation 8 is a quarter turn, so the stored 96 × 64 must be reported as 64 × 96: probe
    // gives the size after turning.
    const QUrl portrait = [&] { DngOptions s; s.orientation = 8; return f.dng(s); }();
    const auto size = RawDecoder::probe(portrait);
    EXPECT_EQ(size.kind, Kind::size);
    EXPECT_EQ(size.width, 64);
    EXPECT_EQ(size.height, 96);

    // Unrecognised bytes are unsupported even under a RAW extension, which is a different outcome
    // from a file that can't be opened.
    EXPECT_EQ(RawDecoder::probe(f.file("noise.cr2", QByteArray(5000, '\x5c'))).kind, Kind::unsupported);

    const auto missing = RawDecoder::probe(QUrl::fromLocalFile(f.dir.filePath("gone.dng")));
    EXPECT_EQ(missing.kind, Kind::failed);
    EXPECT_NE(missing.code, 0);

    const auto remote = RawDecoder::probe(QUrl(QStringLiteral("https://example.com/frame.dng")));
    EXPECT_EQ(remote.kind, Kind::failed);
    EXPECT_EQ(remote.code, RAWBRIDGE_ERROR);
}

TEST(RawDecoder, UnsupportedGivesNothingAndUnreadableNamesTheFile) {
    DecoderFiles f;
    EXPECT_FALSE(RawDecoder::decode(f.file("noise.nef", QByteArray(5000, '\x33')), 1000).has_value());
    try {
        RawDecoder::decode(QUrl::fromLocalFile(f.dir.filePath("gone.dng")), std::nullopt);
        FAIL() << "no error";
    } catch (const FrameError& e) {
        // The error holds the file name without its folder. Equality covers that name, which the
        // message text leaves out.
        EXPECT_EQ(e, FrameError::unreadable(QStringLiteral("gone.dng")));
    }
}

TEST(RawDecoder, HalfSizeOnlyWhenHalfStillReachesTheLimit) {
    struct Case { int w, h; std::optional<double> max; bool half; };
    // Half the long edge must be at least the limit: 6000 / 2 = 3000 serves a limit of 3000 but
    // not 3001. With no limit the full size is decoded.
    const Case cases[] = {
        {6000, 4000, 3000, true},     {6000, 4000, 3001, false}, {4000, 6000, 3000, true},
        {6000, 4000, 1400, true},     {6000, 4000, std::nullopt, false}, {6000, 4000, 8000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawDecoder::decodesAtHalfSize(c.w, c.h, c.max), c.half) << c.w << "x" << c.h << " " << c.max.value_or(-1);
}

TEST(RawDecoder, DecodesIntoSrgbEncodedSixteenBitWithMatrix) {
    DecoderFiles f;
    DngOptions options;
    // With no colour filter mosaic and a neutral of 1, 1, 1, neither interpolation nor white
    // balance alters the values, so a decoded pixel can be predicted from the source picture.
    options.cfa = false;
    options.asShotNeutral = {1.0f, 1.0f, 1.0f};
    const QUrl url = f.dng(options);
    const auto result = RawDecoder::decode(url, std::nullopt);
    ASSERT_TRUE(result.has_value());
    const cv::Mat& px = result->image.pixels;
    ASSERT_EQ(px.type(), CV_16UC4);
    EXPECT_EQ(px.cols, 96);
    EXPECT_EQ(px.rows, 64);
    EXPECT_EQ(result->image.extent, (morv::RectD{0, 0, 96, 64}));
    const cv::Mat truth = testPicture(96, 64);
    for (const auto& [x, y] : {std::pair{50, 40}, std::pair{95, 63}}) {
        const cv::Vec4w p = px.at<cv::Vec4w>(y, x);
        const cv::Vec3w t = truth.at<cv::Vec3w>(y, x);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 65535 * expectedSrgb(t[c] / 65535.0), 40) << x << "," << y << " c" << c;
        EXPECT_EQ(p[3], 65535);
    }
    ASSERT_TRUE(result->matrix.has_value());
    EXPECT_EQ(result->matrix->size(), 9u);
}

TEST(RawDecoder, MaxSizeScalesTheLongEdge) {
    DecoderFiles f;
    const QUrl url = f.dng({}, 96, 64);
    struct Case { double max; int w, h; };
    // A limit of 49 gives 64 × 49 / 96 = 32.67, rounded to 33 rows. A limit of 200 lies above the
    // long edge and doesn't enlarge.
    for (const Case c : {Case{48, 48, 32}, Case{49, 49, 33}, Case{30, 30, 20}, Case{200, 96, 64}}) {
        const auto result = RawDecoder::decode(url, c.max);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->image.pixels.cols, c.w) << c.max;
        EXPECT_EQ(result->image.pixels.rows, c.h) << c.max;
    }
}

TEST(RawDecoder, OrientationTurnsThePicture) {
    // The bright marker sits in the stored top-left corner; find where the decode puts it.
    DecoderFiles f;
    struct Case { int orientation; int w, h; bool right, bottom; };
    const Case cases[] = {
        {1, 96, 64, false, false}, {3, 96, 64, true, true}, {6, 64, 96, true, false}, {8, 64, 96, false, true}};
    for (const Case& c : cases) {
        DngOptions options;
        options.orientation = c.orientation;
        options.asShotNeutral = {1.0f, 1.0f, 1.0f};
        const auto result = RawDecoder::decode(f.dng(options), std::nullopt);
        ASSERT_TRUE(result.has_value());
        const cv::Mat& px = result->image.pixels;
        ASSERT_EQ(px.cols, c.w);
        ASSERT_EQ(px.rows, c.h);
        // Samples lie two pixels in from the edges: in a width of 96, column 93 mirrors column 2.
        // The opposite corner must stay darker, so a uniformly bright picture can't pass.
        const int x = c.right ? px.cols - 3 : 2, y = c.bottom ? px.rows - 3 : 2;
        EXPECT_GT(px.at<cv::Vec4w>(y, x)[2], 50000) << "orientation " << c.orientation;
        EXPECT_LT(px.at<cv::Vec4w>(px.rows - 1 - y, px.cols - 1 - x)[2], 40000) << "orientation " << c.orientation;
    }
}

TEST(RawDecoder, CameraMatrixChecks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> good{1.6, -0.5, -0.1, -0.2, 1.4, -0.2, 0.0, -0.6, 1.6};
    struct Case { const char* name; std::vector<double> m; bool usable; };
    // A usable matrix has nine finite entries, can be inverted, differs from the identity by more
    // than 1e-6 and has rows that sum to about 1, as in 1.6 − 0.5 − 0.1. The singular case keeps
    // its row sums at 1, so its two equal rows are what rules it out.
    const Case cases[] = {
        {"good", good, true},
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {"identity within 1e-6", {1 + 5e-7, 0, 0, 0, 1, 0, 0, 0, 1}, false},
        {"near identity", {1 + 2e-6, 0, 0, 0, 1, 0, 0, 0, 1}, true},
        {"NaN", {1.6, -0.5, -0.1, -0.2, nan, -0.2, 0.0, -0.6, 1.6}, false},
        {"infinite", {1.6, -0.5, -0.1, -0.2, 1.4, -0.2, 0.0, -0.6, INFINITY}, false},
        {"second row sums to 1.002", {1.6, -0.5, -0.1, -0.2, 1.402, -0.2, 0.0, -0.6, 1.6}, false},
        {"singular", {1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 0, 0, 1}, false},
        {"eight entries", {1.6, -0.5, -0.1, -0.2, 1.4, -0.2, 0.0, -0.6}, false},
        {"twelve entries", {1.6, -0.5, -0.1, 0, -0.2, 1.4, -0.2, 0, 0.0, -0.6, 1.6, 0}, false},
    };
    for (const Case& c : cases) {
        const auto r = RawDecoder::usableCameraMatrix(c.m);
        EXPECT_EQ(r.has_value(), c.usable) << c.name;
        if (r) {
            EXPECT_EQ(*r, c.m) << c.name;
        }
    }
}

TEST(FrameError, MessagesCarryTheirNumbers) {
    struct Case { FrameError e; const char* english; };
    // Megapixels are cut, not rounded: 24999999 pixels read as 24MP.
    const Case cases[] = {
        {FrameError::tooLarge(24999999), "Image too large (about 24MP)"},
        {FrameError::dustFailed(3), "3 dust marks couldn't be applied, please retry"},
        {FrameError::hdrGainBitmapFailed(4000, 3000),
         "HDR render failed (couldn't build the 4000\u00d73000 gain map, likely out of memory) \u2014 try a smaller long edge"},
        {FrameError::unreadable(QStringLiteral("a.dng")), "Can't read this image"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.e.errorDescription().toStdString(), c.english);
    EXPECT_NE(FrameError::unreadable(QStringLiteral("a.dng")), FrameError::unreadable(QStringLiteral("b.dng")));
}
