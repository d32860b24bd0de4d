#pragma once
// Roll matching: one shared profile and film base for a whole roll, from order statistics over the developed
// frames, so that a few unusual frames do not drag the result.
#include "negative/NegativeAutoProfile.hpp"
#include "negative/Vec3.hpp"

#include <optional>
#include <vector>

namespace morv::NegativeRollAnalysis {

struct Result {
    NegativeAutoProfile profile;
    std::optional<Vec3> base; // absent when too few frames carry a usable base

    bool operator==(const Result&) const = default;
};

// The value at index floor(q × (count − 1)) of the ascending values, without interpolation. NaN values sort
// after every number, so the order is always well defined. `values` must not be empty.
double quantile(std::vector<double> values, double q);

// Absent with fewer than three profiles or when any channel's shared range is narrower than 0.02.
// `bases` runs parallel to `profiles`; absent entries do not count towards the shared base.
std::optional<Result> analyze(const std::vector<NegativeAutoProfile>& profiles,
                              const std::vector<std::optional<Vec3>>& bases);

} // namespace morv::NegativeRollAnalysis
