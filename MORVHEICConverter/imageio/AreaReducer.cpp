#include "imageio/AreaReducer.hpp"

#include "imageio/StageTimes.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace morv {

cv::Size fitLongEdge(cv::Size size, int limit) {
    const int longEdge = std::max(size.width, size.height);
    if (limit <= 0 || limit >= longEdge) return size;
    const double scale = double(limit) / longEdge;
    if (size.width >= size.height) return {limit, std::max(1, int(std::lround(size.height * scale)))};
    return {std::max(1, int(std::lround(size.width * scale))), limit};
}

namespace {

// For each destination index along one axis: the first source index and the normalised weights.
struct Kernel {
    std::vector<int> first, count;
    std::vector<float> weights;  // `width` per destination index
    int width = 0;
};

Kernel lanczosKernel(int source, int destination) {
    const double scale = double(source) / destination;  // at least 1
    const double support = 3 * scale;
    Kernel k;
    k.width = int(std::ceil(2 * support)) + 1;
    k.first.resize(std::size_t(destination));
    k.count.resize(std::size_t(destination));
    k.weights.assign(std::size_t(destination) * std::size_t(k.width), 0.0f);
    for (int i = 0; i < destination; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int lo = std::max(0, int(std::ceil(centre - support))), hi = std::min(source - 1, int(std::floor(centre + support)));
        double sum = 0;
        float* w = &k.weights[std::size_t(i) * std::size_t(k.width)];
        for (int j = lo; j <= hi && j - lo < k.width; ++j) {
            const double x = (j - centre) / scale;
            double v = 1;
            if (std::abs(x) >= 3) v = 0;
            else if (x != 0) v = 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x);
            w[j - lo] = float(v);
            sum += v;
        }
        k.first[std::size_t(i)] = lo;
        k.count[std::size_t(i)] = std::min(hi - lo + 1, k.width);
        for (int t = 0; t < k.count[std::size_t(i)]; ++t) w[t] = float(w[t] / sum);  // edges: what lies inside counts
    }
    return k;
}

typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));

// One RGBA pixel as a float vector, converted as a whole.
template <typename T>
Float4 loadPixel(const T* p) {
    typedef T Pixel __attribute__((vector_size(4 * sizeof(T))));
    Pixel v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Float4);
}

constexpr float fullScale(int depth) { return depth == CV_16U ? 65535.0f : 255.0f; }

