#pragma once
// The desktop's file manager and browser: open a folder or a web page, or show files selected in the file
// manager (org.freedesktop.FileManager1, else their folder is opened).
#include <QString>
#include <QStringList>
#include <QUrl>

namespace morv::Workspace {

// Opens the URL with the desktop's default handler; false when nothing took it.
bool open(const QUrl& url);
// Shows the files selected in a file-manager window; false when neither a file manager nor the folder's
// default handler took them.
bool activateFileViewerSelecting(const QStringList& paths);

// The title of every command that shows files in the file manager, and of the one that opens the output folder.
QString showInFilesTitle();
QString showOutputFolderTitle();

} // namespace morv::Workspace
