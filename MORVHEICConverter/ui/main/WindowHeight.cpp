/*
 * Fits a height between the content's least and the screen's room; the least wins where the room
 * is smaller.
 */
#include "ui/main/WindowHeight.hpp"

#include <algorithm>

namespace morv {

WindowHeights fitWindowHeight(const WindowHeightNeeds& needs, int own) {
    const auto onScreen = [&](int height) { return needs.room ? std::max(needs.least, std::min(height, *needs.room)) : height; };
    own = std::max(own, needs.wantedWithout);
    return {onScreen(needs.wanted), onScreen(std::max(own, needs.wanted)), own};
}

} // namespace morv
