#pragma once
// What the user sees when a folder could not be shown in a file manager, or an address could not be opened (no
// file manager or browser is available, or none took it): otherwise the click would do nothing visible. Every
// "Show in Files", folder button and link of the window opens through here.
#include <QString>
#include <QStringList>

class QMessageBox;
class QUrl;
class QWidget;

namespace morv {

// "The folder couldn't be opened:" and its path, in the interface language, and `why` under it where it is known.
QString folderNotOpenedText(const QString& folder, const QString& why = {});
// "The link couldn't be opened:" and the address, in the interface language.
QString linkNotOpenedText(const QUrl& url);
// Says so in a message box over `parent` (the active window when none) and returns at once. While the box of that
// folder still shows, it says this instead and is raised and returned instead of stacking another.
QMessageBox* tellFolderNotOpened(const QString& folder, QWidget* parent = nullptr, const QString& why = {});

// Show in Files: shows the files in the file manager, one window per folder, or says for each folder that nothing
// opened that it couldn't be opened, once that is known.
void showInFilesOrTell(const QStringList& paths, QWidget* parent = nullptr);
// Opens the folder in the file manager, or says that it couldn't be opened.
void openFolderOrTell(const QString& folder, QWidget* parent = nullptr);
// Opens an address: a local one is always one of our folders (above), any other goes to the desktop's launcher,
// or the box says the link couldn't be opened.
void openAddressOrTell(const QUrl& url, QWidget* parent = nullptr);

} // namespace morv
