#include "negative/DensityMath.hpp"

#include "negative/SrgbTransfer.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

double srgbDecode(double x) {
    if (!(x >= 0)) return 0;
    return srgb::decode(std::min(x, 1.0));
}

double srgbEncode(double y) { return srgb::encode(y); }

double DensityNormalization::density(double v) const {
    return (logBase - std::log(std::max(1e-6, srgbDecode(v) + flare))) * inverseRange;
}

DensityNormalization densityNormalization(double lo, double hi) {
    DensityNormalization n;
    n.flare = 0.008 * srgbDecode(hi);
    const double s = srgbDecode(hi) + n.flare;
    n.logBase = s > 1e-6 ? std::log(s) : -13.815510557964274;
    const double logLo = std::log(std::max(1e-6, srgbDecode(lo) + n.flare));
    n.inverseRange = 1 / std::max(0.001, n.logBase - logLo);
    return n;
}

Vec3 labFromSRGB(const Vec3& rgb) {
    const double r = srgbDecode(rgb[0]), g = srgbDecode(rgb[1]), b = srgbDecode(rgb[2]);
    const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    constexpr double epsilon = 0.008856451679035631, kappa = 903.2962962962963;
    auto f = [&](double t) { return t > epsilon ? std::cbrt(t) : (kappa * t + 16) / 116; };
    const double fx = f(x / 0.9505), fy = f(y), fz = f(z / 1.089);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

Vec3 colorDialGains(double angle, double radius) {
    if (!(radius > 0)) return {1, 1, 1};
    const double x = angle * 3.141592653589793 / 180, s = 0.35 * std::min(radius, 1.0);
    return {1 - s * std::cos(x), 1 - s * std::cos(x - 2.0943951023931953), 1 - s * std::cos(x - 4.1887902047863905)};
}

} // namespace morv
