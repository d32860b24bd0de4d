#pragma once
// The scalar per-pixel colour kernels of the develop chain, in single precision: the reference that the fused
// develop pass (negative/DevelopPass) is tested against. Each kernel is a small value holding its arguments
// with an inline call operator over one RGBA pixel, so that PixelPass can run several of them fused in one
// pass over the rows.
#include "negative/DevelopKernels.hpp"
#include "negative/SrgbTransfer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace morv {
namespace kernels {

// sRGB transfer (values in [0, 1], except the HDR functions' decode of values above 1).
inline float srgbDecode(float c) { return srgb::decode(c); }
inline float srgbEncode(float v) { return srgb::encode(v); }

inline float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Soft compression above knee k towards k + w (never reached), and its mirror below toe point t.
inline float shoulder(float x, float k, float w, float pw) {
    const float u = (x - k) / w;
    return k + w * u / std::pow(1.0f + std::pow(u, pw), 1.0f / pw);
}
inline float toe(float x, float t, float w, float pw) {
    const float u = (t - x) / w;
    return t - w * u / std::pow(1.0f + std::pow(u, pw), 1.0f / pw);
}

// Finishing functions shared by the conversions and the HDR gain.
inline float softEnd(float r, float top, float bot, float knee, float toePoint, float pw) {
    if (top > 0 && r > knee) r = shoulder(r, knee, top, pw);
    if (bot > 0 && r < toePoint) r = toe(r, toePoint, bot, pw);
    return clamp01(r);
}
inline float lowEnd(float r, float bot, float toePoint, float pw) {
    if (bot > 0 && r < toePoint) r = toe(r, toePoint, bot, pw);
    return std::max(r, 0.0f);
}
// g ≤ 0 compresses highlights before gamma and gain; g > 0 after them, with width g.
inline float finishC(float r, float top, float bot, float gm, float gain, float g, float knee, float toePoint,
                     float pw) {
    if (g <= 0) return clamp01(std::pow(softEnd(r, top, bot, knee, toePoint, pw), gm) * gain);
    float v = std::pow(lowEnd(r, bot, toePoint, pw), gm) * gain;
    if (v > knee) v = shoulder(v, knee, g, pw);
    return clamp01(v);
}
inline F3 finish3(const F3& r, const F3& top, const F3& bot, const F3& gm, const F3& gain, const F3& g, float knee,
                  float toePoint, float pw) {
    F3 out;
    for (int c = 0; c < 3; ++c) out[c] = finishC(r[c], top[c], bot[c], gm[c], gain[c], g[c], knee, toePoint, pw);
    return out;
}
inline float hdrFinish(float r, float topH, float bot, float gm, float gain, float gH, float useG, float knee,
                       float toePoint, float pw, float hmax) {
    float v;
    if (useG < 0.5f) {
        v = r;
        if (topH > 0 && v > knee) v = shoulder(v, knee, topH, pw);
        v = std::pow(lowEnd(v, bot, toePoint, pw), gm) * gain;
    } else {
        v = std::pow(lowEnd(r, bot, toePoint, pw), gm) * gain;
        if (gH > 0 && v > knee) v = shoulder(v, knee, gH, pw);
    }
    return std::min(std::max(v, 0.0f), hmax);
}
// The gain of an HDR pixel over its SDR value, in linear light, within [1, hLin].
inline float hdrGainOut(const F3& r, const F3& top, const F3& bot, const F3& gm, const F3& gain, const F3& gtop,
                        const F3& topH, const F3& gH, float knee, float toePoint, float pw, float hEnc, float hLin) {
    const F3 sdr = finish3(r, top, bot, gm, gain, gtop, knee, toePoint, pw);
    F3 hdr;
    for (int c = 0; c < 3; ++c) {
        const float useG = gtop[c] >= 0.0000001f ? 1.0f : 0.0f;
        hdr[c] = hdrFinish(r[c], topH[c], bot[c], gm[c], gain[c], gH[c], useG, knee, toePoint, pw, hEnc);
    }
    const float ms = std::max(sdr[0], std::max(sdr[1], sdr[2]));
    const float mh = std::max(hdr[0], std::max(hdr[1], hdr[2]));
    return std::min(std::max(srgbDecode(mh) / std::max(srgbDecode(ms), 0.0001f), 1.0f), hLin);
}

// Linear inversion between the levels: hi becomes 0, lo becomes `headroom`.
struct NegConvert {
    F3 lo, hi, gamma, warm;
    float headroom, exposure;
    F3 top, bot;
    float toe, pw;
    F3 gtop;

    void operator()(float* px) const {
        F3 r, gain;
        for (int c = 0; c < 3; ++c) {
            r[c] = (hi[c] - px[c]) / std::max(hi[c] - lo[c], 0.0001f) * headroom;
            gain[c] = warm[c] * exposure;
        }
        const F3 out = finish3(r, top, bot, gamma, gain, gtop, headroom, toe, pw);
        px[0] = out[0], px[1] = out[1], px[2] = out[2], px[3] = 1.0f;
    }
};

// Inversion in log density: the base value becomes 0, the dense end `headroom`.
struct NegConvertDensity {
    F3 lnHi, invRange, eps, gamma, warm;
    float headroom, exposure;
    F3 top, bot;
    float toe, pw;
    F3 gtop;

    void operator()(float* px) const {
        F3 r, gain;
        for (int c = 0; c < 3; ++c) {
            const float lin = srgbDecode(clamp01(px[c]));
            r[c] = (lnHi[c] - std::log(std::max(lin + eps[c], 0.000001f))) * invRange[c] * headroom;
            gain[c] = warm[c] * exposure;
        }
        const F3 out = finish3(r, top, bot, gamma, gain, gtop, headroom, toe, pw);
        px[0] = out[0], px[1] = out[1], px[2] = out[2], px[3] = 1.0f;
    }
};

// Levels, gamma and gain of a positive (slide).
struct PosConvert {
    F3 lo, hi, gamma, gain;
    float exposure;

