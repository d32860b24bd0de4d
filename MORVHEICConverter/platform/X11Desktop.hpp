#pragma once
// What the X server and its window manager hold about a window and the desktop, in the server's pixels, read from
// the server itself: Qt gives them in points, rounded. Each answers nothing where the application doesn't run on
// an X server.
#include <QList>
#include <QMargins>
#include <QRect>
#include <QWindow>

#include <chrono>
#include <optional>

namespace morv::X11Desktop {

// The window's inside: where the server shows it, from the root window's top-left, and its size.
std::optional<QRect> insideOf(WId window);
// The frame the window manager draws around the window (_NET_FRAME_EXTENTS); nothing until it has said.
std::optional<QMargins> frameOf(WId window);
// The frame the window manager will draw around a window it has not framed yet: asked for where it offers that
// (_NET_REQUEST_FRAME_EXTENTS), waiting up to `wait` for its answer.
std::optional<QMargins> askFrameOf(WId window, std::chrono::milliseconds wait);
// The monitors the server shows the root window on (its RandR monitors): where Qt's screens are, in pixels.
std::optional<QList<QRect>> monitors(WId window);
// The free area of the current desktop the window manager keeps free of panels (_NET_WORKAREA).
std::optional<QRect> workArea(WId window);
// Whether a button of the pointer is held down, whoever has it: a window manager that moves or resizes a window
// holds the pointer while the button is down.
bool pointerButtonHeld(WId window);

} // namespace morv::X11Desktop
