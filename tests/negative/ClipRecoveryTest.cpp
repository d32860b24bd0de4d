/*
 * Checks how black and white offsets are moved so that the darkest and brightest samples of a
 * frame no longer clip. The tests feed a profile, adjustments and measured extremes to the
 * recovery, rebuild the levels from the returned offsets as profile level + 0.3 × offset, and test
 * where the extreme then lies between them. Separate cases cover the limits of the offsets and the
 * measurement that supplies such extremes from an image, which depends on film type and on whether
 * only the centre is used.
 */
#include "negative/NegativeClipRecovery.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morv;
using namespace morv::NegativeClipRecovery;

namespace {
// All channels share the same levels, so a test can make one channel clip and use the others as
// controls.
NegativeAutoProfile profile(double lo, double hi) {
    NegativeAutoProfile p;
    p.lo = {lo, lo, lo};
    p.hi = {hi, hi, hi};
    return p;
}
const double a1 = 2.0 / 255, b1 = 253.0 / 255;  // the margins at gamma 1
} // namespace

TEST(CentralPixelIndices, CutsTwelvePercentFromEveryEdge) {
    // A width of 0 gives no rows to crop, and 10 pixels at width 3 do not fill whole rows; in both
    // cases every index is kept.
    EXPECT_EQ(centralPixelIndices(5, 0).size(), 5u);
    EXPECT_EQ(centralPixelIndices(10, 3).size(), 10u);
    const auto idx = centralPixelIndices(100, 10);
    // One row and one column go from each side of 10 × 10, leaving 8 × 8. Index 8 therefore starts
    // the second kept row, at 21.
    ASSERT_EQ(idx.size(), 64u);
    EXPECT_EQ(idx.front(), 11);
    EXPECT_EQ(idx[8], 21);
    EXPECT_EQ(idx.back(), 88);
    EXPECT_EQ(centralPixelIndices(64, 8).size(), 64u) << "axes shorter than 9 are kept whole";
}

TEST(ClipRecovery, NothingClippingLeavesTheAdjustments) {
    NegativeAdjustments a;
    a.exposure = 0.3;
    // The extremes lie at 0.125 and 0.875 of the range, well inside both margins. The whole struct
    // must come back equal, not only the offsets.
    const Result r = recover(a, profile(0.1, 0.9), {0.2, 0.2, 0.2}, {0.8, 0.8, 0.8});
    EXPECT_TRUE(r.unchanged);
    EXPECT_FALSE(r.clamped);
    EXPECT_EQ(r.adjustments, a);
    // A black level of 0 is never moved, even when the lowest values are 0.
    const Result zero = recover(a, profile(0, 0.9), {0, 0, 0}, {0.8, 0.8, 0.8});
    EXPECT_TRUE(zero.unchanged);
    EXPECT_EQ(zero.adjustments, a);
}

TEST(ClipRecovery, MovesOneLevelUntilTheExtremeSitsAtTheMargin) {
    NegativeAdjustments a;
    a.exposure = 0.3;
    a.white = {0, 0.1, 0};
    // Lower end: (sl − L′) ÷ (H − L′) = 2/255.
    const Result low = recover(a, profile(0.1, 0.9), {0.05, 0.2, 0.2}, {0.8, 0.8, 0.8});
    EXPECT_FALSE(low.unchanged);
    EXPECT_FALSE(low.clamped);
    const double L = 0.1 + 0.3 * low.adjustments.black[0];
    EXPECT_NEAR((0.05 - L) / (0.9 - L), a1, 1e-12);
    EXPECT_EQ(low.adjustments.black[1], 0.0);
    EXPECT_EQ(low.adjustments.white, a.white);
    EXPECT_EQ(low.adjustments.exposure, 0.3);

    // Upper end, green channel with its white offset: (sh − L) ÷ (H′ − L) = 253/255.
    const Result high = recover(a, profile(0.1, 0.9), {0.2, 0.2, 0.2}, {0.8, 0.95, 0.8});
    const double H = 0.9 + 0.3 * high.adjustments.white[1];
    EXPECT_NEAR((0.95 - 0.1) / (H - 0.1), b1, 1e-12);
    EXPECT_GT(high.adjustments.white[1], 0.1);
    EXPECT_EQ(high.adjustments.white[0], 0.0);
}

TEST(ClipRecovery, GammaDialAndFadeShapeTheMargins) {
    NegativeAdjustments a;
    a.gamma = {2, 1, 1};
    const Result r = recover(a, profile(0.1, 0.9), {0.095, 0.2, 0.2}, {0.8, 0.8, 0.8});
    EXPECT_FALSE(r.clamped);
    const double L = 0.1 + 0.3 * r.adjustments.black[0];
    // Gamma is applied after the levels, so the position before it must be the margin to the power
    // 1/gamma: for gamma 2 about 0.0886 instead of 0.0078.
    EXPECT_NEAR((0.095 - L) / (0.9 - L), std::pow(a1, 1 / 2.0), 1e-12);

    // The dial's gain on red (0.65 at angle 0, radius 1) lowers that channel's gamma the same way.
    NegativeAdjustments dial;
    dial.dialRadius = 1;
    const Result d = recover(dial, profile(0.1, 0.9), {0.095, 0.2, 0.2}, {0.8, 0.8, 0.8});
    const double Ld = 0.1 + 0.3 * d.adjustments.black[0];
    EXPECT_NEAR((0.095 - Ld) / (0.9 - Ld), std::pow(a1, 1 / 0.65), 1e-12);

    // A faded profile: strength 0.5 halves lo, so lo 0.2 acts as 0.1.
    NegativeAdjustments faded;
    faded.fadeRestore = 0.5;
    const Result f = recover(faded, profile(0.2, 0.8), {0.05, 0.2, 0.2}, {0.8, 0.8, 0.8});
    // The upper level fades as well: 0.8 moves halfway to 1, which is why 0.9 stands in the check
    // below.
    const double Lf = 0.1 + 0.3 * f.adjustments.black[0];
    EXPECT_NEAR((0.05 - Lf) / (0.9 - Lf), a1, 1e-12);
}

