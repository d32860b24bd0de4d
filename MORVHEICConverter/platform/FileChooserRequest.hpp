#pragma once
// What a file chooser is asked for: the desktop's chooser and ours take the same request.
#include <QString>
#include <QStringList>

namespace morv {

// A chooser chooses files or folders, never both in one chooser.
struct FileChooserRequest {
    enum class Kind { files, folder } kind = Kind::files;
    bool multiple = false;
    QString prompt{};
    QString message{};
    QStringList nameFilters{};  // files only, as "Name (*.a *.b)"; empty allows every file
};

} // namespace morv
