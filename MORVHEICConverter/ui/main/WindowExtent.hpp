#pragma once
// The main window's extent along one axis, its width or its height, against what its content needs and what its
// screen has room for. The extents are the content's, without the window's other parts (its menu bar) and its frame.
#include <optional>

namespace morv {

struct WindowExtentNeeds {
    int least = 0;          // below it the content's controls would lie on each other
    int wanted = 0;         // the minimum it asks for, the banner's strip and the watch warning included
    int wantedWithout = 0;  // the same without them
    std::optional<int> room;  // what the screen's free area leaves it, its frame counted; none before it shows
};

struct WindowExtent {
    int minimum = 0;
    int extent = 0;
    // The extent the window has of its own: what a banner's going or a screen with room gives it back.
    int own = 0;
    bool operator==(const WindowExtent&) const = default;
};

// The window keeps its own extent, raised to what its content asks for; a banner that needs more grows it only
// while it shows. Never past the room the screen has: there the content gives the rest, down to its least.
WindowExtent fitWindowExtent(const WindowExtentNeeds& needs, int own);

} // namespace morv
