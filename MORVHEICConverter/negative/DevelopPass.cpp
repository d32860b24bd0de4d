#include "negative/DevelopPass.hpp"

#include "negative/DevelopKernels.hpp"
#include "negative/FastMath.hpp"

#include "imageio/WorkStop.hpp"
#include "platform/ClampedWarp.hpp"
#include "platform/Rec709.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

using kernels::clamp01;
using kernels::clampTo;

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
    for (int i = 0; i < B; ++i) v[i] = clampTo(v[i], 0.0f, hmax);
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

// Per channel: the SDR and the HDR development of the pixel, each in linear light.
void hdrChannels(Block& blk, const HdrGainArgs& h, float (&sdr)[3][B], float (&hdr)[3][B]) {
    const NegativeConversionArgs& a = h.conversion;
    negativePositions(blk, a);
    for (int c = 0; c < 3; ++c) {
        std::copy(blk.c[c], blk.c[c] + B, sdr[c]);
        std::copy(blk.c[c], blk.c[c] + B, hdr[c]);
        const float gain = a.warm[c] * a.exposure;
        finishChannel(sdr[c], a.top[c], a.bot[c], a.gamma[c], gain, a.gtop[c], a.headroom, a.toe, a.pw);
        hdrFinishChannel(hdr[c], h.topH[c], a.bot[c], a.gamma[c], gain, h.gH[c], a.gtop[c] >= 0.0000001f, a.headroom,
                         a.toe, a.pw, h.hEnc);
        for (int i = 0; i < B; ++i) {
            // Unclamped: HDR values above 1 stay above 1.
            sdr[c][i] = fm::srgbDecode(sdr[c][i]);
            hdr[c][i] = fm::srgbDecode(hdr[c][i]);
        }
    }
}

