/*
 * Measures a row of controls and drops them from it one at a time until the measured width fits.
 */
#include "ui/darkroom/ActionBarFit.hpp"

#include <algorithm>
#include <numeric>

namespace morv::ActionBarFit {

int rowWidth(const std::vector<Control>& controls, const std::vector<bool>& inRow, const Row& row) {
    int width = 0, shown = 0;
    bool moved = false;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (!controls[i].present) continue;
        if (!inRow[i]) {
            moved = true;
            continue;
        }
        width += controls[i].width;
        ++shown;
    }
    // The menu button counts as one more neighbour: widths 100 and 80 kept, spacing 10 and button
    // 30 give 210 + 20 = 230.
    if (moved) {
        width += row.menuButton;
        ++shown;
    }
    return width + std::max(0, shown - 1) * row.spacing;
}

std::vector<bool> fit(const std::vector<Control>& controls, const Row& row) {
    std::vector<bool> inRow(controls.size(), true);
    std::vector<std::size_t> order(controls.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return controls[a].moveOrder < controls[b].moveOrder; });
    // Measured before each move, so nothing more moves once the row fits; if only staying controls
    // remain, the result can still exceed the room.
    for (std::size_t i : order) {
        if (rowWidth(controls, inRow, row) <= row.room) break;
        if (controls[i].present && !controls[i].stays) inRow[i] = false;
    }
    return inRow;
}

} // namespace morv::ActionBarFit
