#include "negative/DevelopPass.hpp"

#include "negative/FastMath.hpp"

#include <opencv2/core.hpp>

#include <algorithm>

namespace morv {

namespace {

namespace fm = fastmath;

// Pixels per block. Every step loops over whole blocks of fixed length (the tail block is padded), so the
// compiler vectorises the loops; steps that only touch some pixels (shoulders, toes) run when a pixel
// of the block needs them and blend by selection.
constexpr int B = 64;

struct Block {
    alignas(64) float c[3][B];
    alignas(64) float a[B];
    alignas(64) float o[3][B];  // the pixel as it entered the pass
    alignas(64) float px[B];    // position in the frame (vignette)
    alignas(64) float py[B];
};

inline float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// Integer reductions: the compiler vectorises these, not a reduction over bool.
inline bool anyAbove(const float* v, float k) {
    unsigned any = 0;
    for (int i = 0; i < B; ++i) any |= unsigned(v[i] > k);
    return any != 0;
}
inline bool anyBelow(const float* v, float t) {
    unsigned any = 0;
    for (int i = 0; i < B; ++i) any |= unsigned(v[i] < t);
    return any != 0;
}

// Above knee k with width w: k + w·u ÷ (1 + u^p)^(1/p), u = (x − k) ÷ w.
inline void shoulder(float* v, float k, float w, float p) {
    if (!anyAbove(v, k)) return;
    const float invW = 1.0f / w, invP = 1.0f / p;
    for (int i = 0; i < B; ++i) {
        const float u = std::max((v[i] - k) * invW, 1e-30f);
        const float s = k + w * u * fm::pow(1.0f + fm::pow(u, p), -invP);
        v[i] = v[i] > k ? s : v[i];
    }
}

// Below toe point t with width w: the mirror image of the shoulder, approaching t − w.
inline void toe(float* v, float t, float w, float p) {
    if (!anyBelow(v, t)) return;
    const float invW = 1.0f / w, invP = 1.0f / p;
    for (int i = 0; i < B; ++i) {
        const float u = std::max((t - v[i]) * invW, 1e-30f);
        const float s = t - w * u * fm::pow(1.0f + fm::pow(u, p), -invP);
        v[i] = v[i] < t ? s : v[i];
    }
}

inline void powGain(float* v, float gm, float gain) {
    if (gm == 1.0f) {
        for (int i = 0; i < B; ++i) v[i] *= gain;
    } else {
        for (int i = 0; i < B; ++i) v[i] = fm::pow(v[i], gm) * gain;
    }
}

// The shared finish of one channel: highlight compression before gamma and gain when g ≤ 0, after them
// (with width g) otherwise.
void finishChannel(float* r, float top, float bot, float gm, float gain, float g, float knee, float toePoint, float pw) {
    if (g <= 0) {
        if (top > 0) shoulder(r, knee, top, pw);
        if (bot > 0) toe(r, toePoint, bot, pw);
        for (int i = 0; i < B; ++i) r[i] = clamp01(r[i]);
        powGain(r, gm, gain);
        for (int i = 0; i < B; ++i) r[i] = clamp01(r[i]);
    } else {
        if (bot > 0) toe(r, toePoint, bot, pw);
        for (int i = 0; i < B; ++i) r[i] = std::max(r[i], 0.0f);
        powGain(r, gm, gain);
        shoulder(r, knee, g, pw);
        for (int i = 0; i < B; ++i) r[i] = clamp01(r[i]);
    }
}

// The HDR development of one channel: shoulders aim at the ceiling hmax instead of 1.
void hdrFinishChannel(float* v, float topH, float bot, float gm, float gain, float gH, bool useG, float knee,
                      float toePoint, float pw, float hmax) {
    if (!useG && topH > 0) shoulder(v, knee, topH, pw);
    if (bot > 0) toe(v, toePoint, bot, pw);
    for (int i = 0; i < B; ++i) v[i] = std::max(v[i], 0.0f);
    powGain(v, gm, gain);
    if (useG && gH > 0) shoulder(v, knee, gH, pw);
    for (int i = 0; i < B; ++i) v[i] = std::min(std::max(v[i], 0.0f), hmax);
}

// Conversion positions, times the headroom.
void negativePositions(Block& blk, const NegativeConversionArgs& a) {
    for (int c = 0; c < 3; ++c) {
        float* v = blk.c[c];
        if (a.density) {
            const float lnHi = a.lnHi[c], scale = a.invRange[c] * a.headroom, eps = a.eps[c];
            for (int i = 0; i < B; ++i) {
                const float lin = fm::srgbDecode(clamp01(v[i]));
                v[i] = (lnHi - fm::ln(std::max(lin + eps, 0.000001f))) * scale;
            }
        } else {
            const float hi = a.hi[c], scale = 1.0f / std::max(a.hi[c] - a.lo[c], 0.0001f) * a.headroom;
            for (int i = 0; i < B; ++i) v[i] = (hi - v[i]) * scale;
        }
    }
}

void negativeConversion(Block& blk, const NegativeConversionArgs& a) {
    negativePositions(blk, a);
    for (int c = 0; c < 3; ++c)
        finishChannel(blk.c[c], a.top[c], a.bot[c], a.gamma[c], a.warm[c] * a.exposure, a.gtop[c], a.headroom, a.toe, a.pw);
    std::fill(blk.a, blk.a + B, 1.0f);
}

inline float srgbLinear(float v) {  // unclamped above 1: HDR values
    return v <= 0.04045f ? v * (1.0f / 12.92f) : fm::pow((v + 0.055f) * (1.0f / 1.055f), 2.4f);
}

void hdrGain(Block& blk, const HdrGainArgs& h) {
    const NegativeConversionArgs& a = h.conversion;
    negativePositions(blk, a);
    alignas(64) float hdr[3][B];
    for (int c = 0; c < 3; ++c) {
        std::copy(blk.c[c], blk.c[c] + B, hdr[c]);
        const float gain = a.warm[c] * a.exposure;
        finishChannel(blk.c[c], a.top[c], a.bot[c], a.gamma[c], gain, a.gtop[c], a.headroom, a.toe, a.pw);
        hdrFinishChannel(hdr[c], h.topH[c], a.bot[c], a.gamma[c], gain, h.gH[c], a.gtop[c] >= 0.0000001f, a.headroom,
                         a.toe, a.pw, h.hEnc);
    }
    for (int i = 0; i < B; ++i) {
        const float ms = std::max(std::max(blk.c[0][i], blk.c[1][i]), blk.c[2][i]);
        const float mh = std::max(std::max(hdr[0][i], hdr[1][i]), hdr[2][i]);
        const float g = std::min(std::max(srgbLinear(mh) / std::max(srgbLinear(ms), 0.0001f), 1.0f), h.hLin);
        blk.c[0][i] = blk.c[1][i] = blk.c[2][i] = g;
        blk.a[i] = 1.0f;
    }
}

void positiveConversion(Block& blk, const PositiveConversionArgs& a) {
    for (int c = 0; c < 3; ++c) {
        float* v = blk.c[c];
        const float lo = a.lo[c], inv = 1.0f / std::max(a.hi[c] - a.lo[c], 0.0001f);
        for (int i = 0; i < B; ++i) v[i] = clamp01((v[i] - lo) * inv);
        powGain(v, a.gamma[c], a.gain[c] * a.exposure);
        for (int i = 0; i < B; ++i) v[i] = clamp01(v[i]);
    }
}

void positiveMatrix(Block& blk, const PositiveMatrixArgs& p) {
    const auto& m = p.m;
    const float knee = p.knee, invSpan = 1.0f / (1.0f - p.knee);
    float* r = blk.c[0];
    float* g = blk.c[1];
    float* b = blk.c[2];
    for (int i = 0; i < B; ++i) {
        const float lr = fm::srgbDecode(clamp01(r[i])), lg = fm::srgbDecode(clamp01(g[i])), lb = fm::srgbDecode(clamp01(b[i]));
        const float cr = m[0] * lr + m[1] * lg + m[2] * lb;
        const float cg = m[3] * lr + m[4] * lg + m[5] * lb;
        const float cb = m[6] * lr + m[7] * lg + m[8] * lb;
        const float y = clamp01(0.2126f * cr + 0.7152f * cg + 0.0722f * cb);
        const float dr = cr - y, dg = cg - y, db = cb - y;
        const auto reach = [y](float d) { return d > 0.000001f ? (1 - y) / d : d < -0.000001f ? -y / d : 1000000.0f; };
        const float u = 1.0f / std::max(std::min(std::min(reach(dr), reach(dg)), reach(db)), 0.000001f);
        const float t = (u - knee) * invSpan;
        const float k = u <= knee ? 1.0f : (knee + (1 - knee) * t / (1 + t)) / u;
        r[i] = fm::srgbEncode(clamp01(y + dr * k));
        g[i] = fm::srgbEncode(clamp01(y + dg * k));
        b[i] = fm::srgbEncode(clamp01(y + db * k));
    }
}

void userColor(Block& blk, const UserColorArgs& u) {
    for (int c = 0; c < 3; ++c) {
        float* v = blk.c[c];
        for (int i = 0; i < B; ++i) v[i] = clamp01(v[i]);
        powGain(v, u.gm[c], u.gain[c]);
        if (u.gain[c] > 1) shoulder(v, u.knee, 1 - u.knee, u.pw);
        for (int i = 0; i < B; ++i) v[i] = clamp01(v[i]);
    }
}

void tone(Block& blk, const ToneTable& t) {
    const float* table = t.data();
    for (int c = 0; c < 3; ++c) {
        float* v = blk.c[c];
        for (int i = 0; i < B; ++i) {
            const float x = clamp01(v[i]) * ToneTable::intervals;
            const int k = int(x);
            const float f = x - float(k);
            v[i] = table[k] + f * (table[k + 1] - table[k]);
        }
    }
}

inline void decodeChannel(float* v) {
    for (int i = 0; i < B; ++i) v[i] = fm::srgbDecode(clamp01(v[i]));
}
inline void encodeChannel(float* v) {
    for (int i = 0; i < B; ++i) v[i] = fm::srgbEncode(v[i]);
}

// Saturation and vignette share one trip through linear light (the encode between them and the decode
// after it cancel on clamped values).
void saturationVignette(Block& blk, const std::optional<float>& saturation, const std::optional<VignetteArgs>& vignette) {
    float* r = blk.c[0];
    float* g = blk.c[1];
    float* b = blk.c[2];
    for (int c = 0; c < 3; ++c) decodeChannel(blk.c[c]);
    if (saturation) {
        const float k = *saturation;
        for (int i = 0; i < B; ++i) {
            const float y = 0.2126f * r[i] + 0.7152f * g[i] + 0.0722f * b[i];
            r[i] = clamp01(y + (r[i] - y) * k);
            g[i] = clamp01(y + (g[i] - y) * k);
            b[i] = clamp01(y + (b[i] - y) * k);
        }
    }
    if (vignette) {
        const float vk = vignette->k / vignette->norm, invH = vignette->invH, cx = vignette->cx, cy = vignette->cy;
        for (int i = 0; i < B; ++i) {
            const float dx = (blk.px[i] - cx) * invH, dy = (blk.py[i] - cy) * invH;
            const float gain = 1 + vk * (dx * dx + dy * dy);
            r[i] = clamp01(r[i] * gain);
            g[i] = clamp01(g[i] * gain);
            b[i] = clamp01(b[i] * gain);
        }
    }
    for (int c = 0; c < 3; ++c) encodeChannel(blk.c[c]);
}

void filmEdge(Block& blk, const FilmEdgeArgs& f) {
    const float inv0 = 1.0f / (1 - f.base[0]), inv1 = 1.0f / (1 - f.base[1]), inv2 = 1.0f / (1 - f.base[2]);
    const float invRange = 1.0f / (f.hi - f.lo);
    for (int i = 0; i < B; ++i) {
        const float e0 = (blk.o[0][i] - f.base[0]) * inv0;
        const float e1 = (blk.o[1][i] - f.base[1]) * inv1;
        const float e2 = (blk.o[2][i] - f.base[2]) * inv2;
        const float x = std::min(std::min(e0, e1), e2);
        const float t = clamp01((x - f.lo) * invRange);
        const float w = t * t * (3 - 2 * t);
        for (int c = 0; c < 3; ++c) blk.c[c][i] = blk.c[c][i] * (1 - w) + f.hole * w;
        blk.a[i] = 1.0f;
    }
}

template <class T>
void load(const T* src, float scale, int n, Block& blk) {
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) blk.c[c][i] = float(src[4 * i + c]) * scale;
        blk.a[i] = float(src[4 * i + 3]) * scale;
    }
    for (int i = n; i < B; ++i) {
        for (int c = 0; c < 3; ++c) blk.c[c][i] = 0;
        blk.a[i] = 0;
    }
}

} // namespace

