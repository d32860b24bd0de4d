#include "platform/Workspace.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

#include <csignal>

namespace morv::Workspace {
namespace {

// A file manager started on demand for the call may take a few seconds to answer; the wait blocks nothing.
constexpr int kFileManagerTimeoutMs = 10000;
// A launcher that hands the address to a running program exits at once. One still running after this waits for
// the program it started, which may run for hours: a click then is a request of its own.
constexpr int kLauncherJoinsForMs = 2000;

// One folder or address waiting for its answer, with everyone who asked for it meanwhile. It lives under the
// application until it has its answer, so one still waiting ends with it.
struct Request : QObject {
    using QObject::QObject;
    ~Request() override;

    QString key;
    std::vector<Opened> waiting;
    bool joinable = true;
    bool answered = false;
    bool remembered = false;  // a folder whose opening holds for presses soon after
};

std::vector<Request*> pending;

// Folders opened lately, and since when.
struct Shown {
    QString key;
    QElapsedTimer since;
};
std::vector<Shown> shown;

Request::~Request() {
    std::erase(pending, this);
}

// A new request for `key`, or null when one still waiting for its answer took `done` along.
Request* begin(const QString& key, Opened done) {
    for (Request* r : pending)
        if (r->joinable && r->key == key) {
            r->waiting.push_back(std::move(done));
            return nullptr;
        }
    auto* request = new Request(QCoreApplication::instance());
    request->key = key;
    request->waiting.push_back(std::move(done));
    pending.push_back(request);
    return request;
}

void finish(Request* request, bool opened) {
    if (std::exchange(request->answered, true)) return;
    std::erase(pending, request);
    if (opened && request->remembered) {
        shown.push_back({request->key, {}});
        shown.back().since.start();
    }
    request->deleteLater();
    for (const Opened& done : std::exchange(request->waiting, {}))
        if (done) done(opened);
}

// Opens the folder or address with xdg-open. Qt's own opener reports success once the launcher has started; only
// the launcher's exit status says whether it found a program (it exits 3 or 4 when it did not). The launcher may
// wait for the program it started, so the status is awaited, never waited for.
void launch(Request* request, const QString& target) {
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (launcher.isEmpty()) return finish(request, false);
    auto* process = new QProcess(request);
    process->setProgram(launcher);
    process->setArguments({target});
    // Its messages go where ours go; the program it starts keeps no pipe to us.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Our threads hold the quit signals back for the one that hears them, and a program keeps what it is started
    // with: the launcher starts with none held, as a desktop's launch would. Our handler goes first: one that came
    // before the exec would note the launcher's signal as our own quit. One ignored (nohup) stays ignored.
    process->setChildProcessModifier([] {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction before {};
            if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    });
    QObject::connect(process, &QProcess::finished, request,
                     [request](int code, QProcess::ExitStatus status) { finish(request, status == QProcess::NormalExit && code == 0); });
    QObject::connect(process, &QProcess::errorOccurred, request, [request](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) finish(request, false);
    });
    process->start();
    QTimer::singleShot(kLauncherJoinsForMs, request, [request] { request->joinable = false; });
}

// Asks the file manager on the session bus (`method` with `item` as a URI), then the launcher for `folder`.
void show(const QString& method, const QString& item, const QString& folder, Opened done) {
    const QString key = absolutePathOf(folder);
    Request* request = begin(key, std::move(done));
    if (!request) return;
    std::erase_if(shown, [](const Shown& s) { return s.since.elapsed() >= kOpenedFolderHold.count(); });
    if (std::ranges::any_of(shown, [&key](const Shown& s) { return s.key == key; })) {
        // Not remembered again: presses in a row can't hold the folder answered for good.
        QMetaObject::invokeMethod(request, [request] { finish(request, true); }, Qt::QueuedConnection);
        return;
    }
    request->remembered = true;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{QUrl::fromLocalFile(item).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kFileManagerTimeoutMs), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [request, folder](QDBusPendingCallWatcher* w) {
        if (!w->isError()) return finish(request, true);
        // No answer in time from a file manager that is on the bus (one the call started, still starting): it has
        // the call and shows the folder once it can. The launcher would open a second window beside it.
        if (w->error().type() != QDBusError::NoReply) return launch(request, folder);
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << QStringLiteral("org.freedesktop.FileManager1");
        auto* owner = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), request);
        QObject::connect(owner, &QDBusPendingCallWatcher::finished, request, [request, folder](QDBusPendingCallWatcher* o) {
            const QDBusPendingReply<bool> reply = *o;
            if (reply.isValid() && reply.value()) return finish(request, true);
            launch(request, folder);
        });
    });
}

} // namespace

void open(const QUrl& url, Opened done) {
    const QString address = url.toString(QUrl::FullyEncoded);
    Request* request = begin(address, std::move(done));
    if (!request) return;
    // An address without a scheme would reach the launcher as a file name, or an option.
    const bool usable = url.isValid() && !url.scheme().isEmpty();
    QMetaObject::invokeMethod(
        request, [request, usable, address] { usable ? launch(request, address) : finish(request, false); }, Qt::QueuedConnection);
}

void activateFileViewerSelecting(const QStringList& paths, FolderOpened done) {
    QSet<QString> seen;
    for (const QString& path : paths) {
        const QString folder = QFileInfo(absolutePathOf(path)).path();
        if (seen.contains(folder)) continue;
        seen.insert(folder);
        show(QStringLiteral("ShowItems"), path, folder, [done, folder](bool opened) {
            if (done) done(folder, opened);
        });
    }
}

void openFolder(const QString& folder, Opened done) {
    show(QStringLiteral("ShowFolders"), folder, folder, std::move(done));
}

int requestsInFlight() {
    return int(pending.size());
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
