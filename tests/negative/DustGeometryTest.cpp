/*
 * Checks the arithmetic behind dust marks on hand-computed cases, with no image involved. Marks
 * carry their points and radius as fractions of the image, so some tests follow them into pixels,
 * while the distance tests work on plain coordinates. The rest covers the thinning of long strokes
 * and the reading of marks and enum names from stored text. Each test builds its own input, so
 * they can run in any order.
 */
#include "negative/NegativeCrop.hpp"
#include "negative/NegativeDustMark.hpp"
#include "negative/NegativeGeometry.hpp"
#include "negative/NegativeManualCrop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace morv;

namespace {
const double inf = std::numeric_limits<double>::infinity();
}

TEST(DustGeometry, PointToStrokeDistance) {
    NegativeDustMark m;
    EXPECT_EQ(m.distance({1, 1}), inf);
    m.points = {{3, 4}};
    EXPECT_DOUBLE_EQ(m.distance({0, 0}), 5);
    m.points = {{3, 4}, {3, 4}};  // a zero-length segment is its point
    EXPECT_DOUBLE_EQ(m.distance({0, 0}), 5);
    m.points = {{0, 0}, {10, 0}, {10, 10}};
    // The first segment is 2 away and the second 5: the nearest segment decides.
    EXPECT_DOUBLE_EQ(m.distance({5, 2}), 2);
    EXPECT_DOUBLE_EQ(m.distance({12, 5}), 2);
    EXPECT_DOUBLE_EQ(m.distance({-3, -4}), 5);  // beyond the first end
}

TEST(DustGeometry, StrokeToStrokeDistance) {
    struct Case {
        std::vector<PointD> a, b;
        double expected;
    } cases[] = {
        {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, 0},          // crossing
        {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}, 0},            // collinear, overlapping
        {{{0, 0}, {10, 0}}, {{0, 3}, {10, 3}}, 3},            // parallel
        {{{0, 0}, {10, 0}}, {{10, 0}, {10, 5}}, 0},           // touching at an end
        {{{0, 0}}, {{3, 4}}, 5},                              // two dots
        {{{0, 0}, {4, 0}, {4, 4}}, {{8, 2}, {12, 2}}, 4},     // nearest to the second segment
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(polylineDistance(c.a, c.b), c.expected);
        // The distance must not depend on which stroke comes first.
        EXPECT_DOUBLE_EQ(polylineDistance(c.b, c.a), c.expected);
    }
    // A stroke without points is infinitely far from everything, as is a mark without points, so a
    // search for the nearest one passes over it.
    EXPECT_EQ(polylineDistance({}, {{0, 0}}), inf);
}

TEST(DustGeometry, PixelMarkScalesByTheShorterSide) {
    NegativeDustMark m{{{0.5, 0.25}}, 0.1, std::nullopt, NegativeDustMark::Origin::manual};
    // Points scale per axis, 0.5 × 400 = 200 and 0.25 × 200 = 50, but the radius takes the shorter
    // side, 0.1 × 200 = 20, so a mark stays round.
    const auto p = m.pixelMark(400, 200);
    EXPECT_EQ(p.pts, (std::vector<PointD>{{200, 50}}));
    EXPECT_DOUBLE_EQ(p.r, 20);
}

TEST(DustGeometry, ResampledStrokeThinsAndCaps) {
    // Two points stay, however close.
    const std::vector<PointD> two{{0.1, 0.1}, {0.1001, 0.1}};
    EXPECT_EQ(resampledStroke(two, 1000, 1000, 0.05), two);

    // 200 points one pixel apart with a 10-pixel radius: every fifth point and the last.
    std::vector<PointD> line;
    // Steps of 1/1024 are exact in binary, so at width 1024 the spacing is exactly one pixel and
    // rounding cannot shift which points survive.
    for (int i = 0; i < 200; ++i) line.push_back({i / 1024.0, 0.5});
    const auto thin = resampledStroke(line, 1024, 512, 10.0 / 512);
    ASSERT_EQ(thin.size(), 41u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(thin[std::size_t(i)], line[std::size_t(5 * i)]);
    EXPECT_EQ(thin.back(), line.back());

    // 65 points that all survive are cut to 64 at indices round(i × 64 / 63).
    std::vector<PointD> wide;
    for (int i = 0; i < 65; ++i) wide.push_back({i / 64.0, 0});
    const auto capped = resampledStroke(wide, 100, 100, 0.001);
    ASSERT_EQ(capped.size(), 64u);
    // Only index 32 drops out: 31 × 64 / 63 rounds to 31 and 32 × 64 / 63 to 33. Both ends stay.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(capped[std::size_t(i)], wide[std::size_t(std::round(i * 64.0 / 63))]) << i;
}

TEST(DustGeometry, DecodesStoredMarks) {
    const auto decode = [](const char* text) { return nlohmann::json::parse(text).get<NegativeDustMark>(); };
    EXPECT_EQ(decode(R"({"points":[[0.1,0.2]],"radius":0.01,"origin":"auto"})").origin, NegativeDustMark::Origin::automatic);
    // Names are case-sensitive, and an unknown origin falls back to manual instead of failing.
    EXPECT_EQ(decode(R"({"points":[[0.1,0.2]],"radius":0.01,"origin":"Auto"})").origin, NegativeDustMark::Origin::manual);
    const auto plain = decode(R"({"points":[[0.1,0.2],[0.3,0.4]],"radius":0.01})");
    EXPECT_EQ(plain.origin, NegativeDustMark::Origin::manual);
    EXPECT_FALSE(plain.offset);
    EXPECT_EQ(plain.points.size(), 2u);
    EXPECT_EQ(decode(R"({"points":[[0,0]],"radius":0.01,"offset":[0.02,-0.01]})").offset, (PointD{0.02, -0.01}));
    // Unlike origin and offset, points and radius are required: a missing or mistyped one throws,
    // as does a point with a single coordinate.
    for (const char* bad : {R"({"radius":0.01})", R"({"points":[[0,0]]})", R"({"points":"x","radius":0.01})",
                            R"({"points":[[0,0]],"radius":"big"})", R"({"points":[[0]],"radius":0.01})"})
        EXPECT_ANY_THROW(decode(bad)) << bad;
}

TEST(DustGeometry, RawValuesMatchExactly) {
    EXPECT_EQ(fromRawValue<NegativeOrientation>("rotate90"), NegativeOrientation::rotate90);
    EXPECT_EQ(fromRawValue<NegativeCropAspect>("r7x6"), NegativeCropAspect::r7x6);
    // Neither case nor surrounding spaces are forgiven.
    for (const char* bad : {"Rotate90", " upright", "upright ", "rotate45", ""})
        EXPECT_FALSE(fromRawValue<NegativeOrientation>(bad)) << bad;
    for (const char* bad : {"Free", "r3x2 ", "r16x9"}) EXPECT_FALSE(fromRawValue<NegativeCropAspect>(bad)) << bad;
}