// Eight-float values pass between functions of this file only: no ABI to keep. Parameters take them by
// reference all the same: GCC notes the by-value ABI change even with the warning off.
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline Float8 load8(const float* p) {
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The across kernel laid out for two taps per eight-float step: each weight repeated for the pixel's four
// channels, the taps padded with zero weights to an even count.
struct WideKernel {
    std::vector<float> weights;  // `floats` per destination pixel
    int floats = 0;
};

WideKernel widen(const Kernel& k) {
    WideKernel wide;
    const int taps = (k.width + 1) / 2 * 2;
    wide.floats = 4 * taps;
    const std::size_t n = k.first.size();
    wide.weights.assign(n * std::size_t(wide.floats), 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        for (int t = 0; t < k.width; ++t)
            for (int c = 0; c < 4; ++c) wide.weights[i * std::size_t(wide.floats) + std::size_t(4 * t + c)] = k.weights[i * std::size_t(k.width) + std::size_t(t)];
    return wide;
}

// Set while static objects are built, which may be before the compiler's own start-up code reads the CPU.
const bool machineHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
std::atomic<bool> avx2Allowed{true};

bool useAvx2() { return machineHasAvx2 && avx2Allowed.load(std::memory_order_relaxed); }

// One premultiplied float row filtered across: each destination pixel is a dot product of two runs of
// floats, two taps of four channels per step. Four pixels at a time, for four independent chains of sums.
// Built twice below: for any x86-64, and with AVX2's wider vectors and fused multiply-adds.
[[gnu::always_inline]] inline void acrossRowBody(const float* premultiplied, const int* first, const WideKernel& kx, float* dst, int dw) {
    const int n = kx.floats;
    const float* weights = kx.weights.data();
    const auto finish = [](const Float8& a, float* out) {
        for (int c = 0; c < 4; ++c) out[c] = a[c] + a[c + 4];
    };
    int x = 0;
    for (; x + 4 <= dw; x += 4) {
        const float *p0 = premultiplied + 4 * first[x], *p1 = premultiplied + 4 * first[x + 1];
        const float *p2 = premultiplied + 4 * first[x + 2], *p3 = premultiplied + 4 * first[x + 3];
        const float* w0 = weights + std::size_t(x) * std::size_t(n);
        const float *w1 = w0 + n, *w2 = w1 + n, *w3 = w2 + n;
        Float8 a0 = load8(w0) * load8(p0), a1 = load8(w1) * load8(p1), a2 = load8(w2) * load8(p2), a3 = load8(w3) * load8(p3);
        for (int i = 8; i < n; i += 8) {
            a0 += load8(w0 + i) * load8(p0 + i);
            a1 += load8(w1 + i) * load8(p1 + i);
            a2 += load8(w2 + i) * load8(p2 + i);
            a3 += load8(w3 + i) * load8(p3 + i);
        }
        finish(a0, dst + 4 * x), finish(a1, dst + 4 * x + 4), finish(a2, dst + 4 * x + 8), finish(a3, dst + 4 * x + 12);
    }
    for (; x < dw; ++x) {
        const float* p = premultiplied + 4 * first[x];
        const float* w = weights + std::size_t(x) * std::size_t(n);
        Float8 a = load8(w) * load8(p);
        for (int i = 8; i < n; i += 8) a += load8(w + i) * load8(p + i);
        finish(a, dst + 4 * x);
    }
}

void acrossRowPlain(const float* premultiplied, const int* first, const WideKernel& kx, float* dst, int dw) {
    acrossRowBody(premultiplied, first, kx, dst, dw);
}

[[gnu::target("avx2,fma")]] void acrossRowAvx2(const float* premultiplied, const int* first, const WideKernel& kx, float* dst, int dw) {
    acrossRowBody(premultiplied, first, kx, dst, dw);
}

void acrossRow(const float* premultiplied, const int* first, const WideKernel& kx, float* dst, int dw) {
    if (useAvx2()) acrossRowAvx2(premultiplied, first, kx, dst, dw);
    else acrossRowPlain(premultiplied, first, kx, dst, dw);
}

// A source row as floats premultiplied by alpha (alpha itself stays on the sample scale).
template <typename T>
void premultiplyPlain(const T* row, int cols, float* out) {
    const float toUnit = 1.0f / fullScale(cv::DataType<T>::depth);
    for (int x = 0; x < cols; ++x) {
        const Float4 p = loadPixel(row + 4 * x);
        const float a = p[3] * toUnit;
        const Float4 v = p * Float4{a, a, a, 1.0f};
        std::memcpy(out + 4 * x, &v, sizeof v);
    }
}

// The same two pixels per step in AVX2, whose conversions the compiler does not find from vector code.
template <typename T>
[[gnu::target("avx2,fma")]] void premultiplyAvx2(const T* row, int cols, float* out) {
    const __m256 toUnit = _mm256_set1_ps(1.0f / fullScale(cv::DataType<T>::depth)), one = _mm256_set1_ps(1.0f);
    int x = 0;
    for (; x + 2 <= cols; x += 2) {
        __m256i wide;
        if constexpr (sizeof(T) == 1) wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * x)));
        else wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x)));
        const __m256 p = _mm256_cvtepi32_ps(wide);
        const __m256 alpha = _mm256_mul_ps(_mm256_permute_ps(p, 0xFF), toUnit);
        _mm256_storeu_ps(out + 4 * x, _mm256_mul_ps(p, _mm256_blend_ps(alpha, one, 0x88)));
    }
    if (x < cols) premultiplyPlain(row + 4 * x, cols - x, out + 4 * x);
}

template <typename T>
void premultiplyRow(const T* row, int cols, float* out) {
    if (useAvx2()) premultiplyAvx2(row, cols, out);
    else premultiplyPlain(row, cols, out);
}

// One band of source rows filtered across into float rows of the destination's width, premultiplied.
template <typename T>
void filterAcross(const cv::Mat& band, const Kernel& kx, const WideKernel& wide, cv::Mat& into, int firstRow) {
    cv::parallel_for_(cv::Range(0, band.rows), [&](const cv::Range& range) {
        // Zeros past the row's end let every destination pixel take all its taps: the unused weights are zero.
        std::vector<float> premultiplied(std::size_t(band.cols) * 4 + std::size_t(wide.floats));
        for (int r = range.start; r < range.end; ++r) {
            premultiplyRow(band.ptr<T>(r), band.cols, premultiplied.data());
            acrossRow(premultiplied.data(), kx.first.data(), wide, into.ptr<float>(firstRow + r), into.cols);
        }
    });
}

