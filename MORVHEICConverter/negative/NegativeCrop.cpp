#include "negative/NegativeCrop.hpp"

#include "platform/Image.hpp"

#include <algorithm>

namespace morv {

Image NegativeCrop::apply(const Image& image) const {
    const RectD& e = image.extent;
    return image.cropped({e.x + e.width * left, e.y + e.height * bottom, e.width * std::max(1 - left - right, 0.001),
                          e.height * std::max(1 - top - bottom, 0.001)});
}

} // namespace morv