// The gain from the brightest channel of each development (the linear transfer keeps the order).
void hdrRatio(Block& blk, const HdrGainArgs& h, const float (&sdr)[3][B], const float (&hdr)[3][B]) {
    for (int i = 0; i < B; ++i) {
        const float ms = std::max(std::max(sdr[0][i], sdr[1][i]), sdr[2][i]);
        const float mh = std::max(std::max(hdr[0][i], hdr[1][i]), hdr[2][i]);
        const float g = clampTo(mh / std::max(ms, 0.0001f), 1.0f, h.hLin);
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

// Linear light in and out: the matrix, then each colour pulled towards its luminance only as far as the
// gamut needs, with a soft roll-off above the knee.
void positiveMatrix(Block& blk, const PositiveMatrixArgs& p) {
    const auto& m = p.m;
    const float knee = p.knee, invSpan = 1.0f / (1.0f - p.knee);
    float* r = blk.c[0];
    float* g = blk.c[1];
    float* b = blk.c[2];
    for (int i = 0; i < B; ++i) {
        const float lr = r[i], lg = g[i], lb = b[i];
        const float cr = m[0] * lr + m[1] * lg + m[2] * lb;
        const float cg = m[3] * lr + m[4] * lg + m[5] * lb;
        const float cb = m[6] * lr + m[7] * lg + m[8] * lb;
        const float y = clamp01(Rec709::lumaF(cr, cg, cb));
        const float dr = cr - y, dg = cg - y, db = cb - y;
        // u = 1 ÷ the smallest distance factor ((1 − y) ÷ d above, −y ÷ d below, 1000000 when d ≈ 0),
        // as the largest reciprocal: two divisions instead of six.
        const float above = 1.0f / (1.0f - y), below = -1.0f / y;
        const auto share = [above, below](float d) { return d > 0.000001f ? d * above : d < -0.000001f ? d * below : 0.000001f; };
        const float u = std::min(std::max(std::max(share(dr), share(dg)), share(db)), 1000000.0f);
        // (knee + (1 − knee)·t ÷ (1 + t)) ÷ u with t = (u − knee) ÷ (1 − knee), in one division.
        const float t = (u - knee) * invSpan;
        const float k = u <= knee ? 1.0f : (u + knee * t) / (u * (1 + t));
        r[i] = clamp01(y + dr * k);
        g[i] = clamp01(y + dg * k);
        b[i] = clamp01(y + db * k);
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
    const float n = float(t.intervals());
    for (int c = 0; c < 3; ++c) {
        float* v = blk.c[c];
        for (int i = 0; i < B; ++i) {
            const float x = clamp01(v[i]) * n;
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
// after it cancel on clamped values). Linear in and out.
void saturationVignette(Block& blk, const std::optional<float>& saturation, const std::optional<VignetteArgs>& vignette) {
    float* r = blk.c[0];
    float* g = blk.c[1];
    float* b = blk.c[2];
    if (saturation) {
        const float k = *saturation;
        for (int i = 0; i < B; ++i) {
            const float y = Rec709::lumaF(r[i], g[i], b[i]);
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
void load(const T* __restrict src, float scale, int n, float (&c3)[3][B], float* __restrict alpha) {
    if (n == B) {
        // Fixed trip counts, so that the compiler vectorises the conversions.
        for (int i = 0; i < B; ++i)
            for (int c = 0; c < 3; ++c) c3[c][i] = float(src[4 * i + c]) * scale;
        if (alpha)
            for (int i = 0; i < B; ++i) alpha[i] = float(src[4 * i + 3]) * scale;
        return;
    }
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) c3[c][i] = float(src[4 * i + c]) * scale;
        if (alpha) alpha[i] = float(src[4 * i + 3]) * scale;
    }
    for (int i = n; i < B; ++i) {
        for (int c = 0; c < 3; ++c) c3[c][i] = 0;
        if (alpha) alpha[i] = 0;
    }
}

void loadBlock(const cv::Mat& m, int y, int x0, int n, float (&c3)[3][B], float* alpha) {
    const float scale = float(1.0 / Image::unitValue(m.depth()));
    switch (m.depth()) {
    case CV_8U: load(m.ptr<uint8_t>(y) + 4 * x0, scale, n, c3, alpha); break;
    case CV_16U: load(m.ptr<uint16_t>(y) + 4 * x0, scale, n, c3, alpha); break;
    default: load(m.ptr<float>(y) + 4 * x0, scale, n, c3, alpha); break;
    }
}

bool supported(const cv::Mat& m) {
    return m.channels() == 4 && (m.depth() == CV_8U || m.depth() == CV_16U || m.depth() == CV_32F);
}

// Grey, RGB or other depths, as float RGBA in the 0…1 scale (opaque when there is no alpha).
cv::Mat asFloatRGBA(const cv::Mat& m) {
    cv::Mat f;
    m.convertTo(f, CV_32F, 1.0 / Image::unitValue(m.depth()));
    if (f.channels() == 4) return f;
    cv::Mat rgba;
    cv::cvtColor(f, rgba, f.channels() == 1 ? cv::COLOR_GRAY2RGBA : cv::COLOR_RGB2RGBA);
    return rgba;
}

} // namespace

float ToneTable::operator()(float x) const {
    const float p = clamp01(x) * float(intervals_);
    const int k = int(p);
    return values_[k] + (p - float(k)) * (values_[k + 1] - values_[k]);
}

namespace {

// A function on [0, 1] tabulated on a logarithmic grid: 512 steps per octave from 2^-24 to 1, read with
// linear interpolation; the first node holds the value at 0 (inputs at or below 2^-24 read it). The steps
// shrink with the value, so power laws (the sRGB transfer, gammas) stay within about 1e-7 of the function.
class LogTable {
public:
    static constexpr int stepBits = 9;
    static constexpr int octaves = 24;
    static constexpr int nodes = (octaves << stepBits) + 1;
    static constexpr int32_t lowest = 0x33800000;  // 2^-24
    static constexpr int32_t one = 0x3f800000;
    static constexpr int shift = 23 - stepBits;

    static float node(int i) { return i == 0 ? 0.0f : std::bit_cast<float>(lowest + (int32_t(i) << shift)); }
    static float midpoint(int i) { return std::bit_cast<float>(lowest + (int32_t(i) << shift) + (1 << (shift - 1))); }

    // Each value of v through the table. Clamping works on the bit patterns (ordered like the values for
    // non-negative floats; negatives fall below the lowest node), which keeps the loop vectorisable.
    void apply(float* __restrict v) const {
        const float* __restrict t = values.data();
        for (int i = 0; i < B; ++i) {
            int32_t raw;
            std::memcpy(&raw, &v[i], sizeof raw);
            const int32_t bits = std::min(std::max(raw, lowest), one) - lowest;
            const int32_t k = bits >> shift;
            const float f = float(bits & ((1 << shift) - 1)) * (1.0f / float(1 << shift));
            const float a = t[k], b = t[k + 1];
            v[i] = a + f * (b - a);
        }
    }
    float operator()(float x) const {
        apply1(&x);
        return x;
    }

    std::vector<float> values;  // nodes + 1 (the last repeated)

private:
    void apply1(float* v) const {
        int32_t raw;
        std::memcpy(&raw, v, sizeof raw);
        const int32_t bits = std::min(std::max(raw, lowest), one) - lowest;
        const int32_t k = bits >> shift;
        const float f = float(bits & ((1 << shift) - 1)) * (1.0f / float(1 << shift));
        *v = values[std::size_t(k)] + f * (values[std::size_t(k) + 1] - values[std::size_t(k)]);
    }
};

// Tabulates, for each channel, a per-channel block function over [0, 1]; nothing when linear
// interpolation strays more than 1e-5 from the function between the nodes (very steep curves).
template <class F>
std::optional<std::array<LogTable, 3>> logTables(F&& f) {
    std::array<LogTable, 3> t;
    const int count = 2 * LogTable::nodes;  // nodes and midpoints
    std::vector<float> out[3];
    for (auto& o : out) o.resize(std::size_t(count));
    cv::parallel_for_(cv::Range(0, (count + B - 1) / B), [&](const cv::Range& blocks) {
        Block blk;
        for (int b = blocks.start; b < blocks.end; ++b) {
            for (int i = 0; i < B; ++i) {
                const int k = std::min(b * B + i, count - 1);
                const float x = k % 2 == 0 ? LogTable::node(k / 2) : LogTable::midpoint(k / 2);
                for (int c = 0; c < 3; ++c) blk.c[c][i] = x;
            }
            f(blk);
            const int n = std::min(B, count - b * B);
            for (int c = 0; c < 3; ++c) std::copy(blk.c[c], blk.c[c] + n, out[c].begin() + b * B);
        }
    });
    for (int c = 0; c < 3; ++c) {
        t[c].values.resize(LogTable::nodes + 1);
        for (int i = 0; i < LogTable::nodes; ++i) t[c].values[std::size_t(i)] = out[c][std::size_t(2 * i)];
        t[c].values[LogTable::nodes] = t[c].values[LogTable::nodes - 1];
        for (int i = 0; i + 1 < LogTable::nodes; ++i)
            if (std::abs(t[c](LogTable::midpoint(i)) - out[c][std::size_t(2 * i + 1)]) > 1e-5f) return std::nullopt;
    }
    return t;
}

// The sRGB encoding of a clamped linear value, tabulated once.
const LogTable& encodeTable() {
    static const LogTable table = [] {
        auto t = logTables([](Block& blk) {
            for (int c = 0; c < 3; ++c) encodeChannel(blk.c[c]);
        });
        CV_Assert(t.has_value());
        return (*t)[0];
    }();
    return table;
}

// How a pass runs, in three per-channel runs around the steps that mix channels:
// - head: conversion, the tone table when nothing mixes the channels before it, and the decode into
//   linear light when a mixing step follows. For 8- and 16-bit sources it is tabulated per input value
//   (exact: every possible input is computed once).
// - matrix (linear light), then mid: encode, user colour, tone table, decode; tabulated on a log grid.
// - saturation and vignette (linear light), then the encode, also from a table; then the film edge.
struct Plan {
    const DevelopPass& p;
    bool toneInHead = false, headLinear = false, hasHead = false, hasMid = false, satVig = false;
    bool opaqueHead = false;  // the conversion of a negative sets alpha to 1
    const cv::Mat* edgeNegative = nullptr;
    std::vector<float> head[3];   // head, or the SDR development of the HDR gain, per input value
    std::vector<float> headH[3];  // the HDR development
    std::optional<std::array<LogTable, 3>> mid;
    const LogTable* encode = nullptr;
    double fx0 = 0, fx1 = 0, fy0 = 0, fy1 = 0;

    explicit Plan(const DevelopPass& pass) : p(pass) {
        satVig = p.saturation || p.vignette;
        toneInHead = !p.positiveMatrix && !p.userColor;
        headLinear = p.positiveMatrix || (toneInHead && satVig);
        hasHead = p.negative || p.positive || (toneInHead && p.tone) || headLinear;
        hasMid = p.positiveMatrix || p.userColor || (!toneInHead && p.tone);
        opaqueHead = p.negative.has_value();
    }
};

inline void runHead(const Plan& plan, Block& blk) {
    const DevelopPass& p = plan.p;
    if (p.negative) negativeConversion(blk, *p.negative);
    if (p.positive) positiveConversion(blk, *p.positive);
    if (plan.toneInHead && p.tone) tone(blk, *p.tone);
    if (plan.headLinear)
        for (int c = 0; c < 3; ++c) decodeChannel(blk.c[c]);
}

inline void runMid(const Plan& plan, Block& blk) {
    const DevelopPass& p = plan.p;
    if (p.positiveMatrix)
        for (int c = 0; c < 3; ++c) encodeChannel(blk.c[c]);
    if (p.userColor) userColor(blk, *p.userColor);
    if (!plan.toneInHead && p.tone) tone(blk, *p.tone);
    if (plan.satVig)
        for (int c = 0; c < 3; ++c) decodeChannel(blk.c[c]);
}

void headBlocks(Plan& plan, int n, float scale, int b0, int b1);

// Every input value of the source's depth through the head (or the two HDR developments), per channel.
void buildHeadTables(Plan& plan, int depth) {
    const int n = depth == CV_8U ? 256 : 65536;
    const float scale = float(1.0 / Image::unitValue(depth));
    for (int c = 0; c < 3; ++c) {
        plan.head[c].resize(std::size_t(n));
        if (plan.p.hdrGain) plan.headH[c].resize(std::size_t(n));
    }
    cv::parallel_for_(cv::Range(0, (n + B - 1) / B),
                      [&](const cv::Range& blocks) { headBlocks(plan, n, scale, blocks.start, blocks.end); });
}

__attribute__((target_clones("arch=x86-64-v3", "default"), flatten)) void headBlocks(Plan& plan, int n, float scale,
                                                                                    int b0, int b1) {
    Block blk;
    float sdr[3][B], hdr[3][B];
    for (int b = b0; b < b1; ++b) {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < B; ++i) blk.c[c][i] = float(std::min(b * B + i, n - 1)) * scale;
        if (plan.p.hdrGain) {
            hdrChannels(blk, *plan.p.hdrGain, sdr, hdr);
        } else {
            runHead(plan, blk);
        }
        const int count = std::min(B, n - b * B);
        for (int c = 0; c < 3; ++c) {
            const float* src = plan.p.hdrGain ? sdr[c] : blk.c[c];
            std::copy(src, src + count, plan.head[c].begin() + b * B);
            if (plan.p.hdrGain) std::copy(hdr[c], hdr[c] + count, plan.headH[c].begin() + b * B);
        }
    }
}

// Stored values of an integer output: clamped to [0, 1] (NaN as 0) and rounded to the type's steps.
template <class T>
inline void narrowTo(const float* __restrict v, T* __restrict d, int count, float unit) {
    for (int i = 0; i < count; ++i) {
        const float x = v[i] > 0.0f ? std::min(v[i], 1.0f) : 0.0f;
        d[i] = T(x * unit + 0.5f);
    }
}

inline void narrow(const float* v, cv::Mat& out, int y, int x0, int n) {
    if (out.depth() == CV_16U) narrowTo(v, out.ptr<std::uint16_t>(y) + 4 * x0, 4 * n, 65535.0f);
    else narrowTo(v, out.ptr<std::uint8_t>(y) + 4 * x0, 4 * n, 255.0f);
}

inline void store(const Block& blk, float* __restrict d, int n) {
    if (n == B) {
        for (int i = 0; i < B; ++i) {
            d[4 * i] = blk.c[0][i];
            d[4 * i + 1] = blk.c[1][i];
            d[4 * i + 2] = blk.c[2][i];
            d[4 * i + 3] = blk.a[i];
        }
    } else {
        for (int i = 0; i < n; ++i) {
            d[4 * i] = blk.c[0][i];
            d[4 * i + 1] = blk.c[1][i];
            d[4 * i + 2] = blk.c[2][i];
            d[4 * i + 3] = blk.a[i];
        }
    }
}

template <class T>
inline void lookup(const T* __restrict src, int n, const std::vector<float> (&table)[3], float (&out)[3][B]) {
    for (int c = 0; c < 3; ++c) {
        const float* __restrict t = table[c].data();
        float* __restrict o = out[c];
        if (n == B) {
            for (int i = 0; i < B; ++i) o[i] = t[src[4 * i + c]];
        } else {
            for (int i = 0; i < n; ++i) o[i] = t[src[4 * i + c]];
            for (int i = n; i < B; ++i) o[i] = t[0];
        }
    }
}

inline void lookupBlock(const cv::Mat& m, int y, int x0, int n, const std::vector<float> (&table)[3], float (&out)[3][B]) {
    if (m.depth() == CV_8U) {
        lookup(m.ptr<uint8_t>(y) + 4 * x0, n, table, out);
    } else {
        lookup(m.ptr<uint16_t>(y) + 4 * x0, n, table, out);
    }
}

// Compiled twice: for processors with AVX2 and FMA, and for the baseline; every step is inlined into each.
// Source rows [y0, y1), columns [xBegin, xEnd), into `out`, whose pixel (0, 0) is source pixel `origin`.
__attribute__((target_clones("arch=x86-64-v3", "default"), flatten)) void processRows(const Plan& plan, const cv::Mat& in,
                                                                                     cv::Mat& out, int y0, int y1,
                                                                                     int xBegin, int xEnd, cv::Point origin) {
    const DevelopPass& p = plan.p;
    const bool headTabulated = !plan.head[0].empty();
    const bool fromTables = headTabulated && plan.opaqueHead && !p.hdrGain;
    Block blk;
    float sdr[3][B], hdr[3][B];
    float narrowRow[4 * B];
    for (int y = y0; y < y1; ++y) {
        float* dst = out.depth() == CV_32F ? out.ptr<float>(y - origin.y) - 4 * origin.x : nullptr;
        for (int x0 = xBegin; x0 < xEnd; x0 += B) {
            const int n = std::min(B, xEnd - x0);
            if (fromTables) {
                // Colour and alpha come from the tables: the source is read only for the film edge.
                if (p.filmEdge && !plan.edgeNegative) loadBlock(in, y, x0, n, blk.o, nullptr);
            } else {
                loadBlock(in, y, x0, n, blk.c, blk.a);
                if (p.filmEdge && !plan.edgeNegative)
                    for (int c = 0; c < 3; ++c) std::copy(blk.c[c], blk.c[c] + B, blk.o[c]);
            }
            if (plan.edgeNegative) loadBlock(*plan.edgeNegative, y, x0, n, blk.o, nullptr);
            if (p.vignette) {
                for (int i = 0; i < B; ++i) {
                    const PointD q = p.outputToFrame.apply(PointD{x0 + i + 0.5, y + 0.5});
                    blk.px[i] = float(std::clamp(q.x, plan.fx0, plan.fx1));
                    blk.py[i] = float(std::clamp(q.y, plan.fy0, plan.fy1));
                }
            }

            if (p.hdrGain) {
                if (headTabulated) {
                    lookupBlock(in, y, x0, n, plan.head, sdr);
                    lookupBlock(in, y, x0, n, plan.headH, hdr);
                } else {
                    hdrChannels(blk, *p.hdrGain, sdr, hdr);
                }
                hdrRatio(blk, *p.hdrGain, sdr, hdr);
            } else {
                if (headTabulated) {
                    lookupBlock(in, y, x0, n, plan.head, blk.c);
                    if (plan.opaqueHead) std::fill(blk.a, blk.a + B, 1.0f);
                } else if (plan.hasHead) {
                    runHead(plan, blk);
                }
                if (p.positiveMatrix) positiveMatrix(blk, *p.positiveMatrix);
                if (plan.hasMid) {
                    if (plan.mid) {
                        for (int c = 0; c < 3; ++c) (*plan.mid)[c].apply(blk.c[c]);
                    } else {
                        runMid(plan, blk);
                    }
                }
                if (plan.satVig) {
                    saturationVignette(blk, p.saturation, p.vignette);
                    if (plan.encode) {
                        for (int c = 0; c < 3; ++c) plan.encode->apply(blk.c[c]);
                    } else {
                        for (int c = 0; c < 3; ++c) encodeChannel(blk.c[c]);
                    }
                }
            }
            if (p.filmEdge) filmEdge(blk, *p.filmEdge);

            if (dst) {
                store(blk, dst + 4 * x0, n);
            } else {
                store(blk, narrowRow, n);
                narrow(narrowRow, out, y - origin.y, x0 - origin.x, n);
            }
        }
    }
}

// The output in tiles: each tile's source pixels are developed into a buffer of the thread and resampled
// from there while they are in cache. Tiles about 256 source pixels square (whole blocks across) keep the
// source pixels that neighbouring tiles both read, developed twice, near a tenth.
void runWarped(const Plan& plan, const cv::Mat& in, cv::Mat& out, const ClampedWarp& warp, const cv::Matx23d& m,
               const std::stop_token& stop) {
    constexpr double sourceSpan = 4 * B - 3;
    const double mx = std::max(std::abs(m(0, 0)), 1e-6), my = std::max(std::abs(m(1, 1)), 1e-6);
    const int rowsMax = std::clamp(int(sourceSpan / my * 0.9), 16, out.rows);
    const int colsMax = std::clamp(int((sourceSpan - std::abs(m(0, 1)) * rowsMax) / mx), 16, out.cols);
    const int tilesX = (out.cols + colsMax - 1) / colsMax, tilesY = (out.rows + rowsMax - 1) / rowsMax;
    const int tw = (out.cols + tilesX - 1) / tilesX, th = (out.rows + tilesY - 1) / tilesY;
    cv::parallel_for_(cv::Range(0, tilesX * tilesY), [&](const cv::Range& tiles) {
        // The pool calls this for one tile or a few at a time: a buffer per thread that outlives the calls
        // (about a megabyte) saves allocating and clearing one for every tile.
        thread_local std::vector<float> buffer;
        for (int t = tiles.start; t < tiles.end && !stop.stop_requested(); ++t) {
            const int tx = (t % tilesX) * tw, ty = (t / tilesX) * th;
            const cv::Rect tile(tx, ty, std::min(tw, out.cols - tx), std::min(th, out.rows - ty));
            if (tile.empty()) continue;
            const cv::Rect s = warp.sourceRect(tile);
            buffer.resize(std::max(buffer.size(), std::size_t(4) * std::size_t(s.area())));
            cv::Mat developed(s.size(), CV_32FC4, buffer.data());
            processRows(plan, in, developed, s.y, s.y + s.height, s.x, s.x + s.width, s.tl());
            warp.run(developed, s.tl(), tile, out);
        }
    });
}

// A header of `type` over `m`'s own allocation (shared, counted), each row starting where `m`'s does; empty
// when its pixels are larger than `m`'s or the allocation is not OpenCV's.
cv::Mat overwritable(const cv::Mat& m, int type) {
    if (!m.u || m.dims != 2 || std::size_t(CV_ELEM_SIZE(type)) > m.elemSize()) return {};
    cv::Mat out = m;
    if (out.type() == type) return out;
    out.flags = (out.flags & ~cv::Mat::TYPE_MASK) | type;
    out.step.p[1] = std::size_t(CV_ELEM_SIZE(type));
    out.dataend = out.data + out.step[0] * std::size_t(out.rows - 1) + out.step[1] * std::size_t(out.cols);
    out.updateContinuityFlag();
    return out;
}

} // namespace

Image DevelopPass::run(const Image& source) const {
    if (source.pixels.empty()) return {};
    if (!supported(source.pixels)) return run(Image(asFloatRGBA(source.pixels), source.extent));
    const cv::Mat& in = source.pixels;
    Plan plan(*this);
    cv::Mat edgeNegative;
    if (filmEdge && !filmEdgeNegative.empty()) {
        CV_Assert(filmEdgeNegative.size() == in.size());
        edgeNegative = supported(filmEdgeNegative) ? filmEdgeNegative : asFloatRGBA(filmEdgeNegative);
        plan.edgeNegative = &edgeNegative;
    }
    plan.fx0 = frame.minX() + frameScaleX / 2;
    plan.fx1 = std::max(plan.fx0, frame.maxX() - frameScaleX / 2);
    plan.fy0 = frame.minY() + frameScaleY / 2;
    plan.fy1 = std::max(plan.fy0, frame.maxY() - frameScaleY / 2);

    // A table costs about one pass over its entries: worth it once the image has several times as many pixels.
    const double pixels = double(in.total());
    const bool integer = in.depth() == CV_8U || in.depth() == CV_16U;
    if (integer && (hdrGain || plan.hasHead) && pixels > 4 * (in.depth() == CV_8U ? 256 : 65536))
        buildHeadTables(plan, in.depth());
    if (!hdrGain && plan.hasMid && pixels > 8.0 * LogTable::nodes)
        plan.mid = logTables([&plan](Block& blk) {
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < B; ++i) blk.c[c][i] = clamp01(blk.c[c][i]);
            runMid(plan, blk);
        });
    if (!hdrGain && plan.satVig) plan.encode = &encodeTable();

    CV_Assert(outputDepth == CV_32F || outputDepth == CV_16U || outputDepth == CV_8U);
    const std::stop_token& stop = workStopToken();
    if (warp) {
        CV_Assert(outputDepth == CV_32F && warpSize.width > 0 && warpSize.height > 0);
        cv::Mat out(warpSize, CV_32FC4);
        preferHugePages(out);
        runWarped(plan, in, out, ClampedWarp(*warp, in.size(), out.cols), *warp, stop);
        throwIfStopped(stop);
        return Image(out, source.extent);
    }
    cv::Mat out = overwriteSource ? overwritable(in, CV_MAKETYPE(outputDepth, 4)) : cv::Mat();
    if (out.empty()) {
        out.create(in.size(), CV_MAKETYPE(outputDepth, 4));
        preferHugePages(out);
    }
    // Bands of rows, so that a stopped render gives up within a band; the bands never throw themselves.
    constexpr int band = 32;
    cv::parallel_for_(cv::Range(0, (in.rows + band - 1) / band), [&](const cv::Range& bands) {
        for (int b = bands.start; b < bands.end && !stop.stop_requested(); ++b)
            processRows(plan, in, out, b * band, std::min(in.rows, (b + 1) * band), 0, in.cols, {0, 0});
    });
    throwIfStopped(stop);
    return Image(out, source.extent);
}

} // namespace morv
