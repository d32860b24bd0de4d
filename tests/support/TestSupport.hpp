#pragma once
// Small helpers shared by the tests.
#include "platform/Paths.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace morv::test {

// Runs the Qt event loop until the condition holds or the time runs out; returns the condition. Between looks the
// thread sleeps until an event or a tick of a few milliseconds (for what changes without an event, as another
// thread's flag): a wait that spun would take a processor from the threads it waits for. The default is generous: a
// loaded machine gets to what is waited for late, and a condition that holds ends the wait at once.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(2);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the Qt event loop for `ms` milliseconds.
inline void pumpFor(int ms) {
    waitUntil([] { return false; }, ms);
}

// While it lives, a reader that opens the FIFO at `path` and waits for a writer gets one that closes at once,
// so the reader sees an empty stream instead of hanging the test. What the code under test made of that
// stream is then what the test checks.
class FifoWriter {
public:
    explicit FifoWriter(const QString& path)
        : path_(QFile::encodeName(path)), thread_([this] {
              while (!stop_) {
                  const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO: no reader
                  if (fd >= 0) ::close(fd);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~FifoWriter() {
        stop_ = true;
        thread_.join();
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

private:
    QByteArray path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// While it lives, a fresh empty folder is the process's working folder, so that a file written by a relative
// path (a name Qt took for a resource, ":name") shows in entries() and is removed with the folder.
class InWorkingFolder {
public:
    InWorkingFolder() : before_(QDir::currentPath()), entered_(folder_.isValid() && QDir::setCurrent(folder_.path())) {}
    ~InWorkingFolder() { QDir::setCurrent(before_); }
    InWorkingFolder(const InWorkingFolder&) = delete;
    InWorkingFolder& operator=(const InWorkingFolder&) = delete;

    bool entered() const { return entered_; }
    QString path() const { return folder_.path(); }
    QStringList entries() const {
        return QDir(folder_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir folder_;
    QString before_;
    bool entered_;
};

// What the descriptors of this process hold under `folder`: the paths they name there.
inline QStringList descriptorsInto(const QString& folder) {
    const QString under = resolvedPath(folder) + u'/';
    QStringList held;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), target, sizeof target);
        if (n <= 0) continue;
        const QString path = QFile::decodeName(QByteArray(target, n));
        if (path.startsWith(under) || path + u'/' == under) held << path;
    }
    return held;
}

} // namespace morv::test
