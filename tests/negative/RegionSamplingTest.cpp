/*
 * Tests how a frame's border is read to find the film base of a negative or to recognise a slide.
 * Sampling shrinks a large frame and yields the colours of an outer ring and of a central box. The
 * film-base and slide tests judge these two sets, and the full reading looks further in where the
 * ring alone doesn't settle it. Painted frames exercise the whole path, while lists of one
 * repeated colour try the rules one at a time.
 */
#include "negative/RegionSampling.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace morv;

namespace {
// A frame whose outer `ring` pixels are one colour (with Gaussian noise per channel) around a picture.
Image framed(int w, int h, int ring, cv::Scalar border, cv::Scalar noise, cv::Scalar picture) {
    // Noise is added to the whole frame, then the picture is painted over it, so only the ring
    // stays noisy. The fixed seed repeats the same noise on every run, and a noise of 0 in the
    // fourth channel keeps alpha as given.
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

    // Red holds the column and green the row, so a sample tells where it came from. The 56 border
    // samples are 81 − 25, a ring two pixels wide, and the box runs from pixel 2 to pixel 6 both
    // ways.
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
    // The box spans 20 to 80 % of each side, cut to whole pixels: 128 gives 25.6 and 102.4, hence
    // 25 to 102, and 64 gives 12 to 51.
    EXPECT_EQ(big->border.size(), std::size_t(128 * 64 - 124 * 60));
    EXPECT_EQ(big->centre.size(), std::size_t((102 - 25) * (51 - 12)));
}

TEST(RegionSampling, Percentiles) {
    struct Case { double p; std::vector<double> v; double out; };
    // Values between two sorted samples are interpolated: 50 % of four samples lies midway between
    // 2 and 3. Percentages outside 0 to 100 are clamped, NaN counts as 0, and an empty list gives
    // 0.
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
    // With the last argument false the same samples yield no base, so a caller can turn the search
    // off.
    EXPECT_FALSE(borderFilmBase(s->border, s->centre, false));
    EXPECT_FALSE(looksLikeSlide(s->border, s->centre));

    // Only green's spread grows, from 0.01 to 0.05, so one uneven channel is enough to refuse the
    // border.
    const auto noisy = sampleRegions(framed(120, 90, 10, base, cv::Scalar(0.01, 0.05, 0.01, 0), mid));
    EXPECT_FALSE(borderFilmBase(noisy->border, noisy->centre, true)) << "a border that is not uniform";
}

TEST(RegionSampling, FilmBaseRules) {
    const Vec3 orange{0.8, 0.55, 0.35}, grey{0.4, 0.4, 0.4};
    struct Case { const char* name; std::vector<Vec3> border, centre; bool found; };
    // Both lists need 64 samples. The too dark case lowers the picture as well, so the border is
    // still the brighter one and its darkness decides. A picture at 0.59 counts as too bright
    // although the base's red reaches 0.8: the base's three channels average about 0.57.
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
    // Integer division rounds down, so the + 1 makes sure that more than a twentieth of the
    // samples are dark.
    for (std::size_t i = 0; i < centre.size() / 20 + 1; ++i) centre[i] = {0.1, 0.1, 0.1};
    EXPECT_TRUE(looksLikeSlide(s->border, centre));
    EXPECT_FALSE(borderFilmBase(s->border, centre, true));

    struct Case { const char* name; std::vector<Vec3> border, centre; bool slide; };
    const Vec3 dark{0.05, 0.05, 0.05};
    // A slide needs a border near 0.05 rather than 0.1, a picture that has no orange cast and
    // isn't darker than the border, and at least 64 border samples.
    const Case cases[] = {
        {"neutral picture", repeat(dark, 64), repeat({0.4, 0.4, 0.4}, 64), true},
        {"orange picture", repeat(dark, 64), repeat({0.5, 0.4, 0.3}, 64), false},
        {"border not dark", repeat({0.1, 0.1, 0.1}, 64), repeat({0.4, 0.4, 0.4}, 64), false},
        {"picture darker than border", repeat(dark, 64), repeat({0.04, 0.04, 0.04}, 64), false},
        {"too few samples", repeat(dark, 63), repeat({0.4, 0.4, 0.4}, 64), false},
    };
    for (const auto& c : cases) EXPECT_EQ(looksLikeSlide(c.border, c.centre), c.slide) << c.name;
}

namespace {
struct Band {
    int width;  // pixels
    cv::Vec3f colour;
};
// A frame of `w` × `h` pixels: bands of colour from the edge inward, the same on every side, around a
// picture of `picture` with a coarse texture of ± `texture`.
Image banded(int w, int h, const std::vector<Band>& bands, cv::Vec3f picture, float texture) {
    cv::Mat m(h, w, CV_32FC4);
    cv::RNG rng(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // One offset is shared by the three channels, so the texture changes brightness
            // without favouring a channel.
            const float t = texture * float(rng.uniform(-1.0, 1.0));
            m.at<cv::Vec4f>(y, x) = cv::Vec4f(picture[0] + t, picture[1] + t, picture[2] + t, 1);
        }
    int depth = 0;
    for (const Band& b : bands) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // d is the distance to the nearest edge, 0 on the outermost pixels. With bands of
                // 3 and 6, the first covers d = 0 to 2 and the second d = 3 to 8.
                const int d = std::min({x, y, w - 1 - x, h - 1 - y});
                if (d >= depth && d < depth + b.width)
                    m.at<cv::Vec4f>(y, x) = cv::Vec4f(b.colour[0], b.colour[1], b.colour[2], 1);
            }
        depth += b.width;
    }
    return Image(m);
}
} // namespace

