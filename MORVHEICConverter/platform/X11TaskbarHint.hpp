#pragma once
// A window of ours that belongs to another (a sheet over its window) keeps off the taskbar and the pager, as EWMH asks
// (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER): some window managers (icewm) list a dialog there otherwise.
class QWindow;

namespace morv {

// Asks the window manager, once the window has been shown (its map asked first, the window manager takes the two in
// that order). Off an X server, or without a window manager, nothing is done.
void keepOffTheTaskbar(QWindow& window);

} // namespace morv
