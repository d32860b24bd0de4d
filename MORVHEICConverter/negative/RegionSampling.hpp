#pragma once
// Samples of a frame's outer border and of the middle of its picture, and two conclusions drawn from
// them: the film base read from a uniform orange border, and whether the frame looks like a slide inside
// a dark border.
#include "negative/Vec3.hpp"
#include "platform/Image.hpp"

#include <opencv2/core.hpp>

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

// The rendering itself (RGBA 8-bit, top row first) and its regions.
struct SampledFrame {
    cv::Mat grid;
    RegionSamples regions;
};
std::optional<SampledFrame> sampleFrame(const Image& image);

// Linear interpolation between sorted neighbours; p limited to [0, 100] (NaN → 0); empty → 0.
double percentile(double percent, std::vector<double> values);
// Per-channel medians; (0, 0, 0) for no samples.
Vec3 channelMedians(const std::vector<Vec3>& samples);

// The border's median colour when it is uniform, bright, brighter than nearly all of the picture and
// orange (red above green above blue); otherwise nothing.
std::optional<Vec3> borderFilmBase(const std::vector<Vec3>& border, const std::vector<Vec3>& centre, bool enabled);
// A dark border around a picture that is brighter than it and not orange-masked.
bool looksLikeSlide(const std::vector<Vec3>& border, const std::vector<Vec3>& centre);

// What the film's own edge shows when the outer ring holds more than film (a holder, a light table):
// lines parallel to each side, up to 12 % of the short side deep, over the middle 70 % of the side, are
// looked at one by one. `rimBase`: the film base read from uniform, orange-masked lines of one colour
// (within 0.02) on at least two sides, the unexposed film inside whatever held it, when they pass
// `borderFilmBase` against the centre. `darkEdge`: on each side the innermost uniform line of luminance
// at most 0.08, kept when two sides or more have one. `clearEdge`: on two sides or more, a uniform line inside
// a dark one that is as bright as a film base and brighter than nearly all of the picture: the film's edge is
// not dark there, whatever held it.
struct FilmEdge {
    std::optional<Vec3> rimBase;
    std::vector<Vec3> darkEdge;
    bool clearEdge = false;
};
FilmEdge findFilmEdge(const cv::Mat& grid, const std::vector<Vec3>& centre);

// The film base and slide flag of an oriented colour-negative frame. The outer ring decides when it
// passes the film-base test; otherwise the rim found inside it is held to the same tests. Without a base and
// without a clear film edge, the slide test reads the ring, or else the film's own dark edge inside a brighter
// holder.
struct BorderReading {
    std::optional<Vec3> base;
    bool looksLikeSlide = false;
};
BorderReading readFilmBorder(const SampledFrame& frame);
BorderReading readFilmBorder(const Image& oriented);

} // namespace morv