TEST(RegionSampling, TheRingDecidesWhenItPassesAndTheRimOtherwise) {
    const cv::Vec3f rim(0.8f, 0.55f, 0.35f), black(0.01f, 0.01f, 0.012f), light(0.97f, 0.98f, 0.99f);
    const cv::Vec3f grey(0.4f, 0.4f, 0.4f), brightGrey(0.75f, 0.75f, 0.75f), clear(0.9f, 0.9f, 0.9f);
    // Both flags may be false, when the border shows neither a base nor a slide. No case expects
    // both to be true.
    struct Case {
        const char* name;
        std::vector<Band> bands;
        cv::Vec3f picture;
        bool base, slide;
    };
    const Case cases[] = {
        // The ring is rim only: its own answer, whatever lies further in.
        {"rim as the border", {{10, rim}}, grey, true, false},
        {"rim inside a black holder", {{3, black}, {6, rim}}, grey, true, false},
        {"rim inside a light table", {{2, light}, {5, rim}}, grey, true, false},
        // A rim no brighter than the picture is no base.
        {"rim dimmer than the picture, black holder", {{4, black}, {6, rim}}, brightGrey, false, true},
        {"black holder, no rim", {{8, black}}, grey, false, true},
        {"slide's black edge inside a light table", {{4, light}, {6, black}}, grey, false, true},
        {"grey border inside a black holder", {{3, black}, {6, cv::Vec3f(0.7f, 0.7f, 0.69f)}}, cv::Vec3f(0.6f, 0.45f, 0.3f), false, false},
        {"light table, no rim", {{6, light}}, grey, false, false},
        // A black-and-white negative's clear edge inside a black holder: the film's edge isn't black.
        {"clear film edge inside a black holder", {{3, black}, {6, clear}}, grey, false, false},
        {"clear film edge inside a black holder, light picture", {{3, black}, {6, clear}}, cv::Vec3f(0.6f, 0.6f, 0.6f), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = sampleFrame(banded(128, 96, c.bands, c.picture, 0.12f));
        ASSERT_TRUE(frame);
        const BorderReading r = readFilmBorder(*frame);
        EXPECT_EQ(r.base.has_value(), c.base);
        if (r.base) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR((*r.base)[i], rim[i], 1.0 / 255);
        }
        EXPECT_EQ(r.looksLikeSlide, c.slide);
        // Where the ring passes the film-base test, its answer stands to the last bit.
        if (const auto ring = borderFilmBase(frame->regions.border, frame->regions.centre, true)) { EXPECT_EQ(r.base, ring); }
    }
}

TEST(RegionSampling, TheRimIsOneColourOnTwoSidesOrMore) {
    // Rim on the top and bottom only; left and right run from the holder into the picture.
    cv::Mat m(96, 128, CV_32FC4, cv::Scalar(0.4, 0.4, 0.4, 1));
    cv::RNG rng(5);
    for (auto it = m.begin<cv::Vec4f>(); it != m.end<cv::Vec4f>(); ++it) {
        const float t = float(rng.uniform(-0.12, 0.12));
        *it = cv::Vec4f(0.4f + t, 0.4f + t, 0.4f + t, 1);
    }
    const cv::Scalar black(0.01, 0.01, 0.01, 1), rim(0.8, 0.55, 0.35, 1);
    m.rowRange(0, 3).setTo(black);
    m.rowRange(93, 96).setTo(black);
    m.colRange(0, 3).setTo(black);
    m.colRange(125, 128).setTo(black);
    m(cv::Rect(3, 3, 122, 5)).setTo(rim);
    // A cv::Mat copy shares its pixels, so the clone keeps this frame apart from the painting that
    // m gets below.
    Image twoSides(m.clone());
    const auto found = readFilmBorder(twoSides);
    EXPECT_FALSE(found.base) << "a rim on one side is as likely to be the picture";
    // This rim covers rows 88 to 92, right against the holder that starts at row 93, as the top
    // rim does in rows 3 to 7.
    m(cv::Rect(3, 88, 122, 5)).setTo(rim);
    const auto both = readFilmBorder(Image(m));
    ASSERT_TRUE(both.base);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*both.base)[i], rim[i], 1.0 / 255);
    // The same two rims in two colours do not agree.
    m(cv::Rect(3, 88, 122, 5)).setTo(cv::Scalar(0.8, 0.6, 0.35, 1));
    // Green differs by 0.05, about 13 steps of 255, which is too much for the two sides to count
    // as one rim.
    EXPECT_FALSE(readFilmBorder(Image(m)).base);
}
