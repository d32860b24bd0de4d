#pragma once
// Dust-candidate detection. A connected component of candidate pixels.
#include <vector>

namespace morv::NegativeDustDetect {

struct Component {
    std::vector<long long> idx;  // pixel indices
    double peak = 0;

    bool operator==(const Component&) const = default;
};

} // namespace morv::NegativeDustDetect
