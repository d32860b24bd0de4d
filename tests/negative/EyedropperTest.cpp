// The eyedropper solver against its defining values and against the develop chain's own per-frame values:
// a solved grey point must render at 0.5 through the chain's model. Also the one-colour positive matrix.
#include "negative/DensityMath.hpp"
#include "negative/DevelopValues.hpp"
#include "negative/NegativeEyedropper.hpp"
#include "negative/PositiveMatrixColor.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morv;
using Solver = std::optional<NegativeEyedropperSolver::Result>;
namespace eyedropper = NegativeEyedropperSolver;

namespace {

NegativeAutoProfile profileOf(const Vec3& lo, const Vec3& hi) {
    NegativeAutoProfile p;
    p.lo = lo;
    p.hi = hi;
    return p;
}

Vec3 same(double v) { return {v, v, v}; }

} // namespace

TEST(Eyedropper, RawValuesAndPickerModes) {
    EXPECT_EQ(rawValue(NegativeEyedropper::grayPoint), "grayPoint");
    EXPECT_EQ(fromRawValue<NegativeEyedropper>("whitePoint"), NegativeEyedropper::whitePoint);
    EXPECT_FALSE(fromRawValue<NegativeEyedropper>("greyPoint"));
    EXPECT_EQ(allCases<NegativeEyedropper>().size(), 3u);
    EXPECT_EQ(DarkroomPickerMode::filmBase(), DarkroomPickerMode::filmBase());
    EXPECT_EQ(DarkroomPickerMode::eyedropper(NegativeEyedropper::blackPoint), DarkroomPickerMode::eyedropper(NegativeEyedropper::blackPoint));
    EXPECT_NE(DarkroomPickerMode::eyedropper(NegativeEyedropper::blackPoint), DarkroomPickerMode::eyedropper(NegativeEyedropper::grayPoint));
    EXPECT_NE(DarkroomPickerMode::eyedropper(NegativeEyedropper::blackPoint), DarkroomPickerMode::filmBase());
}

TEST(Eyedropper, BlackAndWhitePointsOnNegatives) {
    const NegativeAutoProfile profile = profileOf({0.1, 0.08, 0.06}, {0.9, 0.7, 0.5});
    const Vec3 base{0.85, 0.62, 0.44};
    NegativeAdjustments a;
    a.gamma = {1.1, 1.0, 0.9};

    // A black point on the film base itself: every white 0, nothing pinned, nothing else changed.
    const Solver onBase = eyedropper::solve(NegativeEyedropper::blackPoint, base, profile, base, FilmType::colorNegative, a);
    ASSERT_TRUE(onBase);
    EXPECT_EQ(onBase->adjustments.white, (Vec3{0, 0, 0}));
    EXPECT_FALSE(onBase->clamped);
    NegativeAdjustments expected = a;
    EXPECT_EQ(onBase->adjustments, expected);
    // Black-and-white film never uses the base: the profile's hi is the reference.
    const Solver bw = eyedropper::solve(NegativeEyedropper::blackPoint, base, profile, base, FilmType::blackAndWhite, a);
    ASSERT_TRUE(bw);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(bw->adjustments.white[c], (base[c] - profile.hi[c]) / 0.3);
    // Exactly 0.0001 above the low end is not enough.
    Vec3 low = base;
    low[1] = profile.lo[1] + 0.0001;
    EXPECT_FALSE(eyedropper::solve(NegativeEyedropper::blackPoint, low, profile, base, FilmType::colorNegative, a));

    // White point, linear: H 0.9, p 0.5, lo 0.1 → T 0.52, black 1.4 pinned to 1.
    const NegativeAutoProfile grey = profileOf(same(0.1), same(0.9));
    const Solver white = eyedropper::solve(NegativeEyedropper::whitePoint, same(0.5), grey, std::nullopt, FilmType::colorNegative, a);
    ASSERT_TRUE(white);
    EXPECT_EQ(white->adjustments.black, same(1));
    EXPECT_TRUE(white->clamped);
    EXPECT_EQ(white->adjustments.white, a.white);
    // One channel at H − 0.0001 spoils the whole pick.
    EXPECT_FALSE(eyedropper::solve(NegativeEyedropper::whitePoint, {0.5, 0.9 - 0.0001, 0.5}, grey, std::nullopt,
                                   FilmType::colorNegative, a));

    // White point in density mode: the picked value lands at position 1 under the new low end.
    NegativeAdjustments density = a;
    density.densityInversion = true;
    const Vec3 picked{0.3, 0.2, 0.15};
    const Solver dw = eyedropper::solve(NegativeEyedropper::whitePoint, picked, profile, base, FilmType::colorNegative, density);
    ASSERT_TRUE(dw);
    EXPECT_FALSE(dw->clamped);
    for (int c = 0; c < 3; ++c) {
        const double newLow = profile.lo[c] + 0.3 * dw->adjustments.black[c];
        EXPECT_NEAR(0.95 * densityNormalization(newLow, base[c]).density(picked[c]), 1.0, 1e-9) << c;
    }
}