float ToneTable::operator()(float x) const {
    const float p = std::min(std::max(x, 0.0f), 1.0f) * intervals;
    const int k = int(p);
    return values_[k] + (p - float(k)) * (values_[k + 1] - values_[k]);
}

Image DevelopPass::run(const Image& source) const {
    const cv::Mat& in = source.pixels;
    if (in.empty()) return {};
    CV_Assert(in.channels() == 4 && (in.depth() == CV_8U || in.depth() == CV_16U || in.depth() == CV_32F));
    cv::Mat out(in.size(), CV_32FC4);
    const float scale = float(1.0 / Image::unitValue(in.depth()));
    const double fx0 = frame.minX() + frameScaleX / 2, fx1 = frame.maxX() - frameScaleX / 2;
    const double fy0 = frame.minY() + frameScaleY / 2, fy1 = frame.maxY() - frameScaleY / 2;

    cv::parallel_for_(cv::Range(0, in.rows), [&](const cv::Range& rows) {
        Block blk;
        for (int y = rows.start; y < rows.end; ++y) {
            float* dst = out.ptr<float>(y);
            for (int x0 = 0; x0 < in.cols; x0 += B) {
                const int n = std::min(B, in.cols - x0);
                switch (in.depth()) {
                case CV_8U: load(in.ptr<uint8_t>(y) + 4 * x0, scale, n, blk); break;
                case CV_16U: load(in.ptr<uint16_t>(y) + 4 * x0, scale, n, blk); break;
                default: load(in.ptr<float>(y) + 4 * x0, scale, n, blk); break;
                }
                if (filmEdge)
                    for (int c = 0; c < 3; ++c) std::copy(blk.c[c], blk.c[c] + B, blk.o[c]);
                if (vignette) {
                    for (int i = 0; i < B; ++i) {
                        const PointD p = outputToFrame.apply(PointD{x0 + i + 0.5, y + 0.5});
                        blk.px[i] = float(std::clamp(p.x, fx0, std::max(fx0, fx1)));
                        blk.py[i] = float(std::clamp(p.y, fy0, std::max(fy0, fy1)));
                    }
                }

                if (hdrGain) {
                    morv::hdrGain(blk, *hdrGain);
                } else {
                    if (negative) negativeConversion(blk, *negative);
                    if (positive) positiveConversion(blk, *positive);
                    if (positiveMatrix) morv::positiveMatrix(blk, *positiveMatrix);
                    if (userColor) morv::userColor(blk, *userColor);
                    if (tone) morv::tone(blk, *tone);
                    if (saturation || vignette) saturationVignette(blk, saturation, vignette);
                }
                if (filmEdge) morv::filmEdge(blk, *filmEdge);

                for (int i = 0; i < n; ++i) {
                    float* d = dst + 4 * (x0 + i);
                    d[0] = blk.c[0][i];
                    d[1] = blk.c[1][i];
                    d[2] = blk.c[2][i];
                    d[3] = blk.a[i];
                }
            }
        }
    });
    return Image(out, source.extent);
}

} // namespace morv
