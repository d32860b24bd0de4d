#pragma once
// A drive that answers the first read of each file in a folder only when the test lets it: an add as long as a case
// wants, whose drive never stops answering for longer than the case lets it. The reads are this program's own read
// calls (DriveErrorTriesTest.cpp).
#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace drive_error_tries {

class PacedReads;
// The folder whose files' first reads wait for their turn, while one is set.
inline std::atomic<PacedReads*> readsPacedIn{nullptr};

class PacedReads {
public:
    explicit PacedReads(const QString& folder) : folder_(QFile::encodeName(folder)) { readsPacedIn = this; }
    // Whatever waits is let go; nothing may read through it once it has gone (the case waits for its readers).
    ~PacedReads() {
        readsPacedIn = nullptr;
        letAll();
    }
    PacedReads(const PacedReads&) = delete;
    PacedReads& operator=(const PacedReads&) = delete;

    const QByteArray& folder() const { return folder_; }
    // On the reading thread: the read waits for its turn (the n-th read goes once `let` has let n through).
    void take() {
        std::unique_lock lock(mutex_);
        const int mine = arrived_++;
        changed_.notify_all();
        changed_.wait(lock, [&] { return all_ || mine < let_; });
    }
    // Waits, without running the event loop, until `count` reads have come; false if they haven't in 20 s.
    bool waitForReads(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count; });
    }
    // How many reads have come so far, for a case that runs its event loop while it waits.
    int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    // The first `count` reads are answered.
    void let(int count) {
        std::lock_guard lock(mutex_);
        let_ = count;
        changed_.notify_all();
    }
    void letAll() {
        std::lock_guard lock(mutex_);
        all_ = true;
        changed_.notify_all();
    }

private:
    const QByteArray folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int let_ = 0;
    bool all_ = false;
};

} // namespace drive_error_tries
