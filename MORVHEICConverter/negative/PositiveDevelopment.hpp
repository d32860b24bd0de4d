#pragma once
// Slides need no inversion: levels and gamma from a faded copy of the automatic profile, white balance
// and exposure, then the same contrast, curve, saturation, vignette and crop as a negative.
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "platform/Image.hpp"

namespace morv {

// Never fails; an unavailable conversion kernel lets the slide through unconverted. `outputDepth` and
// `overwriteImage` as for developNegative.
Image developPositive(const Image& image, const NegativeAutoProfile& profile, const NegativeAdjustments& adjustments,
                      int outputDepth = CV_32F, bool overwriteImage = false);

} // namespace morv
