#pragma once
// What the program hands the application object: the main window's root view on the desktop's services, the
// settings window, the menu commands and the intake of files opened with the program. The start-up program
// adds the decoder hooks, which live below the views.
#include "app/MORVHEICConverterApp.hpp"

namespace morv {

MORVHEICConverterApp::Parts desktopApplicationParts();

} // namespace morv
