/*
 * Turns a small rendering of a frame into levels and gammas per channel. The film type decides the
 * route: a slide has its channel medians pulled together, while other film is measured over its
 * sampled pixels. For a colour negative the black level is estimated from the densest samples,
 * stretched when much of the frame is thin, and then used to invert the samples, whose medians set
 * the gammas. Each of these steps reads the result of the one before, so their order matters.
 */
#include "negative/NegativeAutoProfile.hpp"

#include "negative/AnalysisBitmap.hpp"
#include "negative/ByteLookup.hpp"
#include "negative/DensityMath.hpp"
#include "negative/NeutralBalance.hpp"
#include "platform/Image.hpp"
#include "platform/Rec709.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

namespace {

constexpr double ln045 = -0.7985076962177716;

// A function object rather than a function pointer, so that the sorts inline it.
struct LessNaNLast {
    // A plain `<` with NaN breaks the strict weak ordering the standard sorts require. Here a
    // number comes before NaN, and two NaNs count as equal.
    bool operator()(double a, double b) const { return std::isnan(b) ? !std::isnan(a) : a < b; }
};
constexpr LessNaNLast lessNaNLast;

// The element a full ascending sort (NaN last) would put at `index`; only that one is ordered.
double orderStatistic(std::vector<double>& values, std::size_t index) {
    // Reorders the caller's vector and needs `index` below its size. The set of values stays the
    // same, so a second call on the same vector with another index still gives the right element.
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end(), lessNaNLast);
    return values[index];
}

// ln 0.45 ÷ ln m of a median, floored at 0.001 and capped at 0.999 so the exponent stays finite.
double medianGamma(double median) {
    // The exponent takes the median to 0.45: for a median of 0.5 it is 0.7985 ÷ 0.6931 = 1.152,
    // and 0.5^1.152 = 0.45. A median of 1 would otherwise divide by ln 1 = 0.
    const double m = std::clamp(std::isnan(median) ? 0.001 : median, 0.001, 0.999);
    return ln045 / std::log(m);
}

// Grows as the scan value gets darker, since the logarithm is subtracted. The floor of 1e-6 keeps
// the logarithm finite for a black value.
double logDensity(double v, const DensityNormalization& n) { return n.logBase - std::log(std::max(1e-6, srgbDecode(v) + n.flare)); }

} // namespace

void sortNaNLast(std::vector<double>& values) { std::sort(values.begin(), values.end(), lessNaNLast); }

const NegativeAutoProfile& NegativeAutoProfile::neutral() {
    static const NegativeAutoProfile profile{};
    return profile;
}

NegativeAutoProfile NegativeAutoProfile::fadeRestored(double strength) const {
    // Levels fade linearly and gamma fades as a power, so that strength 0 gives exactly 1. At 0.5,
    // lo 0.1 becomes 0.05, hi 0.9 becomes 0.95 and gamma 1.44 becomes 1.2.
    const double s = std::isnan(strength) ? 0.0 : std::clamp(strength, 0.0, 1.0);
    NegativeAutoProfile out;
    for (int c = 0; c < 3; ++c) {
        out.lo[c] = lo[c] * s;
        out.hi[c] = 1 - (1 - hi[c]) * s;
        out.gamma[c] = std::pow(gamma[c], s);
    }
    return out;
}

double NegativeAutoProfile::percentile(std::vector<double> values, double percent) {
    if (values.empty()) return 0;
    // Rounds down to an existing element: 101 values at 99.5 % give position 99.5 and so index 99.
    // The vector is taken by value because the selection reorders it.
    const double pos = std::floor(percent * double(values.size() - 1) / 100);
    const auto index = std::size_t(std::clamp(std::isnan(pos) ? 0.0 : pos, 0.0, double(values.size() - 1)));
    return orderStatistic(values, index);
}

