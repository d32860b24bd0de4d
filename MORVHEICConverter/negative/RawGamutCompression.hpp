#pragma once
// Smooth compression of a decoded camera RAW into range: per-file statistics of how far below 0 (outside the
// container's gamut) and above 1 (highlights) the linear camera RGB goes, the per-channel limits taken from
// them, and the per-pixel distance compression that brings those limits to the edge of the range.
#include "platform/Image.hpp"

#include <QString>
#include <QUrl>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace morv::RawGamutCompression {

using Sample = std::array<double, 3>;

struct Limits {
    std::array<std::optional<double>, 3> gamut;  // per channel distance limit (> 1.0001), or none
    std::optional<double> highlight;             // highlight level (> 1.0001) brought down to 1, or none
    bool operator==(const Limits&) const = default;
};

struct Stats {
    Limits limits;
    double outOfGamutFraction = 0;  // share of samples with a channel below 0
    double overOneFraction = 0;     // share of samples with a channel above 1
    bool operator==(const Stats&) const = default;
};

inline constexpr double kLimitFloor = 1.0001;
inline constexpr double kHighlightKnee = 0.9;
inline constexpr double kGamutThreshold = 0.8;
inline constexpr double kPower = 1.2;

// The compression curve: x itself up to t, then a smooth approach with scale s.
inline double compress(double x, double t, double s, double p = kPower) {
    if (x <= t) return x;
    const double u = (x - t) / s;
    return t + s * u / std::pow(1 + std::pow(u, p), 1 / p);
}
// The scale that makes the curve from threshold t reach exactly 1 at the limit.
double scaleFor(double limit, double t, double p = kPower);

Stats analyze(const std::vector<Sample>& samples);

// The image (linear RGBA) compressed with the limits; the very input when there is nothing to compress.
Image apply(const Image& image, const Limits& limits);

// The file's path, "|", and its modification time in seconds since 1970 (0.0 when unreadable).
QString cacheKey(const QUrl& url);
std::optional<Stats> cachedStats(const QString& key);
// The statistics last measured for the file at `path` (any modification time), read from memory only: the
// window's thread asks this, and never the file, whose drive may not answer.
std::optional<Stats> latestStats(const QString& path);

// The statistics under `key`: from the cache, else measured from `sampler` under the one measurement lock
// (at most one measurement runs at a time; a key measured meanwhile is not measured again) and stored.
// Nothing when the sampler gives no samples; nothing is stored then.
std::optional<Stats> statsFor(const QString& key, const std::function<std::vector<Sample>()>& sampler);

} // namespace morv::RawGamutCompression
