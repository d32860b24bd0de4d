/*
 * Turns develop values and a manual crop into what a DevelopPass needs: the source pixels, the map
 * from output pixels to the received frame, and the arguments of the optional steps.
 * developCropped works on its own copy of the pass, fills in the geometry through Frame::place and
 * then runs it, so the steps must already be set by the caller. The argument builders keep no
 * state and narrow the host's doubles to float. toneTable folds the contrast curve and the user
 * curve into a single lookup.
 */
#include "negative/DevelopStages.hpp"

#include "negative/CropResampling.hpp"
#include "negative/DevelopKernels.hpp"
#include "negative/ToneCurve.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace morv::developstages {

Frame frameFor(const Image& image, const NegativeManualCrop& crop) {
    CV_Assert(crop.angle == 0);
    const RectD& e = image.extent;
    Frame f{image, {}, e, image.scaleX(), image.scaleY()};
    // Pixel space (column, row from the top-left) → extent.
    const auto pixelToExtent = [](const Image& im) {
        return Affine{im.scaleX(), 0, 0, -im.scaleY(), im.extent.x, im.extent.maxY()};
    };
    // Without a crop the input is used as it is, and its own extent offset already places the
    // pixels in the frame.
    if (crop.x == 0 && crop.y == 0 && crop.w == 1 && crop.h == 1) {
        f.outputToFrame = pixelToExtent(image);
        return f;
    }
    f.source = crop.apply(image, false);
    // Undo the crop's move to the origin: the kept rectangle's lower-left corner, snapped inwards to whole pixels.
    const double left = e.minX() + crop.x * e.width, bottom = e.minY() + (1 - crop.y - crop.h) * e.height;
    // crop.y counts from the top while the extent is y-up, hence 1 − y − h: with height 800, y =
    // 0.25 and h = 0.5 the lower edge lies 200 above minY.
    f.outputToFrame = pixelToExtent(f.source).then(Affine::translation(std::ceil(left), std::ceil(bottom)));
    return f;
}

Image developCropped(DevelopPass pass, const Image& image, const NegativeManualCrop& crop) {
    if (crop.angle == 0) {
        const Frame frame = frameFor(image, crop);
        frame.place(pass);
        return pass.run(frame.source);
    }
    Frame frame = frameFor(image.cropped(crop.sourceArea(image.extent, image.scaleX(), image.scaleY())),
                           NegativeManualCrop::identity());
    // frameFor recorded the extent of the cut part; the pass must see the whole received frame, or
    // anything measured against it would shift with the crop.
    frame.frame = image.extent;
    frame.place(pass);
    // Other depths are developed first and turned afterwards; only float output takes the warp
    // inside the pass.
    if (pass.outputDepth != CV_32F) return crop.applyWithin(pass.run(frame.source), image.extent);
    const CropResampling r = straightenedResampling(crop, frame.source, image.extent);
    pass.warp = r.outputToPart;
    pass.warpSize = r.size;
    return Image(pass.run(frame.source).pixels, r.extent);
}

namespace {

using Curve = std::function<double(double)>;

Curve splineThrough(const std::vector<PointD>& points) {
    // The tangents are computed from the sanitised points before those are moved into the closure,
    // so each evaluation reuses both.
    auto p = NegativeCurve{points}.sanitizedPoints();
    auto t = NegativeCurve::segmentTangents(p);
    return [p = std::move(p), t = std::move(t)](double x) { return NegativeCurve::evaluate(p, t, x); };
}

// The user curve as the chain applies it: nothing for the identity; the five-point tone curve when the
// exact spline is not asked for and five knots suffice; otherwise the exact-curve kernel.
Curve userCurve(const NegativeCurve& curve, bool exact) {
    if (curve.isIdentity()) return {};
    const auto points = curve.sanitizedPoints();
    // An end that does not reach 0 or 1 counts as one more knot: four points from 0.1 to 0.9 make
    // six and go to the exact kernel even when exact is false.
    const int knots = int(points.size()) + (points.front().x > 0 ? 1 : 0) + (points.back().x < 1 ? 1 : 0);
    if (!exact && knots < 6) {
        const auto five = curve.toneCurvePoints();
        if (five.size() != 5) return {};
        return splineThrough(five);
    }
    if (!kernelAvailable(DevelopKernel::negCurveExact)) return {};
    const auto args = exactCurveArguments(points);
    if (!args) return {};
    return [kernel = kernels::NegCurveExact(*args)](double x) { return double(kernel.curve(float(x))); };
}

} // namespace

