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

namespace {
// A table step when the table is accurate, else `direct`.
template <class F>
std::shared_ptr<const PixelStep> tabulated(F exact, std::shared_ptr<const PixelStep> direct) {
    CurveTable table(exact);
    if (!table.accurate()) return direct;
    return std::make_shared<ColorKernelStep<CurveTable>>(table);
}

// The spline of NegativeCurve per channel, evaluated directly.
struct SplineCurve {
    std::vector<PointD> points;
    std::vector<std::pair<double, double>> tangents;
    void operator()(float* p) const {
        for (int c = 0; c < 3; ++c) p[c] = float(NegativeCurve::evaluate(points, tangents, double(p[c])));
    }
};
} // namespace

std::shared_ptr<const PixelStep> exactCurveStep(const std::vector<PointD>& sanitizedPoints) {
    if (!kernelAvailable(DevelopKernel::negCurveExact)) return nullptr;
    const auto args = exactCurveArguments(sanitizedPoints);
    if (!args) return nullptr;
    const kernels::NegCurveExact kernel(*args);
    return tabulated([&](double x) { return double(kernel.curve(float(x))); },
                     std::make_shared<ColorKernelStep<kernels::NegCurveExact>>(kernel));
}

std::shared_ptr<const PixelStep> fivePointCurveStep(const std::vector<PointD>& points) {
    if (points.size() != 5) return nullptr;
    SplineCurve spline{NegativeCurve{points}.sanitizedPoints(), {}};
    spline.tangents = NegativeCurve::segmentTangents(spline.points);
    return tabulated([&](double x) { return NegativeCurve::evaluate(spline.points, spline.tangents, x); },
                     std::make_shared<ColorKernelStep<SplineCurve>>(spline));
}

std::vector<PointD> contrastCurvePoints(double s) {
    constexpr double S[5] = {0, 0.15625, 0.5, 0.84375, 1}, I[5] = {0, 0.25, 0.5, 0.75, 1};
    std::vector<PointD> points;
    for (int i = 0; i < 5; ++i) points.push_back({I[i], s * S[i] + (1 - s) * I[i]});
    return points;
}

std::shared_ptr<const PixelStep> contrastCurveStep(double strength) {
    if (!(strength > 0)) return nullptr;
    return fivePointCurveStep(contrastCurvePoints(strength));
}

Image applyContrastCurve(const Image& image, double strength) {
    auto step = contrastCurveStep(strength);
    if (!step) return image;
    return PixelPass().add(step).run(image);
}

} // namespace morv
