#pragma once
// What the user sees when a folder could not be shown in a file manager (none is available, or none took it):
// otherwise the click would do nothing visible.
#include <QString>
#include <QStringList>

class QMessageBox;
class QUrl;
class QWidget;

namespace morv {

// "The folder couldn't be opened:" and its path, in the interface language.
QString folderNotOpenedText(const QString& folder);
// Says so in a message box over `parent` (the active window when none) and returns at once.
QMessageBox* tellFolderNotOpened(const QString& folder, QWidget* parent = nullptr);

// Show in Files: shows the files in the file manager, or says that the folder of the first couldn't be opened
// once it is known that nothing opened it.
void showInFilesOrTell(const QStringList& paths, QWidget* parent = nullptr);
// Opens the folder in the file manager, or says that it couldn't be opened.
void openFolderOrTell(const QString& folder, QWidget* parent = nullptr);
// Opens an address: a local one is always one of our folders (above), any other goes to the browser.
void openAddressOrTell(const QUrl& url, QWidget* parent = nullptr);

} // namespace morv
