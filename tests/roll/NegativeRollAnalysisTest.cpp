/*
 * Checks how the profiles and bases of several frames become one shared result. Each channel is
 * reduced by itself through a quantile that picks an existing value, so a shared vector may mix
 * channels from different frames. Too few frames or too narrow a level range gives no result at
 * all, whereas a missing base or matrix leaves just that part empty.
 */
#include "roll/NegativeRollAnalysis.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morv;
namespace RA = NegativeRollAnalysis;

namespace {
NegativeAutoProfile frame(double loRed, double hiRed, double gammaRed = 1.0) {
    NegativeAutoProfile p;
    p.lo = {loRed, 0.1, 0.1};
    p.hi = {hiRed, 0.9, 0.9};
    p.gamma = {gammaRed, 1, 1};
    // Both shoulders are filled in so that a test can show the shared profile drops them.
    p.sMin = Vec3{0, 0, 0};
    p.sMax = Vec3{1, 1, 1};
    return p;
}
std::vector<std::optional<Vec3>> noBases(std::size_t n) { return std::vector<std::optional<Vec3>>(n); }
} // namespace

TEST(NegativeRollAnalysis, QuantileIndexWithoutInterpolation) {
    struct Case { std::vector<double> values; double q; double expected; };
    // The values are sorted and the index q × (n − 1) is rounded down. For four values, 0.75 × 3 =
    // 2.25 picks index 2, which is 3; 0.5 × 3 = 1.5 picks index 1, the lower of the two middle
    // values.
    const Case cases[] = {
        {{0.3, 0.1, 0.2}, 0.25, 0.1}, {{0.3, 0.1, 0.2}, 0.75, 0.2}, {{0.3, 0.1, 0.2}, 0.5, 0.2},
        {{4, 1, 3, 2}, 0.25, 1},      {{4, 1, 3, 2}, 0.75, 3},      {{4, 1, 3, 2}, 0.5, 2},
        {{5}, 0.5, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(RA::quantile(c.values, c.q), c.expected);
}

TEST(NegativeRollAnalysis, QuantilePlacesNaNLastWhateverTheInputOrder) {
    // NaN breaks the ordering that std::sort requires of a plain less-than, so the sort has to
    // place it explicitly.
    const double nan = std::nan("");
    const std::vector<std::vector<double>> orders = {
        {nan, 0.3, 0.1, 0.2}, {0.3, nan, 0.1, 0.2}, {0.3, 0.1, 0.2, nan}, {0.2, nan, nan, 0.1, 0.3, nan}};
    for (const auto& values : orders) {
        EXPECT_EQ(RA::quantile(values, 0.0), 0.1);
        // NaN entries still count towards the length: with six values 0.5 × 5 rounds down to index
        // 2, which is 0.3.
        EXPECT_EQ(RA::quantile(values, 0.5), values.size() == 4 ? 0.2 : 0.3);
        EXPECT_TRUE(std::isnan(RA::quantile(values, 1.0)));
    }
}

TEST(NegativeRollAnalysis, NeedsThreeFrames) {
    EXPECT_FALSE(RA::analyze({frame(0.1, 0.9), frame(0.1, 0.9)}, noBases(2)));
    EXPECT_TRUE(RA::analyze({frame(0.1, 0.9), frame(0.1, 0.9), frame(0.1, 0.9)}, noBases(3)));
}

TEST(NegativeRollAnalysis, SharedLevelsGammasAndNoShoulders) {
    const auto r = RA::analyze({frame(0.30, 0.90, 1.2), frame(0.10, 0.70, 0.8), frame(0.20, 0.80, 1.0)}, noBases(3));
    ASSERT_TRUE(r);
    // Low levels use the 0.25 quantile, high levels 0.75 and gamma the median. Sorted reds 0.10,
    // 0.20, 0.30 give index 0, and 0.70, 0.80, 0.90 give index 1.
    EXPECT_EQ(r->profile.lo[0], 0.10);
    EXPECT_EQ(r->profile.hi[0], 0.80);
    EXPECT_EQ(r->profile.gamma[0], 1.0);
    EXPECT_FALSE(r->profile.sMin || r->profile.sMax);
    EXPECT_FALSE(r->base);

    const auto four = RA::analyze({frame(0.4, 0.9), frame(0.1, 0.6), frame(0.3, 0.8), frame(0.2, 0.7)}, noBases(4));
    ASSERT_TRUE(four);
    EXPECT_EQ(four->profile.lo[0], 0.1);
    EXPECT_EQ(four->profile.hi[0], 0.8);
}

TEST(NegativeRollAnalysis, SpreadRulePerChannel) {
    struct Case { double lo, hi; bool matched; };
    // Blue alone varies, and one channel with hi − lo below 0.02 rejects the whole roll: 0.019
    // fails and 0.02 passes. Three equal frames make the quantiles equal to these inputs.
    const Case cases[] = {{0.50, 0.51, false}, {0.25, 0.27, true}, {0.5, 0.519, false}, {0.6, 0.5, false}};
    for (const auto& c : cases) {
        auto p = frame(0.1, 0.9);
        p.lo[2] = c.lo;
        p.hi[2] = c.hi;
        EXPECT_EQ(RA::analyze({p, p, p}, noBases(3)).has_value(), c.matched) << c.lo << " " << c.hi;
    }
}

TEST(NegativeRollAnalysis, SharedBaseNeedsEnoughKnownBases) {
    const Vec3 a{0.70, 0.50, 0.20}, b{0.60, 0.55, 0.30}, c{0.65, 0.40, 0.25};
    struct Case { std::size_t frames; std::vector<std::optional<Vec3>> bases; std::optional<Vec3> expected; };
    const Case cases[] = {
        {3, {a, std::nullopt, b}, Vec3{0.60, 0.50, 0.20}},           // two of three: smaller per channel
        {3, {a, std::nullopt, std::nullopt}, std::nullopt},         // at least two always
        {7, {a, b, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::nullopt}, // needs 3
        {7, {a, b, c, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, Vec3{0.65, 0.50, 0.25}},
    };
    for (const auto& cs : cases) {
        const std::vector<NegativeAutoProfile> profiles(cs.frames, frame(0.1, 0.9));
        const auto r = RA::analyze(profiles, cs.bases);
        ASSERT_TRUE(r); // the profile stands either way
        EXPECT_EQ(r->base, cs.expected) << cs.frames;
    }
}

TEST(NegativeRollAnalysis, MatrixOnlyWhenEveryFrameHasOne) {
    std::vector<NegativeAutoProfile> profiles(6, frame(0.1, 0.9));
    for (int i = 0; i < 6; ++i) profiles[i].positiveMatrix = std::vector<double>(9, double(i));
    profiles[5].positiveMatrix = std::vector<double>(8, 5.0); // not a 3 × 3 matrix
    EXPECT_FALSE(RA::analyze(profiles, noBases(6))->profile.positiveMatrix);
    profiles[5].positiveMatrix = std::vector<double>(9, 5.0);
    // The matrix is averaged, (0 + 1 + 2 + 3 + 4 + 5) / 6 = 2.5; the quantile used elsewhere would
    // give 2.
    EXPECT_EQ(RA::analyze(profiles, noBases(6))->profile.positiveMatrix, std::vector<double>(9, 2.5));
}
