#pragma once
// Finds the film border (rebate, holder, light around the film) on each side of a scanned frame and
// proposes the frame crop that cuts it away.
#include "negative/NegativeCrop.hpp"

#include <cstdint>
#include <vector>

namespace morv {

struct Image;

namespace NegativeFrameDetector {

// The frame crop of an oriented frame, each side in 0…0.26; a side without a measurable border, or an image
// too small to measure, gets the default margin. `positive` is true for slide film.
NegativeCrop detect(const Image& image, bool positive);

// The quantile q (0…1) of a row-major luminance grid over its central 60 % in each direction; `fallback`
// when that region is empty.
double centralPercentile(const std::vector<double>& values, std::int64_t width, std::int64_t height, double fraction,
                         double fallback);

} // namespace NegativeFrameDetector

} // namespace morv
