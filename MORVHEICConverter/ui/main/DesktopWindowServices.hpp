#pragma once
// The window's outside world on the desktop: our file choosers, the desktop's file manager
// and browser.
#include "window/MainWindowController.hpp"

namespace morv {

WindowServices desktopWindowServices();

} // namespace morv
