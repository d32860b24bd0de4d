#include "converter/FolderWatcher.hpp"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <memory>
#include <sys/stat.h>

namespace morv {

using Clock = std::chrono::steady_clock;
using SizeMap = QHash<QString, qint64>;

// The size, modification and change times and identity of a file: what tells that it changed after it was
// handed over.
struct FileSnapshot {
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileSnapshot&) const = default;
    // The same content as far as the file system tells, wherever it is mounted now: a drive plugged in again
    // gives its files another device. A copy that kept its source's times still has a new change time.
    bool sameContent(const FileSnapshot& o) const {
        return size == o.size && modifiedNs == o.modifiedNs && changedNs == o.changedNs;
    }
};

std::optional<FileSnapshot> snapshotOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return FileSnapshot{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                        qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec, quint64(st.st_dev),
                        quint64(st.st_ino)};
}

// A folder at a path: which one (device and inode), and whether a file system is mounted on it.
struct FolderAtPath {
    quint64 device = 0;
    quint64 inode = 0;
    bool mountRoot = false;
    bool sameFolder(const FolderAtPath& o) const { return device == o.device && inode == o.inode; }
};

// The folder at `path`; absent when no readable folder is there.
std::optional<FolderAtPath> folderAt(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir() || !info.isReadable()) return std::nullopt;
    const auto s = snapshotOf(path);
    if (!s) return std::nullopt;
    return FolderAtPath{s->device, s->inode, isMountRoot(path)};
}

// The watcher's serial queue: every event, de-duplication step and settle check runs here, one at a time.
class FolderWatcherQueue : public QObject {
public:
    using Deliver = std::function<void(const QStringList& files, quint64 generation)>;
    using Fail = std::function<void(FileSystemEventStream::Failure failure, quint64 generation)>;
    using Resume = std::function<void(quint64 generation)>;

    FolderWatcherQueue(FolderWatcher::Accepts accepts, FolderWatcher::Options options, Deliver deliver, Fail fail,
                       Deliver drop, Resume resume)
        : accepts_(std::move(accepts)), options_(options), deliver_(std::move(deliver)), fail_(std::move(fail)),
          drop_(std::move(drop)), resume_(std::move(resume)), folderCheck_(new QTimer(this)) {
        folderCheck_->setInterval(options_.folderCheckInterval);
        connect(folderCheck_, &QTimer::timeout, this, [this] { checkFolder(false); });
    }

    std::optional<FileSystemEventStream::Failure> start(const QString& folder, quint64 generation) {
        stop(generation);
        if (auto failure = openStream(folder)) return failure;
        folder_ = folder;
        // A drive's folder unmounted leaves the empty folder under it: that one is not the drive coming back.
        needsMountRoot_ = rootIdentity_ && rootIdentity_->mountRoot;
        lastSeenWhole_ = QDateTime::currentDateTimeUtc();
        folderCheck_->start();
        return std::nullopt;
    }

    void awaitFolder(const QString& folder, bool needsMountRoot, quint64 generation) {
        stop(generation);
        folder_ = folder;
        needsMountRoot_ = needsMountRoot;
        gone_ = true;
        lostAt_ = QDateTime::currentDateTimeUtc();
        folderCheck_->start();
        checkFolder(false);
    }

    // Ends the stream and every settle chain of earlier generations; returns the files those chains held.
    QStringList stop(quint64 generation) {
        stream_.reset();
        folderCheck_->stop();
        folder_.clear();
        gone_ = false;
        needsMountRoot_ = false;
        refused_.reset();
        recentlySeen_.clear();
        delivered_.clear();
        retake_.clear();
        takeOnReturn_.clear();
        QStringList pending(inFlight_.cbegin(), inFlight_.cend());
        pending.sort();
        inFlight_.clear();
        generation_ = generation;
        return pending;
    }

    void retakeOnChange(const QStringList& files, quint64 generation) {
        if (generation != generation_) return;
        QStringList now;
        FolderHere here(*this);
        for (const QString& f : files) {
            if (!delivered_.contains(f) || inFlight_.contains(f)) continue;
            if (gone_ || (!QFileInfo::exists(f) && !here())) {
                // Its folder is gone (a card taken out during its take, or before the hand-over ended), which is
                // no fault of what it holds: it is taken again, as never handed over, when the folder is back
                // (whose return the checks may not have seen yet).
                delivered_.remove(f);
                takeOnReturn_.insert(f);
            } else if (changedSinceDelivery(f)) {
                now.append(f);
            } else {
                retake_.insert(f);
            }
        }
        if (now.isEmpty()) return;
        const auto at = Clock::now();
        for (const QString& f : now) {
            recentlySeen_.insert(f, at);
            inFlight_.insert(f);
        }
        scheduleSettleCheck(now, {}, 0);
    }

private:
    std::optional<FileSystemEventStream::Failure> openStream(const QString& folder) {
        const quint64 generation = generation_;
        const quint64 serial = ++streamSerial_;
        auto stream = std::make_unique<FileSystemEventStream>(
            options_.latency, this, [this, generation](const QStringList& paths) { handleEventPaths(paths, generation); },
            [this, generation, serial](FileSystemEventStream::Failure f) {
                // The end of a stream already replaced says nothing about the folder now watched.
                if (generation != generation_ || serial != streamSerial_) return;
                if (f == FileSystemEventStream::Failure::folderGone) checkFolder(true);
                else fail_(f, generation);
            },
            options_.folderLimit);
        if (auto failure = stream->start(folder)) return failure;
        stream_ = std::move(stream);
        rootIdentity_ = folderAt(folder);
        return std::nullopt;
    }

