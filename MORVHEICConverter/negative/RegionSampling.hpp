#pragma once
// Samples of a frame's outer border and of the middle of its picture, and two conclusions drawn from
// them: the film base read from a uniform orange border, and whether the frame looks like a slide inside
// a dark border.
#include "negative/Vec3.hpp"
#include "platform/Image.hpp"

#include <optional>
#include <vector>

namespace morv {

struct RegionSamples {
    std::vector<Vec3> border;  // row order, top row first
    std::vector<Vec3> centre;
};

// The image rendered at most 128 pixels on its longer side, split into the border ring and the middle
// 60 % box; nothing when either rendered side is 8 pixels or less.
std::optional<RegionSamples> sampleRegions(const Image& image);

// Linear interpolation between sorted neighbours; p limited to [0, 100] (NaN → 0); empty → 0.
double percentile(double percent, std::vector<double> values);
// Per-channel medians; (0, 0, 0) for no samples.
Vec3 channelMedians(const std::vector<Vec3>& samples);

// The border's median colour when it is uniform, bright, brighter than nearly all of the picture and
// orange (red above green above blue); otherwise nothing.
std::optional<Vec3> borderFilmBase(const std::vector<Vec3>& border, const std::vector<Vec3>& centre, bool enabled);
// A dark border around a picture that is brighter than it and not orange-masked.
bool looksLikeSlide(const std::vector<Vec3>& border, const std::vector<Vec3>& centre);

} // namespace morv
