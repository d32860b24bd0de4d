#include "negative/DensityMath.hpp"

#include "negative/SrgbTransfer.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

namespace morv {

double srgbDecode(double x) {
    if (!(x >= 0)) return 0;
    return srgb::decode(std::min(x, 1.0));
}

double srgbEncode(double y) { return srgb::encode(y); }

const std::array<std::uint16_t, 65536>& srgbEncodeTable16() {
    static const auto table = [] {
        std::array<std::uint16_t, 65536> t{};
        for (int i = 0; i < 65536; ++i) t[i] = std::uint16_t(std::lround(std::clamp(srgbEncode(i / 65535.0), 0.0, 1.0) * 65535.0));
        return t;
    }();
    return table;
}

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

namespace {
constexpr double labEpsilon = 0.008856451679035631, labKappa = 903.2962962962963;
// Cube root of a positive, finite value: a guess from the exponent bits refined by two Halley steps and one
// Newton step, within an ulp or two of std::cbrt at a fraction of its cost (the neutral balance takes three
// per sample and iteration).
double cubeRoot(double t) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(t);
    bits = bits / 3 + 0x2A9F7893782DA1CEull;  // exponent ÷ 3, within a few per cent
    double y = std::bit_cast<double>(bits);
    for (int i = 0; i < 2; ++i) {
        const double y3 = y * y * y;
        y *= (y3 + 2 * t) / (2 * y3 + t);
    }
    return y - (y * y * y - t) / (3 * y * y);
}

double labF(double t) {
    if (!(t > labEpsilon)) return (labKappa * t + 16) / 116;
    return std::isfinite(t) ? cubeRoot(t) : std::cbrt(t);
}
} // namespace

Vec3 labFromSRGB(const Vec3& rgb) { return labFromLinear({srgbDecode(rgb[0]), srgbDecode(rgb[1]), srgbDecode(rgb[2])}); }

Vec3 labFromLinear(const Vec3& linear) {
    const double r = linear[0], g = linear[1], b = linear[2];
    const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    const double fx = labF(x / 0.9505), fy = labF(y), fz = labF(z / 1.089);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

Vec3 colorDialGains(double angle, double radius) {
    if (!(radius > 0)) return {1, 1, 1};
    const double x = angle * 3.141592653589793 / 180, s = 0.35 * std::min(radius, 1.0);
    return {1 - s * std::cos(x), 1 - s * std::cos(x - 2.0943951023931953), 1 - s * std::cos(x - 4.1887902047863905)};
}

} // namespace morv