    void operator()(float* px) const {
        for (int c = 0; c < 3; ++c) {
            const float p = clamp01((px[c] - lo[c]) / std::max(hi[c] - lo[c], 0.0001f));
            px[c] = clamp01(std::pow(p, gamma[c]) * gain[c] * exposure);
        }
    }
};

// Replaces the positive by `hole` where the negative is far brighter than the film base in every channel.
struct NegSprocketHoles {
    F3 base;
    float lo, hi, hole;

    void operator()(float* pos, const float* orig) const {
        float x = (orig[0] - base[0]) / (1.0f - base[0]);
        for (int c = 1; c < 3; ++c) x = std::min(x, (orig[c] - base[c]) / (1.0f - base[c]));
        const float t = clamp01((x - lo) / (hi - lo));
        const float w = t * t * (3.0f - 2.0f * t);
        for (int c = 0; c < 3; ++c) pos[c] = pos[c] * (1.0f - w) + hole * w;
        pos[3] = 1.0f;
    }
};

inline float userC(float e, float gm, float gain, float knee, float pw) {
    float y = std::pow(e, gm) * gain;
    if (gain > 1 && y > knee) y = shoulder(y, knee, 1.0f - knee, pw);
    return clamp01(y);
}

// Gamma and gains on the encoded values, highlights lifted above white compressed softly.
struct UserColor {
    F3 gm, gain;
    float knee, pw;

    void operator()(float* px) const {
        for (int c = 0; c < 3; ++c) px[c] = userC(clamp01(px[c]), gm[c], gain[c], knee, pw);
    }
};

// A 3 × 3 matrix on linear colours, pulled towards luminance only as far as the gamut needs.
struct PositiveMatrix {
    F3 r0, r1, r2;
    float knee;

    void operator()(float* px) const {
        const F3 l{srgbDecode(clamp01(px[0])), srgbDecode(clamp01(px[1])), srgbDecode(clamp01(px[2]))};
        const F3 c{r0[0] * l[0] + r0[1] * l[1] + r0[2] * l[2], r1[0] * l[0] + r1[1] * l[1] + r1[2] * l[2],
                   r2[0] * l[0] + r2[1] * l[1] + r2[2] * l[2]};
        const float y = clamp01(luminance(c[0], c[1], c[2]));
        float smallest = 1000000.0f;
        F3 d;
        for (int i = 0; i < 3; ++i) {
            d[i] = c[i] - y;
            const float f = d[i] > 0.000001f ? (1.0f - y) / d[i] : d[i] < -0.000001f ? -y / d[i] : 1000000.0f;
            smallest = std::min(smallest, f);
        }
        const float u = 1.0f / std::max(smallest, 0.000001f);
        float k = 1.0f;
        if (u > knee) {
            const float t = (u - knee) / (1.0f - knee);
            k = (knee + (1.0f - knee) * t / (1.0f + t)) / u;
        }
        for (int i = 0; i < 3; ++i) px[i] = srgbEncode(clamp01(y + d[i] * k));
    }
};

// Saturation in linear light: k = 0 gives luminance, 1 the input.
struct NegSaturate {
    float k;

    void operator()(float* px) const {
        const F3 lin{srgbDecode(clamp01(px[0])), srgbDecode(clamp01(px[1])), srgbDecode(clamp01(px[2]))};
        const float y = luminance(lin[0], lin[1], lin[2]);
        for (int c = 0; c < 3; ++c) px[c] = srgbEncode(clamp01(y + (lin[c] - y) * k));
    }
};

// Radial gain in linear light; (x, y) is the pixel's centre in extent coordinates.
struct NegVignette {
    float centerX, centerY, invH, norm, k;

    void operator()(float* px, float x, float y) const {
        const float dx = (x - centerX) * invH, dy = (y - centerY) * invH;
        const float gain = 1.0f + k * (dx * dx + dy * dy) / norm;
        for (int c = 0; c < 3; ++c) px[c] = srgbEncode(clamp01(srgbDecode(clamp01(px[c])) * gain));
    }
};

struct NegHdrGain {
    F3 lo, hi, gamma, gain;
    float headroom;
    F3 top, bot;
    float toe, pw;
    F3 gtop, topH, gH;
    float hEnc, hLin;

    void operator()(float* px) const {
        F3 r;
        for (int c = 0; c < 3; ++c) r[c] = (hi[c] - px[c]) / std::max(hi[c] - lo[c], 0.0001f) * headroom;
        const float g = hdrGainOut(r, top, bot, gamma, gain, gtop, topH, gH, headroom, toe, pw, hEnc, hLin);
        px[0] = px[1] = px[2] = g;
        px[3] = 1.0f;
    }
};

struct NegHdrGainDensity {
    F3 lnHi, invRange, eps, gamma, gain;
    float headroom;
    F3 top, bot;
    float toe, pw;
    F3 gtop, topH, gH;
    float hEnc, hLin;

    void operator()(float* px) const {
        F3 r;
        for (int c = 0; c < 3; ++c) {
            const float lin = srgbDecode(clamp01(px[c]));
            r[c] = (lnHi[c] - std::log(std::max(lin + eps[c], 0.000001f))) * invRange[c] * headroom;
        }
        const float g = hdrGainOut(r, top, bot, gamma, gain, gtop, topH, gH, headroom, toe, pw, hEnc, hLin);
        px[0] = px[1] = px[2] = g;
        px[3] = 1.0f;
    }
};

} // namespace kernels
} // namespace morv
