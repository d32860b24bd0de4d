#pragma once
// 3 × 3 colour matrices, row-major.
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace morv {

// The inverse of three rows of three, or nothing when the input is not 3 × 3 or is too close to singular
// (absolute determinant not above 1e-9).
inline std::optional<std::array<double, 9>> invert3x3(const std::vector<std::vector<double>>& rows) {
    if (rows.size() != 3) return std::nullopt;
    for (const auto& r : rows)
        if (r.size() != 3) return std::nullopt;
    const double a = rows[0][0], b = rows[0][1], c = rows[0][2];
    const double d = rows[1][0], e = rows[1][1], f = rows[1][2];
    const double g = rows[2][0], h = rows[2][1], i = rows[2][2];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (!(std::abs(det) > 1e-9)) return std::nullopt;
    const double k = 1.0 / det;
    return std::array<double, 9>{A * k, -(b * i - c * h) * k, (b * f - c * e) * k,
                                 B * k, (a * i - c * g) * k,  -(a * f - c * d) * k,
                                 C * k, -(a * h - b * g) * k, (a * e - b * d) * k};
}

} // namespace morv
