/*
 * Runs on the owner's thread and passes each request to a queue object living on a separate
 * event-loop thread. Every start or stop advances a generation number, which travels with each
 * request and report, so what an ended watch still sends can be told from the current one. Reports
 * come back only through the shared link, which can outlive the watcher. start and noteAsk block
 * until the queue has answered; the other requests are posted and return at once. The path helpers
 * at the end stand apart from this.
 */
#include "converter/FolderWatcher.hpp"

#include "converter/FolderWatcherQueue.hpp"

#include "platform/PathCodec.hpp"
#include "platform/WorkPools.hpp"

#include <QCoreApplication>
#include <QDateTime>

namespace morv {

// Takes a pointer to the member rather than the function in it, so the handler is looked up at
// delivery. That is why one set after construction, as setOnDropped does, is still heard, and an
// unset one is skipped.
template <typename... Args>
auto FolderWatcher::forwardTo(std::function<void(Args...)> FolderWatcher::*handler) {
    return [link = link_, handler](quint64 generation, Args... args) {
        link->post(generation, [handler, args...](FolderWatcher& w) {
            if (w.*handler) (w.*handler)(args...);
        });
    };
}

FolderWatcher::FolderWatcher(std::shared_ptr<PhotoRecords> photos, Accepts accepts, OnHandOver onHandOver, OnFailure onFailure,
                             Options options)
    : held_(options.held), thread_(newEventLoopThread()), link_(std::make_shared<FolderWatcherLink>(*this, receiver_)), onHandOver_(std::move(onHandOver)),
      onFailure_(std::move(onFailure)) {
    thread_->setObjectName(QStringLiteral("com.tenvark.morv.folderwatcher"));
    queue_ = new FolderWatcherQueue(std::move(photos), std::move(accepts), options, link_->inFlight,
                                    forwardTo(&FolderWatcher::onHandOver_), forwardTo(&FolderWatcher::onFailure_),
                                    forwardTo(&FolderWatcher::onDropped_), forwardTo(&FolderWatcher::onResumed_),
                                    forwardTo(&FolderWatcher::onNotTaken_));
    queue_->moveToThread(thread_);
    // Nothing waits for the thread, so its object has to delete itself once it has finished.
    QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    thread_->start();
}

FolderWatcher::~FolderWatcher() {
    // Comes first: the queue may still be running after this object is gone, and the link is its
    // only way here.
    link_->close();
    // The queue ends its watch as it goes, on its thread, which then ends: a drive that doesn't answer may hold
    // them for as long as it doesn't, and nothing here waits for them.
    queue_->deleteLater();
    thread_->quit();
}

// Must not be called on the watcher's thread, where the blocking call would wait for itself.
std::optional<FileSystemEventStream::Failure> FolderWatcher::start(const QString& folder, std::optional<std::int64_t> askedMs) {
    const quint64 generation = ++generation_;
    std::optional<FileSystemEventStream::Failure> failure;
    const std::uint64_t session = held_ ? held_->open() : 0;
    // Capturing locals by reference is sound only because this call blocks until the lambda has
    // run.
    QMetaObject::invokeMethod(
        queue_, [&] { failure = queue_->start(folder, generation, askedMs, session); }, Qt::BlockingQueuedConnection);
    watching_ = !failure;
    return failure;
}

std::int64_t FolderWatcher::noteAsk(const QString& folder) {
    const std::int64_t asked = QDateTime::currentMSecsSinceEpoch();
    // Waited for, as start() is: whatever is written once the ask has returned is not what the folder held.
    QMetaObject::invokeMethod(
        queue_, [queue = queue_, folder, asked] { queue->noteAsk(folder, asked); }, Qt::BlockingQueuedConnection);
    return asked;
}

void FolderWatcher::startWhenFound(FindTarget find, OnStarted started) {
    const quint64 generation = ++generation_;
    // Set before the outcome is known, since hears() would otherwise reject the report that brings
    // it. That report then sets the real value.
    watching_ = true;
    const std::int64_t asked = QDateTime::currentMSecsSinceEpoch();
    const std::uint64_t session = held_ ? held_->open() : 0;
    QMetaObject::invokeMethod(
        queue_,
        [queue = queue_, link = link_, find = std::move(find), started = std::move(started), generation, asked, session] {
            const auto report = [&](const Target& target, std::optional<FileSystemEventStream::Failure> failure) {
                link->post(generation, [target, failure, started](FolderWatcher& w) {
                    w.watching_ = !failure;
                    if (started) started(target, failure);
                });
            };
            const Target target = find();
            if (target.await) {
                // Heard before anything the wait finds: a folder already back is news of a folder awaited.
                report(target, std::nullopt);
                // Signalled after the report is posted, in both branches, so that whoever waits in
                // hearStartWithin finds it already queued.
                link->started(generation);
                queue->awaitFolder(target.folder, target.needsMountRoot, generation, session);
            } else {
                report(target, queue->start(target.folder, generation, asked, session));
                link->started(generation);
            }
        },
        Qt::QueuedConnection);
}

bool FolderWatcher::hearStartWithin(std::chrono::milliseconds patience) {
    if (!link_->waitForStart(generation_, patience)) return false;
    // Delivers the queued calls now instead of at the next turn of the event loop, so this has to
    // run on the owner's thread.
    QCoreApplication::sendPostedEvents(&receiver_, QEvent::MetaCall);
    return true;
}

void FolderWatcher::runOnWatcherThread(std::function<std::function<void()>()> work) {
    QMetaObject::invokeMethod(
        queue_,
        [link = link_, work = std::move(work), generation = generation_] {
            // The capture calls work() here, on the watcher's thread; only the function it
            // returned crosses to the owner.
            link->post(generation, [then = work()](FolderWatcher&) {
                if (then) then();
            });
        },
        Qt::QueuedConnection);
}

void FolderWatcher::retakeOnChange(const QStringList& files) {
    if (!watching_ || files.isEmpty()) return;
    QMetaObject::invokeMethod(
        queue_, [queue = queue_, files, generation = generation_] { queue->retakeOnChange(files, generation); },
        Qt::QueuedConnection);
}

void FolderWatcher::askRemembered(std::function<void(Remembered)> told) {
    QMetaObject::invokeMethod(
        queue_,
        [queue = queue_, link = link_, told = std::move(told), generation = generation_] {
            link->post(generation, [told, remembered = queue->remembered()](FolderWatcher&) { told(remembered); });
        },
        Qt::QueuedConnection);
}

void FolderWatcher::lookForWaitingPhotos() {
    if (!watching_) return;
    QMetaObject::invokeMethod(
        queue_, [queue = queue_, generation = generation_] { queue->lookForWaitingPhotos(generation); }, Qt::QueuedConnection);
}

QStringList FolderWatcher::stop() {
    const quint64 generation = ++generation_;
    watching_ = false;
    // Known here at once: the queue may be held by a drive that doesn't answer. A file read only to compare it with
    // a photo waiting for its card was never taken.
    QSet<QString> compared;
    // With a, b and c in flight and c read only to compare, a and b are returned.
    const QSet<QString> checking = link_->inFlight.takeAll(&compared) - compared;
    QStringList pending(checking.cbegin(), checking.cend());
    // A QSet has no defined order; sorting makes the result repeatable.
    pending.sort();
    // Not waited for, yet a later start still runs after it, as calls queued to one object keep
    // their order.
    QMetaObject::invokeMethod(queue_, [queue = queue_, generation] { queue->stop(generation); }, Qt::QueuedConnection);
    return pending;
}

QStringList normalizedPathComponents(const QString& path) {
    QStringList parts = resolvedPath(path).split(u'/', Qt::SkipEmptyParts);
    for (QString& p : parts) p = p.toLower();
    return parts;
}

// Comparing components keeps "/a/bc" out of "/a/b", which a plain text prefix would let in. A
// folder equal to the root has no components, so every candidate lies inside it.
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
