#pragma once
// The watcher's own thread: the queue every event, settle check and read of a FolderWatcher runs on, and the link
// it reaches its watcher through. Private to the watcher's sources.
//
// Its work is split by what it is about, one source each:
// - FolderWatcherQueue.cpp: the watch itself: starting, stopping, the folder at its path and a card that comes to it;
// - FolderWatcherIntake.cpp: events in, de-duplication, moves within the card, and the hand-over of what is read;
// - FolderWatcherSettling.cpp: files growing until their sizes settle, and the read of what each holds;
// - FolderWatcherCard.cpp: the memory of each card met (what it held, what was handed over from it), what it owes
//   when it leaves, and what it brings when it is back.
// A card's photo goes: handleEventPaths (intake) -> beginSettling, follow, scheduleSettleCheck -> checkSettled ->
// handOver (intake) -> readNext (settling, owedByContent on the card) -> flushHandOver -> deliver (intake).
#include "converter/CardReturn.hpp"
#include "converter/FolderWatcher.hpp"

#include "platform/FileStamp.hpp"
#include "platform/OwnerPost.hpp"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace morv {

// A folder at a path: which one (device and inode), and whether a file system is mounted on it.
struct FolderAtPath {
    quint64 device = 0;
    quint64 inode = 0;
    bool mountRoot = false;
    bool sameFolder(const FolderAtPath& o) const { return device == o.device && inode == o.inode; }
};

// The folder at `path`; absent when no readable folder is there.
std::optional<FolderAtPath> folderAt(const QString& path);

// How much older than the moment it was named (beyond the event stream's gathering) a photo never seen may be
// and still be the one named: FAT keeps its times to 2 s, and a busy watcher hears of names late.
constexpr std::chrono::milliseconds kNamingDelay{5000};

// How far ahead of this computer's clock a card's file may be dated by a clock set to another time zone than
// this computer's (FAT keeps local times).
constexpr std::chrono::milliseconds kCardClockMargin{std::chrono::hours(26)};

// How far apart two moments a file's times kept to the second or coarser tell: FAT keeps them to 2 s.
constexpr std::chrono::milliseconds kCoarseTimeStep{2000};

// How far past this computer's clock a file written here may be dated when it is looked at: FAT's 2-s steps, and
// a busy watcher that looks late.
constexpr std::chrono::milliseconds kWrittenHereSlack{5000};

// What the queue shares with its watcher: the way to the owner's thread, closed when the watcher goes, and the
// files being checked, which a stop reads on the owner's thread without waiting for the queue.
class FolderWatcherLink {
public:
    FolderWatcherLink(FolderWatcher& watcher, QObject& receiver) : watcher_(&watcher), owner_(receiver) {}

    // Runs `call` with the watcher on the owner's thread if the watch of `generation` is still the watcher's
    // then (not stopped, nor started again), and the watcher still there.
    void post(quint64 generation, std::function<void(FolderWatcher&)> call) {
        owner_.post([watcher = watcher_, generation, call = std::move(call)] {
            if (watcher->hears(generation)) call(*watcher);
        });
    }
    // The watcher goes: nothing more reaches it (what was posted goes with its receiver).
    void close() { owner_.close(); }

    // A start of `generation` has posted its report.
    void started(quint64 generation) {
        std::lock_guard lock(mutex_);
        startedGeneration_ = generation;
        startReported_.notify_all();
    }
    // Whether the start of `generation` posts its report within `patience`.
    bool waitForStart(quint64 generation, std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        return startReported_.wait_for(lock, patience, [&] { return startedGeneration_ >= generation; });
    }

