/*
 * Checks how a frame's automatic profile, an optional film base and the user's adjustments are
 * turned into the numbers the development kernels need: levels, gammas, gains and soft end widths.
 * Most tests call negativeDevelopValues with one setting changed and compare fields of the result.
 * The soft end tests go further and feed the returned widths into the curve formulas, since a
 * width is right exactly when the frame's extreme lands on 1 or 0. The last test does the same for
 * the density alignment exponent.
 */
#include "negative/DevelopValues.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morv;

namespace {

NegativeAutoProfile profileWithEnds() {
    NegativeAutoProfile p;
    p.lo = {0.1, 0.08, 0.05};
    p.hi = {0.8, 0.6, 0.45};
    p.gamma = {1.2, 1.0, 0.85};
    p.densityGamma = {1.1, 1.0, 0.9};
    p.neutralGamma = {0.95, 1.0, 1.05};
    // The extremes lie outside lo and hi, so they land beyond white and black and need soft ends.
    // In the first channel sMin gives (0.8 − 0.03) ÷ 0.7 = 1.1, or 1.045 after the 0.95 headroom.
    p.sMin = Vec3{0.03, 0.02, 0.01};
    p.sMax = Vec3{0.83, 0.63, 0.48};
    return p;
}

double shoulder(double x, double w) {
    // x must not be below the knee 0.95, because a negative u raised to 1.2 is NaN. The toe has
    // the same limit from the other side, at 0.03.
    const double u = (x - 0.95) / w;
    return 0.95 + w * u / std::pow(1 + std::pow(u, 1.2), 1 / 1.2);
}
double toe(double x, double w) {
    const double u = (0.03 - x) / w;
    return 0.03 - w * u / std::pow(1 + std::pow(u, 1.2), 1 / 1.2);
}

} // namespace

TEST(DevelopValues, LevelsAreClampedWithinTheirLimits) {
    NegativeAutoProfile p;  // lo 0, hi 1
    NegativeAdjustments a;
    a.black = {10, 0, 0};
    a.white = {0, -10, 0};
    const auto v = negativeDevelopValues(FilmType::colorNegative, p, std::nullopt, a);
    // Even extreme sliders leave a range of 0.02 between the ends: black stops at 0.98 under a
    // white of 1, and white stops at 0.02 above a black of 0.
    EXPECT_EQ(v.lo[0], 0.98);
    EXPECT_EQ(v.hi[0], 1.0);
    EXPECT_EQ(v.lo[1], 0.0);
    EXPECT_DOUBLE_EQ(v.hi[1], 0.02);
    EXPECT_EQ(v.hi[2], 1.0);
}

TEST(DevelopValues, ConversionGammaFollowsFilmBaseBalanceAndDensity) {
    const NegativeAutoProfile p = profileWithEnds();
    const Vec3 base{0.75, 0.58, 0.43};
    struct Case { bool withBase, balance, density, aligned; Vec3 g0; bool usesK; };
    const Case cases[] = {
        {false, true, true, false, p.densityGamma, false},
        {false, true, true, true, p.densityGamma, false},  // the alignment never applies to the balanced gamma
        {false, true, false, true, p.gamma, false},
        {false, false, true, true, p.neutralGamma, true},
        {false, false, false, true, {1, 1, 1}, false},
        {true, true, false, true, {1, 1, 1}, false},  // a film base never uses the profile's gammas
        {true, false, true, true, {1, 1, 1}, true},
        {true, false, true, false, {1, 1, 1}, false},  // alignment off: k = 1
    };
    for (const Case& c : cases) {
        NegativeAdjustments a;
        a.autoColorBalance = c.balance;
        a.densityInversion = c.density;
        a.densityBrightnessAligned = c.aligned;
        const auto base0 = c.withBase ? std::optional<Vec3>(base) : std::nullopt;
        const auto v = negativeDevelopValues(FilmType::colorNegative, p, base0, a);
        const double k = c.usesK ? densityAlignment(v.lo, v.hi) : 1.0;
        // The result reports k whenever density inversion and alignment are both on, even in the
        // second case, where the balanced gamma does not use it.
        EXPECT_EQ(v.k, c.density && c.aligned ? densityAlignment(v.lo, v.hi) : 1.0);
        // The final gamma has a floor of 0.1, applied after the alignment factor.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_DOUBLE_EQ(v.G[ch], std::max(c.g0[ch] * k, 0.1)) << c.withBase << c.balance << c.density << c.aligned;
        // A film base takes the place of the profile's high end, so the first channel uses 0.75
        // instead of 0.8.
        EXPECT_EQ(v.hi[0], c.withBase ? base[0] : p.hi[0]);
    }
}

TEST(DevelopValues, BlackAndWhiteIgnoresColourSettingsAndFilmBase) {
    const NegativeAutoProfile p = profileWithEnds();
    NegativeAdjustments plain;
    NegativeAdjustments coloured;
    coloured.temperature = 0.7;
    coloured.tint = 0.4;
    coloured.dialAngle = 120;
    coloured.dialRadius = 1;
    coloured.autoColorBalance = true;
    const auto a = negativeDevelopValues(FilmType::blackAndWhite, p, std::nullopt, plain);
    // The film base of 0.5 differs from the profile's high ends, so equal hi values below prove
    // that it was ignored.
    const auto b = negativeDevelopValues(FilmType::blackAndWhite, p, Vec3{0.5, 0.5, 0.5}, coloured);
    EXPECT_EQ(a.lo, b.lo);
    EXPECT_EQ(a.hi, b.hi);
    EXPECT_EQ(a.G, b.G);
    EXPECT_EQ(a.gain, b.gain);
    EXPECT_EQ(b.warm, (Vec3{1, 1, 1}));
}

