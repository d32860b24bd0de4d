#include "platform/Image.hpp"

#include <gtest/gtest.h>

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
