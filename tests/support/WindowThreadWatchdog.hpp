#pragma once
// How long the window's thread waits while there is work for it: a thread of its own posts a probe to the window's
// thread every 10 ms. The time from a post to the probe's run, less the time the window's thread ran or stood ready
// to run meanwhile (its scheduler's account), is time it slept on something: a drive, a lock, a process. Busy
// work on a loaded machine is not counted; a wait on a card that stopped answering is.
#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <unistd.h>

namespace morv::test {

class WindowThreadWatchdog {
public:
    // Created on the window's thread. `release` (a card thawed) runs on the watchdog's thread once the window's
    // thread has waited `releaseAfter` in one go: a case that finds the fault ends, and says so.
    explicit WindowThreadWatchdog(std::function<void()> release = {}, std::chrono::milliseconds releaseAfter = std::chrono::seconds(3))
        : window_(::gettid()), release_(std::move(release)), releaseAfter_(releaseAfter), thread_([this] { run(); }) {}
    ~WindowThreadWatchdog() { end(); }
    WindowThreadWatchdog(const WindowThreadWatchdog&) = delete;
    WindowThreadWatchdog& operator=(const WindowThreadWatchdog&) = delete;

    void end() {
        {
            std::lock_guard lock(state_->mutex);
            state_->over = true;
        }
        state_->changed.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // The longest the window's thread waited with a probe for it, in milliseconds.
    double longestWaitMs() const {
        std::lock_guard lock(state_->mutex);
        return double(longest_) / 1e6;
    }
    // Where the window's thread slept during its longest wait, as the kernel names it ("request_wait_answer": a
    // FUSE drive), when the wait was long enough to be looked at.
    QString longestWaitIn() const {
        std::lock_guard lock(state_->mutex);
        return longestIn_;
    }
    bool released() const {
        std::lock_guard lock(state_->mutex);
        return released_;
    }
    // What a failure says.
    std::string summary() const {
        return QStringLiteral("the window's thread waited %1 ms%2%3")
            .arg(longestWaitMs(), 0, 'f', 1)
            .arg(longestWaitIn().isEmpty() ? QString() : QStringLiteral(" in ") + longestWaitIn())
            .arg(released() ? QStringLiteral(", until the card was thawed") : QString())
            .toStdString();
    }

private:
    using Clock = std::chrono::steady_clock;
    static std::int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
    // Time on a processor plus time ready in the run queue, in nanoseconds.
    static std::int64_t busyNs(const QString& schedstat) {
        QFile f(schedstat);
        if (!f.open(QIODevice::ReadOnly)) return 0;
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');
        return fields.size() >= 2 ? fields[0].toLongLong() + fields[1].toLongLong() : 0;
    }
    QString taskFile(const char* name) const { return QStringLiteral("/proc/self/task/%1/%2").arg(window_).arg(QLatin1String(name)); }

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool over = false;
        std::uint64_t answered = 0;
        std::int64_t answeredAt = 0, answeredBusy = 0;
    };

    void post(std::uint64_t probe) {
        QMetaObject::invokeMethod(
            &receiver_,
            [state = state_, probe] {
                const std::int64_t at = nowNs(), busy = busyNs(QStringLiteral("/proc/thread-self/schedstat"));
                {
                    std::lock_guard lock(state->mutex);
                    state->answered = probe;
                    state->answeredAt = at;
                    state->answeredBusy = busy;
                }
                state->changed.notify_all();
            },
            Qt::QueuedConnection);
    }

    void note(std::int64_t waited, bool stillWaiting, std::unique_lock<std::mutex>& lock) {
        if (waited <= longest_) return;
        longest_ = waited;
        if (stillWaiting && waited > 20'000'000) {
            lock.unlock();
            QFile f(taskFile("wchan"));
            const QString in = f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
            lock.lock();
            if (!in.isEmpty() && in != QLatin1String("0")) longestIn_ = in;
        }
    }

    void run() {
        const QString schedstat = taskFile("schedstat");
        for (std::uint64_t probe = 1;; ++probe) {
            const std::int64_t sent = nowNs(), busyBefore = busyNs(schedstat);
            post(probe);
            std::unique_lock lock(state_->mutex);
            while (!state_->over && state_->answered != probe) {
                state_->changed.wait_for(lock, std::chrono::milliseconds(1));
                if (state_->answered == probe) break;
                lock.unlock();
                const std::int64_t waited = (nowNs() - sent) - (busyNs(schedstat) - busyBefore);
                lock.lock();
                note(waited, true, lock);
                if (waited > std::chrono::nanoseconds(releaseAfter_).count() && release_ && !released_) {
                    released_ = true;
                    lock.unlock();
                    release_();
                    lock.lock();
                }
            }
            if (state_->answered == probe) note((state_->answeredAt - sent) - (state_->answeredBusy - busyBefore), false, lock);
            if (state_->changed.wait_until(lock, Clock::now() + std::chrono::milliseconds(10), [&] { return state_->over; })) return;
        }
    }

    const pid_t window_;
    std::function<void()> release_;
    std::chrono::milliseconds releaseAfter_;
    QObject receiver_;  // on the window's thread: the probes run there
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::int64_t longest_ = 0;
    QString longestIn_;
    bool released_ = false;
    std::thread thread_;
};

// Runs `then` once something shows in `folder` (the first temporary of a write), from a thread of its own: the
// window's thread must not be the one that looks.
class OnFirstEntry {
public:
    OnFirstEntry(const QString& folder, std::function<void()> then)
        : folder_(QFile::encodeName(folder)), then_(std::move(then)), thread_([this] { run(); }) {}
    ~OnFirstEntry() {
        stop_ = true;
        thread_.join();
    }
    bool happened() const { return happened_; }

private:
    bool anything() const {
        DIR* dir = ::opendir(folder_.constData());
        if (!dir) return false;
        bool found = false;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") found = true;
        }
        ::closedir(dir);
        return found;
    }
    void run() {
        while (!stop_) {
            if (anything()) {
                then_();
                happened_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    QByteArray folder_;
    std::function<void()> then_;
    std::atomic<bool> stop_{false}, happened_{false};
    std::thread thread_;
};

} // namespace morv::test
