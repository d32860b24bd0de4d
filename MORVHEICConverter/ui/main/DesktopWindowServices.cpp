/*
 * Binds the callbacks of WindowServices to the desktop functions that choose files, open
 * addresses, show files and tell that a folder was not opened.
 */
#include "ui/main/DesktopWindowServices.hpp"

#include "app/FileChooser.hpp"
#include "app/FolderNotOpened.hpp"

namespace morv {

WindowServices desktopWindowServices() {
    return {
        .runFileChooser = &runFileChooser,
        .openURL = [](const QUrl& url) { openAddressOrTell(url); },
        .revealFiles = [](const QStringList& paths) { showInFilesOrTell(paths); },
        .tellFolderNotOpened = [](const QString& folder, const QString& why) { tellFolderNotOpened(folder, nullptr, why); },
    };
}

} // namespace morv