Vec3 NegativeAutoProfile::denseEndEstimate(const std::vector<Vec3>& samples) {
    const std::size_t n = samples.size();
    if (n == 0) return {0, 0, 0};
    // The score is the negated sum of the three log values, so the darkest scan pixels, which are
    // the densest film, score highest. Keeping the sample index beside the score lets the colours
    // be looked up afterwards.
    const ByteLookup logLinear([](double v) { return std::log(std::max(1e-6, srgbDecode(v))); });
    std::vector<std::pair<double, std::size_t>> scored(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& s = samples[i];
        scored[i] = {-(logLinear(s[0]) + logLinear(s[1]) + logLinear(s[2])), i};
    }
    // One per cent rounded up, and at least one sample: 250 samples give k = 3.
    const auto k = std::size_t(std::max(1.0, std::ceil(0.01 * double(n))));
    // Highest score first, equal scores in sample order: the first k of a stable sort. Scores are never
    // NaN (the decode maps NaN to 0 and the logarithm is floored).
    std::partial_sort(scored.begin(), scored.begin() + std::ptrdiff_t(k), scored.end(),
                      [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    // Rounded down: 250 samples give 24.9 and so index 24.
    const auto q = std::size_t(double(n - 1) * 0.1);
    Vec3 lo{};
    std::vector<double> dense(k), all(n);
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < k; ++i) dense[i] = samples[scored[i].second][std::size_t(c)];
        for (std::size_t i = 0; i < n; ++i) all[i] = samples[i][std::size_t(c)];
        // The dense samples are ranked by all channels together, so one channel's median among
        // them need not be low. Taking the smaller value keeps the level no higher than that
        // channel's own 10th percentile. With k = 4, (k − 1) / 2 picks index 1, the lower of the
        // two middle values.
        lo[std::size_t(c)] = std::min(orderStatistic(dense, (k - 1) / 2), orderStatistic(all, q));
    }
    return lo;
}

double NegativeAutoProfile::thinNegativeWeight(const std::vector<Vec3>& samples, const Vec3& lo, const Vec3& hi) {
    const std::size_t n = samples.size();
    if (n == 0) return 0;
    constexpr Vec3 w{Rec709::kRed, Rec709::kGreen, Rec709::kBlue};
    DensityNormalization norm[3];
    bool part[3];
    for (int c = 0; c < 3; ++c) {
        norm[c] = densityNormalization(lo[std::size_t(c)], hi[std::size_t(c)]);
        // A channel whose levels almost coincide has no usable range and is left out. The other
        // weights are not scaled up to make good, so the sum below is then smaller.
        part[c] = logDensity(lo[std::size_t(c)], norm[c]) > 0.001;
    }
    const auto weighted = [&](int c) {
        return [n = norm[c], k = part[c] ? w[std::size_t(c)] : 0.0](double v) {
            return k * std::clamp(logDensity(v, n) * n.inverseRange, 0.0, 1.0);
        };
    };
    const ByteLookup r(weighted(0)), g(weighted(1)), b(weighted(2));
    std::size_t count = 0;
    for (const Vec3& s : samples) {
        double y = 0;
        if (part[0]) y += r(s[0]);
        if (part[1]) y += g(s[1]);
        if (part[2]) y += b(s[2]);
        if (y < 0.2) ++count;
    }
    // A linear ramp from a thin share of 0.12 to 0.28: with 20 % thin samples the weight is (0.20
    // − 0.12) ÷ 0.16 = 0.5.
    return std::clamp((double(count) / double(n) - 0.12) / 0.16000000000000003, 0.0, 1.0);
}

// All channels with a usable range are stretched by one common factor, taken from the median
// range, so the ratios between their ranges stay the same unless the final clamp cuts in.
Vec3 NegativeAutoProfile::stretchDenseEnd(const Vec3& lo, const Vec3& hi, double weight) {
    DensityNormalization norm[3];
    double range[3];
    for (int c = 0; c < 3; ++c) {
        norm[c] = densityNormalization(lo[std::size_t(c)], hi[std::size_t(c)]);
        range[c] = logDensity(lo[std::size_t(c)], norm[c]);
    }
    std::vector<double> sorted(range, range + 3);
    sortNaNLast(sorted);
    const double m = sorted[1];
    // Written as negated comparisons so that a NaN median or weight also returns the level
    // unchanged. A median range already at 1 or above needs no stretch.
    if (!(m > 0.001 && m < 1) || !(weight > 0)) return lo;
    const double s = weight >= 1 ? 1.0 : weight;
    // Full weight brings the median range to exactly 1: for m = 0.5 the factor is 2. A weight of
    // 0.5 gives 1.5 and so a range of 0.75.
    const double k = (1 / m - 1) * s + 1;
    Vec3 out = lo;
    // Undoes logDensity: the enlarged range is taken from logBase, the exponential and the flare
    // give the linear value, and encoding returns it to the scan scale.
    for (int c = 0; c < 3; ++c)
        if (range[c] > 0.001)
            out[std::size_t(c)] = srgbEncode(std::clamp(std::exp(norm[c].logBase - range[c] * k) - norm[c].flare, 0.0, 1.0));
    return out;
}

