/*
 * Evaluates a tone curve through 16 knots for one value at a time, and builds the five points of
 * an S-shape blended with the identity.
 */
#include "negative/ToneCurve.hpp"

#include <cmath>

namespace morv {

namespace kernels {

NegCurveExact::NegCurveExact(const ExactCurveArguments& a) : yEnd(float(a.yEnd)) {
    for (std::size_t i = 0; i < 16; ++i) {
        px[i] = float(a.px[i]);
        py[i] = float(a.py[i]);
        ma[i] = float(a.ma[i]);
        mb[i] = float(a.mb[i]);
    }
}

float NegCurveExact::curve(float v) const {
    const float t = std::min(std::max(v, 0.0f), 1.0f);
    if (t < px[0]) return clamp01(py[0]);
    for (std::size_t i = 0; i < 15; ++i) {
        const float xa = px[i], xb = px[i + 1];
        // Two knots at the same x span no value, so repeated knots are passed over; a value at or
        // beyond the last knot leaves the loop.
        if (t >= xa && t < xb) {
            const float h = std::max(xb - xa, 0.000001f);
            const float u = clamp01((t - xa) / h), u2 = u * u, u3 = u2 * u;
            const float y = (2.0f * u3 - 3.0f * u2 + 1.0f) * py[i] + (u3 - 2.0f * u2 + u) * h * ma[i] +
                            (-2.0f * u3 + 3.0f * u2) * py[i + 1] + (u3 - u2) * h * mb[i];
            return clamp01(y);
        }
    }
    return clamp01(yEnd);
}

} // namespace kernels

std::vector<PointD> contrastCurvePoints(double s) {
    constexpr double S[5] = {0, 0.15625, 0.5, 0.84375, 1}, I[5] = {0, 0.25, 0.5, 0.75, 1};
    std::vector<PointD> points;
    // At s = 0.5 the second point is (0.25, 0.203125); the ends and the middle stay put at any
    // strength.
    for (int i = 0; i < 5; ++i) points.push_back({I[i], s * S[i] + (1 - s) * I[i]});
    return points;
}

} // namespace morv
