#pragma once
// Step-wise colour correction on three opponent axes, by multiplying one channel's gamma in steps of 1.05.
#include "negative/Vec3.hpp"

#include <QString>

#include <array>
#include <optional>

namespace morv::NegativeColorNudge {

// Raw values 0, 1, 2; each axis acts on the gamma channel of the same index.
enum class Axis { cyanRed = 0, magentaGreen = 1, yellowBlue = 2 };

inline constexpr std::array<Axis, 3> allAxes{Axis::cyanRed, Axis::magentaGreen, Axis::yellowBlue};

std::optional<Axis> axis(int rawValue);

// The axis's amount for a channel gamma: log base 1.05 in half steps (halves away from zero);
// 0 for a gamma that is not above 0.
double amount(double gamma);

// The magnitude of an amount: "2" when whole, else one decimal ("1.5"); never a sign.
QString format(double amount);

// "0", or the direction's letter, a space and the magnitude ("C 1.5", "R 2").
QString label(Axis axis, double amount);

// The gamma after one nudge towards the first letter (C, M, Y) or the second (R, G, B): ×1.05^±0.5, or
// ×1.05^±2 with Shift, limited to [0.3, 3.0]. Only the axis's channel changes.
Vec3 nudged(const Vec3& gamma, Axis axis, bool towardsFirst, bool shift);

} // namespace morv::NegativeColorNudge
