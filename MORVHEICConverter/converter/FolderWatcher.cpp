#include "converter/FolderWatcher.hpp"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <memory>

namespace morv {

using Clock = std::chrono::steady_clock;
using SizeMap = QHash<QString, qint64>;

// The watcher's serial queue: every event, de-duplication step and settle check runs here, one at a time.
class FolderWatcherQueue : public QObject {
public:
    using Deliver = std::function<void(const QStringList& files, quint64 generation)>;
    using Fail = std::function<void(FileSystemEventStream::Failure failure, quint64 generation)>;

    FolderWatcherQueue(FolderWatcher::Accepts accepts, FolderWatcher::Options options, Deliver deliver, Fail fail, Deliver drop)
        : accepts_(std::move(accepts)), options_(options), deliver_(std::move(deliver)), fail_(std::move(fail)),
          drop_(std::move(drop)) {}

    std::optional<FileSystemEventStream::Failure> start(const QString& folder, quint64 generation) {
        stop(generation);
        auto stream = std::make_unique<FileSystemEventStream>(
            options_.latency, this, [this, generation](const QStringList& paths) { handleEventPaths(paths, generation); },
            [this, generation](FileSystemEventStream::Failure f) { fail_(f, generation); }, options_.folderLimit);
        if (auto failure = stream->start(folder)) return failure;
        stream_ = std::move(stream);
        return std::nullopt;
    }

    // Ends the stream and every settle chain of earlier generations; returns the files those chains held.
    QStringList stop(quint64 generation) {
        stream_.reset();
        recentlySeen_.clear();
        QStringList pending(inFlight_.cbegin(), inFlight_.cend());
        pending.sort();
        inFlight_.clear();
        generation_ = generation;
        return pending;
    }

private:
    void handleEventPaths(const QStringList& paths, quint64 generation) {
        if (generation != generation_ || !stream_) return;
        const auto now = Clock::now();
        for (auto it = recentlySeen_.begin(); it != recentlySeen_.end();) {
            if (now - it.value() < options_.dedupeWindow) ++it;
            else it = recentlySeen_.erase(it);
        }
        QStringList batch;
        for (const QString& path : paths) {
            if (!QFileInfo::exists(path)) continue;
            if (!accepts_(path)) continue;
            // A file still settling in another chain is that chain's business.
            if (inFlight_.contains(path) || recentlySeen_.contains(path)) continue;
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
        for (const QString& f : batch) {
            if (QFileInfo::exists(f)) remaining.append(f);
            else inFlight_.remove(f);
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
    std::unique_ptr<FileSystemEventStream> stream_;
    QHash<QString, Clock::time_point> recentlySeen_;
    QSet<QString> inFlight_;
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