std::pair<std::optional<Vec3>, std::optional<Vec3>> NegativeAutoProfile::sampleExtremes(const std::vector<Vec3>& samples) {
    const std::size_t n = samples.size();
    if (n == 0) return {};
    // Both positions round down. For 10000 samples they are 4 and 9994; below 2001 samples the
    // lower one is 0, the plain minimum.
    const auto iMin = std::size_t(double(n - 1) * 0.05 / 100), iMax = std::size_t(double(n - 1) * 99.95 / 100);
    Vec3 lo{}, hi{};
    std::vector<double> values(n);
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < n; ++i) values[i] = samples[i][std::size_t(c)];
        lo[std::size_t(c)] = orderStatistic(values, iMin);
        hi[std::size_t(c)] = orderStatistic(values, iMax);
    }
    return {lo, hi};
}

NegativeAutoProfile NegativeAutoProfile::slideProfile(const std::vector<double>& red, const std::vector<double>& green,
                                                      const std::vector<double>& blue) {
    // The loops below index all three channels by the length of red, so unequal lengths have to
    // leave here.
    if (red.empty() || green.size() != red.size() || blue.size() != red.size()) return neutral();
    const std::vector<double>* channels[3] = {&red, &green, &blue};
    NegativeAutoProfile p;
    Vec3 m{};
    std::vector<double> u(red.size());
    for (int c = 0; c < 3; ++c) {
        const std::vector<double>& v = *channels[c];
        const double lo = percentile(v, 0.5), hi = percentile(v, 99.5);
        // The floor keeps a channel of one uniform value from dividing by zero.
        const double range = std::max(0.0001, hi - lo);
        for (std::size_t i = 0; i < v.size(); ++i) u[i] = std::clamp((v[i] - lo) / range, 0.0, 1.0);
        const double med = orderStatistic(u, red.size() / 2);
        // Keeps the logarithms below finite and away from zero, as they are used as divisors.
        m[std::size_t(c)] = std::isnan(med) || med < 0.001 ? 0.001 : med >= 0.999 ? 0.999 : med;
        p.lo[std::size_t(c)] = lo;
        p.hi[std::size_t(c)] = hi;
    }
    // An exponent of ln(mean) ÷ ln(median) would take a channel's median right onto the mean of
    // the three. The square root goes only part of the way: with medians 0.25, 0.5 and 0.75 the
    // first ratio is 0.5, its gamma 0.707, and 0.25 becomes 0.375 rather than 0.5. Limiting the
    // ratio to 0.5…2 holds gamma within about 0.707…1.414.
    const double mean = std::log((m[0] + m[1] + m[2]) / 3);
    for (int c = 0; c < 3; ++c) {
        double ratio = mean / std::log(m[std::size_t(c)]);
        if (std::isnan(ratio)) ratio = 0.5;
        p.gamma[std::size_t(c)] = std::sqrt(std::min(std::max(ratio, 0.5), 2.0));
    }
    return p;
}

