/*
 * Screens crop insets and the straighten angle before a render uses them: a bad crop is refused
 * whole, a bad angle is replaced.
 */
#include "darkroom/DarkroomFrameGuards.hpp"

#include <cmath>

namespace morv {

std::optional<NegativeCrop> usableFrameCrop(const std::optional<NegativeCrop>& crop) {
    if (!crop) return std::nullopt;
    for (const double v : {crop->left, crop->right, crop->top, crop->bottom})
        if (!std::isfinite(v) || v < 0) return std::nullopt;
    // Insets of 0.5 and 0.5 add up to 1 and are refused, as no width remains.
    if (!(crop->left + crop->right < 1) || !(crop->top + crop->bottom < 1)) return std::nullopt;
    return crop;
}

NegativeAdjustments renderableAdjustments(NegativeAdjustments adjustments) {
    if (!std::isfinite(adjustments.crop.angle)) adjustments.crop.angle = 0;
    return adjustments;
}

} // namespace morv
