/*
 * Fills the empty file manager, address, beep and message callbacks in a copy of the host, so that
 * they can be called unchecked; callbacks already set, such as a test's replacements, stay.
 */
#include "ui/darkroom/DarkroomHost.hpp"

#include "app/FolderNotOpened.hpp"

#include <QApplication>

namespace morv {

DarkroomHost DarkroomHost::withDesktopDefaults() const {
    DarkroomHost h = *this;
    if (!h.revealFiles) h.revealFiles = [](const QStringList& paths) { showInFilesOrTell(paths); };
    if (!h.openURL) h.openURL = [](const QUrl& url) { openAddressOrTell(url); };
    if (!h.beep) h.beep = [] { QApplication::beep(); };
    if (!h.tellNotOpened) h.tellNotOpened = [](const QString& folder, const QString& why) { tellFolderNotOpened(folder, nullptr, why); };
    return h;
}

} // namespace morv
