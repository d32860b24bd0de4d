#pragma once
// The user's tone curve: control points mapping an input level to an output level, the same for all channels.
#include "platform/Image.hpp"

#include <utility>
#include <vector>

namespace morv {

struct NegativeCurve {
    std::vector<PointD> points;

    // (0, 0), (1, 1); one shared value.
    static const NegativeCurve& identity();

    bool operator==(const NegativeCurve&) const = default;
};

} // namespace morv
