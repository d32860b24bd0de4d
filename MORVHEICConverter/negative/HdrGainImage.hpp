#pragma once
// The HDR gain image of a negative: per pixel, the linear factor (1 … headroom) by which an HDR display may
// brighten it, from developing the frame twice in one pass, with the ceiling 1 and with the HDR ceiling.
#include "negative/DevelopValues.hpp"
#include "negative/NegativeManualCrop.hpp"
#include "platform/Image.hpp"

#include <optional>

namespace morv {

// Grey float RGBA lined up with the picture of the same frame and adjustments; an image without pixels
// when the gain kernel is unavailable.
Image hdrGainImage(const Image& image, const NegativeAutoProfile& profile, const NegativeDevelopValues& values,
                   double hdrHeadroom, bool keepFilmEdge, const std::optional<Vec3>& base, const NegativeManualCrop& crop);

} // namespace morv
