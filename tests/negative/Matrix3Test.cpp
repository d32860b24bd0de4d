/*
 * Checks invert3x3 by multiplying its result back, and by the shapes and determinants it must
 * refuse.
 */
#include "negative/Matrix3.hpp"

#include <gtest/gtest.h>

using morv::invert3x3;

TEST(Matrix3, InverseTimesMatrixIsIdentity) {
    const std::vector<std::vector<double>> m{{2, 1, 0}, {0.5, 3, -1}, {1, 0, 4}};
    const auto inv = invert3x3(m);
    ASSERT_TRUE(inv);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            // The inverse comes as nine values in row order, unlike the nested input.
            for (int k = 0; k < 3; ++k) sum += m[r][k] * (*inv)[k * 3 + c];
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-12) << r << "," << c;
        }
}

TEST(Matrix3, RefusesWrongShapeAndNearSingular) {
    EXPECT_FALSE(invert3x3({{1, 0}, {0, 1}}));
    EXPECT_FALSE(invert3x3({{1, 0, 0}, {0, 1, 0}, {0, 1}}));
    EXPECT_FALSE(invert3x3({{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}));                  // determinant 0
    EXPECT_FALSE(invert3x3({{1e-3, 0, 0}, {0, 1e-3, 0}, {0, 0, 1e-3}}));         // 1e-9: not above
    // The determinant is 1.1e-9, just over the limit.
    EXPECT_TRUE(invert3x3({{1.1e-3, 0, 0}, {0, 1e-3, 0}, {0, 0, 1e-3}}));
    // NaN must not slip past the determinant check.
    EXPECT_FALSE(invert3x3({{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
}