TEST(DevelopValues, WhiteBalanceGoesToTheUserStepOnlyWithAMatrix) {
    NegativeAutoProfile p = profileWithEnds();
    NegativeAdjustments a;
    a.temperature = 0.5;
    a.autoColorBalance = true;
    a.gamma = {1.2, 1.0, 0.8};
    const Vec3 wb = temperatureTintGains(0.5, 0);
    const auto without = negativeDevelopValues(FilmType::colorNegative, p, std::nullopt, a);
    // Without a matrix the white balance is multiplied into the conversion, on top of the 1.05
    // that automatic balance gives red.
    EXPECT_DOUBLE_EQ(without.warm[0], 1.05 * wb[0]);
    EXPECT_EQ(without.userGains, (Vec3{1, 1, 1}));
    EXPECT_EQ(without.userGamma, (Vec3{1, 1, 1}));

    // An identity matrix is enough, since its presence alone moves the settings. Each one must
    // then appear in a single place, or it would be applied twice.
    p.positiveMatrix = std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const auto with = negativeDevelopValues(FilmType::colorNegative, p, std::nullopt, a);
    EXPECT_EQ(with.warm, autoColorBalanceWarm);
    EXPECT_EQ(with.userGains, wb);
    EXPECT_EQ(with.userGamma, a.gamma);
    EXPECT_EQ(with.G, p.gamma);  // the user's gamma moved to the user step
}

TEST(DevelopValues, SoftEndsTakeTheFrameExtremesExactlyToWhiteAndBlack) {
    const NegativeAutoProfile p = profileWithEnds();
    for (const bool density : {false, true}) {
        NegativeAdjustments a;
        a.densityInversion = density;
        a.densityBrightnessAligned = false;
        const auto v = negativeDevelopValues(FilmType::colorNegative, p, std::nullopt, a);
        for (int c = 0; c < 3; ++c) {
            // The negative's smallest value becomes the brightest positive, so sMin is used for
            // the shoulder and sMax for the toe.
            const double pos = [&](double s) {
                return density ? densityPosition(s, c, v.densityParams) : linearPosition(s, v.lo[c], v.hi[c]);
            }((*p.sMin)[c]);
            const double neg = density ? densityPosition((*p.sMax)[c], c, v.densityParams)
                                       : linearPosition((*p.sMax)[c], v.lo[c], v.hi[c]);
            // Width 0 means no soft end, and the helpers divide by the width, so this has to hold
            // before they are called.
            ASSERT_GT(v.top[c], 0) << c;
            ASSERT_GT(v.bot[c], 0) << c;
            EXPECT_NEAR(shoulder(0.95 * pos, v.top[c]), 1.0, 1e-12) << c;
            EXPECT_NEAR(toe(0.95 * neg, v.bot[c]), 0.0, 1e-12) << c;
        }
    }
    // Without sMax: no shoulder or toe; the late shoulder only where the gain lifts highlights above 1.
    NegativeAutoProfile half = p;
    // Dropping sMax alone turns off the shoulder as well, although sMin is still there.
    half.sMax.reset();
    NegativeAdjustments a;
    const auto flat = negativeDevelopValues(FilmType::colorNegative, half, std::nullopt, a);
    EXPECT_EQ(flat.top, (Vec3{0, 0, 0}));
    EXPECT_EQ(flat.bot, (Vec3{0, 0, 0}));
    EXPECT_EQ(flat.gtop, (Vec3{0, 0, 0}));
    a.exposure = 0.5;
    const auto lifted = negativeDevelopValues(FilmType::colorNegative, half, std::nullopt, a);
    for (int c = 0; c < 3; ++c) {
        // Same order as the late shoulder in the kernels: headroom, gamma, gain, then the curve.
        // The value is left unclipped, as gtop is fitted to the frame's true maximum.
        const double v = lifted.gain[c] * std::pow(0.95 * linearPosition((*p.sMin)[c], lifted.lo[c], lifted.hi[c]), lifted.G[c]);
        EXPECT_NEAR(shoulder(v, lifted.gtop[c]), 1.0, 1e-12) << c;
    }
}

TEST(DevelopValues, AlignmentBringsTheMiddleOfTheRangeToMidGrey) {
    const Vec3 lo{0.1, 0.1, 0.1}, hi{0.8, 0.8, 0.8};
    const double k = densityAlignment(lo, hi);
    const auto d = densityParameters(lo, hi);
    // 0.45 is the middle of 0.1 to 0.8, and 0.475 is what linear inversion makes of it (0.95 ×
    // 0.5). The exponent k brings the density result to that same grey.
    EXPECT_NEAR(std::pow(0.95 * densityPosition(0.45, 0, d), k), 0.475, 1e-12);
    // A channel with hi not above lo contributes 1.
    EXPECT_NEAR(densityAlignment({0.1, 0.1, 0.5}, {0.8, 0.8, 0.5}), (2 * k + 1) / 3, 1e-12);
}
