#pragma once
// A frame's automatic inversion profile: levels and gammas per channel, measured on the frame.
#include "negative/Vec3.hpp"
#include "negative/FilmType.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace morv {

struct Image;

struct NegativeAutoProfile {
    Vec3 lo{0, 0, 0};            // black level, scan scale
    Vec3 hi{1, 1, 1};            // white level (film base), scan scale
    Vec3 gamma{1, 1, 1};
    Vec3 densityGamma{1, 1, 1};
    Vec3 neutralGamma{1, 1, 1};
    std::optional<Vec3> sMin;    // scan value the soft shoulder takes to white
    std::optional<Vec3> sMax;    // scan value the soft toe takes to black
    std::optional<std::vector<double>> positiveMatrix;  // nine values: row-major 3 × 3 on linear colours

    // The identity of the develop maths: lo 0, hi 1, all gammas 1, nothing optional.
    static const NegativeAutoProfile& neutral();

    // Fades towards the neutral profile: strength 1 keeps the levels and gamma, 0 gives neutral
    // (clamped into [0, 1], NaN counts as 0). The result carries nothing beyond lo, hi and gamma.
    NegativeAutoProfile fadeRestored(double strength) const;

    bool operator==(const NegativeAutoProfile&) const = default;

    // Measures the profile of a frame (after geometry and frame crop) on its 256-pixel analysis bitmap.
    // The measurement never sets a positive matrix: the result carries `positiveMatrix` as given (the
    // frame source's cached camera matrix, which the loader keeps for colour negative RAW files only).
    // Nothing to measure gives the neutral profile. Never fails.
    static NegativeAutoProfile analyze(const Image& image, FilmType filmType,
                                       const std::optional<std::vector<double>>& positiveMatrix = std::nullopt);

    // --- The measurement's steps. ---

    // Sorted copy (NaN last) at index ⌊p × (n − 1) ÷ 100⌋, no interpolation; 0 for no values.
    static double percentile(std::vector<double> values, double percent);
    // The dense end of a colour negative: per channel the smaller of the lower median over the densest
    // 1 % of the samples (by summed log density) and the 10th percentile of all samples.
    static Vec3 denseEndEstimate(const std::vector<Vec3>& samples);
    // 0 when at most 12 % of the samples are thin (normalised density luminance below 0.2), 1 from 28 %.
    static double thinNegativeWeight(const std::vector<Vec3>& samples, const Vec3& lo, const Vec3& hi);
    // Moves the dense end outwards so that the median channel's log-density range grows towards 1.
    static Vec3 stretchDenseEnd(const Vec3& lo, const Vec3& hi, double weight);
    // The 0.05th and 99.95th percentiles of each channel; nothing for no samples.
    static std::pair<std::optional<Vec3>, std::optional<Vec3>> sampleExtremes(const std::vector<Vec3>& samples);
    // A slide's levels (0.5th and 99.5th percentiles) and the gamma that pulls the channel medians together.
    static NegativeAutoProfile slideProfile(const std::vector<double>& red, const std::vector<double>& green,
                                            const std::vector<double>& blue);
};

// Ascending sort with NaN placed last (a plain sort over NaN is undefined).
void sortNaNLast(std::vector<double>& values);

} // namespace morv