    // The folder at the watched path, if it counts as the folder (a drive's mount point counts only with a file
    // system mounted there).
    std::optional<FolderAtPath> folderAtPath() const {
        auto identity = folderAt(folder_);
        if (identity && needsMountRoot_ && !identity->mountRoot) identity.reset();
        return identity;
    }

    // Whether the folder watched is at its path at the moment of asking (the checks may not have seen it go
    // yet); asked once, only when a file turns out to be missing.
    class FolderHere {
    public:
        explicit FolderHere(const FolderWatcherQueue& q) : q_(q) {}
        bool operator()() {
            if (!asked_) {
                asked_ = true;
                const auto identity = q_.gone_ ? std::optional<FolderAtPath>() : q_.folderAtPath();
                here_ = identity && q_.rootIdentity_ && identity->sameFolder(*q_.rootIdentity_);
            }
            return here_;
        }

    private:
        const FolderWatcherQueue& q_;
        bool asked_ = false;
        bool here_ = false;
    };

    // Whether the folder watched is still the one at the path. A folder gone from it is reported once; a
    // folder found there (again, or in place of the one watched) is watched from then on, and the files
    // made or changed there since the old one was last seen whole are taken as new: nothing made meanwhile is missed.
    void checkFolder(bool streamEnded) {
        if (folder_.isEmpty()) return;
        const auto identity = folderAtPath();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (!gone_ && stream_ && !streamEnded && identity && rootIdentity_ && identity->sameFolder(*rootIdentity_)) {
            lastSeenWhole_ = now;
            return;
        }
        const bool wasGone = gone_;
        if (!wasGone) lostAt_ = lastSeenWhole_;
        if (stream_) {
            // Named while the folder was there, and not handed over: their files left with it, if it left.
            for (const QString& path : stream_->stop()) {
                if (!inFlight_.contains(path) && accepts_(path)) takeOnReturn_.insert(path);
            }
            stream_.reset();
        }
        std::optional<FileSystemEventStream::Failure> refusal;
        // A folder that could not be watched (more sub-folders than the watch limit) is not tried again every
        // check: only another folder at the path is.
        const bool refusedBefore = identity && refused_ && identity->sameFolder(*refused_);
        if (identity && !refusedBefore) {
            refusal = openStream(folder_);
            if (!refusal) {
                refused_.reset();
                gone_ = false;
                lastSeenWhole_ = now;
                // Also for a folder put in the place of the one watched at once: whoever saw that one go (its
                // check may have found nothing there a moment before) learns a folder is watched again.
                resume_(generation_);
                takeChangedSince(lostAt_);
                return;
            }
            refused_ = identity;
        }
        if (!wasGone) {
            gone_ = true;
            fail_(FileSystemEventStream::Failure::folderGone, generation_);
        }
        if (refusal) fail_(*refusal, generation_);
    }

    // What the folder brings back: the files named while it was there that left with it before they were
    // handed over, whatever their times say (a drive keeps them to 2 s, FAT, or by a clock of its own), and the
    // files made or changed since it was last seen whole, by their times.
    void takeChangedSince(const QDateTime& since) {
        QSet<QString> candidates;
        for (const QString& f : std::exchange(takeOnReturn_, {})) {
            if (QFileInfo(f).isFile()) candidates.insert(f);
        }
        // By status-change time, which a copy that keeps the source's times cannot set back; file systems may
        // keep it to the second.
        const QDateTime from = since.addSecs(-1);
        const QString root = QFileInfo(folder_).canonicalFilePath();
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (it.fileInfo().metadataChangeTime() >= from) candidates.insert(it.filePath());
        }
        QStringList changed;
        for (const QString& f : std::as_const(candidates)) {
            // Handed over already and back as it was (a change time kept to the second, or one a drive's
            // clock set ahead): nothing to take again.
            if (const auto was = delivered_.constFind(f); was != delivered_.cend()) {
                const auto now = snapshotOf(f);
                if (now && now->sameContent(*was)) continue;
            }
            changed.append(f);
        }
        changed.sort();
        // What is left is new or changed since it was handed over: the de-duplication window, which keeps the
        // events of one write together, must not hide it (a card with other photos of the same names).
        if (!changed.isEmpty()) handleEventPaths(changed, generation_, Window::ignore);
    }

    bool changedSinceDelivery(const QString& path) const {
        const auto was = delivered_.constFind(path);
        const auto now = snapshotOf(path);
        return was != delivered_.cend() && now && *now != was.value();
    }

