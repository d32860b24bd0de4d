#pragma once
// Single-precision logarithm, exponential and power for the develop passes. std::pow and std::log are
// scalar library calls that keep the per-pixel loops from vectorising and dominate their time; these are
// branch-free polynomial forms that the compiler vectorises. Their relative error stays near 1e-6, far
// below one step of 16-bit output (1.5e-5); the tests bound it against the exact functions.
#include <algorithm>
#include <bit>
#include <cstdint>

namespace morv::fastmath {

// log2 of a positive, finite float. Zero and subnormal inputs give about −127.
inline float log2(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    int32_t e = int32_t(bits >> 23 & 0xff) - 127;
    float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);  // mantissa in [1, 2)
    const bool high = m > 1.41421356f;                                   // centre it on 1
    m = high ? m * 0.5f : m;
    e = high ? e + 1 : e;
    // log2(m) = 2/ln2 · atanh(t), t = (m − 1)/(m + 1), |t| ≤ 0.1716: five odd terms leave < 1e-9.
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float p =
        t * (2.8853900818f + t2 * (0.9617966939f + t2 * (0.5770780164f + t2 * (0.4121985831f + t2 * 0.3205988980f))));
    return float(e) + p;
}

// 2^y, with y clamped to the normal float range; NaN counts as the low end, so that it never reaches the
// integer conversion below.
inline float exp2(float y) {
    y = std::min(127.0f, std::max(-126.0f, y));
    // Round to nearest by truncating a positive shifted value (works without SSE4.1 rounding).
    const int32_t n = int32_t(y + 127.5f);  // biased exponent, 1 … 254
    const float f = y - float(n - 127);    // [−0.5, 0.5]
    const float x = f * 0.69314718056f;    // 2^f = e^x, |x| ≤ 0.347: Taylor to x^7 leaves < 1e-8
    const float p =
        1.0f + x * (1.0f + x * (0.5f + x * (1.0f / 6 + x * (1.0f / 24 + x * (1.0f / 120 + x * (1.0f / 720 + x * (1.0f / 5040)))))));
    return p * std::bit_cast<float>(uint32_t(n) << 23);
}

inline float ln(float x) { return log2(x) * 0.69314718056f; }
inline float exp(float x) { return exp2(x * 1.44269504089f); }

// x^g for x ≥ 0 and g > 0; x = 0 gives 0.
inline float pow(float x, float g) {
    const float r = exp2(g * log2(x));
    return x > 1.17549435e-38f ? r : 0.0f;
}

// An approximation of the sRGB transfer of SrgbTransfer.hpp through the fast pow; no clamping, so HDR values
// above 1 follow the upper branch.
inline float srgbDecode(float c) {
    return c < 0.04045f ? c * (1.0f / 12.92f) : pow((c + 0.055f) * (1.0f / 1.055f), 2.4f);
}
inline float srgbEncode(float v) {
    return v < 0.0031308f ? 12.92f * v : 1.055f * pow(v, 1.0f / 2.4f) - 0.055f;
}

} // namespace morv::fastmath
