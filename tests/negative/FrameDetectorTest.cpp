// Frame detection on generated luminance pictures: bands at the edges, their flatness and brightness,
// how far in a border may reach, and images too small to measure.
#include "negative/NegativeFrameDetector.hpp"
#include "platform/Image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace morv;

namespace {

constexpr double margin = 0.055;

// A grey picture (R = G = B, so the luminance is the value) from a function of (row, column).
Image grey(int w, int h, const std::function<double(int, int)>& value) {
    cv::Mat px(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto v = cv::saturate_cast<uchar>(std::round(value(y, x) * 255));
            px.at<cv::Vec4b>(y, x) = cv::Vec4b(v, v, v, 255);
        }
    return Image(px);
}

// A softly textured mid-tone picture: neighbouring pixels differ by far less than an edge step.
double picture(int y, int x) { return 0.45 + 0.12 * std::sin(x * 0.05) * std::cos(y * 0.04) + 0.01 * ((x * 7 + y * 13) % 3); }

void expectCrop(const NegativeCrop& got, double left, double right, double top, double bottom) {
    EXPECT_NEAR(got.left, left, 1e-12);
    EXPECT_NEAR(got.right, right, 1e-12);
    EXPECT_NEAR(got.top, top, 1e-12);
    EXPECT_NEAR(got.bottom, bottom, 1e-12);
}

} // namespace