// sum = the rows weighted, over `floats` floats: each run of 32 summed in registers over all the rows, as four
// independent chains. Built twice, as acrossRow.
[[gnu::always_inline]] inline void weighRowsBody(const float* const* rows, const float* w, int n, float* sum, int floats) {
    const auto store8 = [](float* to, const Float8& v) { std::memcpy(to, &v, sizeof v); };
    int i = 0;
    for (; i + 32 <= floats; i += 32) {
        const float* r = rows[0] + i;
        Float8 a0 = w[0] * load8(r), a1 = w[0] * load8(r + 8), a2 = w[0] * load8(r + 16), a3 = w[0] * load8(r + 24);
        for (int t = 1; t < n; ++t) {
            r = rows[t] + i;
            const float wt = w[t];
            a0 += wt * load8(r), a1 += wt * load8(r + 8), a2 += wt * load8(r + 16), a3 += wt * load8(r + 24);
        }
        store8(sum + i, a0), store8(sum + i + 8, a1), store8(sum + i + 16, a2), store8(sum + i + 24, a3);
    }
    for (; i < floats; ++i) {
        float a = w[0] * rows[0][i];
        for (int t = 1; t < n; ++t) a += w[t] * rows[t][i];
        sum[i] = a;
    }
}

void weighRowsPlain(const float* const* rows, const float* w, int n, float* sum, int floats) { weighRowsBody(rows, w, n, sum, floats); }

[[gnu::target("avx2,fma")]] void weighRowsAvx2(const float* const* rows, const float* w, int n, float* sum, int floats) {
    weighRowsBody(rows, w, n, sum, floats);
}

void weighRows(const float* const* rows, const float* w, int n, float* sum, int floats) {
    if (useAvx2()) weighRowsAvx2(rows, w, n, sum, floats);
    else weighRowsPlain(rows, w, n, sum, floats);
}

// Back from premultiplied to the output's samples: colour = sum of alpha-weighted colour / sum of alpha, all
// clamped to the scale.
template <typename T>
void unpremultiplyPlain(const float* sum, int pixels, T* o) {
    const float full = fullScale(cv::DataType<T>::depth), toUnit = 1.0f / full;
    for (int x = 0; x < pixels; ++x) {
        const float* p = sum + 4 * x;
        const float alpha = std::clamp(p[3], 0.0f, full);
        const float unpremultiply = p[3] > 0.5f * toUnit ? full / p[3] : 0.0f;
        for (int c = 0; c < 3; ++c) o[4 * x + c] = T(std::clamp(p[c] * unpremultiply, 0.0f, full) + 0.5f);
        o[4 * x + 3] = T(alpha + 0.5f);
    }
}

template <typename T>
[[gnu::target("avx2,fma")]] void unpremultiplyAvx2(const float* sum, int pixels, T* o) {
    const float scale = fullScale(cv::DataType<T>::depth);
    const __m256 full = _mm256_set1_ps(scale), threshold = _mm256_set1_ps(0.5f / scale), one = _mm256_set1_ps(1.0f),
                 zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f);
    int x = 0;
    for (; x + 2 <= pixels; x += 2) {
        const __m256 p = _mm256_loadu_ps(sum + 4 * x);
        const __m256 alpha = _mm256_permute_ps(p, 0xFF);
        const __m256 inverse = _mm256_and_ps(_mm256_cmp_ps(alpha, threshold, _CMP_GT_OQ), _mm256_div_ps(full, alpha));
        __m256 v = _mm256_mul_ps(p, _mm256_blend_ps(inverse, one, 0x88));
        v = _mm256_min_ps(_mm256_max_ps(v, zero), full);
        const __m256i n = _mm256_cvttps_epi32(_mm256_add_ps(v, half));
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
        if constexpr (sizeof(T) == 1) _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 4 * x), _mm_packus_epi16(words, words));
        else _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * x), words);
    }
    if (x < pixels) unpremultiplyPlain(sum + 4 * x, pixels - x, o + 4 * x);
}

template <typename T>
void unpremultiplyRow(const float* sum, int pixels, T* o) {
    if (useAvx2()) unpremultiplyAvx2(sum, pixels, o);
    else unpremultiplyPlain(sum, pixels, o);
}

