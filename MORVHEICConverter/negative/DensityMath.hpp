#pragma once
// Small numeric functions shared by the negative analysis and the colour tools, in double precision:
// the sRGB transfer pair, log-density normalisation, CIE L*a*b* of an sRGB colour and the colour dial.
#include "negative/Vec3.hpp"

#include <array>
#include <cstdint>

namespace morv {

// sRGB decode of an encoded value, clamped first (below 0 or NaN → 0, 1 or more → 1).
double srgbDecode(double x);
// sRGB encode of a linear value; callers clamp to [0, 1] first.
double srgbEncode(double y);
// sRGB encode of every linear 16-bit value into a 16-bit value, built once.
const std::array<std::uint16_t, 65536>& srgbEncodeTable16();

// Per-channel constants that turn a scan value v into a normalised density
// (logBase − ln(max(1e-6, decode(v) + flare))) × inverseRange: 0 at the base value hi, 1 at the dense end lo.
struct DensityNormalization {
    double logBase = 0;
    double inverseRange = 0;
    double flare = 0;  // 0.8 % of the linear base value

    double density(double v) const;
};

DensityNormalization densityNormalization(double lo, double hi);

// CIE 1976 L*a*b* (D65) of an encoded sRGB colour.
Vec3 labFromSRGB(const Vec3& rgb);
// The same from the already decoded (linear) channels.
Vec3 labFromLinear(const Vec3& linear);

// Channel multipliers of the colour dial; (1, 1, 1) for a radius of 0 or less, radius capped at 1.
Vec3 colorDialGains(double angle, double radius);

} // namespace morv
