/*
 * Measures how far a picture's samples exceed 1 or fall below 0, and compresses such values back
 * into range. The analysis turns samples into limits, and applying them derives curve scales from
 * those limits and processes each pixel, highlights first and gamut second. Results are cached by
 * path and modification time, so a file is measured again once it changes. Measurements run one at
 * a time under their own lock, while cache reads need only a short one.
 */
#include "negative/RawGamutCompression.hpp"

#include "platform/PathCodec.hpp"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <sys/stat.h>

namespace morv::RawGamutCompression {
namespace {

// cacheLock guards both maps and is held briefly. measurementLock is held for a whole measurement
// and is always taken before cacheLock; the reverse order could deadlock.
struct Store {
    std::mutex cacheLock;
    std::mutex measurementLock;
    std::unordered_map<QString, Stats> entries;
    std::unordered_map<QString, Stats> latest;  // by path: the newest measurement of each file
};

Store& store() {
    static Store s;
    return s;
}

// The 99th percentile when at least `minimum` values are given and it lies above the floor.
std::optional<double> percentileLimit(std::vector<double>& values, std::size_t minimum) {
    if (values.size() < minimum) return std::nullopt;
    std::sort(values.begin(), values.end());
    // Integer arithmetic picks the index: 200 values give 199 × 99 / 100 = 197, the 198th
    // smallest, and a single value gives index 0. The caller's vector stays sorted.
    const double v = values[(values.size() - 1) * 99 / 100];
    return v > kLimitFloor ? std::optional<double>(v) : std::nullopt;
}

struct PixelParams {
    std::array<bool, 3> enabled{};
    std::array<double, 3> scale{1, 1, 1};
    bool highlight = false;
    double highlightScale = 1;
};

} // namespace

// Solves t + x / (1 + (x / s)^p)^(1/p) = 1 for s, where x = limit − t, so the limit lands exactly
// on 1. With limit 1.2, t 0.8 and p 1, s is 0.4. It needs t < 1 < limit, since at limit 1 the
// inner difference is 0; limits from analyze fulfil this because only values above 1 enter its
// lists.
double scaleFor(double limit, double t, double p) {
    return (limit - t) / std::pow(std::pow((1 - t) / (limit - t), -p) - 1, 1 / p);
}

Stats analyze(const std::vector<Sample>& samples) {
    Stats stats;
    const std::size_t n = samples.size();
    if (n == 0) return stats;
    // At least 0.01 % of the samples, rounded up, must exceed a bound before it yields a limit, so
    // a few outliers trigger no compression: 25,000 samples need 3.
    const std::size_t minimum = std::max<std::size_t>(std::size_t(std::ceil(0.0001 * double(n))), 1);

    // Samples with NaN or infinity are left out, as they would break sorting and maxima, but they
    // still count in n for the fractions below.
    std::vector<const Sample*> finite;
    finite.reserve(n);
    for (const Sample& s : samples)
        if (std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2])) finite.push_back(&s);

    std::size_t overOne = 0, outOfGamut = 0;
    std::vector<double> overList;
    for (const Sample* s : finite) {
        const double hi = std::max({(*s)[0], (*s)[1], (*s)[2]});
        const double lo = std::min({(*s)[0], (*s)[1], (*s)[2]});
        if (hi > 1) ++overOne, overList.push_back(hi);
        if (lo < 0) ++outOfGamut;
    }
    stats.limits.highlight = percentileLimit(overList, minimum);
    const double hScale = stats.limits.highlight ? scaleFor(*stats.limits.highlight, kHighlightKnee) : 1;

    std::array<std::vector<double>, 3> distances;
    for (const Sample* s : finite) {
        // Gamut distances are measured on a copy with compressed highlights, because apply also
        // compresses highlights first and the limits must fit what its gamut step receives.
        Sample c = *s;
        if (stats.limits.highlight)
            for (double& v : c)
                if (v > kHighlightKnee) v = compress(v, kHighlightKnee, hScale);
        const double a = std::max({c[0], c[1], c[2]});
        if (!(a > 0)) continue;
        for (int ch = 0; ch < 3; ++ch) {
            // The distance from the largest channel exceeds 1 exactly when the channel is
            // negative: (0.5, 0.2, −0.1) gives 1.2 for the third. A sample without a positive
            // channel has no usable reference and is skipped above.
            const double d = (a - c[ch]) / a;
            if (d > 1) distances[ch].push_back(d);
        }
    }
    for (int ch = 0; ch < 3; ++ch) stats.limits.gamut[ch] = percentileLimit(distances[ch], minimum);
    stats.outOfGamutFraction = double(outOfGamut) / double(n);
    stats.overOneFraction = double(overOne) / double(n);
    return stats;
}

