#pragma once
// One-click correction of a frame's black and white points: when the current levels cut off the lowest
// or highest sampled values of the negative, black and white move per channel just far enough that those
// values fall inside the levels (at 2/255 and 253/255 after gamma), never the other way.
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "platform/Image.hpp"
#include "negative/FilmType.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace morv {

// Row by row, the pixel indices of the central part of a width × (count ÷ width) grid, 12 % cut from every
// edge; every index when the count is not a whole number of rows.
std::vector<std::int64_t> centralPixelIndices(std::int64_t count, std::int64_t width);

namespace NegativeClipRecovery {

struct Result {
    NegativeAdjustments adjustments;
    bool clamped = false;    // a level had to be limited to 0…1 or to the slider range
    bool unchanged = true;   // no channel's black or white changed
};

// (0.05th, 99.95th) percentiles per channel of the sampled pixels of a 256-pixel rendering of the frame,
// or nothing when no pixel can be sampled. centralOnly limits a positive frame to its middle.
std::optional<std::pair<Vec3, Vec3>> clipStats(const Image& image, FilmType filmType, bool centralOnly);

Result recover(const NegativeAdjustments& adjustments, const NegativeAutoProfile& profile, const Vec3& lo,
               const Vec3& hi);

} // namespace NegativeClipRecovery
} // namespace morv
