#pragma once
// The desktop's file manager and browser: open an address with the desktop's launcher, or show a folder or files
// selected in the file manager (org.freedesktop.FileManager1, else the folder is opened with the launcher).
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>

namespace morv::Workspace {

// Whether the file manager or the launcher opened what was asked, known only once it has answered or exited.
// It runs later on the calling thread. A request for a folder or an address that still waits for its answer
// takes a repeated one along: both hear the one answer. A folder that opened is not asked for again for a
// short while after: a request for it then hears that it opened.
using Opened = std::function<void(bool opened)>;
using FolderOpened = std::function<void(const QString& folder, bool opened)>;

// Opens the address with the desktop's launcher (xdg-open); opened only when the launcher exits 0.
void open(const QUrl& url, Opened done);
// Shows the files in the file manager, one window per folder with the first of its files selected (a file
// manager may open a window for every item it is given), else opens each folder with the launcher. `done` runs
// once for each folder (nothing when there are no files).
void activateFileViewerSelecting(const QStringList& paths, FolderOpened done);
// Opens the folder in a file-manager window, else with the launcher.
void openFolder(const QString& folder, Opened done);
// How long a folder that opened is answered so without asking again: a file manager answers before the window
// it was asked for shows, and asked again meanwhile it opens another.
inline constexpr std::chrono::milliseconds kOpenedFolderHold{2000};
// How many of the requests above still wait for their answer.
int requestsInFlight();

// The title of every command that shows files in the file manager, and of the one that opens the output folder.
QString showInFilesTitle();
QString showOutputFolderTitle();

} // namespace morv::Workspace