// Destination rows y0 … y1 - 1 filtered down from the rows filtered across, of which `rows` holds source
// row `firstRow` on its row 0.
template <typename T>
void filterDown(const cv::Mat& rows, int firstRow, const Kernel& ky, int y0, int y1, cv::Mat& out, int outRow) {
    const int dw = out.cols;
    constexpr int block = 256;  // pixels summed at a time: the sums stay in the first-level cache
    cv::parallel_for_(cv::Range(y0, y1), [&](const cv::Range& range) {
        alignas(32) float sum[4 * block];
        std::vector<const float*> taps(std::size_t(ky.width));
        for (int y = range.start; y < range.end; ++y) {
            const float* w = &ky.weights[std::size_t(y) * std::size_t(ky.width)];
            const int first = ky.first[std::size_t(y)] - firstRow, n = ky.count[std::size_t(y)];
            T* o = out.ptr<T>(outRow + y - y0);
            for (int x0 = 0; x0 < dw; x0 += block) {
                const int x1 = std::min(dw, x0 + block);
                for (int t = 0; t < n; ++t) taps[std::size_t(t)] = rows.ptr<float>(first + t) + 4 * x0;
                weighRows(taps.data(), w, n, sum, 4 * (x1 - x0));
                unpremultiplyRow(sum, x1 - x0, o + 4 * x0);
            }
        }
    });
}

} // namespace

void allowAvx2Resampling(bool allowed) { avx2Allowed.store(allowed, std::memory_order_relaxed); }

// Lanczos 3 over rows as they come: each source row is filtered across once, and each destination row is
// filtered down as soon as the rows under its kernel are in. Only those rows are held.
struct SharpReducer::Lanczos {
    Lanczos(cv::Size source, cv::Size destination, int type)
        : source(source), kx(lanczosKernel(source.width, destination.width)), ky(lanczosKernel(source.height, destination.height)),
          wide(widen(kx)), out(destination, type) {}

    void push(const cv::Mat& band) {
        const stages::Scope timed(stages::Stage::lanczos);
        CV_Assert(band.type() == out.type() && band.cols == source.width && rowsIn + band.rows <= source.height);
        if (band.rows == 0) return;
        if (held + band.rows > across.rows) {
            cv::Mat grown(held + std::max(band.rows, 64), out.cols, CV_32FC4);
            if (held > 0) across.rowRange(0, held).copyTo(grown.rowRange(0, held));
            across = grown;
        }
        if (band.depth() == CV_16U) filterAcross<std::uint16_t>(band, kx, wide, across, held);
        else filterAcross<std::uint8_t>(band, kx, wide, across, held);
        held += band.rows;
        rowsIn += band.rows;

        int ready = rowsOut;
        while (ready < out.rows && ky.first[std::size_t(ready)] + ky.count[std::size_t(ready)] <= rowsIn) ++ready;
        if (ready > rowsOut) {
            if (out.depth() == CV_16U) filterDown<std::uint16_t>(across, firstHeld, ky, rowsOut, ready, out, rowsOut);
            else filterDown<std::uint8_t>(across, firstHeld, ky, rowsOut, ready, out, rowsOut);
            rowsOut = ready;
        }
        // Rows no later destination row reaches are let go.
        const int keepFrom = rowsOut < out.rows ? ky.first[std::size_t(rowsOut)] : rowsIn;
        const int drop = std::min(held, keepFrom - firstHeld);
        if (drop > 0) {
            if (held > drop) std::memmove(across.ptr(0), across.ptr(drop), std::size_t(held - drop) * across.step[0]);
            held -= drop;
            firstHeld += drop;
        }
    }

    cv::Mat result() {
        CV_Assert(rowsOut == out.rows);
        return out;
    }

    cv::Size source;
    Kernel kx, ky;
    WideKernel wide;     // kx for acrossRow
    cv::Mat across;      // CV_32FC4, source rows firstHeld … firstHeld + held - 1 filtered across
    int firstHeld = 0, held = 0;
    int rowsIn = 0, rowsOut = 0;
    cv::Mat out;
};

cv::Mat lanczos3(const cv::Mat& image, cv::Size destination) {
    CV_Assert(image.type() == CV_8UC4 || image.type() == CV_16UC4);
    CV_Assert(destination.width > 0 && destination.height > 0 && destination.width <= image.cols && destination.height <= image.rows);
    SharpReducer::Lanczos lanczos(image.size(), destination, image.type());
    for (int y = 0; y < image.rows; y += 128) lanczos.push(image.rowRange(y, std::min(image.rows, y + 128)));
    return lanczos.result();
}