TEST(Eyedropper, GreyPointRendersAtHalfThroughTheDevelopModel) {
    NegativeAutoProfile profile = profileOf({0.15, 0.1, 0.07}, {0.88, 0.66, 0.47});
    profile.gamma = {0.9, 1.05, 1.2};
    profile.densityGamma = {0.8, 0.85, 0.95};
    profile.neutralGamma = {1.05, 0.97, 1.02};
    const Vec3 picked{0.45, 0.33, 0.25};
    struct Case { FilmType film; bool density, aligned, balance, withBase; double temperature, tint, dialRadius, exposure; };
    for (const Case c : {Case{FilmType::blackAndWhite, false, true, false, false, 0, 0, 0, 0},
                         Case{FilmType::blackAndWhite, true, true, true, true, 0.5, 0.2, 0.8, 0.1},
                         Case{FilmType::colorNegative, false, true, false, false, 0, 0, 0, 0},
                         Case{FilmType::colorNegative, false, true, true, false, 0.3, -0.2, 0.4, -0.1},
                         Case{FilmType::colorNegative, false, true, true, true, 0, 0, 0, 0},
                         Case{FilmType::colorNegative, true, true, false, false, 0, 0, 0.3, 0},
                         Case{FilmType::colorNegative, true, false, false, false, -0.4, 0, 0, 0.05},
                         Case{FilmType::colorNegative, true, true, true, false, 0, 0.3, 0, 0},
                         Case{FilmType::colorNegative, true, true, false, true, 0.2, 0.1, 0.5, 0}}) {
        NegativeAdjustments a;
        a.densityInversion = c.density;
        a.densityBrightnessAligned = c.aligned;
        a.autoColorBalance = c.balance;
        a.temperature = c.temperature;
        a.tint = c.tint;
        a.dialAngle = 40;
        a.dialRadius = c.dialRadius;
        a.exposure = c.exposure;
        const std::optional<Vec3> base = c.withBase ? std::optional<Vec3>(Vec3{0.86, 0.64, 0.46}) : std::nullopt;
        SCOPED_TRACE(testing::Message() << int(c.film) << " density " << c.density << " balance " << c.balance << " base " << c.withBase);
        const Solver r = eyedropper::solve(NegativeEyedropper::grayPoint, picked, profile, base, c.film, a);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->clamped);
        EXPECT_EQ(r->adjustments.black, a.black);
        EXPECT_EQ(r->adjustments.white, a.white);
        // The chain's own values for the solved settings: gain × (0.95 × position)^G is 0.5 in every channel.
        const NegativeDevelopValues v = negativeDevelopValues(c.film, profile, base, r->adjustments);
        for (int ch = 0; ch < 3; ++ch) {
            const double pos = c.density ? densityPosition(picked[ch], ch, v.densityParams) : linearPosition(picked[ch], v.lo[ch], v.hi[ch]);
            EXPECT_NEAR(v.gain[ch] * std::pow(0.95 * pos, v.G[ch]), 0.5, 1e-9) << ch;
        }
    }
}

