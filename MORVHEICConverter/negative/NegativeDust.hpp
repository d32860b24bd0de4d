#pragma once
// Dust tools of the frame pipeline. A mark converted to pixels of one image.
#include "platform/Image.hpp"

#include <vector>

namespace morv::NegativeDust {

struct PixelMark {
    std::vector<PointD> pts;  // stroke in pixels
    double r = 0;             // radius in pixels

    bool operator==(const PixelMark&) const = default;
};

} // namespace morv::NegativeDust