    // The files being checked before they are handed over, and among them those read only to tell whether they
    // hold a photo waiting for its card: no photo of the card at the path until the read says so.
    class InFlight {
    public:
        bool contains(const QString& file) const {
            std::lock_guard lock(mutex_);
            return files_.contains(file);
        }
        bool compared(const QString& file) const {
            std::lock_guard lock(mutex_);
            return compared_.contains(file);
        }
        void insert(const QString& file, bool onlyToCompare = false) {
            std::lock_guard lock(mutex_);
            files_.insert(file);
            if (onlyToCompare) compared_.insert(file);
        }
        // A file read to compare turned out to be taken.
        void taken(const QString& file) {
            std::lock_guard lock(mutex_);
            compared_.remove(file);
        }
        void remove(const QString& file) {
            std::lock_guard lock(mutex_);
            files_.remove(file);
            compared_.remove(file);
        }
        // Every file, and, in `compared`, those read only to compare.
        QSet<QString> takeAll(QSet<QString>* compared = nullptr) {
            std::lock_guard lock(mutex_);
            QSet<QString> onlyCompared = std::exchange(compared_, {});
            if (compared) *compared = std::move(onlyCompared);
            return std::exchange(files_, {});
        }
        qsizetype size() const {
            std::lock_guard lock(mutex_);
            return files_.size();
        }

    private:
        mutable std::mutex mutex_;
        QSet<QString> files_;
        QSet<QString> compared_;  // of files_
    } inFlight;

private:
    std::mutex mutex_;
    std::condition_variable startReported_;
    quint64 startedGeneration_ = 0;
    FolderWatcher* const watcher_;
    OwnerPost owner_;
};

// The watcher's serial queue: every event, de-duplication step and settle check runs here, one at a time.
class FolderWatcherQueue : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    using SizeMap = QHash<QString, qint64>;
    using Deliver = std::function<void(quint64 generation, const QStringList& files)>;
    using Fail = std::function<void(quint64 generation, FileSystemEventStream::Failure failure)>;
    using Resume = std::function<void(quint64 generation)>;
    using NotTaken = std::function<void(quint64 generation, const QStringList& files, const QList<PhotoRecord::Id>& owedThere)>;
    using HandOver = std::function<void(quint64 generation, const QList<FolderWatcher::Handed>& files)>;
    // Files of the size of photos waiting for their card, whose content, once read, says whether they are those.
    struct OwedByContent {
        struct Match {
            PhotoRecord::Id id = 0;
            QString digest;             // what it held
            bool ofItsOwnCard = false;  // the card at the path is its own, known by an identity of its own
            bool listed = false;
            bool ofThisCard = false;  // owed to the card at the path, whatever it is known by
        };
        QString name;          // below the root
        QList<Match> owed;
        bool changed = false;  // new or changed since the card was last seen: taken anyway
    };
    // What a card that comes to the path holds (listingOf), and its root.
    struct Arrival {
        std::optional<Listing> listing;
        std::optional<FileStamp> root;
        // The first blocks of the files a card met before is known by (toldByItsHead), read as they were listed.
        QHash<QString, QString> heads;
        // It holds files no card met at its root held: those are taken first, and the others' first blocks read
        // after (checkHeads), not as they are listed.
        bool headsLater = false;
    };
    // A file back as it was handed over, by its size and times, whose first blocks are still to tell.
    struct HeadCheck {
        QString path;
        QString head;  // as it was handed over
        FileStamp stamp;  // as it was listed
    };

    FolderWatcherQueue(std::shared_ptr<PhotoRecords> photos, FolderWatcher::Accepts accepts, FolderWatcher::Options options,
                       FolderWatcherLink::InFlight& inFlight, HandOver handOver, Fail fail, Deliver drop, Resume resume, NotTaken notTaken);
    ~FolderWatcherQueue() override { dropSettling(); }

    // What `folder` held when a start of it was asked for at `askedMs`.
    void noteAsk(const QString& folder, std::int64_t askedMs) { asked_ = Asked{folder, askedMs, listingOf(folder)}; }

    // `sinceMs`: when the watch was asked for (this computer's clock), where that was before now.
    // `heldSession`: the session of options.held this watch writes in.
    std::optional<FileSystemEventStream::Failure> start(const QString& folder, quint64 generation,
                                                        std::optional<std::int64_t> sinceMs, std::uint64_t heldSession);
    void awaitFolder(const QString& folder, bool needsMountRoot, quint64 generation, std::uint64_t heldSession);
    // Ends the stream and every settle chain of earlier generations.
    void stop(quint64 generation);
    // Photos that began to wait for their card: their card may be at the path already.
    void lookForWaitingPhotos(quint64 generation);
    void retakeOnChange(const QStringList& files, quint64 generation);
    FolderWatcher::Remembered remembered() const;

