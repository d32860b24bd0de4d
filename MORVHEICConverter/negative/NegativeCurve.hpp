#pragma once
// The user's tone curve: control points mapping an input level to an output level, the same for all channels.
// Evaluated as a monotone cubic (Fritsch–Carlson) spline through the sanitised points.
#include "platform/Image.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace morv {

struct NegativeCurve {
    std::vector<PointD> points;

    // (0, 0), (1, 1); one shared value.
    static const NegativeCurve& identity();

    // 2 to 16 points inside [0, 1]², x strictly increasing by more than 0.0001: every stored list is
    // repaired (NaN → 1, near-duplicates dropped, empty → identity, one point → flat line, first 16 kept).
    std::vector<PointD> sanitizedPoints() const;
    bool isIdentity() const;
    // The curve's value in [0, 1] at x (clamped into [0, 1], NaN → 1).
    double value(double x) const;
    // Five points for the five-point tone curve, or empty when the curve needs more.
    std::vector<PointD> toneCurvePoints() const;

    // (m0, m1) slopes at both ends of each segment of sanitised points.
    static std::vector<std::pair<double, double>> segmentTangents(const std::vector<PointD>& points);
    // Spline value through sanitised points with their tangents.
    static double evaluate(const std::vector<PointD>& points, const std::vector<std::pair<double, double>>& tangents,
                           double x);

    bool operator==(const NegativeCurve&) const = default;
};

// Arguments of the exact-curve kernel: knot tables padded to 16 entries beyond x = 1, slopes, and the
// value after the last knot.
struct ExactCurveArguments {
    std::array<double, 16> px{}, py{}, ma{}, mb{};
    double yEnd = 0;
};

// Nothing unless the list holds 2 to 16 points.
std::optional<ExactCurveArguments> exactCurveArguments(const std::vector<PointD>& sanitizedPoints);

} // namespace morv