cv::Mat reduceSharp(const cv::Mat& image, cv::Size destination) {
    if (image.size() == destination) return image;
    SharpReducer reducer(image.size(), destination, image.type());
    for (int y = 0; y < image.rows; y += 128) reducer.push(image.rowRange(y, std::min(image.rows, y + 128)));
    return reducer.result();
}

SharpReducer::SharpReducer(cv::Size source, cv::Size destination, int type) {
    CV_Assert(type == CV_8UC4 || type == CV_16UC4);
    CV_Assert(destination.width > 0 && destination.height > 0 && destination.width <= source.width &&
              destination.height <= source.height);
    const cv::Size twice(std::min(source.width, 2 * destination.width), std::min(source.height, 2 * destination.height));
    if (twice != destination) lanczos_ = std::make_unique<Lanczos>(twice, destination, type);
    if (twice != source) {
        Lanczos* next = lanczos_.get();
        area_.emplace(source, twice, type, next ? ReducedRows([next](const cv::Mat& rows) { next->push(rows); }) : ReducedRows());
    }
}

SharpReducer::~SharpReducer() = default;
SharpReducer::SharpReducer(SharpReducer&&) noexcept = default;
SharpReducer& SharpReducer::operator=(SharpReducer&&) noexcept = default;

void SharpReducer::push(const cv::Mat& band) {
    if (area_) area_->push(band);
    else lanczos_->push(band);
}

cv::Mat SharpReducer::result() {
    if (!lanczos_) return area_->result();
    if (area_) area_->result();
    return lanczos_->result();
}

AreaReducer::AreaReducer(cv::Size source, cv::Size destination, int type, ReducedRows onRows)
    : source_(source), destination_(destination), type_(type), scaleY_(double(source.height) / destination.height),
      onRows_(std::move(onRows)) {
    CV_Assert(type == CV_8UC4 || type == CV_16UC4);
    CV_Assert(destination.width > 0 && destination.height > 0 && destination.width <= source.width &&
              destination.height <= source.height);
    const double sx = double(source.width) / destination.width;
    columns_.resize(std::size_t(destination.width));
    for (int x = 0; x < destination.width; ++x) {
        const double x0 = x * sx, x1 = std::min((x + 1) * sx, double(source.width));
        Tap& tap = columns_[std::size_t(x)];
        tap.first = int(std::floor(x0));
        const int last = std::min(int(std::ceil(x1)), source.width);
        for (int i = tap.first; i < last; ++i) tap.weights.push_back(float((std::min(i + 1.0, x1) - std::max(double(i), x0)) / sx));
    }
    if (!onRows_) out_.create(destination, type);
}

