#pragma once
// A frame's automatic inversion profile: levels and gammas per channel, measured on the frame.
#include "negative/Vec3.hpp"

#include <optional>
#include <vector>

namespace morv {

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
};

} // namespace morv
