#include "platform/Image.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <numbers>

using namespace morv;

TEST(Image, CropSelectsPixelsByCentreAndKeepsTheFractionalExtent) {
    const Image src(cv::Mat(10, 20, CV_8UC4, cv::Scalar::all(7)), {100, 50, 20, 10});
    struct Case { RectD rect; RectD extent; cv::Rect pixels; };
    const Case cases[] = {
        {{100, 50, 20, 10}, {100, 50, 20, 10}, {0, 0, 20, 10}},
        {{102.4, 51, 5.2, 3}, {102.4, 51, 5.2, 3}, {2, 6, 6, 3}},    // centres 102.5 … 107.5
        {{90, 40, 12, 12}, {100, 50, 2, 2}, {0, 8, 2, 2}},           // clipped to the extent
        {{110.2, 55, 0.1, 0.1}, {110.2, 55, 0.1, 0.1}, {10, 4, 1, 1}},  // no centre inside: nearest pixel
    };
    for (const auto& c : cases) {
        const Image out = src.cropped(c.rect);
        EXPECT_EQ(out.extent.x, c.extent.x);
        EXPECT_NEAR(out.extent.width, c.extent.width, 1e-12);
        EXPECT_NEAR(out.extent.height, c.extent.height, 1e-12);
        EXPECT_EQ(src.pixelsWithin(c.rect), c.pixels);
        EXPECT_EQ(out.pixels.size(), c.pixels.size());
    }
    EXPECT_TRUE(src.cropped({0, 0, 10, 10}).empty());
}

TEST(Image, AreaStatisticsUseTheUnitScaleOfThePixels) {
    cv::Mat m(2, 4, CV_16UC4, cv::Scalar(0, 0, 0, 65535));
    m.at<cv::Vec4w>(0, 0) = cv::Vec4w(65535, 0, 13107, 65535);
    m.at<cv::Vec4w>(1, 1) = cv::Vec4w(32768, 65535, 0, 65535);
    const Image img(m);
    // The left half: rows 0 and 1, columns 0 and 1.
    const cv::Scalar avg = img.areaAverage({0, 0, 2, 2});
    EXPECT_NEAR(avg[0], (1.0 + 32768.0 / 65535) / 4, 1e-12);
    EXPECT_NEAR(avg[1], 0.25, 1e-12);
    EXPECT_NEAR(avg[3], 1.0, 1e-12);
    const cv::Scalar mx = img.areaMaximum({0, 0, 2, 2});
    EXPECT_NEAR(mx[0], 1.0, 1e-12);
    EXPECT_NEAR(mx[2], 0.2, 1e-12);
    // The bottom row alone (y from 0 to 1 is the lower row of pixels).
    EXPECT_NEAR(img.areaMaximum({0, 0, 4, 1})[0], 32768.0 / 65535, 1e-12);
    EXPECT_EQ(img.areaAverage({10, 10, 1, 1}), cv::Scalar::all(0));
}

TEST(Image, TransformedSamplesThroughTheMapWithChosenEdges) {
    cv::Mat m(4, 4, CV_32FC4, cv::Scalar(0.25, 0.5, 0.75, 1));
    m.at<cv::Vec4f>(0, 3) = cv::Vec4f(1, 1, 1, 1);  // top-right pixel
    const Image img(m);
    // Moved right by one pixel and rendered over the same extent: the top-right pixel leaves the picture.
    const Image moved = img.transformed(Affine::translation(1, 0), img.extent, {4, 4}, Image::Edges::transparent);
    EXPECT_EQ(moved.pixels.at<cv::Vec4f>(0, 0), cv::Vec4f(0, 0, 0, 0));
    EXPECT_EQ(moved.pixels.at<cv::Vec4f>(0, 3), cv::Vec4f(0.25, 0.5, 0.75, 1));
    const Image clamped = img.transformed(Affine::translation(1, 0), img.extent, {4, 4}, Image::Edges::clamp);
    EXPECT_EQ(clamped.pixels.at<cv::Vec4f>(3, 0), cv::Vec4f(0.25, 0.5, 0.75, 1));
    // Turned a quarter counter-clockwise about the centre: top-right goes to top-left.
    const Affine turn = Affine::translation(-2, -2).then(Affine::rotation(std::numbers::pi / 2)).then(Affine::translation(2, 2));
    const Image turned = img.transformed(turn, img.extent, {4, 4}, Image::Edges::transparent);
    EXPECT_NEAR(turned.pixels.at<cv::Vec4f>(0, 0)[0], 1.0f, 1e-5);
}

// Float RGBA with clamped edges has its own sampler: it must give what cv::warpAffine gives, inside the
// picture, across its edges and far beyond them, on maps that turn, stretch and shift.
TEST(Image, ClampedFloatTransformMatchesOpenCvWarp) {
    cv::Mat m(37, 53, CV_32FC4);
    cv::randu(m, cv::Scalar::all(-0.5), cv::Scalar::all(2));
    const Image img(m, {10, 20, 53, 37});
    const Affine about = Affine::translation(-36, -38.5);
    const Affine maps[] = {Affine::translation(0.3, -0.7),
                           about.then(Affine::rotation(0.12)).then(Affine::translation(36.2, 38.1)),
                           about.then(Affine::rotation(-1.9)).then(Affine::translation(36, 38.5)),
                           Affine{1.7, 0.2, -0.1, 0.6, 5, -40}};
    for (const Affine& t : maps)
        for (const RectD out : {RectD{12.5, 21, 40, 30}, RectD{-20, -10, 120, 90}}) {
            const cv::Size size(61, 43);
            const Image got = img.transformed(t, out, size, Image::Edges::clamp);
            // The same map, through OpenCV.
            const double osx = out.width / size.width, osy = out.height / size.height;
            const Affine m2 = Affine{osx, 0, 0, -osy, out.x + 0.5 * osx, out.maxY() - 0.5 * osy}
                                  .then(t.inverted())
                                  .then(Affine{1, 0, 0, -1, -10 - 0.5, 57 - 0.5});
            cv::Mat expected;
            cv::warpAffine(m, expected, cv::Matx23d(m2.a, m2.c, m2.tx, m2.b, m2.d, m2.ty), size,
                           cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
            ASSERT_EQ(got.pixels.type(), CV_32FC4);
            EXPECT_LE(cv::norm(got.pixels, expected, cv::NORM_INF), 1e-6);
        }
}