std::shared_ptr<const ToneTable> toneTable(double contrastStrength, const NegativeCurve& curve, bool exact) {
    const Curve contrast = contrastStrength > 0 ? splineThrough(contrastCurvePoints(contrastStrength)) : Curve{};
    const Curve user = userCurve(curve, exact);
    if (!contrast && !user) return nullptr;
    return ToneTable::build([&](double x) {
        // The order matters: the user curve receives the value that contrast has already changed.
        if (contrast) x = contrast(x);
        if (user) x = user(x);
        return x;
    });
}

std::optional<NegativeConversionArgs> negativeConversion(const NegativeDevelopValues& v) {
    // Only the kernel that v.density selects has to be available. v.gain is not handed on, since
    // it is warm × X and both factors travel separately.
    if (!kernelAvailable(v.density ? DevelopKernel::negConvertDensity : DevelopKernel::negConvert)) return std::nullopt;
    NegativeConversionArgs a;
    a.density = v.density;
    a.lo = f3(v.lo);
    a.hi = f3(v.hi);
    a.lnHi = f3(v.densityParams.lnHi);
    a.invRange = f3(v.densityParams.invRange);
    a.eps = f3(v.densityParams.eps);
    a.gamma = f3(v.G);
    a.warm = f3(v.warm);
    a.headroom = float(develop::headroom);
    a.exposure = float(v.X);
    a.top = f3(v.top);
    a.bot = f3(v.bot);
    a.toe = float(develop::toe);
    a.pw = float(develop::power);
    a.gtop = f3(v.gtop);
    return a;
}

std::optional<PositiveMatrixArgs> positiveMatrix(const std::optional<std::vector<double>>& matrix) {
    if (!matrix || matrix->size() != 9 || !kernelAvailable(DevelopKernel::positiveMatrix)) return std::nullopt;
    PositiveMatrixArgs a;
    for (int i = 0; i < 9; ++i) a.m[i] = float((*matrix)[i]);
    a.knee = float(develop::positiveMatrixKnee);
    return a;
}

std::optional<UserColorArgs> userColor(const Vec3& gamma, const Vec3& gains) {
    if ((gamma == Vec3{1, 1, 1} && gains == Vec3{1, 1, 1}) || !kernelAvailable(DevelopKernel::userColor))
        return std::nullopt;
    return UserColorArgs{f3(gamma), f3(gains), float(develop::userColorKnee), float(develop::power)};
}

std::optional<float> saturation(double amount) {
    if (amount == 0 || !kernelAvailable(DevelopKernel::negSaturate)) return std::nullopt;
    // The result is a factor from 0 to 2: −1 gives 0, 0.3 gives 1.3, and amounts beyond ±1 are
    // held at the ends.
    return float(std::clamp(amount, -1.0, 1.0) + 1);
}

std::optional<VignetteArgs> vignette(double factor, const RectD& frame) {
    if (factor == 0 || !kernelAvailable(DevelopKernel::negVignette) || frame.isEmpty()) return std::nullopt;
    const double aspect = frame.width / frame.height;
    // The fourth value is the squared distance from the centre to a corner in units of the frame
    // height: a 3:2 frame gives (2.25 + 1) × 0.25 = 0.8125. The isEmpty test above keeps the
    // height from being a zero divisor.
    return VignetteArgs{float(frame.midX()), float(frame.midY()), float(1 / frame.height),
                        float((aspect * aspect + 1) * 0.25), float(factor)};
}

std::optional<FilmEdgeArgs> filmEdge(const Vec3& base) {
    // All three channels must lie below 0.95; written as a negation, the test also turns away a
    // NaN base.
    if (!(base[0] < 0.95 && base[1] < 0.95 && base[2] < 0.95) || !kernelAvailable(DevelopKernel::negSprocketHoles))
        return std::nullopt;
    return FilmEdgeArgs{f3(base), 0.35f, 0.6f, 1.0f};
}

double vignetteFactor(double vignette) { return std::clamp(vignette, -100.0, 100.0) * 0.005; }

} // namespace morv::developstages
