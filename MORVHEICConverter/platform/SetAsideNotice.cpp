/*
 * Moves unusable files out of the way and passes a message about each to one process-wide
 * reporter. A note goes straight to the reporter or, while there is none, into a queue that the
 * next one empties. One mutex guards both, but the reporter runs outside it, on the thread that
 * noted the file or set the reporter.
 */
#include "platform/SetAsideNotice.hpp"

#include "platform/DataFile.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"

#include <QDir>

#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace morv::SetAsideNotice {
namespace {

struct Told {
    std::mutex mutex;
    std::function<void(const QString&)> reporter;
    // Kept as paths, so the message is worded when it is told, not when it is noted.
    std::vector<std::pair<QString, QString>> waiting;
};

Told& told() {
    static Told instance;
    return instance;
}

} // namespace

void note(const QString& path, const QString& aside) {
    Told& t = told();
    std::unique_lock<std::mutex> hold(t.mutex);
    if (!t.reporter) {
        t.waiting.emplace_back(path, aside);
        return;
    }
    // Copied and called unlocked: a reporter that notes another file would otherwise deadlock
    // here.
    const std::function<void(const QString&)> reporter = t.reporter;
    hold.unlock();
    reporter(text(path, aside));
}

void setReporter(std::function<void(const QString&)> reporter) {
    Told& t = told();
    std::vector<std::pair<QString, QString>> waiting;
    {
        const std::lock_guard<std::mutex> hold(t.mutex);
        t.reporter = reporter;
        // An empty function leaves the queue alone, so the loop below calls nothing.
        if (reporter) waiting.swap(t.waiting);
    }
    for (const auto& [path, aside] : waiting) reporter(text(path, aside));
}

QString setAside(const QString& path, const char* what, const char* why) {
    const QString aside = setDataFileAside(path);
    qWarning("%s %s can't be read (%s): %s", what, qPrintable(path), why,
             aside.isEmpty() ? "it couldn't be moved aside" : qPrintable(QStringLiteral("set aside as ") + aside));
    note(path, aside);
    return aside;
}

bool setAsideIfAnotherUsers(const QString& path, const char* what) {
    struct stat st {};
    if (::lstat(encodePath(path).constData(), &st) != 0 || st.st_uid == ::geteuid()) return false;
    // The result is true even when the move fails.
    setAside(path, what, "it isn't a file of this user's");
    return true;
}

QString text(const QString& path, const QString& aside) {
    const QString file = QDir::toNativeSeparators(path);
    if (aside.isEmpty()) {
        return localized("本应用的一个文件无法使用,也没能移到一旁:%1", "A file of this app's couldn't be used and couldn't be moved aside: %1",
                         "本應用程式的一個檔案無法使用,也沒能移到一旁:%1", "このアプリのファイルを使用できず、移動もできませんでした:%1")
            .arg(file);
    }
    // One arg() call fills both places, so a "%2" within the first name stays as it is.
    return localized("本应用的一个文件无法使用,已移到一旁:%1 现在是 %2",
                     "A file of this app's couldn't be used and was moved aside: %1 is now %2",
                     "本應用程式的一個檔案無法使用,已移到一旁:%1 現在是 %2",
                     "このアプリのファイルを使用できなかったため、別の名前に移しました:%1 は %2 になりました")
        .arg(file, QDir::toNativeSeparators(aside));
}

} // namespace morv::SetAsideNotice
