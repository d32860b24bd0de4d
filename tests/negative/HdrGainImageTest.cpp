/*
 * Checks the gain image that developNegative returns when its last argument is false, against the
 * picture it returns when that argument is true. A synthetic negative and a fixed profile go
 * through both calls with the same adjustments, so any difference comes from the kind of output
 * asked for. The gain has to stay between 1 and the headroom, be exactly 1 where nothing should be
 * lifted, and match the picture's geometry.
 */
#include "negative/DevelopChain.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using namespace morv;

namespace {

// Diagonal ramps through the whole range, dense end to film base, with a band of bare film holes
// (much brighter than the base) along the top.
Image rampNegative(int w, int h) {
    cv::Mat m(h, w, CV_16UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The largest x + y is w + h - 2, so t runs from 0 at the top left to 1 at the bottom
            // right. The first channel then climbs from 2% to 82% of full scale, still below the
            // holes at about 98%.
            const double t = double(x + y) / (w + h - 2);
            const bool hole = y < 6;
            m.at<cv::Vec4w>(y, x) = hole ? cv::Vec4w(64000, 64000, 64000, 65535)
                                         : cv::Vec4w(uint16_t(65535 * (0.02 + 0.8 * t)), uint16_t(65535 * (0.01 + 0.6 * t)),
                                                     uint16_t(65535 * (0.005 + 0.45 * t)), 65535);
        }
    return Image(m);
}

// Fixed by hand instead of measured. The limits of each channel lie inside the ramp's span, such
// as 0.1 to 0.8 within 0.02 to 0.82, so the ramp has pixels on both sides of them.
NegativeAutoProfile profile() {
    NegativeAutoProfile p;
    p.lo = {0.1, 0.07, 0.04};
    p.hi = {0.8, 0.58, 0.43};
    p.sMin = Vec3{0.04, 0.03, 0.015};
    p.sMax = Vec3{0.8, 0.58, 0.43};
    return p;
}

} // namespace

TEST(HdrGainImage, OneBelowTheKneeAndWithinTheHeadroom) {
    const Image negative = rampNegative(160, 100);
    const Vec3 base{0.78, 0.57, 0.42};
    for (const bool density : {false, true}) {
        NegativeAdjustments a;
        a.densityInversion = density;
        a.exposure = 0.6;
        a.contrast = -0.5;  // the picture is then the conversion alone
        a.keepFilmEdge = true;
        const double headroom = 4;
        const Image gain = developNegative(negative, FilmType::colorNegative, profile(), base, a, headroom, false);
        const Image picture = developNegative(negative, FilmType::colorNegative, profile(), base, a, headroom, true);
        ASSERT_EQ(gain.pixels.size(), picture.pixels.size());
        int belowKnee = 0, boosted = 0;
        for (int y = 0; y < gain.pixels.rows; ++y)
            for (int x = 0; x < gain.pixels.cols; ++x) {
                const float g = gain.pixels.at<cv::Vec4f>(y, x)[0];
                ASSERT_GE(g, 1.0f);
                ASSERT_LE(g, float(headroom));
                if (y < 6) {
                    EXPECT_EQ(g, 1.0f) << "film hole at " << x << "," << y;
                    // Holes are left out of the counts below, so they can't help to reach the
                    // minimum.
                    continue;
                }
                const cv::Vec4f p = picture.pixels.at<cv::Vec4f>(y, x);
                if (std::max({p[0], p[1], p[2]}) <= 0.94f) {
                    EXPECT_EQ(g, 1.0f) << x << "," << y;
                    ++belowKnee;
                }
                if (g > 1.5f) ++boosted;
            }
        // Guards against a loop that hardly checked anything: 160 * 94 = 15040 pixels lie outside
        // the hole band.
        EXPECT_GT(belowKnee, 1000) << density;
        EXPECT_GT(boosted, 50) << density;  // the lifted highlights do get brighter
    }
}

TEST(HdrGainImage, HeadroomIsClampedAndTheGainLinesUpWithThePicture) {
    const Image negative = rampNegative(120, 90);
    NegativeAdjustments a;
    a.exposure = 2;  // far above white: the gain reaches the headroom
    a.crop = {0.1, 0.2, 0.7, 0.6, 4, NegativeCropAspect::free, false};
    const auto gainFor = [&](double headroom) {
        return developNegative(negative, FilmType::colorNegative, profile(), std::nullopt, a, headroom, false);
    };
    // Equal results for 0.5 and 1.2 show a lower limit on the headroom, and those for 10 and 8 an
    // upper one.
    EXPECT_EQ(cv::norm(gainFor(0.5).pixels, gainFor(1.2).pixels, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(gainFor(10).pixels, gainFor(8).pixels, cv::NORM_INF), 0.0);
    NegativeAdjustments uncropped = a;
    // The crop would cut away the corner where the gain peaks.
    uncropped.crop = NegativeManualCrop::identity();
    double top = 0;
    cv::minMaxLoc(developNegative(negative, FilmType::colorNegative, profile(), std::nullopt, uncropped, 10, false)
                      .pixels.reshape(1),
                  nullptr, &top);
    EXPECT_NEAR(top, 8.0, 1e-4);  // the densest corner

    // The picture is made with headroom 0 and the gain with 3, so the geometry must not depend on
    // the headroom.
    const Image picture = developNegative(negative, FilmType::colorNegative, profile(), std::nullopt, a, 0, true);
    EXPECT_EQ(gainFor(3).extent, picture.extent);
    EXPECT_EQ(gainFor(3).pixels.size(), picture.pixels.size());
}

TEST(HdrGainImage, SlidesGetAPlainWhiteGainOfTheCropsSize) {
    const Image slide = rampNegative(100, 80);
    NegativeAdjustments a;
    a.crop = {0.2, 0.1, 0.5, 0.5, 0, NegativeCropAspect::free, false};
    const Image gain = developNegative(slide, FilmType::positive, profile(), std::nullopt, a, 4, false);
    const Image picture = developNegative(slide, FilmType::positive, profile(), std::nullopt, a, 4, true);
    EXPECT_EQ(gain.extent, picture.extent);
    ASSERT_EQ(gain.pixels.size(), picture.pixels.size());
    // The fourth channel is compared too and must also be 1.
    EXPECT_EQ(cv::norm(gain.pixels, cv::Mat(gain.pixels.size(), CV_32FC4, cv::Scalar::all(1)), cv::NORM_INF), 0.0);
}
