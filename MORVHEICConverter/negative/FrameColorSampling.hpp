#pragma once
// The colour of a frame under the eyedropper or the film-base picker.
#include "negative/Vec3.hpp"

namespace morv {

struct Image;
struct PointD;

namespace NegativeFramePipeline {

// Mean (red, green, blue) of a square of side max(2 % of the shorter side, 4) pixels centred on a point
// given as fractions of the image's extent (y up; clamped to 0…1, NaN → 0), clipped to the extent and
// rendered to 8 bits, so each channel is a multiple of 1/255. Throws FrameError renderFailed when the image
// has no pixels or the clipped square is under one pixel in either direction.
Vec3 sampleColor(PointD point, const Image& image);

} // namespace NegativeFramePipeline

} // namespace morv