private:
    enum class Window { apply, ignore };

    // Also for the last batch of a stream that ended with its folder gone: the names it brings are kept for the
    // folder's return.
    void handleEventPaths(const QStringList& paths, quint64 generation, Window window = Window::apply) {
        if (generation != generation_ || folder_.isEmpty()) return;
        const auto now = Clock::now();
        for (auto it = recentlySeen_.begin(); it != recentlySeen_.end();) {
            if (now - it.value() < options_.dedupeWindow) ++it;
            else it = recentlySeen_.erase(it);
        }
        QStringList batch;
        FolderHere here(*this);
        for (const QString& path : paths) {
            if (!QFileInfo::exists(path)) {
                if (!here() && accepts_(path)) takeOnReturn_.insert(path);
                continue;
            }
            if (!accepts_(path)) continue;
            // A file still settling in another chain is that chain's business.
            if (inFlight_.contains(path)) continue;
            // A file whose taking failed comes back once it has changed, window or not.
            const bool retake = retake_.contains(path) && changedSinceDelivery(path);
            if (retake) retake_.remove(path);
            else if (window == Window::apply && recentlySeen_.contains(path)) continue;
            recentlySeen_.insert(path, now);
            inFlight_.insert(path);
            batch.append(path);
        }
        if (!batch.isEmpty()) scheduleSettleCheck(batch, {}, 0);
    }

    void scheduleSettleCheck(const QStringList& batch, const SizeMap& previous, int attempt) {
        const quint64 generation = generation_;
        QTimer::singleShot(options_.settleInterval, this, [this, batch, previous, attempt, generation] {
            if (generation == generation_) checkSettled(batch, previous, attempt);
        });
    }

    // A batch is handed over once two consecutive checks have seen the same non-zero size for every file. When
    // the check limit is reached first, the files that are stable by then go, files still growing keep being
    // checked in a chain of their own, and files that stayed empty or unreadable are dropped and reported (a
    // later write makes them reappear once their de-duplication entry has expired).
    void checkSettled(const QStringList& batch, const SizeMap& previous, int attempt) {
        QStringList remaining;
        FolderHere here(*this);
        for (const QString& f : batch) {
            if (QFileInfo::exists(f)) {
                remaining.append(f);
                continue;
            }
            // Never handed over, so nothing for the window to keep apart: a file at that path again is taken,
            // and one that left with its folder (a card taken out) is taken when the folder is back.
            inFlight_.remove(f);
            recentlySeen_.remove(f);
            if (!here()) takeOnReturn_.insert(f);
        }
        if (remaining.isEmpty()) return;
        SizeMap current;
        for (const QString& f : remaining) current.insert(f, fileSize(f));

        if (sizesAreStable(previous, current)) {
            deliver(remaining);
            return;
        }
        if (attempt + 1 < options_.settleChecks) {
            scheduleSettleCheck(remaining, current, attempt + 1);
            return;
        }
        QStringList stable, growing, empty;
        for (const QString& f : remaining) {
            const qint64 size = current.value(f);
            if (size <= 0) inFlight_.remove(f), empty.append(f);
            else if (previous.value(f, -1) == size) stable.append(f);
            else growing.append(f);
        }
        if (!empty.isEmpty()) drop_(empty, generation_);
        if (!stable.isEmpty()) deliver(stable);
        if (!growing.isEmpty()) scheduleSettleCheck(growing, current, 0);
    }

    void deliver(const QStringList& files) {
        const auto now = Clock::now();
        for (const QString& f : files) {
            inFlight_.remove(f);
            // The window restarts at delivery, so the events of the last writes do not bring the file back.
            recentlySeen_.insert(f, now);
            retake_.remove(f);
            if (const auto snapshot = snapshotOf(f)) delivered_.insert(f, *snapshot);
        }
        deliver_(files, generation_);
    }

    static qint64 fileSize(const QString& path) {
        const QFileInfo info(path);
        return info.exists() ? info.size() : 0;
    }

    static bool sizesAreStable(const SizeMap& previous, const SizeMap& current) {
        if (current.isEmpty() || previous.isEmpty()) return false;
        for (auto it = current.cbegin(); it != current.cend(); ++it) {
            if (it.value() <= 0) return false;
            const auto p = previous.constFind(it.key());
            if (p == previous.cend() || p.value() != it.value()) return false;
        }
        return true;
    }

    FolderWatcher::Accepts accepts_;
    FolderWatcher::Options options_;
    Deliver deliver_;
    Fail fail_;
    Deliver drop_;
    Resume resume_;
    QTimer* folderCheck_;
    std::unique_ptr<FileSystemEventStream> stream_;
    quint64 streamSerial_ = 0;
    QString folder_;                                     // the path watched, as given
    std::optional<FolderAtPath> rootIdentity_;           // the folder the stream watches
    std::optional<FolderAtPath> refused_;                // a folder at the path that could not be watched
    bool needsMountRoot_ = false;                        // only a mounted file system at the path is the folder
    bool gone_ = false;                                  // no folder at the path: waiting for one
    QDateTime lastSeenWhole_;                            // the last check that found the watched folder there
    QDateTime lostAt_;
    QHash<QString, Clock::time_point> recentlySeen_;
    QSet<QString> inFlight_;
    QHash<QString, FileSnapshot> delivered_;  // each delivered file as it was handed over
    QSet<QString> retake_;                    // delivered files to batch again on their next change
    // Files named while the folder was there that left with it before they were handed over, or whose taking
    // failed because they had: taken when it is back, if they are there.
    QSet<QString> takeOnReturn_;
    quint64 generation_ = 0;
};

