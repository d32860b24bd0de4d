#pragma once
// Whole-pixel sizes of images whose extent carries floating-point noise, and the bounded downscale that the
// dust and analysis code share.
#include "platform/Image.hpp"

#include <cstdint>
#include <utility>

namespace morv {

// The extent with each edge snapped to a whole number when within 1e-6 of it, then rounded outward.
// A non-finite extent gives an empty rectangle.
RectD integralPixelRect(const Image& image);
// Width and height of that rectangle; (0, 0) for a non-finite or empty extent or one beyond 64-bit integers.
std::pair<std::int64_t, std::int64_t> pixelSize(const Image& image);
// The image moved to the origin and, when its longer side exceeds 1024 pixels, scaled down (Lanczos) so it is
// at most 1024 (sides floored). Never enlarges.
Image lanczosDownscale(const Image& image);

} // namespace morv
