// The neutral balance of a colour negative's near-grey mid-tones.
#include "negative/DensityMath.hpp"
#include "negative/DevelopValues.hpp"
#include "negative/NeutralBalance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morv;

namespace {

const Vec3 lo{0.2, 0.12, 0.08}, hi{0.85, 0.6, 0.4};

// The scan value whose inverted value (density position raised to the mid gamma) is p^cast in channel c.
double scanFor(double p, int c, const Vec3& cast = {1, 1, 1}) {
    const double g0 = densityAlignment(lo, hi);
    const DensityNormalization n = densityNormalization(lo[c], hi[c]);
    const double d = std::pow(p, cast[c] / g0) / 0.95;
    return srgbEncode(std::clamp(std::exp(n.logBase - d / n.inverseRange) - n.flare, 0.0, 1.0));
}

// Grey mid-tones that invert with per-channel exponents `cast` (1 = neutral, above 1 darker).
std::vector<Vec3> greys(int count, const Vec3& cast) {
    std::vector<Vec3> s;
    for (int i = 0; i < count; ++i) {
        const double p = 0.3 + 0.35 * double(i) / std::max(1, count - 1);
        s.push_back({scanFor(p, 0, cast), scanFor(p, 1, cast), scanFor(p, 2, cast)});
    }
    return s;
}

} // namespace

TEST(NeutralBalance, GreyStaysAndTooFewCandidatesGiveOne) {
    EXPECT_EQ(neutralBalanceGamma({}, lo, hi), (Vec3{1, 1, 1}));
    // Already grey: every channel's median level is equal.
    for (const double g : neutralBalanceGamma(greys(400, {1, 1, 1}), lo, hi)) EXPECT_NEAR(g, 1.0, 1e-9);

    // 49 usable mid-tones (plus samples that are dropped: at the base, at the dense end) give no correction;
    // 50 do.
    const Vec3 cast{1, 1, 1.3};
    std::vector<Vec3> s = greys(49, cast);
    for (int i = 0; i < 100; ++i) s.push_back(i % 2 ? hi : lo);
    EXPECT_EQ(neutralBalanceGamma(s, lo, hi), (Vec3{1, 1, 1}));
    s.push_back(greys(49, cast)[20]);
    EXPECT_NE(neutralBalanceGamma(s, lo, hi), (Vec3{1, 1, 1}));
}

TEST(NeutralBalance, ADarkerChannelIsLiftedWithinBounds) {
    // Blue inverting with a steeper exponent comes out darker: its gamma falls below 1, the others rise a
    // little to meet the common level.
    const Vec3 g = neutralBalanceGamma(greys(600, {1, 1, 1.25}), lo, hi);
    EXPECT_LT(g[2], 1.0);
    EXPECT_GE(g[2], 0.875);
    EXPECT_GT(g[0], 1.0);
    EXPECT_NEAR(g[0], g[1], 1e-12);
    // A cast far beyond what one call corrects stays inside the bounds of three clamped iterations.
    const Vec3 far = neutralBalanceGamma(greys(600, {1, 1, 3}), lo, hi);
    for (const double v : far) {
        EXPECT_GE(v, 0.875);
        EXPECT_LE(v, 1.15);
    }
    // The correction applied to the cast brings the channels together.
    const double before = std::log(0.5) * 1.25 - std::log(0.5);
    const double after = std::log(0.5) * 1.25 * g[2] - std::log(0.5) * g[0];
    EXPECT_LT(std::abs(after), std::abs(before));
}

TEST(NeutralBalance, SaturatedSamplesAndExtremesAreLeftOut) {
    // Strongly coloured samples (most of them) do not pull the balance: the least saturated 30 % decide.
    std::vector<Vec3> s = greys(300, {1, 1, 1});
    for (int i = 0; i < 600; ++i) {
        const double p = 0.3 + 0.3 * (i % 10) / 10.0;
        s.push_back({scanFor(p, 0), scanFor(std::min(0.95, p + 0.3), 1), scanFor(p * 0.5, 2)});
    }
    for (const double g : neutralBalanceGamma(s, lo, hi)) EXPECT_NEAR(g, 1.0, 1e-9);

    // Not-a-number and infinite samples are read as the nearest end and do not disturb the result.
    std::vector<Vec3> odd = greys(300, {1, 1, 1});
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 50; ++i) odd.push_back({nan, inf, -inf});
    for (const double g : neutralBalanceGamma(odd, lo, hi)) EXPECT_NEAR(g, 1.0, 1e-9);
}
