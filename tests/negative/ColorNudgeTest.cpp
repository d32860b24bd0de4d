/*
 * Checks colour steps on a per-channel gamma, where one step is a factor of 1.05. A gamma is
 * turned into a signed amount, rounded to half steps, and then into a label whose letter gives the
 * direction; nudging goes the other way and scales one channel.
 */
#include "negative/NegativeColorNudge.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morv;
using namespace morv::NegativeColorNudge;

TEST(NegativeColorNudge, FormatShowsTheMagnitude) {
    // The sign is dropped because the letter in the label already carries it.
    const std::pair<double, const char*> cases[] = {{-2.0, "2"}, {0.5, "0.5"}, {2.5, "2.5"}, {-1.5, "1.5"}, {0, "0"}, {12, "12"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(format(v), QString::fromLatin1(text)) << v;
}

TEST(NegativeColorNudge, AmountAndLabelFromGamma) {
    struct Case { Axis axis; double gamma; const char* text; };
    const Case cases[] = {
        {Axis::cyanRed, 1.05, "C 1"},
        {Axis::cyanRed, 1 / 1.05, "R 1"},
        {Axis::cyanRed, 1.0, "0"},
        {Axis::magentaGreen, std::pow(1.05, -2), "G 2"},
        {Axis::yellowBlue, std::pow(1.05, 1.5), "Y 1.5"},
        {Axis::yellowBlue, std::pow(1.05, 1.26), "Y 1.5"},  // half steps
        {Axis::magentaGreen, 0.0, "0"},
        {Axis::magentaGreen, -1.0, "0"},
    };
    // The amount is log gamma ÷ log 1.05: an exponent of 1.26 rounds to 1.5. Gammas of 0 or below
    // have no logarithm and count as 0.
    for (const auto& c : cases) EXPECT_EQ(label(c.axis, amount(c.gamma)), QString::fromLatin1(c.text)) << c.gamma;
    EXPECT_EQ(amount(std::pow(1.05, 0.25)), 0.5) << "halves round away from zero";
    EXPECT_EQ(amount(std::pow(1.05, -0.25)), -0.5);
}

TEST(NegativeColorNudge, NudgeStepsOneChannelWithinLimits) {
    struct Case { Axis axis; double from; bool first, shift; double to; };
    // A plain nudge is half a step and shift makes it two; first multiplies, otherwise it divides.
    // Results are held to 0.3…3: 2.9 × 1.1025 ≈ 3.197 becomes 3.
    const Case cases[] = {
        {Axis::cyanRed, 1.0, true, false, std::pow(1.05, 0.5)},
        {Axis::magentaGreen, 1.0, false, true, std::pow(1.05, -2)},
        {Axis::cyanRed, 2.9, true, true, 3.0},
        {Axis::yellowBlue, 0.305, false, false, 0.3},
        {Axis::yellowBlue, 0.31, false, false, 0.31 / std::pow(1.05, 0.5)},
        // No number: the lower limit, never NaN.
        {Axis::cyanRed, std::nan(""), true, false, 0.3},
    };
    for (const auto& c : cases) {
        Vec3 gamma{1.2, 1.2, 1.2};
        // The axis value doubles as the channel index.
        gamma[int(c.axis)] = c.from;
        const Vec3 out = nudged(gamma, c.axis, c.first, c.shift);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[i], i == int(c.axis) ? c.to : 1.2) << c.from;
    }
    EXPECT_EQ(axis(1), Axis::magentaGreen);
    EXPECT_FALSE(axis(3));
    EXPECT_FALSE(axis(-1));
}