NegativeAutoProfile NegativeAutoProfile::analyze(const Image& image, FilmType filmType,
                                                 const std::optional<std::vector<double>>& positiveMatrix) {
    // The lambda gathers the early returns in one place, so the matrix is attached below whichever
    // path was taken. It returns by value, so the shared neutral profile is copied, not changed.
    NegativeAutoProfile p = [&] {
        const AnalysisBitmap bitmap = renderAnalysisBitmap(image, 256);
        const std::int64_t n = bitmap.pixelCount;
        if (n <= 0) return neutral();
        const auto byteValue = [&](std::int64_t i, int c) { return bitmap.rgba[std::size_t(i) * 4 + std::size_t(c)] / 255.0; };

        if (filmType == FilmType::positive) {
            const std::int64_t w = bitmap.width;
            const std::int64_t h = w > 1 ? n / w : n;
            // The central cut needs complete rows; a pixel count that does not fill the grid gives
            // the neutral profile.
            if (w < 1 || h < 1 || w * h != n) return neutral();
            std::vector<double> channel[3];
            for (int c = 0; c < 3; ++c) {
                channel[c].resize(std::size_t(n));
                for (std::int64_t i = 0; i < n; ++i) channel[c][std::size_t(i)] = byteValue(i, c);
            }
            const auto [x0, x1] = centralSpan(w);
            const auto [y0, y1] = centralSpan(h);
            return slideProfile(subgrid(channel[0], x0, x1, y0, y1, w), subgrid(channel[1], x0, x1, y0, y1, w),
                                subgrid(channel[2], x0, x1, y0, y1, w));
        }

        NegativeAutoProfile out;
        std::vector<std::int64_t> indices;
        if (filmType == FilmType::colorNegative) {
            indices = colorNegativeSampleIndices(bitmap);
        } else {
            indices.resize(std::size_t(n));
            for (std::int64_t i = 0; i < n; ++i) indices[std::size_t(i)] = i;
        }
        const std::vector<Vec3> samples = pixelColors(indices, bitmap.rgba);
        // The white level has to be set before the black level, because both the thin weight and
        // the stretch measure density against it.
        for (int c = 0; c < 3; ++c) out.hi[std::size_t(c)] = channelPercentile(c, indices, bitmap.rgba, 99.5);
        std::tie(out.sMin, out.sMax) = sampleExtremes(samples);

        // Film that is neither a slide nor a colour negative gets levels and extremes only; its
        // gammas stay at 1.
        if (filmType != FilmType::colorNegative) {
            for (int c = 0; c < 3; ++c) out.lo[std::size_t(c)] = channelPercentile(c, indices, bitmap.rgba, 0.5);
            return out;
        }

        const Vec3 lo0 = denseEndEstimate(samples);
        out.lo = stretchDenseEnd(lo0, out.hi, thinNegativeWeight(samples, lo0, out.hi));
        // The inverted values depend only on the byte, so each channel's 256 possible values are computed once.
        const std::size_t mid = indices.size() / 2;
        std::vector<double> values(indices.size());
        double linearTable[256], densityTable[256];
        for (int c = 0; c < 3; ++c) {
            const double lo = out.lo[std::size_t(c)], hi = out.hi[std::size_t(c)];
            const double range = std::max(0.0001, hi - lo);
            const DensityNormalization norm = densityNormalization(lo, hi);
            for (int b = 0; b < 256; ++b) {
                const double v = b / 255.0;
                // The inversion takes the black level to 0.95 and the white level to 0. With lo
                // 0.2 and hi 0.8, a scan value of 0.5 becomes 0.475.
                linearTable[b] = std::clamp(0.95 * (hi - v) / range, 0.0, 1.0);
                densityTable[b] = std::clamp(0.95 * logDensity(v, norm) * norm.inverseRange, 0.0, 1.0);
            }
            const auto fill = [&](const double* table) {
                for (std::size_t k = 0; k < indices.size(); ++k)
                    values[k] = table[bitmap.rgba[std::size_t(indices[k]) * 4 + std::size_t(c)]];
            };
            // Each fill rewrites the whole buffer, so the reordering done by the previous median
            // does no harm.
            fill(linearTable);
            out.gamma[std::size_t(c)] = medianGamma(orderStatistic(values, mid));
            fill(densityTable);
            out.densityGamma[std::size_t(c)] = medianGamma(orderStatistic(values, mid));
        }
        out.neutralGamma = neutralBalanceGamma(samples, out.lo, out.hi);
        return out;
    }();
    p.positiveMatrix = positiveMatrix;
    return p;
}

} // namespace morv
