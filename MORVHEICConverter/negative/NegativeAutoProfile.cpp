#include "negative/NegativeAutoProfile.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

const NegativeAutoProfile& NegativeAutoProfile::neutral() {
    static const NegativeAutoProfile profile{};
    return profile;
}

NegativeAutoProfile NegativeAutoProfile::fadeRestored(double strength) const {
    const double s = std::isnan(strength) ? 0.0 : std::clamp(strength, 0.0, 1.0);
    NegativeAutoProfile out;
    for (int c = 0; c < 3; ++c) {
        out.lo[c] = lo[c] * s;
        out.hi[c] = 1 - (1 - hi[c]) * s;
        out.gamma[c] = std::pow(gamma[c], s);
    }
    return out;
}

} // namespace morv
