/*
 * Turns tone curves into steps for PixelPass, choosing for each between a lookup table and direct
 * evaluation. The contrast curve is built as a five-point curve, and both that and the exact
 * kernel curve go through the same table check. A null step means there is no curve to apply.
 */
#include "support/reference/ToneCurveSteps.hpp"

#include <cmath>

namespace morv {

namespace {
// A table step when the table is accurate, else `direct`.
template <class F>
std::shared_ptr<const PixelStep> tabulated(F exact, std::shared_ptr<const PixelStep> direct) {
    // The constructor takes its samples and checks them at once, and the table keeps only the
    // samples, so `exact` may refer to the caller's locals.
    CurveTable table(exact);
    if (!table.accurate()) return direct;
    return std::make_shared<ColorKernelStep<CurveTable>>(table);
}

// The spline of NegativeCurve per channel, evaluated directly.
struct SplineCurve {
    std::vector<PointD> points;
    std::vector<std::pair<double, double>> tangents;
    void operator()(float* p) const {
        // The value goes in unclamped, whereas CurveTable limits it to 0…1 first; alpha is left
        // alone.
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
    // Taken from the sanitised points, not from the argument, because evaluate reads both lists
    // together.
    spline.tangents = NegativeCurve::segmentTangents(spline.points);
    return tabulated([&](double x) { return NegativeCurve::evaluate(spline.points, spline.tangents, x); },
                     std::make_shared<ColorKernelStep<SplineCurve>>(spline));
}

std::shared_ptr<const PixelStep> contrastCurveStep(double strength) {
    if (!(strength > 0)) return nullptr;
    return fivePointCurveStep(contrastCurvePoints(strength));
}

Image applyContrastCurve(const Image& image, double strength) {
    auto step = contrastCurveStep(strength);
    // The unchanged image keeps its own pixel format, while a run returns float RGBA.
    if (!step) return image;
    return PixelPass().add(step).run(image);
}

} // namespace morv