TEST(Eyedropper, GreyPointValuesAndLimits) {
    const NegativeAutoProfile profile = profileOf(same(0.1), same(0.9));
    NegativeAdjustments a;
    // L 0.1, H 0.9, p 0.5: t = 0.475 and gamma ln 0.5 ÷ ln 0.475.
    const Solver r = eyedropper::solve(NegativeEyedropper::grayPoint, same(0.5), profile, std::nullopt, FilmType::blackAndWhite, a);
    ASSERT_TRUE(r);
    for (const double g : r->adjustments.gamma) EXPECT_NEAR(g, 0.93110, 5e-6);
    EXPECT_DOUBLE_EQ(r->adjustments.gamma[0], std::log(0.5) / std::log(0.475));

    // No result: exposure −1, a picked value outside 0.02 < t < 0.98, a target at or above 1.
    a.exposure = -1;
    EXPECT_FALSE(eyedropper::solve(NegativeEyedropper::grayPoint, same(0.5), profile, std::nullopt, FilmType::blackAndWhite, a));
    a.exposure = 0;
    EXPECT_FALSE(eyedropper::solve(NegativeEyedropper::grayPoint, same(0.885), profile, std::nullopt, FilmType::blackAndWhite, a));
    EXPECT_FALSE(eyedropper::solve(NegativeEyedropper::grayPoint, same(0.05), profile, std::nullopt, FilmType::blackAndWhite, a));
    a.exposure = -0.5;  // target 0.5 ÷ 0.5 = 1
    EXPECT_FALSE(eyedropper::solve(NegativeEyedropper::grayPoint, same(0.5), profile, std::nullopt, FilmType::blackAndWhite, a));

    // Exactly 3.0 is inside the range; anything above is pinned and flagged. (L 0.05, H 1, p 0.5: t 0.5;
    // exposure 3: target 0.125; ln 0.125 ÷ ln 0.5 = 3.)
    const NegativeAutoProfile wide = profileOf(same(0.05), same(1.0));
    a.exposure = 3;
    const Solver three = eyedropper::solve(NegativeEyedropper::grayPoint, same(0.5), wide, std::nullopt, FilmType::blackAndWhite, a);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->adjustments.gamma, same(3.0));
    EXPECT_FALSE(three->clamped);
    a.exposure = 3.001;
    const Solver above = eyedropper::solve(NegativeEyedropper::grayPoint, same(0.5), wide, std::nullopt, FilmType::blackAndWhite, a);
    ASSERT_TRUE(above);
    EXPECT_EQ(above->adjustments.gamma, same(3.0));
    EXPECT_TRUE(above->clamped);
}

TEST(Eyedropper, GreyPointThroughAPositiveMatrix) {
    // With the identity matrix and a grey pick, white balance moves from before the matrix to after it,
    // and the solved gammas agree with the matrix-free solve.
    NegativeAutoProfile profile = profileOf(same(0.1), same(0.9));
    NegativeAdjustments a;
    a.temperature = 0.3;
    a.tint = 0.1;
    const Solver plain = eyedropper::solve(NegativeEyedropper::grayPoint, same(0.5), profile, std::nullopt, FilmType::colorNegative, a);
    profile.positiveMatrix = std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const Solver matrix = eyedropper::solve(NegativeEyedropper::grayPoint, same(0.5), profile, std::nullopt, FilmType::colorNegative, a);
    ASSERT_TRUE(plain && matrix);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(matrix->adjustments.gamma[c], plain->adjustments.gamma[c], 1e-9);
    // A matrix that darkens everything below 0.02 leaves nothing to solve.
    profile.positiveMatrix = std::vector<double>{0.001, 0, 0, 0, 0.001, 0, 0, 0, 0.001};
    EXPECT_FALSE(eyedropper::solve(NegativeEyedropper::grayPoint, same(0.5), profile, std::nullopt, FilmType::colorNegative, a));
}

