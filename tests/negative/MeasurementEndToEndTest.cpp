// The whole measurement on generated scans of known positives: frame detection finds the picture inside
// rebate and holder, the automatic profile measured on the framed picture develops it back into the known
// positive, and greys stay grey. For colour negatives, black-and-white negatives and slides.
#include "negative/DevelopChain.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "negative/NegativeCrop.hpp"
#include "negative/NegativeFrameDetector.hpp"
#include "support/SyntheticScan.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morv;

namespace {

struct Deviation {
    double worst = 0;       // largest channel difference from the known positive
    double greyWorst = 0;   // largest channel spread over pixels that should be grey
    long compared = 0;
};

Deviation compare(const Image& developed, const cv::Mat& positive) {
    Deviation d;
    EXPECT_EQ(developed.pixels.size(), positive.size());
    if (developed.pixels.size() != positive.size()) return {1, 1, 0};
    for (int y = 0; y < positive.rows; ++y)
        for (int x = 0; x < positive.cols; ++x) {
            const cv::Vec3f p = positive.at<cv::Vec3f>(y, x);
            if (std::isnan(p[0])) continue;  // border left inside the cut
            const cv::Vec4f o = developed.pixels.at<cv::Vec4f>(y, x);
            for (int c = 0; c < 3; ++c) d.worst = std::max(d.worst, double(std::abs(o[c] - p[c])));
            if (p[0] == p[1] && p[1] == p[2])
                d.greyWorst = std::max(d.greyWorst, double(std::max({o[0], o[1], o[2]}) - std::min({o[0], o[1], o[2]})));
            ++d.compared;
        }
    return d;
}

} // namespace

TEST(MeasurementEndToEnd, FindsTheFrameAndDevelopsTheKnownPositiveBack) {
    // 1024 × 768 scales by exactly 1/4 for the analysis, so the borders end on whole analysis pixels and
    // the cut is known to within two of them (edges inside a pixel: FrameDetectorTest, FrameRenderTest).
    const int holder[4] = {20, 32, 16, 24};
    const int rebate[4] = {28, 20, 32, 16};
    for (const FilmType film : {FilmType::colorNegative, FilmType::blackAndWhite, FilmType::positive}) {
        SCOPED_TRACE(std::string(rawValue(film)));
        const test::SyntheticScan s = test::syntheticScan(film, 1024, 768, holder, rebate);

        // The cut falls one analysis pixel and 1 % inside the picture's edge, within two analysis pixels.
        const NegativeCrop crop = NegativeFrameDetector::detect(s.scan, film == FilmType::positive);
        const double step = 1.0 / 256, stepY = 1.0 / 192;
        EXPECT_NEAR(crop.left - 0.01, s.left, 2 * step);
        EXPECT_NEAR(crop.right - 0.01, s.right, 2 * step);
        EXPECT_NEAR(crop.top - 0.01, s.top, 2 * stepY);
        EXPECT_NEAR(crop.bottom - 0.01, s.bottom, 2 * stepY);
        EXPECT_GE(crop.left, s.left);  // nothing of the border is left in
        EXPECT_GE(crop.top, s.top);

        const Image framed = crop.apply(s.scan);
        const NegativeAutoProfile profile = NegativeAutoProfile::analyze(framed, film);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(profile.lo[c], s.lo[c], 1.0 / 255) << c;
            EXPECT_NEAR(profile.hi[c], s.hi[c], 1.0 / 255) << c;
        }

        // A fresh frame's settings, without the default S-curve of negatives (contrast −0.5 cancels it).
        NegativeAdjustments a;
        a.densityInversion = film == FilmType::colorNegative;
        if (film != FilmType::positive) a.contrast = -0.5;
        const Image developed = developNegative(framed, film, profile, std::nullopt, a, 0, true);
        const Deviation d = compare(developed, Image(s.positive, s.scan.extent).cropped(framed.extent).pixels);
        EXPECT_GT(d.compared, 300000);
        EXPECT_LT(d.worst, 3.0 / 255);
        EXPECT_LT(d.greyWorst, 2.0 / 255);
    }
}

TEST(MeasurementEndToEnd, ACastNegativeIsBalancedToNeutral) {
    // The same colour negative scanned with a per-channel contrast error (blue steeper than the model): the
    // neutral balance pulls the greys of the developed frame back together.
    const int holder[4] = {8, 8, 8, 8};
    const int rebate[4] = {16, 16, 16, 16};
    test::SyntheticScan s = test::syntheticScan(FilmType::colorNegative, 512, 384, holder, rebate);
    const DensityNormalization n = densityNormalization(s.lo[2], s.hi[2]);
    cv::Mat& px = s.scan.pixels;
    for (int y = 0; y < px.rows; ++y)
        for (int x = 0; x < px.cols; ++x) {
            float& b = px.at<cv::Vec4f>(y, x)[2];
            const double d = std::clamp(n.density(b), 0.0, 1.0);
            b = float(srgbEncode(std::clamp(std::exp(n.logBase - std::pow(d, 1.25) / n.inverseRange) - n.flare, 0.0, 1.0)));
        }
    const Image framed = NegativeFrameDetector::detect(s.scan, false).apply(s.scan);
    const NegativeAutoProfile profile = NegativeAutoProfile::analyze(framed, FilmType::colorNegative);
    EXPECT_LT(profile.neutralGamma[2], 1.0);
    NegativeAdjustments a;
    a.densityInversion = true;
    a.contrast = -0.5;
    NegativeAutoProfile unbalanced = profile;
    unbalanced.neutralGamma = {1, 1, 1};
    const cv::Mat truth = Image(s.positive, s.scan.extent).cropped(framed.extent).pixels;
    const Deviation balanced = compare(developNegative(framed, FilmType::colorNegative, profile, std::nullopt, a, 0, true), truth);
    const Deviation raw = compare(developNegative(framed, FilmType::colorNegative, unbalanced, std::nullopt, a, 0, true), truth);
    EXPECT_LT(balanced.greyWorst, 0.6 * raw.greyWorst);
}
