// Whole-pixel sizes, the bounded downscale and fitting a straightened crop inside its frame.
#include "negative/ImageSizing.hpp"
#include "negative/NegativeManualCrop.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace morv;
using Rect = NegativeManualCrop::Rect;

namespace {

void expectRect(const Rect& r, const Rect& want) {
    EXPECT_NEAR(r.x, want.x, 1e-12);
    EXPECT_NEAR(r.y, want.y, 1e-12);
    EXPECT_NEAR(r.w, want.w, 1e-12);
    EXPECT_NEAR(r.h, want.h, 1e-12);
}

Image blank(int w, int h) { return Image(cv::Mat(h, w, CV_32FC4, cv::Scalar(0.5, 0.5, 0.5, 1))); }

} // namespace

TEST(PixelSizes, IntegralRectangles) {
    const struct {
        RectD extent;
        RectD want;
    } cases[] = {
        {{0.0000004, 0.0000004, 511.9999993, 511.9999993}, {0, 0, 512, 512}},
        {{0.2, 0.2, 10.4, 10.4}, {0, 0, 11, 11}},
        {{-3.5, 2, 4, 1}, {-4, 2, 5, 1}},
    };
    for (const auto& c : cases) {
        const Image image(cv::Mat(4, 4, CV_32FC4), c.extent);
        EXPECT_EQ(integralPixelRect(image), c.want) << c.extent.x;
        EXPECT_EQ(pixelSize(image), (std::pair<std::int64_t, std::int64_t>(std::int64_t(c.want.width), std::int64_t(c.want.height))));
    }
    // Extents that no integer holds are no size at all.
    const double inf = std::numeric_limits<double>::infinity();
    for (const RectD& bad : {RectD{0, 0, inf, 10}, RectD{std::nan(""), 0, 10, 10}, RectD{0, 0, 1e30, 1e30}})
        EXPECT_EQ(pixelSize(Image(cv::Mat(4, 4, CV_32FC4), bad)), (std::pair<std::int64_t, std::int64_t>(0, 0)));
}

TEST(PixelSizes, LanczosDownscale) {
    const Image moved = blank(800, 600).translated(30, -12);
    const Image same = lanczosDownscale(moved);
    EXPECT_EQ(same.extent, (RectD{0, 0, 800, 600}));
    EXPECT_EQ(same.pixels.size(), cv::Size(800, 600));
    const struct {
        int w, h;
        cv::Size want;
    } cases[] = {{4000, 3000, {1024, 768}}, {3001, 1000, {1024, 341}}, {1000, 3001, {341, 1024}}, {1025, 10, {1024, 9}}};
    for (const auto& c : cases) {
        const Image out = lanczosDownscale(blank(c.w, c.h));
        EXPECT_EQ(out.pixels.size(), c.want) << c.w << "x" << c.h;
        EXPECT_EQ(out.extent, (RectD{0, 0, double(c.want.width), double(c.want.height)}));
        EXPECT_NEAR(out.pixels.at<cv::Vec4f>(c.want.height / 2, c.want.width / 2)[0], 0.5f, 1e-4);  // flat stays flat
    }
}

TEST(CropFit, FittedInsideFrame) {
    expectRect(NegativeManualCrop::fittedInsideFrame(0, 1.5, std::nullopt), {0, 0, 1, 1});
    expectRect(NegativeManualCrop::fittedInsideFrame(0, 1.5, 1.0), {1.0 / 6, 0, 1 / 1.5, 1});
    expectRect(NegativeManualCrop::fittedInsideFrame(90, 1.5, std::nullopt), {0.5 - 1 / 3.0, 0.5 - 1 / 3.0, 1 / 1.5, 1 / 1.5});
    // Any angle gives a crop whose corners all lie inside the turned frame, with one of them on its edge.
    const Rect r = NegativeManualCrop::fittedInsideFrame(7, 1.5, 1.0);
    expectRect(NegativeManualCrop::constrainedInsideFrame(r, 7, 1.5), r);
    EXPECT_LT(r.w, 1 / 1.5);
}

TEST(CropFit, ConstrainedInsideFrame) {
    expectRect(NegativeManualCrop::constrainedInsideFrame({0.25, 0.25, 0.5, 0.5}, 0, 1), {0.25, 0.25, 0.5, 0.5});
    expectRect(NegativeManualCrop::constrainedInsideFrame({0.6, 0.25, 0.5, 0.5}, 0, 1), {0.7, 0.35, 0.3, 0.3});
    // Centre outside: pulled onto the edge along the line to the middle, then shrunk to nothing there.
    const Rect out = NegativeManualCrop::constrainedInsideFrame({1.5, 0.25, 0.5, 0.5}, 0, 1);
    EXPECT_NEAR(out.w, 0, 1e-12);
    EXPECT_NEAR(out.h, 0, 1e-12);
    EXPECT_NEAR(out.x, 1.0, 1e-12);
    EXPECT_NEAR(out.y, 0.5, 1e-12);
}
