#include "platform/Workspace.hpp"

#include "platform/LanguageManager.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <memory>
#include <utility>

namespace morv::Workspace {
namespace {

// A file manager started on demand for the call may take a few seconds to answer; the wait blocks nothing.
constexpr int kFileManagerTimeoutMs = 10000;

int inFlight = 0;

// Opens the folder with xdg-open. Qt's own opener reports success once the launcher has started; only the
// launcher's exit status says whether it found a program for folders (it exits 3 or 4 when it did not). The
// launcher may wait for the program it started, so the status is awaited, never waited for.
void launch(QObject* request, const QString& folder, const std::function<void(bool)>& finish) {
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (launcher.isEmpty()) return finish(false);
    auto* process = new QProcess(request);
    process->setProgram(launcher);
    process->setArguments({folder});
    // Its messages go where ours go; the program it starts keeps no pipe to us.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, request,
                     [finish](int code, QProcess::ExitStatus status) { finish(status == QProcess::NormalExit && code == 0); });
    QObject::connect(process, &QProcess::errorOccurred, request, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) finish(false);
    });
    process->start();
}

// Asks the file manager on the session bus (`method` with the paths as URIs), then the launcher for `folder`.
// The request lives under the application until it has its answer, so one still waiting ends with it.
void show(const QString& method, const QStringList& paths, const QString& folder, Opened done) {
    auto* request = new QObject(QCoreApplication::instance());
    ++inFlight;
    auto answered = std::make_shared<bool>(false);
    const auto finish = [request, answered, done = std::move(done)](bool opened) {
        if (std::exchange(*answered, true)) return;
        --inFlight;
        request->deleteLater();
        if (done) done(opened);
    };
    QStringList uris;
    for (const QString& p : paths) uris << QUrl::fromLocalFile(p).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kFileManagerTimeoutMs), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [request, folder, finish](QDBusPendingCallWatcher* w) {
        if (!w->isError()) return finish(true);
        launch(request, folder, finish);
    });
}

} // namespace

bool open(const QUrl& url) {
    return url.isValid() && QDesktopServices::openUrl(url);
}

void activateFileViewerSelecting(const QStringList& paths, Opened done) {
    if (paths.isEmpty()) {
        if (done) done(true);
        return;
    }
    show(QStringLiteral("ShowItems"), paths, QFileInfo(paths.first()).absolutePath(), std::move(done));
}

void openFolder(const QString& folder, Opened done) {
    show(QStringLiteral("ShowFolders"), {folder}, folder, std::move(done));
}

int requestsInFlight() {
    return inFlight;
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
