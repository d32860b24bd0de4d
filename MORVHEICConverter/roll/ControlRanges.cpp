#include "roll/ControlRanges.hpp"

namespace morv::controls {

std::optional<std::size_t> firstStrayCurvePoint(const std::vector<std::vector<double>>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& p = points[i];
        if (p.size() != 2 || !fraction.contains(p[0]) || !fraction.contains(p[1])) return i;
        // Closer than this to the point before, sanitising drops it (and an earlier x puts it out of order).
        if (i > 0 && !(p[0] - points[i - 1][0] > 0.0001)) return i;
    }
    return std::nullopt;
}

} // namespace morv::controls
