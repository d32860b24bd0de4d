#pragma once
// What the user sees when a folder could not be shown in a file manager (none is available, or none took it):
// otherwise the click would do nothing visible.
#include <QString>

class QMessageBox;
class QWidget;

namespace morv {

// "The folder couldn't be opened:" and its path, in the interface language.
QString folderNotOpenedText(const QString& folder);
// Says so in a message box over `parent` (the active window when none) and returns at once.
QMessageBox* tellFolderNotOpened(const QString& folder, QWidget* parent = nullptr);

} // namespace morv