Image apply(const Image& image, const Limits& limits) {
    const bool any = limits.highlight || limits.gamut[0] || limits.gamut[1] || limits.gamut[2];
    // Without limits the input returns as it is, neither converted to float nor clamped.
    if (!any || image.pixels.empty()) return image;
    PixelParams p;
    for (int ch = 0; ch < 3; ++ch) {
        p.enabled[ch] = limits.gamut[ch].has_value();
        if (p.enabled[ch]) p.scale[ch] = scaleFor(*limits.gamut[ch], kGamutThreshold);
    }
    p.highlight = limits.highlight.has_value();
    if (p.highlight) p.highlightScale = scaleFor(*limits.highlight, kHighlightKnee);

    cv::Mat src;
    if (image.pixels.depth() == CV_32F) src = image.pixels;
    else image.pixels.convertTo(src, CV_32F, 1.0 / Image::unitValue(image.pixels.depth()));
    cv::Mat out(src.size(), CV_32FC4);
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const float* s = src.ptr<float>(y);
            float* d = out.ptr<float>(y);
            for (int x = 0; x < src.cols; ++x, s += 4, d += 4) {
                double c[3] = {s[0], s[1], s[2]};
                if (p.highlight)
                    for (double& v : c) v = compress(v, kHighlightKnee, p.highlightScale);
                const double a = std::max({c[0], c[1], c[2]});
                if (a > 0) {
                    for (int ch = 0; ch < 3; ++ch) {
                        double dist = (a - c[ch]) / a;
                        if (p.enabled[ch]) dist = compress(dist, kGamutThreshold, p.scale[ch]);
                        // Inverts the distance formula, so a distance brought down to 1 gives a
                        // channel of exactly 0.
                        c[ch] = a - dist * a;
                    }
                }
                // Values beyond the measured limits can still lie outside the range, as can
                // channels without a limit; the clamp catches both.
                for (int ch = 0; ch < 3; ++ch) d[ch] = float(std::clamp(c[ch], 0.0, 1.0));
                d[3] = s[3];
            }
        }
    });
    return Image(out, image.extent);
}

// A file that cannot be examined gets time 0, hence a key ending in "|0.0". Whole seconds also
// receive ".0", so the text always has a decimal part.
QString cacheKey(const QUrl& url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    double seconds = 0;
    struct stat st {};
    if (::stat(encodePath(path).constData(), &st) == 0)
        seconds = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    std::string text(buf, ec == std::errc() ? end : buf);
    if (text.find('.') == std::string::npos) text += ".0";
    return path + u'|' + QString::fromStdString(text);
}

std::optional<Stats> cachedStats(const QString& key) {
    Store& s = store();
    std::lock_guard guard(s.cacheLock);
    const auto it = s.entries.find(key);
    if (it == s.entries.end()) return std::nullopt;
    return it->second;
}

std::optional<Stats> latestStats(const QString& path) {
    Store& s = store();
    std::lock_guard guard(s.cacheLock);
    const auto it = s.latest.find(path);
    if (it == s.latest.end()) return std::nullopt;
    return it->second;
}

std::optional<Stats> statsFor(const QString& key, const std::function<std::vector<Sample>()>& sampler) {
    if (auto hit = cachedStats(key)) return hit;
    Store& s = store();
    // The sampler runs under this lock, so it must not call statsFor for a key that is not cached,
    // as that would lock the same mutex twice.
    std::lock_guard measuring(s.measurementLock);
    // Checked again because another thread may have measured the same file while this one waited.
    if (auto hit = cachedStats(key)) return hit;
    const std::vector<Sample> samples = sampler();
    // An empty result is not cached, so the next request samples again.
    if (samples.empty()) return std::nullopt;
    const Stats stats = analyze(samples);
    std::lock_guard guard(s.cacheLock);
    s.entries[key] = stats;
    // Cuts at the last bar, since the path itself may contain one while the time after it cannot.
    s.latest[key.left(key.lastIndexOf(u'|'))] = stats;
    return stats;
}

} // namespace morv::RawGamutCompression
