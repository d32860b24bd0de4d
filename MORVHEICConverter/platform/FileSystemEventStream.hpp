#pragma once
// File-system event stream over inotify: watches one folder and every folder below it (new sub-folders are watched
// as they appear), coalesces the changed paths and hands them in batches to a receiver object's thread.
//
// Coalescing: the first event after a quiet spell of at least `latency` is delivered at once; later events are
// gathered and delivered together `latency` after the previous delivery. Creation, modification, renaming and
// removal are all reported alike, by path; a file written and closed again is also named apart, since its times
// may not tell (a file system that keeps them to the second or two).
#include "platform/FolderListing.hpp"
#include "platform/WorkPools.hpp"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morv {

class FileSystemEventStream {
public:
    enum class Failure {
        cannotCreate,  // inotify itself is unavailable (descriptor limit and the like)
        notAFolder,    // the path is no readable folder
        watchLimit,    // the per-user inotify watch limit was reached
        folderGone,    // the watched folder was removed, moved away or its file system unmounted; the stream ended
    };

    // `written`: those of `paths` that were closed after writing.
    using Handler = std::function<void(const QStringList& paths, const QSet<QString>& written)>;
    using FailureHandler = std::function<void(Failure failure)>;
    // The system's queue of events overflowed and what changed after `quietSinceMs` (this computer's clock, ms: when
    // the queue was last found empty) may have gone unheard. By then every folder below is watched again (those made
    // meanwhile too) and what was heard before has been handed over: a look at what the folders hold now misses
    // nothing, and whatever changes after it is heard.
    using OverflowHandler = std::function<void(std::int64_t quietSinceMs)>;

    // `onEvents` and `onFailure` run on the receiver's thread; the receiver must outlive the stream.
    // `onFailure` reports a watch limit hit while adding a folder that appeared after the start, and the end of
    // the watched folder itself (after which the stream delivers nothing more).
    // `folderLimit` (when not negative) stands for the system's watch limit at that many folders.
    FileSystemEventStream(std::chrono::milliseconds latency, QObject* receiver, Handler onEvents,
                          FailureHandler onFailure = {}, int folderLimit = -1);
    ~FileSystemEventStream();
    FileSystemEventStream(const FileSystemEventStream&) = delete;
    FileSystemEventStream& operator=(const FileSystemEventStream&) = delete;

    // Starts watching `folder` and every folder below it, after stopping a running watch. On failure nothing
    // runs and the reason is returned.
    std::optional<Failure> start(const QString& folder);
    // Stops the reader thread and returns the paths named since its last batch, which it no longer hands over
    // (events the system had queued by then included). Batches already handed to the receiver's thread may
    // still arrive; callers that must drop them compare a generation of their own.
    QStringList stop();
    bool isRunning() const { return thread_.joinable(); }
    // Set before start(). `onOverflow` runs on the receiver's thread.
    void setOnOverflow(OverflowHandler onOverflow) { onOverflow_ = std::move(onOverflow); }
    // Runs on the reader's thread before it reads what the system queued: a test holds it there to have the
    // system's queue overflow as it would under a load the reader can't keep up with.
    void setBeforeReading(std::function<void()> beforeReading) { beforeReading_ = std::move(beforeReading); }
    // What the start met in the folders it watched, each listed whole (nothing where one broke off), taken once: a
    // caller about to list them may use it instead (the watch had taken hold of each before it was listed).
    std::optional<MetFolders> takeStartListing() { return std::exchange(met_, std::nullopt); }

private:
    struct State;
    void run();

    std::chrono::milliseconds latency_;
    QObject* receiver_;
    Handler onEvents_;
    FailureHandler onFailure_;
    OverflowHandler onOverflow_;
    std::function<void()> beforeReading_;
    int folderLimit_;
    std::unique_ptr<State> state_;
    std::optional<MetFolders> met_;
    WorkThread thread_;
};

} // namespace morv