FolderWatcher::FolderWatcher(Accepts accepts, OnChange onChange, OnFailure onFailure, Options options)
    : onChange_(std::move(onChange)), onFailure_(std::move(onFailure)) {
    thread_.setObjectName(QStringLiteral("com.tenvark.morv.folderwatcher"));
    queue_ = new FolderWatcherQueue(
        std::move(accepts), options,
        [this](const QStringList& files, quint64 generation) {
            QMetaObject::invokeMethod(
                &receiver_,
                [this, files, generation] {
                    if (generation == generation_ && watching_ && onChange_) onChange_(files);
                },
                Qt::QueuedConnection);
        },
        [this](FileSystemEventStream::Failure failure, quint64 generation) {
            QMetaObject::invokeMethod(
                &receiver_,
                [this, failure, generation] {
                    if (generation == generation_ && watching_ && onFailure_) onFailure_(failure);
                },
                Qt::QueuedConnection);
        },
        [this](const QStringList& files, quint64 generation) {
            QMetaObject::invokeMethod(
                &receiver_,
                [this, files, generation] {
                    if (generation == generation_ && watching_ && onDropped_) onDropped_(files);
                },
                Qt::QueuedConnection);
        },
        [this](quint64 generation) {
            QMetaObject::invokeMethod(
                &receiver_,
                [this, generation] {
                    if (generation == generation_ && watching_ && onResumed_) onResumed_();
                },
                Qt::QueuedConnection);
        });
    queue_->moveToThread(&thread_);
    thread_.start();
}

FolderWatcher::~FolderWatcher() {
    stop();
    queue_->deleteLater();
    thread_.quit();
    thread_.wait();
}

std::optional<FileSystemEventStream::Failure> FolderWatcher::start(const QString& folder) {
    const quint64 generation = ++generation_;
    std::optional<FileSystemEventStream::Failure> failure;
    QMetaObject::invokeMethod(
        queue_, [&] { failure = queue_->start(folder, generation); }, Qt::BlockingQueuedConnection);
    watching_ = !failure;
    return failure;
}

void FolderWatcher::awaitFolder(const QString& folder, bool needsMountRoot) {
    const quint64 generation = ++generation_;
    QMetaObject::invokeMethod(
        queue_, [&] { queue_->awaitFolder(folder, needsMountRoot, generation); }, Qt::BlockingQueuedConnection);
    watching_ = true;
}

void FolderWatcher::retakeOnChange(const QStringList& files) {
    if (!watching_ || files.isEmpty()) return;
    QMetaObject::invokeMethod(
        queue_, [queue = queue_, files, generation = generation_] { queue->retakeOnChange(files, generation); },
        Qt::QueuedConnection);
}

QStringList FolderWatcher::stop() {
    const quint64 generation = ++generation_;
    QStringList pending;
    QMetaObject::invokeMethod(queue_, [&] { pending = queue_->stop(generation); }, Qt::BlockingQueuedConnection);
    watching_ = false;
    return pending;
}

QStringList normalizedPathComponents(const QString& path) {
    QStringList parts = resolvedPath(path).split(u'/', Qt::SkipEmptyParts);
    for (QString& p : parts) p = p.toLower();
    return parts;
}

bool isURLInside(const QString& candidate, const QString& folder) {
    const QStringList c = normalizedPathComponents(candidate);
    const QStringList p = normalizedPathComponents(folder);
    if (c.size() < p.size()) return false;
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (c[i] != p[i]) return false;
    }
    return true;
}

} // namespace morv
