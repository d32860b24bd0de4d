#pragma once
// The window's outside world on the desktop: Qt's file dialogs as the open panels, the desktop's file manager
// and browser.
#include "window/MainWindowController.hpp"

namespace morv {

WindowServices desktopWindowServices();

} // namespace morv
