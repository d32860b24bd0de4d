/*
 * Checks the fast float approximations against the double-precision standard library by sweeping
 * dense sample grids and keeping the worst error seen. Each sweep asserts only after its loop, so
 * a failure reports the peak error rather than one message per sample. The last test feeds in NaN,
 * infinities and huge exponents, where finite results matter instead of accuracy.
 */
#include "negative/FastMath.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace fm = morv::fastmath;

// One step of 16-bit output is 1/65535 ≈ 1.5e-5; every approximation must stay well below it.

TEST(FastMath, PowErrorStaysBelowOutputPrecision) {
    for (const double g : {0.1, 0.3, 1 / 2.4, 1 / 1.2, 1.0, 1.2, 2.4, 4.0, 10.0}) {
        double worstAbs = 0, worstRel = 0;  // absolute where the result can show ([0, 1]), relative beyond
        for (double lx = -14; lx <= 4; lx += 0.0007) {
            const double x = std::pow(10.0, lx * 0.5);  // 1e-7 … 100
            // The reference starts from x already rounded to float, so that rounding isn't charged
            // to the approximation.
            const double exact = std::pow(double(float(x)), g);
            // With g = 10, x = 1e-7 gives 1e-70, which no float can hold; a relative error there
            // would be meaningless.
            if (exact < 1e-30 || exact > 1e30) continue;
            const double err = std::abs(fm::pow(float(x), float(g)) - exact);
            if (exact <= 1) worstAbs = std::max(worstAbs, err);
            worstRel = std::max(worstRel, err / exact);
        }
        EXPECT_LT(worstAbs, 1e-6) << "g = " << g;
        EXPECT_LT(worstRel, 1e-5) << "g = " << g;
    }
    EXPECT_EQ(fm::pow(0.0f, 0.1f), 0.0f);
    EXPECT_EQ(fm::pow(0.0f, 2.4f), 0.0f);
    EXPECT_FLOAT_EQ(fm::pow(1.0f, 0.37f), 1.0f);
}

TEST(FastMath, LogAndExpMatchTheLibrary) {
    double worstLn = 0, worstExp = 0;
    // Absolute error, because ln crosses zero at x = 1 and a relative one would blow up there.
    for (double x = 1e-6; x < 20; x *= 1.0007) worstLn = std::max(worstLn, std::abs(fm::ln(float(x)) - std::log(double(float(x)))));
    for (double y = -30; y < 30; y += 0.0013) {
        const double exact = std::exp(double(float(y)));
        // Relative error, since results run from about 1e-13 to 1e13.
        worstExp = std::max(worstExp, std::abs(fm::exp(float(y)) - exact) / exact);
    }
    EXPECT_LT(worstLn, 2e-6);
    EXPECT_LT(worstExp, 3e-6);
}

TEST(FastMath, SrgbTransferAcrossTheUnitRange) {
    double worstDecode = 0, worstEncode = 0;
    for (int i = 0; i <= 200000; ++i) {
        const double c = i / 200000.0;
        const double dec = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        const double enc = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
        // Unlike the sweeps above, the reference uses the unrounded c, so the limit also covers
        // rounding the input to float.
        worstDecode = std::max(worstDecode, std::abs(fm::srgbDecode(float(c)) - dec));
        worstEncode = std::max(worstEncode, std::abs(fm::srgbEncode(float(c)) - enc));
    }
    EXPECT_LT(worstDecode, 2e-6);
    EXPECT_LT(worstEncode, 2e-6);
}

// NaN and infinities reach these from damaged scans or settings; nothing may turn them into an integer.
TEST(FastMath, NonFiniteInputsGiveNumbersOrNaNWithoutOverflow) {
    const float nan = std::nanf(""), inf = INFINITY;
    for (const float y : {nan, inf, -inf, 1e30f, -1e30f}) {
        const float r = fm::exp2(y);
        EXPECT_TRUE(std::isfinite(r) && r >= 0) << y;
    }
    // 2^127 is the largest power of two a float holds; 2^128 would overflow to infinity.
    EXPECT_FLOAT_EQ(fm::exp2(inf), std::ldexp(1.0f, 127));
    EXPECT_EQ(fm::pow(nan, 2.0f), 0.0f);
    EXPECT_TRUE(std::isfinite(fm::pow(0.5f, nan)));
    EXPECT_TRUE(std::isfinite(fm::pow(inf, 2.4f)));
    EXPECT_TRUE(std::isfinite(fm::srgbDecode(nan)));
}
