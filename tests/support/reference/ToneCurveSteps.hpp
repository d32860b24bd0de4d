#pragma once
// Tone curves as scalar steps of the reference PixelPass: the exact spline kernel for curves of up to 16
// points, the five-point tone curve, and the fixed contrast S-curve.
//
// The five-point tone curve has no library counterpart here: it is the monotone spline of NegativeCurve
// through its five points. Both curves are read per pixel from a 4096-interval lookup table with linear
// interpolation when that table stays within 1e-5 of the spline everywhere (checked when it is built);
// otherwise the spline itself is evaluated per pixel.
#include "negative/ToneCurve.hpp"
#include "support/reference/PixelPass.hpp"

#include <memory>
#include <vector>

namespace morv {

// A function on [0, 1] sampled at 4097 points, read with linear interpolation.
class CurveTable {
public:
    static constexpr int intervals = 4096;
    static constexpr double tolerance = 1e-5;

    // Samples f; the table is usable only when it stays within tolerance of f between the samples.
    template <class F>
    explicit CurveTable(F f) {
        for (int i = 0; i <= intervals; ++i) values_[std::size_t(i)] = float(f(double(i) / intervals));
        accurate_ = true;
        for (int i = 0; i < intervals && accurate_; ++i)
            for (double q : {0.25, 0.5, 0.75}) {
                const double x = (i + q) / intervals;
                if (std::abs(double(lookup(float(x))) - f(x)) > tolerance) accurate_ = false;
            }
    }
    bool accurate() const { return accurate_; }
    float lookup(float v) const {
        const float t = std::min(std::max(v, 0.0f), 1.0f) * float(intervals);
        const int i = std::min(int(t), intervals - 1);
        const float f = t - float(i);
        return values_[std::size_t(i)] + f * (values_[std::size_t(i) + 1] - values_[std::size_t(i)]);
    }
    void operator()(float* p) const {
        for (int c = 0; c < 3; ++c) p[c] = lookup(p[c]);
    }

private:
    std::array<float, intervals + 1> values_{};
    bool accurate_ = false;
};

// The exact curve through sanitised points (2 to 16), or nothing when the kernel is switched off or the
// points do not make arguments.
std::shared_ptr<const PixelStep> exactCurveStep(const std::vector<PointD>& sanitizedPoints);
// The five-point tone curve, or nothing unless exactly five points are given.
std::shared_ptr<const PixelStep> fivePointCurveStep(const std::vector<PointD>& points);

// The S-curve as a step, or nothing when the strength is not above 0.
std::shared_ptr<const PixelStep> contrastCurveStep(double strength);
// The image through the S-curve; the image itself when the strength is not above 0 (also NaN).
Image applyContrastCurve(const Image& image, double strength);

} // namespace morv
