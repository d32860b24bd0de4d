#pragma once
// Tone curves on pixels: the exact spline kernel for curves of up to 16 points and the points of the fixed
// contrast S-curve. The scalar steps built from them (tests/support/reference/ToneCurveSteps) are the
// reference of the fused develop pass.
#include "negative/NegativeCurve.hpp"
#include "negative/DevelopKernels.hpp"

#include <memory>
#include <vector>

namespace morv {

namespace kernels {

// The exact-curve kernel: per channel, the knot's y below the first knot, the cubic Hermite value inside
// a segment [xa, xb), yEnd beyond the last; clamped to [0, 1]; alpha passes through.
struct NegCurveExact {
    std::array<float, 16> px, py, ma, mb;
    float yEnd;

    explicit NegCurveExact(const ExactCurveArguments& a);
    float curve(float v) const;
    void operator()(float* p) const {
        for (int c = 0; c < 3; ++c) p[c] = curve(p[c]);
    }
};

} // namespace kernels

// The contrast S-curve's five points at strength s (s × S-curve + (1 − s) × identity).
std::vector<PointD> contrastCurvePoints(double strength);

} // namespace morv
