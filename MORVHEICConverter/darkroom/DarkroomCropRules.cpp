/*
 * Keeps a crop rectangle inside a frame turned by the straighten angle, whether it is moved whole
 * or dragged by one corner. Points are measured from the frame's centre with x multiplied by the
 * aspect a, so both axes count in frame heights and turning doesn't skew them. Turn carries them
 * into the frame's own axes, where inside means |u| ≤ a/2 and |v| ≤ 0.5. The functions share no
 * state, and the aspect must be above zero.
 */
#include "darkroom/DarkroomCropRules.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace morv::DarkroomCropRules {

namespace {

constexpr double kTolerance = 1e-12;

struct Turn {
    double c, s;
    explicit Turn(double degrees) : c(std::cos(degrees * std::numbers::pi / 180)), s(std::sin(degrees * std::numbers::pi / 180)) {}
    // R: (X, Y) → (X cos θ + Y sin θ, −X sin θ + Y cos θ)
    std::pair<double, double> forward(double x, double y) const { return {x * c + y * s, -x * s + y * c}; }
    std::pair<double, double> back(double u, double v) const { return {u * c - v * s, u * s + v * c}; }
};

double sigma(double v) { return v > 0 ? 1.0 : -1.0; }

} // namespace

// The value comes first in both calls because a comparison with NaN is false and returns the first
// argument; swapped, NaN would become a limit.
double clampedAngle(double degrees) { return std::min(std::max(degrees, -kAngleLimit), kAngleLimit); }

Rect moved(const Rect& start, double tx, double ty, double angle, double a) {
    const Turn turn(angle);
    const double cx = (start.x + start.w / 2 - 0.5) * a, cy = start.y + start.h / 2 - 0.5;
    const double hw = start.w * a / 2, hh = start.h / 2;
    double minU = INFINITY, maxU = -INFINITY, minV = INFINITY, maxV = -INFINITY;
    for (double sx : {-1.0, 1.0})
        for (double sy : {-1.0, 1.0}) {
            const auto [u, v] = turn.forward(sx * hw, sy * hh);
            minU = std::min(minU, u), maxU = std::max(maxU, u);
            minV = std::min(minV, v), maxV = std::max(maxV, v);
        }
    auto [u, v] = turn.forward(cx + tx * a, cy + ty);
    // A rectangle too big for the frame has lo above hi, which std::clamp doesn't allow, so it is
    // centred on that axis. With a = 1.5, angle 0 and w = 0.5, u stays within ±0.375.
    const auto fit = [](double value, double lo, double hi) { return lo > hi ? (lo + hi) / 2 : std::clamp(value, lo, hi); };
    u = fit(u, -a / 2 - minU, a / 2 - maxU);
    v = fit(v, -0.5 - minV, 0.5 - maxV);
    const auto [ncx, ncy] = turn.back(u, v);
    return {ncx / a + 0.5 - start.w / 2, ncy + 0.5 - start.h / 2, start.w, start.h};
}

Rect draggedCorner(int corner, const Rect& start, double px, double py, double angle, double a,
                   std::optional<double> ratio) {
    const Turn turn(angle);
    px = std::clamp(px, 0.0, 1.0);
    py = std::clamp(py, 0.0, 1.0);
    const bool movesX = corner == 0 || corner == 2;
    const bool movesY = corner == 0 || corner == 1;
    const double ax = movesX ? start.x + start.w : start.x;
    const double ay = movesY ? start.y + start.h : start.y;
    const double sx = movesX ? -1 : 1, sy = movesY ? -1 : 1;

    // A pointer beyond the fixed corner gives a negative length, raised here to the minimum, so
    // the rectangle can't flip.
    double w = std::max((px - ax) * sx, kSmallestSide);
    double h = std::max((py - ay) * sy, kSmallestSide);
    if (ratio) {
        // The larger box wins: a = 1.5, ratio 1, w = 0.4, h = 0.5 gives hW = 0.6, so h grows to
        // 0.6.
        const double hW = w * a / *ratio, wH = h * *ratio / a;
        if (hW >= h) h = hW;
        else w = wH;
        const double s = std::max({1.0, kSmallestSide / w, kSmallestSide / h});
        w *= s, h *= s;
    }

    const auto [u, v] = turn.forward((ax - 0.5) * a, ay - 0.5);
    if (std::abs(u) > a / 2 + kTolerance || std::abs(v) > 0.5 + kTolerance) {
        w = 0, h = 0;
    } else {
        // The largest scale that keeps the other three corners inside: a = 1, u = 0.2, ou = 0.6
        // gives 0.3 / 0.6 = 0.5. It may take a side below kSmallestSide.
        double t = 1;
        const std::pair<double, double> offsets[] = {{sx * w * a, 0}, {0, sy * h}, {sx * w * a, sy * h}};
        for (const auto& [ox, oy] : offsets) {
            const auto [ou, ov] = turn.forward(ox, oy);
            if (std::abs(ou) > kTolerance) t = std::min(t, (a / 2 - sigma(ou) * u) / std::abs(ou));
            if (std::abs(ov) > kTolerance) t = std::min(t, (0.5 - sigma(ov) * v) / std::abs(ov));
        }
        if (t < 1) {
            // A fixed corner past the edge but within the tolerance can make t negative.
            const double k = t < 0 ? 0 : t;
            w *= k, h *= k;
        }
    }
    return {movesX ? ax - w : start.x, movesY ? ay - h : start.y, w, h};
}

bool insideTurnedFrame(const Rect& r, double angle, double a, double tolerance) {
    const Turn turn(angle);
    for (double fx : {r.x, r.x + r.w})
        for (double fy : {r.y, r.y + r.h}) {
            const auto [u, v] = turn.forward((fx - 0.5) * a, fy - 0.5);
            if (std::abs(u) > a / 2 + tolerance || std::abs(v) > 0.5 + tolerance) return false;
        }
    return true;
}

} // namespace morv::DarkroomCropRules