private:
    enum class Window { apply, ignore };

    // The watch (FolderWatcherQueue.cpp).
    std::optional<FileSystemEventStream::Failure> openStream(const QString& folder);
    std::optional<FolderAtPath> folderAtPath() const;
    void checkFolder(bool streamEnded);
    QStringList changedSince(std::int64_t sinceMs, const std::optional<Listing>& held) const;
    std::optional<QHash<QString, FileStamp>> heldNow(const QString& root) const;
    void takeWhatCameUnheardSoon();
    void takeWhatCameUnheard();
    void takeWhatOverflowHid(std::int64_t quietSinceMs);
    quint64 rootDevice() const { return rootIdentity_ ? rootIdentity_->device : 0; }

    // The intake (FolderWatcherIntake.cpp).
    void handleEventPaths(const QStringList& paths, quint64 generation, Window window = Window::apply,
                          const QSet<QString>& written = {});
    bool movedWithin(CardMemory& card, const QString& path, const FileStamp& stamp);
    void handOver(const QStringList& files);
    void flushHandOver();
    void deliver(const QStringList& files);
    void forgetOldSightings(Clock::time_point now);
    bool seenRecently(const QString& path, const FileStamp& stamp, bool written) const;
    bool heldAsItIs(const CardMemory& card, const QString& path, const FileStamp& stamp) const;

    // The settling (FolderWatcherSettling.cpp).
    void beginSettling(CardMemory& card, const QString& path);
    bool onlyLookedAt(const QString& f) const;
    void dropSettling(const QString& path);
    void dropSettling();
    void scheduleSettleCheck(const QStringList& batch, const SizeMap& previous, int attempt);
    void checkSettled(const QStringList& batch, const SizeMap& previous, int attempt);
    void vanished(const QStringList& files);
    void toRead(const QString& f);
    void readSoon();
    void readNext();
    void unsettle(const QString& f);
    void forgetReads();
    std::optional<Print> takePrint(const QString& path);
    void follow(const QString& path, const FileStamp& stamp, bool written = false);
    static bool sizesAreStable(const SizeMap& previous, const SizeMap& current);

    // The card (FolderWatcherCard.cpp).
    static qsizetype filesOf(const CardMemory& card);
    static qsizetype entriesOf(const CardMemory& card);
    void forgetCards();
    QString whichCard(const QString& identity, const QString& root, Arrival& arrival);
    void listed(CardMemory& card, const QString& path, const std::optional<FileStamp>& stamp);
    void folderLeft(const QDateTime& now);
    bool bringsUnmetFiles(const QString& root, const MetFolders& met) const;
    void takeOnReturn(const std::optional<QDateTime>& lookedBefore);
    void checkHeadsSoon(std::chrono::milliseconds after);
    void checkHead(const HeadCheck& check);
    bool handedOverAlready(const QString& f, const QString& digest, const QHash<QString, OwedByContent::Match>& claims);
    void forgetGone(CardMemory& card, const QString& path);
    bool changedSinceDelivery(const QString& path, bool written = false);
    void markLoss(const CardMemory& card);
    static OwedPhoto knownBy(const QString& name, const std::optional<Print>& print);
    static void withItsCardsTimes(OwedPhoto& photo, CardMemory& card);
    void owe(CardMemory& card, const QString& path, const std::optional<Print>& print);
    void oweNamed(CardMemory& card, const QString& path);
    void oweHandedOver(const CardMemory& card, const QString& key, const QString& path, const Print& print);
    void knowOwingCards();
    // A photo handed over before that a file read is, moved on its card since (movedPhoto).
    struct Moved {
        PhotoRecord::Id id = 0;  // 0: none
        bool converting = false;
    };
    Moved movedPhoto(const CardMemory& card, const QString& path, const Print& print) const;
    bool owedByContent(const QString& f, const QString& digest);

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

    std::shared_ptr<PhotoRecords> photos_;
    FolderWatcher::Accepts accepts_;
    FolderWatcher::Options options_;
    FolderWatcherLink::InFlight& inFlight_;  // the link's, which outlives the queue
    HandOver handOver_;
    Fail fail_;
    Deliver drop_;
    Resume resume_;
    NotTaken notTaken_;

    // Of the watch.
    QTimer* folderCheck_;
    std::unique_ptr<FileSystemEventStream> stream_;
    quint64 streamSerial_ = 0;
    QString folder_;                                     // the path watched, as given
    std::optional<FolderAtPath> rootIdentity_;           // the folder the stream watches
    std::optional<FolderAtPath> refused_;                // a folder at the path that could not be watched
    bool needsMountRoot_ = false;                        // only a mounted file system at the path is the folder
    bool gone_ = false;                                  // no folder at the path: waiting for one
    QDateTime lastSeenWhole_;                            // the last check that found the watched folder there
    QDateTime lastLook_;                                 // the last check of the path, whatever it found
    // What a folder held when a start of it was asked for (noteAsk), for the start that follows.
    struct Asked {
        QString folder;
        std::int64_t ms = 0;
        std::optional<Listing> held;
    };
    std::optional<Asked> asked_;
    QString watch_;  // the folder watched, as the photos' records name it
    std::uint64_t heldSession_ = 0;  // of options_.held, this watch's
    quint64 generation_ = 0;
    quint64 visit_ = 0;  // counts the times the watched folder left the path; a settle chain ends at the next

    // Of the intake.
    // Each file batched or handed over within the de-duplication window, as it was then: the same file announced
    // again is skipped, another one at its path (a photo copied over it, another card's) is not.
    struct Sighting {
        Clock::time_point at;
        Print print;  // its digest taken when it was handed over
    };
    QHash<QString, Sighting> recentlySeen_;
    // Files handed over that left their path while the folder was there, within the window, by device and inode.
    struct MovedAway {
        Clock::time_point at;
        QString from;
        Print print;
    };
    QHash<std::pair<quint64, quint64>, MovedAway> movedAway_;
    QSet<PhotoRecord::Id> leftUnconverted_;  // photos that left their place before their conversion began
    QStringList handing_;           // read and settled, to hand over
    Clock::time_point lastHandOver_{};
    QTimer* flushTimer_;

    // Of the settling.
    QHash<QString, Print> prints_;  // what each file being settled held when it was last looked at
    QStringList readQueue_;         // files to read, in the order they came
    QSet<QString> reading_;         // the same, to look up
    QSet<QString> settled_;         // settled, handed over once read
    QSet<QString> unreadable_;      // settled, and found unreadable as they are
    bool readScheduled_ = false;
    // The record of each file being settled; 0 for one read only to compare, which has none.
    QHash<QString, PhotoRecord::Id> settling_;

    // Of the card.
    QHash<QString, CardMemory> cards_;  // by file-system identity
    QString card_;                      // the card of the folder watched, or last watched while the path is empty
    // The card at the path was told by its files besides the photos owed to it (by its identity, for one that has one).
    bool toldByItsFiles_ = false;
    std::optional<Arrival> arrival_;  // what the card that came to the path holds, read as it came; taken by takeOnReturn
    QHash<QString, OwedByContent> byContent_;
    // Of the card back with new files: those its return took at once, and those to be judged by their first blocks
    // once they are handed over.
    QSet<QString> takenAtOnce_;
    QList<HeadCheck> headChecks_;
    QString identity_;  // the file-system identity of the card at the path, as it came
    quint64 arrivals_ = 0;  // cards that came to the path since the watch began
};

} // namespace morv
