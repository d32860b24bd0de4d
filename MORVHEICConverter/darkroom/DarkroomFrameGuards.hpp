#pragma once
// Values from a file or an earlier analysis that no render may divide by or cast to pixels unchecked.
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeCrop.hpp"

#include <optional>

namespace morv {

// The frame crop, or nothing when an inset is not finite, is negative, or two opposite insets leave no frame.
std::optional<NegativeCrop> usableFrameCrop(const std::optional<NegativeCrop>& crop);
// The adjustments with a straighten angle that is not finite taken as 0.
NegativeAdjustments renderableAdjustments(NegativeAdjustments adjustments);

} // namespace morv
