#include "ui/darkroom/DarkroomHost.hpp"

#include "platform/Workspace.hpp"

#include <QApplication>

namespace morv {

DarkroomHost DarkroomHost::withDesktopDefaults() const {
    DarkroomHost h = *this;
    if (!h.revealFiles) h.revealFiles = [](const QStringList& paths) { Workspace::activateFileViewerSelecting(paths); };
    if (!h.openURL) h.openURL = [](const QUrl& url) { Workspace::open(url); };
    if (!h.beep) h.beep = [] { QApplication::beep(); };
    return h;
}

} // namespace morv
