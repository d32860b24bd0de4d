#include "settings/OutputFolderReveal.hpp"

#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"

#include <QDir>

namespace morv {

OutputFolderReveal OutputFolderReveal::of(const OutputMode& mode) {
    OutputFolderReveal reveal;
    reveal.folder = mode.directoryURL();
    const QString drive = mode.drive();
    // Another drive at its place (another card, a copy of it) is not it either.
    if (!drive.isEmpty() && !isMountedAt(mode.driveIdentity(), drive)) {
        reveal.why = localized("它所在的磁盘(%1)不在了 —— 请重新插上", "The drive it is on (%1) isn't there — plug it in again",
                               "它所在的磁碟(%1)不在了 —— 請重新插上", "そのドライブ(%1)がありません —— もう一度接続してください")
                         .arg(QDir::toNativeSeparators(drive));
        return reveal;
    }
    reveal.ready = QDir().mkpath(reveal.folder);
    return reveal;
}

} // namespace morv
