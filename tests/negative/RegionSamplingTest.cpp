#include "negative/RegionSampling.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace morv;

namespace {
// A frame whose outer `ring` pixels are one colour (with Gaussian noise per channel) around a picture.
Image framed(int w, int h, int ring, cv::Scalar border, cv::Scalar noise, cv::Scalar picture) {
    cv::Mat m(h, w, CV_32FC4, border);
    cv::Mat n(h, w, CV_32FC4);
    cv::RNG rng(7);
    rng.fill(n, cv::RNG::NORMAL, cv::Scalar::all(0), noise);
    m += n;
    m(cv::Rect(ring, ring, w - 2 * ring, h - 2 * ring)).setTo(picture);
    return Image(m);
}
std::vector<Vec3> repeat(Vec3 v, int n) { return std::vector<Vec3>(std::size_t(n), v); }
} // namespace

TEST(RegionSampling, BorderRingAndCentreBox) {
    EXPECT_FALSE(sampleRegions(Image(cv::Mat(400, 8, CV_8UC4, cv::Scalar::all(0)))));

    cv::Mat m(9, 9, CV_8UC4);
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) m.at<cv::Vec4b>(r, c) = cv::Vec4b(uchar(c), uchar(r), 0, 255);
    const auto s = sampleRegions(Image(m));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->border.size(), 56u);
    ASSERT_EQ(s->centre.size(), 25u);
    EXPECT_EQ(s->centre.front(), (Vec3{2 / 255.0, 2 / 255.0, 0}));
    EXPECT_EQ(s->centre.back(), (Vec3{6 / 255.0, 6 / 255.0, 0}));
    EXPECT_EQ(s->border.front(), (Vec3{0, 0, 0}));

    // 1000 × 500 renders at 128 × 64 with a ring of 2.
    const auto big = sampleRegions(Image(cv::Mat(500, 1000, CV_8UC4, cv::Scalar::all(0))));
    EXPECT_EQ(big->border.size(), std::size_t(128 * 64 - 124 * 60));
    EXPECT_EQ(big->centre.size(), std::size_t((102 - 25) * (51 - 12)));
}

TEST(RegionSampling, Percentiles) {
    struct Case { double p; std::vector<double> v; double out; };
    const Case cases[] = {{50, {4, 1, 3, 2}, 2.5}, {95, {0, 10}, 9.5},   {40, {}, 0},
                          {150, {3, 9, 1}, 9},     {-5, {3, 9, 1}, 1},   {std::numeric_limits<double>::quiet_NaN(), {3, 9, 1}, 1},
                          {70, {5}, 5}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(percentile(c.p, c.v), c.out) << c.p;
    EXPECT_EQ(channelMedians({}), (Vec3{0, 0, 0}));
    EXPECT_EQ(channelMedians({{0.1, 0.5, 0.9}, {0.3, 0.4, 0.7}}), (Vec3{0.2, 0.45, 0.8}));
}

TEST(RegionSampling, FilmBaseFromAnOrangeBorder) {
    const cv::Scalar base(0.8, 0.55, 0.35, 1), mid(0.4, 0.4, 0.4, 1);
    const auto s = sampleRegions(framed(120, 90, 10, base, cv::Scalar(0.01, 0.01, 0.01, 0), mid));
    ASSERT_TRUE(s);
    const auto found = borderFilmBase(s->border, s->centre, true);
    ASSERT_TRUE(found);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*found)[c], base[c], 2.0 / 255);
    EXPECT_FALSE(borderFilmBase(s->border, s->centre, false));
    EXPECT_FALSE(looksLikeSlide(s->border, s->centre));

    const auto noisy = sampleRegions(framed(120, 90, 10, base, cv::Scalar(0.01, 0.05, 0.01, 0), mid));
    EXPECT_FALSE(borderFilmBase(noisy->border, noisy->centre, true)) << "a border that is not uniform";
}

TEST(RegionSampling, FilmBaseRules) {
    const Vec3 orange{0.8, 0.55, 0.35}, grey{0.4, 0.4, 0.4};
    struct Case { const char* name; std::vector<Vec3> border, centre; bool found; };
    const Case cases[] = {
        {"orange over grey", repeat(orange, 64), repeat(grey, 64), true},
        {"too few border samples", repeat(orange, 63), repeat(grey, 64), false},
        {"too few centre samples", repeat(orange, 64), repeat(grey, 63), false},
        {"not orange", repeat({0.7, 0.7, 0.7}, 64), repeat(grey, 64), false},
        {"green not above blue", repeat({0.8, 0.5, 0.49}, 64), repeat(grey, 64), false},
        {"too dark", repeat({0.3, 0.15, 0.1}, 64), repeat({0.05, 0.05, 0.05}, 64), false},
        {"picture as bright", repeat(orange, 64), repeat({0.59, 0.59, 0.59}, 64), false},
        {"too bright", repeat({1.0, 0.985, 0.97}, 64), repeat(grey, 64), false},
    };
    for (const auto& c : cases) EXPECT_EQ(borderFilmBase(c.border, c.centre, true).has_value(), c.found) << c.name;
}

TEST(RegionSampling, SlideInsideADarkBorder) {
    // A near-black border and a neutral picture whose darkest 5 % lie at 0.1.
    const auto s = sampleRegions(framed(120, 90, 10, cv::Scalar(0.05, 0.05, 0.05, 1), cv::Scalar::all(0),
                                        cv::Scalar(0.5, 0.5, 0.5, 1)));
    ASSERT_TRUE(s);
    auto centre = s->centre;
    for (std::size_t i = 0; i < centre.size() / 20 + 1; ++i) centre[i] = {0.1, 0.1, 0.1};
    EXPECT_TRUE(looksLikeSlide(s->border, centre));
    EXPECT_FALSE(borderFilmBase(s->border, centre, true));

    struct Case { const char* name; std::vector<Vec3> border, centre; bool slide; };
    const Vec3 dark{0.05, 0.05, 0.05};
    const Case cases[] = {
        {"neutral picture", repeat(dark, 64), repeat({0.4, 0.4, 0.4}, 64), true},
        {"orange picture", repeat(dark, 64), repeat({0.5, 0.4, 0.3}, 64), false},
        {"border not dark", repeat({0.1, 0.1, 0.1}, 64), repeat({0.4, 0.4, 0.4}, 64), false},
        {"picture darker than border", repeat(dark, 64), repeat({0.04, 0.04, 0.04}, 64), false},
        {"too few samples", repeat(dark, 63), repeat({0.4, 0.4, 0.4}, 64), false},
    };
    for (const auto& c : cases) EXPECT_EQ(looksLikeSlide(c.border, c.centre), c.slide) << c.name;
}