TEST(Eyedropper, SlidesUseTheirOwnEnds) {
    NegativeAutoProfile profile = profileOf({0.05, 0.04, 0.06}, {0.92, 0.9, 0.95});
    profile.gamma = {1.1, 1.0, 0.9};
    NegativeAdjustments a;
    const Vec3 picked{0.3, 0.35, 0.4};
    NegativeAdjustments densityOn = a;
    densityOn.densityInversion = true;
    for (const NegativeEyedropper point : allCases<NegativeEyedropper>()) {
        const Solver r = eyedropper::solve(point, picked, profile, std::nullopt, FilmType::positive, a);
        ASSERT_TRUE(r);
        // Neither the film base nor density inversion plays a part.
        const Solver other = eyedropper::solve(point, picked, profile, Vec3{0.8, 0.5, 0.3}, FilmType::positive, densityOn);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->adjustments.black, r->adjustments.black);
        EXPECT_EQ(other->adjustments.white, r->adjustments.white);
        EXPECT_EQ(other->adjustments.gamma, r->adjustments.gamma);
        EXPECT_EQ(eyedropper::solvePositive(point, picked, profile, a), r);
    }
    // Slides are not inverted: the white point sets `white`, the black point `black`.
    const Vec3 light{0.8, 0.85, 0.9}, dark{0.2, 0.15, 0.25};
    const Solver white = eyedropper::solve(NegativeEyedropper::whitePoint, light, profile, std::nullopt, FilmType::positive, a);
    ASSERT_TRUE(white);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(white->adjustments.white[c], (light[c] - profile.hi[c]) / 0.3);
    EXPECT_EQ(white->adjustments.black, a.black);
    EXPECT_FALSE(white->clamped);
    const Solver black = eyedropper::solve(NegativeEyedropper::blackPoint, dark, profile, std::nullopt, FilmType::positive, a);
    ASSERT_TRUE(black);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(black->adjustments.black[c], (dark[c] - profile.lo[c]) / 0.3);
    EXPECT_EQ(black->adjustments.white, a.white);
    // The grey point renders at 0.5 through the slide model.
    const Solver grey = eyedropper::solve(NegativeEyedropper::grayPoint, picked, profile, std::nullopt, FilmType::positive, a);
    const PositiveDevelopValues v = positiveDevelopValues(profile, grey->adjustments);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(v.X * v.gains[c] * std::pow((picked[c] - v.lo[c]) / (v.hi[c] - v.lo[c]), v.G[c]), 0.5, 1e-9);
    // A faded restore works on the faded profile: with strength 0 the ends are 0 and 1.
    a.fadeRestore = 0;
    const Solver faded = eyedropper::solve(NegativeEyedropper::blackPoint, dark, profile, std::nullopt, FilmType::positive, a);
    ASSERT_TRUE(faded);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(faded->adjustments.black[c], dark[c] / 0.3);
    EXPECT_FALSE(eyedropper::solve(NegativeEyedropper::whitePoint, same(0.0001), profile, std::nullopt, FilmType::positive, a));
}

TEST(PositiveMatrixColor, IdentityKeepsInGamutColoursAndSoftensSaturatedOnes) {
    const std::vector<double> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const Vec3 mild{0.6, 0.5, 0.45};
    const Vec3 kept = positiveMatrixColor(mild, identity);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(kept[c], mild[c], 1e-12);
    // Pure red: Y 0.2126, overshoot 1, factor 0.9 → (0.92126, 0.02126, 0.02126) in linear light.
    const Vec3 red = positiveMatrixColor({1, 0, 0}, identity);
    EXPECT_NEAR(srgbDecode(red[0]), 0.92126, 1e-12);
    EXPECT_NEAR(srgbDecode(red[1]), 0.02126, 1e-12);
    EXPECT_NEAR(srgbDecode(red[2]), 0.02126, 1e-12);
    // Out-of-range inputs are clamped first.
    EXPECT_EQ(positiveMatrixColor({1.5, -0.2, -3}, identity), red);
    // Grey stays grey under rows that sum to 1.
    const Vec3 g = positiveMatrixColor(same(0.4), {1.2, -0.1, -0.1, -0.05, 1.1, -0.05, 0.1, -0.3, 1.2});
    EXPECT_NEAR(g[0], 0.4, 1e-12);
    EXPECT_NEAR(g[1], 0.4, 1e-12);
    EXPECT_NEAR(g[2], 0.4, 1e-12);
    // A strong matrix never leaves 0…1.
    const Vec3 strong = positiveMatrixColor({0.9, 0.2, 0.1}, {3, -1, -1, -1, 3, -1, -1, -1, 3});
    for (const double v : strong) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
    // Anything but nine numbers leaves the colour as it is, even out of range.
    EXPECT_EQ(positiveMatrixColor({1.5, 0.2, 0.1}, {1, 0, 0, 0, 1, 0, 0, 0}), (Vec3{1.5, 0.2, 0.1}));
    EXPECT_EQ(positiveMatrixColor({0.5, 0.2, 0.1}, {}), (Vec3{0.5, 0.2, 0.1}));
}
