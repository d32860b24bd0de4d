#pragma once
// The desktop's file manager and browser: open a web page, or show a folder or files selected in the file
// manager (org.freedesktop.FileManager1, else the folder is opened with the desktop's launcher).
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace morv::Workspace {

// Opens the URL with the desktop's default handler; false when nothing took it.
bool open(const QUrl& url);

// Whether a file manager or the launcher opened the folder, known only once it has answered or exited.
using Opened = std::function<void(bool opened)>;
// Shows the files selected in a file-manager window, else opens the folder of the first with the launcher.
// `done` runs later on the calling thread (at once when there is nothing to show).
void activateFileViewerSelecting(const QStringList& paths, Opened done);
// Opens the folder in a file-manager window, else with the launcher; `done` as above.
void openFolder(const QString& folder, Opened done);
// How many of the calls above still wait for their answer.
int requestsInFlight();

// The title of every command that shows files in the file manager, and of the one that opens the output folder.
QString showInFilesTitle();
QString showOutputFolderTitle();

} // namespace morv::Workspace