void AreaReducer::push(const cv::Mat& band) {
    const stages::Scope timed(stages::Stage::reduce);
    CV_Assert(band.type() == type_ && band.cols == source_.width && rowsIn_ + band.rows <= source_.height);
    const int n = band.rows;
    if (n == 0) return;
    const int i0 = rowsIn_, i1 = rowsIn_ + n;
    const int dw = destination_.width;

    // Across: each band row becomes one float row of the destination's width.
    horizontal_.create(n, dw, CV_32FC4);
    // Colour is summed weighted by alpha (premultiplied), so what a transparent pixel stores never shows.
    const auto across = [&](auto sample) {
        using T = decltype(sample);
        const T opaque = std::numeric_limits<T>::max();
        const float full = float(opaque), toUnit = 1.0f / full;
        // An opaque row (every scan without alpha) weighs every pixel of a tap by the same product: it is
        // worked out once, the same float as per pixel.
        std::vector<float> opaqueWeights;
        for (const Tap& tap : columns_)
            for (const float w : tap.weights) opaqueWeights.push_back(w * toUnit * full);
        cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& range) {
            for (int r = range.start; r < range.end; ++r) {
                float* dst = horizontal_.ptr<float>(r);
                const T* row = band.ptr<T>(r);
                bool opaqueRow = true;
                for (int x = 0; x < band.cols && opaqueRow; ++x) opaqueRow = row[4 * x + 3] == opaque;
                if (opaqueRow) {
                    const float* wa = opaqueWeights.data();
                    for (int x = 0; x < dw; ++x) {
                        const Tap& tap = columns_[std::size_t(x)];
                        float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                        const T* p = row + std::size_t(tap.first) * 4;
                        for (const float w : tap.weights) {
                            s0 += *wa * p[0], s1 += *wa * p[1], s2 += *wa * p[2], s3 += w * full;
                            ++wa;
                            p += 4;
                        }
                        dst[4 * x] = s0, dst[4 * x + 1] = s1, dst[4 * x + 2] = s2, dst[4 * x + 3] = s3;
                    }
                    continue;
                }
                for (int x = 0; x < dw; ++x) {
                    const Tap& tap = columns_[std::size_t(x)];
                    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                    const T* p = row + std::size_t(tap.first) * 4;
                    for (const float w : tap.weights) {
                        const float wa = w * toUnit * p[3];
                        s0 += wa * p[0], s1 += wa * p[1], s2 += wa * p[2], s3 += w * p[3];
                        p += 4;
                    }
                    dst[4 * x] = s0, dst[4 * x + 1] = s1, dst[4 * x + 2] = s2, dst[4 * x + 3] = s3;
                }
            }
        });
    };
    if (band.depth() == CV_16U) across(std::uint16_t());
    else across(std::uint8_t());

    // Down: each source row adds its share to the one or two output rows its height overlaps.
    const int lastRow = std::min(destination_.height - 1, int(std::floor((i1 - 1e-9) / scaleY_)));
    const int needed = lastRow - rowsOut_ + 1;
    if (accumulator_.rows < needed) {
        cv::Mat grown(needed, dw, CV_32FC4, cv::Scalar::all(0));
        if (!accumulator_.empty()) accumulator_.copyTo(grown.rowRange(0, accumulator_.rows));
        accumulator_ = grown;
    }
    const int floats = dw * 4;
    const int chunk = 1024;
    cv::parallel_for_(cv::Range(0, (floats + chunk - 1) / chunk), [&](const cv::Range& range) {
        for (int c = range.start; c < range.end; ++c) {
            const int c0 = c * chunk, c1 = std::min(floats, c0 + chunk);
            for (int r = 0; r < n; ++r) {
                const int i = i0 + r;
                const float* src = horizontal_.ptr<float>(r);
                const int jFirst = int(std::floor(i / scaleY_));
                const int jLast = std::min(destination_.height - 1, int(std::floor((i + 1 - 1e-9) / scaleY_)));
                for (int j = jFirst; j <= jLast; ++j) {
                    const float w = float((std::min(i + 1.0, (j + 1) * scaleY_) - std::max(double(i), j * scaleY_)) / scaleY_);
                    if (w <= 0) continue;
                    float* acc = accumulator_.ptr<float>(j - rowsOut_);
                    for (int k = c0; k < c1; ++k) acc[k] += w * src[k];
                }
            }
        }
    });
    rowsIn_ = i1;
    finishRows(std::min(destination_.height, int(std::floor((i1 + 1e-9) / scaleY_))));
}

void AreaReducer::finishRows(int upTo) {
    const int done = upTo - rowsOut_;
    if (done <= 0) return;
    cv::Mat finished = accumulator_.rowRange(0, done);
    // Back from premultiplied: colour = sum of alpha-weighted colour / sum of alpha.
    const float maxValue = type_ == CV_16UC4 ? 65535.0f : 255.0f;
    cv::parallel_for_(cv::Range(0, done), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            float* p = finished.ptr<float>(r);
            for (int x = 0; x < destination_.width; ++x, p += 4) {
                const float unpremultiply = p[3] > 0 ? maxValue / p[3] : 0.0f;
                p[0] *= unpremultiply, p[1] *= unpremultiply, p[2] *= unpremultiply;
            }
        }
    });
    if (onRows_) {
        cv::Mat rows;
        finished.convertTo(rows, type_);
        onRows_(rows);
    } else {
        finished.convertTo(out_.rowRange(rowsOut_, upTo), type_);
    }
    const int keep = accumulator_.rows - done;
    if (keep > 0) {
        cv::Mat rest = accumulator_.rowRange(done, accumulator_.rows).clone();
        rest.copyTo(accumulator_.rowRange(0, keep));
    }
    accumulator_.rowRange(std::max(keep, 0), accumulator_.rows).setTo(cv::Scalar::all(0));
    rowsOut_ = upTo;
}

cv::Mat AreaReducer::result() {
    const stages::Scope timed(stages::Stage::reduce);
    finishRows(destination_.height);
    return out_;
}

cv::Mat AreaReducer::reduce(const cv::Mat& image, cv::Size destination) {
    AreaReducer reducer(image.size(), destination, image.type());
    for (int y = 0; y < image.rows; y += 256) reducer.push(image.rowRange(y, std::min(image.rows, y + 256)));
    return reducer.result();
}

} // namespace morv
