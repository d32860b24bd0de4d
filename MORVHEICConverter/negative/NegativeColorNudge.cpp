/*
 * Converts between a channel's gamma and the signed step count shown for its axis, and moves that
 * gamma by one nudge; a positive amount, from a gamma above 1, stands for the first letter.
 */
#include "negative/NegativeColorNudge.hpp"

#include <algorithm>
#include <cmath>

namespace morv::NegativeColorNudge {

std::optional<Axis> axis(int rawValue) {
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return Axis(rawValue);
}

double amount(double gamma) {
    if (!(gamma > 0)) return 0;
    // Doubling before rounding and halving after gives half steps: a gamma of 1.076 is 1.5 steps.
    return std::round(2 * std::log(gamma) / std::log(1.05)) / 2;
}

QString format(double amount) {
    const double m = std::abs(amount);
    if (m == std::round(m)) return QString::number(static_cast<long long>(m));
    return QString::asprintf("%.1f", m);
}

QString label(Axis axis, double amount) {
    if (amount == 0) return QStringLiteral("0");
    static constexpr const char* first[] = {"C", "M", "Y"};
    static constexpr const char* second[] = {"R", "G", "B"};
    const int i = int(axis);
    return QString::fromLatin1(amount > 0 ? first[i] : second[i]) + QLatin1Char(' ') + format(amount);
}

Vec3 nudged(const Vec3& gamma, Axis axis, bool towardsFirst, bool shift) {
    // Opposite nudges of equal size cancel, apart from rounding, unless a limit was reached: 1
    // goes to 1.0247 and back.
    const double steps = (shift ? 2.0 : 0.5) * (towardsFirst ? 1 : -1);
    Vec3 out = gamma;
    const int c = int(axis);
    // Compared with the lower limit first, so a gamma that is no number becomes 0.3 rather than staying NaN.
    const double v = gamma[c] * std::pow(1.05, steps);
    out[c] = std::min(v >= 0.3 ? v : 0.3, 3.0);
    return out;
}

} // namespace morv::NegativeColorNudge
