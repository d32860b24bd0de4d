#include "platform/Workspace.hpp"

#include "platform/LanguageManager.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace morv::Workspace {

bool open(const QUrl& url) {
    return url.isValid() && QDesktopServices::openUrl(url);
}

bool activateFileViewerSelecting(const QStringList& paths) {
    if (paths.isEmpty()) return true;
    QStringList uris;
    for (const QString& p : paths) uris << QUrl::fromLocalFile(p).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    // No file manager on the bus: open the folder that holds the first file.
    return open(QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath()));
}

QString showInFilesTitle() {
    return localized(QStringLiteral("在文件管理器中显示"), QStringLiteral("Show in Files"), QStringLiteral("在檔案管理器中顯示"),
                     QStringLiteral("ファイルマネージャで表示"));
}

QString showOutputFolderTitle() {
    return localized(QStringLiteral("在文件管理器中打开输出目录"), QStringLiteral("Show output folder in Files"),
                     QStringLiteral("在檔案管理器中打開輸出資料夾"), QStringLiteral("出力フォルダをファイルマネージャで開く"));
}

} // namespace morv::Workspace
