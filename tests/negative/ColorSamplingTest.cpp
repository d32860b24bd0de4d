// Colour sampling under the pointer and the mapping of a point of the straightened crop back to the frame.
#include "negative/FrameColorSampling.hpp"
#include "negative/FrameError.hpp"
#include "negative/NegativeManualCrop.hpp"
#include "platform/Image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morv;
using NegativeFramePipeline::FrameError;
using NegativeFramePipeline::sampleColor;

namespace {

// Each pixel's red is twice its column, green twice its row (from the top), both ÷ 255; blue 0.5. Four
// neighbouring pixels then average to a whole byte.
Image coordinates(int w, int h, RectD extent) {
    cv::Mat px(h, w, CV_32FC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px.at<cv::Vec4f>(y, x) = cv::Vec4f(float(2 * x) / 255, float(2 * y) / 255, 0.5f, 1);
    return Image(px, extent);
}

void expectFails(PointD p, const Image& image) {
    try {
        sampleColor(p, image);
        ADD_FAILURE() << "no error";
    } catch (const FrameError& e) {
        EXPECT_EQ(e.errorCase(), FrameError::Case::renderFailed);
    }
}

} // namespace

TEST(ColorSampling, SquareAroundThePointClippedToTheExtent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 100 × 60: side 4 (1.2 raised to 4). Centre (50, 30) in y-up coordinates: columns 48…51, rows 28…31.
    const Image small = coordinates(100, 60, {0, 0, 100, 60});
    struct Case { PointD p; double red, green; };
    for (const Case c : {
             Case{{0.5, 0.5}, 49.5, 29.5},
             // (0, 0): the lower-left corner, only the quarter inside: columns 0…1, the bottom rows 58…59.
             Case{{0, 0}, 0.5, 58.5},
             Case{{-3, 7}, 0.5, 0.5},      // outside: clamped to the upper-left corner
             Case{{nan, 1}, 0.5, 0.5},     // NaN reads as 0
             Case{{1, nan}, 98.5, 58.5},
         }) {
        const Vec3 got = sampleColor(c.p, small);
        // The 8-bit render of the average.
        EXPECT_DOUBLE_EQ(got[0], 2 * c.red / 255) << c.p.x << "," << c.p.y;
        EXPECT_DOUBLE_EQ(got[1], 2 * c.green / 255) << c.p.x << "," << c.p.y;
        EXPECT_DOUBLE_EQ(got[2], 128.0 / 255);
    }
    // 4000 × 3000: side 60, so a 60 × 60 average (extent offset and scaled to the pixels).
    cv::Mat big(3000, 4000, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    big(cv::Rect(1970, 1470, 30, 60)).setTo(cv::Scalar(210, 20, 30, 255));  // left half of the square
    const Vec3 mean = sampleColor({0.5, 0.5}, Image(big, {-500, 200, 4000, 3000}));
    EXPECT_DOUBLE_EQ(mean[0], 110.0 / 255);
    EXPECT_DOUBLE_EQ(mean[1], 20.0 / 255);
}

TEST(ColorSampling, NothingToSampleFailsWithRenderFailed) {
    expectFails({0.5, 0.5}, Image());
    expectFails({0.5, 0.5}, Image(cv::Mat(10, 10, CV_32FC4, cv::Scalar::all(0.5)), {0, 0, 0, 10}));
    // A sliver of extent under one pixel high: the clipped square is too thin.
    expectFails({0.5, 0.5}, Image(cv::Mat(1, 10, CV_32FC4, cv::Scalar::all(0.5)), {0, 0, 10, 0.5}));
    // NaN pixels render as 0 rather than poisoning the result.
    const Vec3 c = sampleColor({0.5, 0.5}, Image(cv::Mat(8, 8, CV_32FC4, cv::Scalar::all(std::numeric_limits<double>::quiet_NaN()))));
    EXPECT_EQ(c, (Vec3{0, 0, 0}));
}

TEST(ColorSampling, SourcePointUndoesTheCropAndStraightening) {
    struct Case { NegativeManualCrop crop; double aspect; PointD view, want; };
    NegativeManualCrop shifted;
    shifted.x = 0.1;
    shifted.y = 0.2;
    shifted.w = 0.5;
    shifted.h = 0.5;
    NegativeManualCrop turned;
    turned.angle = 90;
    NegativeManualCrop tilted = shifted;
    tilted.angle = 90;
    for (const Case& c : {
             Case{NegativeManualCrop::identity(), 1.5, {0.3, 0.7}, {0.3, 0.7}},
             Case{shifted, 0, {0.3, 0.7}, {0.3, 0.7}},           // no usable aspect
             Case{shifted, -1, {0.3, 0.7}, {0.3, 0.7}},
             Case{shifted, 1.5, {0.5, 0.5}, {0.35, 0.55}},        // crop spans 0.2…0.7 from the top
             Case{shifted, 1.5, {0, 1}, {0.1, 0.8}},              // its top-left corner
             Case{turned, 1, {1, 0.5}, {0.5, 1}},
             Case{turned, 1, {0.5, 0}, {1, 0.5}},
             Case{tilted, 2, {0.5, 0.5}, {0.475, 0.2}},
         }) {
        const PointD got = c.crop.sourcePoint(c.view, c.aspect);
        EXPECT_NEAR(got.x, c.want.x, 1e-12) << c.view.x << "," << c.view.y << " angle " << c.crop.angle;
        EXPECT_NEAR(got.y, c.want.y, 1e-12) << c.view.x << "," << c.view.y << " angle " << c.crop.angle;
    }
}
