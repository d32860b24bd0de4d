/*
 * Fills in a preset look, maintains the undo list and turns temperature and tint into channel
 * gains; these jobs are independent of one another and work on plain values, not pixels.
 */
#include "negative/NegativeAdjustments.hpp"

#include "platform/Rec709.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

NegativeAdjustments apply(NegativeLook look, const NegativeAdjustments& adjustments) {
    double g = 1.0, c = 0.0;
    switch (look) {
    case NegativeLook::standard: g = 1.0; c = 0.0; break;
    case NegativeLook::bright: g = 0.66; c = 0.5; break;
    case NegativeLook::soft: g = 0.75; c = -0.5; break;
    case NegativeLook::rich: g = 0.95; c = 1.0; break;
    }
    NegativeAdjustments out = adjustments;
    out.black = {0, 0, 0};
    out.white = {0, 0, 0};
    out.gamma = {g, g, g};
    out.exposure = 0;
    out.contrast = c;
    return out;
}

void NegativeAdjustmentHistory::push(const NegativeAdjustments& state) {
    if (entries.empty()) {  // outside the invariant: start the history with this state
        entries.push_back(state);
        index = 0;
        return;
    }
    // An index outside the list would make the lookup and the erase below run past its ends. With
    // four entries and index 1, the erase drops entries 2 and 3 and the new state becomes entry 2.
    index = std::clamp<std::ptrdiff_t>(index, 0, std::ptrdiff_t(entries.size()) - 1);
    if (entries[std::size_t(index)] == state) return;
    entries.erase(entries.begin() + index + 1, entries.end());
    entries.push_back(state);
    if (entries.size() > capacity) entries.erase(entries.begin(), entries.end() - std::ptrdiff_t(capacity));
    index = std::ptrdiff_t(entries.size()) - 1;
}

Vec3 temperatureTintGains(double temperature, double tint) {
    // One unit is a factor of 1.5: temperature 1 gives red 1.5 and blue 0.667 before the division
    // by their common luma.
    const double k = std::log(1.5);
    const double r = std::exp(k * temperature), g = std::exp(-k * tint), b = std::exp(-k * temperature);
    const double l = Rec709::luma(r, g, b);
    return {r / l, g / l, b / l};
}

} // namespace morv
