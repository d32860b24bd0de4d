#pragma once
// The sRGB transfer pair, exact (std::pow), for float and double. No clamping here: values above 1 (HDR)
// follow the curve's upper branch; callers clamp where they need to. The fused develop pass uses fastmath's
// approximation of the same curve.
#include <cmath>

namespace morv::srgb {

// Encoded value → linear light.
template <class T>
inline T decode(T c) {
    return c <= T(0.04045) ? c / T(12.92) : std::pow((c + T(0.055)) / T(1.055), T(2.4));
}

// Linear light → encoded value.
template <class T>
inline T encode(T v) {
    return v <= T(0.0031308) ? T(12.92) * v : T(1.055) * std::pow(v, T(1) / T(2.4)) - T(0.055);
}

} // namespace morv::srgb
