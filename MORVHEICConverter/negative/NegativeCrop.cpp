/*
 * Converts edge fractions into a rectangle within the image's extent, relative to its origin.
 */
#include "negative/NegativeCrop.hpp"

#include "platform/Image.hpp"

#include <algorithm>

namespace morv {

Image NegativeCrop::apply(const Image& image) const {
    const RectD& e = image.extent;
    // The bottom fraction moves the origin, while top only shortens the height. With left 0.6 and
    // right 0.5 the width would be negative without the floor.
    return image.cropped({e.x + e.width * left, e.y + e.height * bottom, e.width * std::max(1 - left - right, 0.001),
                          e.height * std::max(1 - top - bottom, 0.001)});
}

Image NegativeCrop::applyDefaultInset(const Image& image) {
    const RectD& e = image.extent;
    constexpr double m = kDefaultFrameMargin, kept = 1 - 2 * m;
    return image.cropped({e.x + m * e.width, e.y + m * e.height, kept * e.width, kept * e.height});
}

} // namespace morv
