#pragma once
// The hostile files every reader of our JSON files meets: a document nested 100,000 deep, one larger than the
// reader's limit, one with more values than its limit, one cut short, and a FIFO under the file's name (directly
// and behind a symbolic link). A reader's test puts each under the reader's file name and says what the reader
// makes of it; a reader that waits on a FIFO is freed by a watchdog and the case fails instead of hanging.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv::test {

// {"a":{"a": ... null ... }}: objects `levels` deep.
inline std::string nestedObjects(std::size_t levels) {
    std::string text;
    text.reserve(levels * 6 + 4);
    for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
    text += "null";
    text.append(levels, '}');
    return text;
}

// [0,0,...]: `count` values in one array (and the array itself).
inline std::string manyValues(std::size_t count) {
    std::string text = "[";
    text.reserve(count * 2 + 2);
    for (std::size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
    return text + "]";
}

inline void writeBytes(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        throw std::runtime_error("cannot write the test file " + path.toStdString());
}

inline void makeFifo(const QString& path) {
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        throw std::runtime_error("cannot make a FIFO at " + path.toStdString());
}

// Where the FIFO behind the symbolic link lives: beside the file, under a name no reader takes for its own.
inline QString fifoTarget(const QString& path) { return path + QStringLiteral(".fifo-target"); }

struct HostileFile {
    const char* what;
    // Puts the file under `path`; `embed` places a JSON value where the reader decodes it, giving a document of
    // the reader's own shape.
    std::function<void(const QString& path, const std::function<std::string(const std::string&)>& embed)> make;
};

// The table for a reader that reads at most `maxBytes` and `maxValues` values.
inline std::vector<HostileFile> hostileFiles(std::size_t maxBytes, std::size_t maxValues) {
    using Embed = std::function<std::string(const std::string&)>;
    return {
        {"nested 100,000 deep", [](const QString& p, const Embed& embed) { writeBytes(p, embed(nestedObjects(100000))); }},
        {"larger than the limit",
         [maxBytes](const QString& p, const Embed& embed) { writeBytes(p, embed("null") + std::string(maxBytes, ' ')); }},
        {"more values than the limit",
         [maxValues](const QString& p, const Embed& embed) { writeBytes(p, embed(manyValues(maxValues))); }},
        {"cut short",
         [](const QString& p, const Embed& embed) {
             const std::string whole = embed("[1,2,3]");
             writeBytes(p, whole.substr(0, whole.size() - 3));
         }},
        {"a FIFO", [](const QString& p, const Embed&) { makeFifo(p); }},
        {"a symbolic link to a FIFO",
         [](const QString& p, const Embed&) {
             makeFifo(fifoTarget(p));
             if (::symlink(QFile::encodeName(fifoTarget(p)).constData(), QFile::encodeName(p).constData()) != 0)
                 throw std::runtime_error("cannot make a symbolic link at " + p.toStdString());
         }},
    };
}

// Watches a reader that runs on the calling thread: when it has not called done() a few seconds after the start,
// every FIFO among `paths` that someone holds open for reading gets a writer that closes at once (again and
// again), which ends the read waiting on it, and done() says so.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::vector<QString> paths, std::chrono::milliseconds patience = std::chrono::seconds(3))
        : paths_(std::move(paths)), thread_([this, patience] { watch(patience); }) {}
    ~FifoWatchdog() { done(); }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // Stops watching; true when the reader had to be freed.
    bool done() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return hung_;
    }

private:
    void watch(std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, patience, [this] { return finished_; })) return;
        while (!finished_) {
            // A FIFO opens for writing without blocking only while someone has it open for reading: that
            // reader is the one waiting. A slow reader of a regular file is not counted.
            for (const QString& path : paths_) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) continue;
                struct stat st {};
                if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) hung_ = true;
                ::close(fd);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return finished_; });
        }
    }

    std::vector<QString> paths_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::atomic<bool> hung_{false};
    std::thread thread_;
};

// The FIFOs a hostile file at `path` may have made.
inline std::vector<QString> fifosAt(const QString& path) { return {path, fifoTarget(path)}; }

} // namespace morv::test
