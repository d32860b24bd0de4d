#include "ui/main/WindowExtent.hpp"

#include <algorithm>

namespace morv {

WindowExtent fitWindowExtent(const WindowExtentNeeds& needs, int own) {
    const auto onScreen = [&](int extent) { return needs.room ? std::max(needs.least, std::min(extent, *needs.room)) : extent; };
    own = std::max(own, needs.wantedWithout);
    return {onScreen(needs.wanted), onScreen(std::max(own, needs.wanted)), own};
}

} // namespace morv
