#pragma once
// What an open panel is asked for: the desktop's chooser and ours take the same request.
#include <QString>
#include <QStringList>

namespace morv {

// A panel chooses files or folders, never both in one panel.
struct OpenPanelRequest {
    enum class Kind { files, folder } kind = Kind::files;
    bool multiple = false;
    QString prompt{};
    QString message{};
    QStringList nameFilters{};  // files only, as "Name (*.a *.b)"; empty allows every file
};

} // namespace morv