TEST(ClipRecovery, BothEndsMoveOutwards) {
    const Result r = recover(NegativeAdjustments{}, profile(0.1, 0.9), {0.08, 0.2, 0.2}, {0.92, 0.8, 0.8});
    EXPECT_LT(r.adjustments.black[0], 0);
    EXPECT_GT(r.adjustments.white[0], 0);
    const double L = 0.1 + 0.3 * r.adjustments.black[0], H = 0.9 + 0.3 * r.adjustments.white[0];
    EXPECT_NEAR((0.92 - L) / (H - L), b1, 1e-12) << "the upper level is recomputed last";
    // Moving the upper level widens the range after the lower level was set, so the lower extreme
    // can end slightly under its margin. It must still stay above 0, or it would clip again.
    EXPECT_LT((0.08 - L) / (H - L), a1 + 1e-4);
    EXPECT_GT((0.08 - L) / (H - L), 0);
}

TEST(ClipRecovery, LimitsAreReportedAsClamped) {
    struct Case { const char* name; NegativeAutoProfile p; Vec3 sl, sh; double black, white; };
    const Case cases[] = {
        // L′ ≈ 0.144 is fine, but (0.144 − 0.5) ÷ 0.3 is below −1.
        {"black below -1", profile(0.5, 0.9), {0.15, 0.6, 0.6}, {0.8, 0.8, 0.8}, -1, 0},
        // H′ ≈ 0.9575: (0.9575 − 0.6) ÷ 0.3 is above 1.
        {"white above 1", profile(0, 0.6), {0.2, 0.2, 0.2}, {0.95, 0.5, 0.5}, 0, 1},
        // L′ would be below 0: it becomes 0, black = −0.05 ÷ 0.3.
        {"level below 0", profile(0.05, 0.9), {0.0, 0.2, 0.2}, {0.8, 0.8, 0.8}, -0.05 / 0.3, 0},
    };
    for (const auto& c : cases) {
        const Result r = recover(NegativeAdjustments{}, c.p, c.sl, c.sh);
        // Both flags matter: the offset did move, but a limit stopped it before the extreme
        // reached its margin.
        EXPECT_TRUE(r.clamped) << c.name;
        EXPECT_FALSE(r.unchanged) << c.name;
        EXPECT_NEAR(r.adjustments.black[0], c.black, 1e-12) << c.name;
        EXPECT_NEAR(r.adjustments.white[0], c.white, 1e-12) << c.name;
    }
}

TEST(ClipStats, SamplesByFilmType) {
    // An image without pixels or without area has no extremes, and the result is empty instead of
    // a pair of zeros.
    EXPECT_FALSE(clipStats(Image(), FilmType::blackAndWhite, false));
    EXPECT_FALSE(clipStats(Image(cv::Mat(0, 0, CV_8UC4), {0, 0, 0, 10}), FilmType::colorNegative, false));

    // 10 × 10: a bright blue-dominant ring around a mid-grey middle.
    cv::Mat m(10, 10, CV_8UC4, cv::Scalar(200, 210, 240, 255));
    m(cv::Rect(1, 1, 8, 8)).setTo(cv::Scalar(100, 110, 120, 255));
    // The one dark pixel lies inside the central crop, while the bright values exist only in the
    // ring, so the two ends can be told apart.
    m.at<cv::Vec4b>(5, 5) = cv::Vec4b(20, 30, 40, 255);
    const Image img(m);

    const auto bw = clipStats(img, FilmType::blackAndWhite, false);
    // The lines below dereference the result, so the test must stop here if it is empty.
    ASSERT_TRUE(bw);
    EXPECT_EQ(bw->first, (Vec3{20 / 255.0, 30 / 255.0, 40 / 255.0}));
    EXPECT_EQ(bw->second, (Vec3{200 / 255.0, 210 / 255.0, 240 / 255.0}));
    EXPECT_EQ(clipStats(img, FilmType::positive, false), bw);

    // The crop takes one pixel from each edge, exactly the ring, and the maximum falls to the grey
    // of the middle.
    const auto central = clipStats(img, FilmType::positive, true);
    EXPECT_EQ(central->second, (Vec3{100 / 255.0, 110 / 255.0, 120 / 255.0}));

    // The ring is 36 of 100 pixels, more than a quarter: a colour negative keeps it.
    EXPECT_EQ(clipStats(img, FilmType::colorNegative, false), bw);
    // The clone is needed because copying a cv::Mat shares its pixels, and setTo would overwrite m
    // as well.
    cv::Mat few = m.clone();
    few.setTo(cv::Scalar(100, 110, 120, 255));
    // One pixel in 100 is far below the quarter, so here the blue mask takes effect.
    few.at<cv::Vec4b>(0, 0) = cv::Vec4b(200, 210, 240, 255);
    const auto neg = clipStats(Image(few), FilmType::colorNegative, false);
    EXPECT_EQ(neg->second, (Vec3{100 / 255.0, 110 / 255.0, 120 / 255.0})) << "bright bluish pixels are left out";

    const auto single = clipStats(Image(cv::Mat(1, 1, CV_8UC4, cv::Scalar(7, 8, 9, 255))), FilmType::blackAndWhite, false);
    EXPECT_EQ(single->first, single->second);
}