TEST(FrameDetector, UnmeasurableImagesGetTheDefaultMargin) {
    const double inf = std::numeric_limits<double>::infinity();
    const cv::Mat px(32, 32, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    for (const Image& image : {Image(), Image(px, RectD{0, 0, 0, 32}), Image(px, RectD{0, 0, inf, 32}),
                               Image(px, RectD{0, 0, std::numeric_limits<double>::quiet_NaN(), 32}),
                               grey(1, 1, [](int, int) { return 1.0; }), grey(2, 300, picture),
                               grey(1000, 20, [](int, int x) { return x < 100 ? 1.0 : 0.4; })})
        for (const bool positive : {false, true}) expectCrop(NegativeFrameDetector::detect(image, positive), margin, margin, margin, margin);

    // 1000 × 30 scales to 256 × 8 and is measured: its white left band is found.
    const NegativeCrop narrow = NegativeFrameDetector::detect(grey(1000, 30, [](int y, int x) { return x < 100 ? 1.0 : picture(y, x); }), false);
    EXPECT_NE(narrow.left, margin);
    EXPECT_NEAR(narrow.left, 0.1 + 0.01, 2.0 / 256);
}

TEST(FrameDetector, NoBorderAnywhereGivesTheMarginNeverZero) {
    for (const bool positive : {false, true})
        expectCrop(NegativeFrameDetector::detect(grey(256, 256, picture), positive), margin, margin, margin, margin);
}

TEST(FrameDetector, AFlatBandIsCutJustPastItsEdge) {
    // White rows 0 to 9 above the picture: the edge is depth 9, the band rows 0 to 8.
    const Image top = grey(256, 256, [](int y, int x) { return y <= 9 ? 1.0 : picture(y, x); });
    expectCrop(NegativeFrameDetector::detect(top, false), margin, margin, 0.0490625, margin);

    // The same band on each side in turn, in a non-square frame (depth counted in the side's own direction).
    const Image sides = grey(256, 160, [](int y, int x) {
        if (x < 12) return 1.0;            // left, white
        if (x >= 256 - 20) return 0.02;    // right, dark holder
        if (y >= 160 - 8) return 0.03;     // bottom, dark
        return picture(y, x);
    });
    const NegativeCrop crop = NegativeFrameDetector::detect(sides, false);
    EXPECT_NEAR(crop.left, 12.0 / 256 + 0.01, 1e-12);
    EXPECT_NEAR(crop.right, 20.0 / 256 + 0.01, 1e-12);
    EXPECT_NEAR(crop.top, margin, 1e-12);
    EXPECT_NEAR(crop.bottom, 8.0 / 160 + 0.01, 1e-12);
}

TEST(FrameDetector, BandsFollowEachOtherUpToAQuarterOfTheFrame) {
    // Holder, then rebate: two flat bands, cut after the second.
    const Image two = grey(256, 256, [](int y, int x) { return y < 6 ? 0.02 : y < 16 ? 0.9 : picture(y, x); });
    EXPECT_NEAR(NegativeFrameDetector::detect(two, false).top, 16.0 / 256 + 0.01, 1e-12);

    // Stripes of 8 rows far past the quarter: the last accepted edge below K = 64 is depth 63, the cap 0.26.
    const Image stripes = grey(256, 256, [](int y, int x) { return y < 128 ? ((y / 8) % 2 ? 0.02 : 1.0) : picture(y, x); });
    EXPECT_DOUBLE_EQ(NegativeFrameDetector::detect(stripes, false).top, 0.26);
}

TEST(FrameDetector, BorderEdgesInsideAWorkingPixelAreCutOnTheRightSide) {
    // Holder then rebate, of different widths on every side (top 4 %, bottom 7 %, so a top/bottom swap
    // shows), in a 1024 × 768 scan that is averaged 4 × 4 into the working bitmap. Shifting the holder's
    // edge by one scan pixel at a time puts it at every quarter of a working pixel: the pixel it falls in
    // blends holder and rebate, and the step spreads over two depths.
    for (int shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        const int holder[4] = {10 + shift, 17 + shift, 13 + shift, 15 + shift};  // left, right, top, bottom
        const int border[4] = {51, 62, 31, 54};                                  // holder and rebate
        const Image scan = grey(1024, 768, [&](int y, int x) {
            const int depth[4] = {x, 1023 - x, y, 767 - y};
            bool inBorder = false, inHolder = false;
            for (int side = 0; side < 4; ++side) {
                inBorder = inBorder || depth[side] < border[side];
                inHolder = inHolder || depth[side] < holder[side];
            }
            return inHolder ? 0.02 : inBorder ? 0.9 : picture(y, x);
        });
        const NegativeCrop crop = NegativeFrameDetector::detect(scan, false);
        const double got[4] = {crop.left, crop.right, crop.top, crop.bottom};
        for (int side = 0; side < 4; ++side) {
            SCOPED_TRACE(side);
            const double n = side < 2 ? 1024 : 768, truth = border[side] / n;
            // All of the border goes, and at most the 1 % margin and two working pixels of the picture.
            EXPECT_GE(got[side], truth);
            EXPECT_LE(got[side], truth + 0.01 + 2 * 4 / n);
        }
    }

    // What is not the middle of one step still ends the scan after the first band (rows 0 to 5, cut
    // 6 / 192 + 0.01): a grey row between steps of opposite direction, and a grey band two rows deep.
    for (const auto& rows : {std::function<double(int)>([](int y) { return y == 6 ? 0.45 : 0.9; }),
                             std::function<double(int)>([](int y) { return y < 6 ? 0.02 : y < 8 ? 0.45 : 0.9; })}) {
        const Image image = grey(256, 192, [&](int y, int x) { return y < 13 ? rows(y) : picture(y, x); });
        EXPECT_NEAR(NegativeFrameDetector::detect(image, false).top, 6.0 / 192 + 0.01, 1e-12);
    }
}

TEST(FrameDetector, TexturedOrGreyBandsAndPartialStepsEndTheScan) {
    // A bright but textured band (σ > 0.06) ends the scan at once, keeping the flat band found before it.
    const auto textured = [](int, int x) { return x % 2 ? 0.6 : 0.85; };
    EXPECT_NEAR(NegativeFrameDetector::detect(grey(256, 256, [&](int y, int x) { return y < 20 ? textured(y, x) : picture(y, x); }), false).top,
                margin, 1e-12);
    EXPECT_NEAR(NegativeFrameDetector::detect(grey(256, 256, [&](int y, int x) {
                    return y < 10 ? 1.0 : y < 30 ? textured(y, x) : picture(y, x);
                }), false).top,
                0.0490625, 1e-12);
    // A flat band neither bright nor dark is no border.
    EXPECT_NEAR(NegativeFrameDetector::detect(grey(256, 256, [](int y, int x) { return y < 10 ? 0.25 : picture(y, x); }), false).top,
                margin, 1e-12);
    // A step across only half of the edge's central part is no edge.
    EXPECT_NEAR(NegativeFrameDetector::detect(grey(256, 256, [](int y, int x) { return y < 10 && x < 128 ? 1.0 : picture(y, x); }), false).top,
                margin, 1e-12);
}

TEST(FrameDetector, SlideThresholdsFollowThePicture) {
    // A noisy picture between 0.2 and 0.86: central P95 ≈ 0.827, P5 ≈ 0.233.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.2, 0.86);
    std::vector<double> values(256 * 256);
    for (double& v : values) v = u(rng);
    struct Case { double band; bool negativeCuts, slideCuts; };
    // Bright bands count for negatives from P95 − 0.02, for slides only from P95 + 0.04; dark bands for
    // negatives up to 0.08, for slides up to max(P5 + 0.04, 0.08).
    for (const Case c : {Case{1.0, true, true}, Case{0.85, true, false}, Case{0.05, true, true}, Case{0.2, false, true},
                         Case{0.5, false, false}}) {
        const Image image = grey(256, 256, [&](int y, int x) { return y < 10 ? c.band : values[std::size_t(y * 256 + x)]; });
        SCOPED_TRACE(c.band);
        const NegativeCrop negative = NegativeFrameDetector::detect(image, false), slide = NegativeFrameDetector::detect(image, true);
        EXPECT_NEAR(negative.top, c.negativeCuts ? 0.0490625 : margin, 1e-12);
        EXPECT_NEAR(slide.top, c.slideCuts ? 0.0490625 : margin, 1e-12);
    }
}

TEST(FrameDetector, CentralPercentile) {
    std::vector<double> grid(100);
    for (int i = 0; i < 100; ++i) grid[std::size_t(i)] = i;  // value = row × 10 + column
    // Rows and columns 2 to 7: 36 values, 22 … 77.
    EXPECT_EQ(NegativeFrameDetector::centralPercentile(grid, 10, 10, 0.0, -1), 22);
    EXPECT_EQ(NegativeFrameDetector::centralPercentile(grid, 10, 10, 1.0, -1), 77);
    EXPECT_EQ(NegativeFrameDetector::centralPercentile(grid, 10, 10, 0.95, -1), 75);  // index 33
    EXPECT_EQ(NegativeFrameDetector::centralPercentile(grid, 10, 10, 0.5, -1), 47);   // index 17
    EXPECT_EQ(NegativeFrameDetector::centralPercentile({}, 0, 0, 0.5, 0.7), 0.7);
}
