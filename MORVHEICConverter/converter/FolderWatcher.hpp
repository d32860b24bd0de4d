#pragma once
// Watches one folder and every folder below it, and reports new or changed files that the owner accepts once
// their sizes have stopped changing: each as soon as its content has been read (once, for what it is known by),
// gathered into batches of what is ready together. Events, de-duplication, settle checks and reads run on the
// watcher's own thread; batches are delivered on the owner's (main) thread. A drive that stops answering holds up that
// thread alone: stopping and destroying a watcher never wait for it.
#include "converter/HeldListing.hpp"
#include "converter/PhotoRecords.hpp"
#include "platform/FileSystemEventStream.hpp"
#include "platform/Paths.hpp"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morv {

class FolderWatcherLink;
class FolderWatcherQueue;

struct FolderWatcherOptions {
    // Event coalescing: also how late a file is looked at, and so known only by its name if its card is pulled
    // meanwhile.
    std::chrono::milliseconds latency{100};
    std::chrono::milliseconds settleInterval{600};  // between two size checks of a batch
    int settleChecks = 50;                          // checks before a batch is split (see checkSettled)
    // The same file (its file system, size and times unchanged, and its content where the times can't tell)
    // announced again within this window is skipped; another one at its path is not.
    std::chrono::milliseconds dedupeWindow{30000};
    int folderLimit = -1;  // folders that may be watched; -1: as many as the system allows (tests lower it)
    // How often the folder's path is checked: for the folder coming back after it went away, and for another
    // folder (a drive mounted over it) taking its place.
    std::chrono::milliseconds folderCheckInterval{1000};
    // How much is kept of the cards met (what they held, what was handed over from them, since when they are away),
    // in entries of files, each card's own record counting as one: past it, the cards met longest ago are forgotten,
    // but never the one at the path nor one photos wait for. A card forgotten comes back as one not seen before.
    // A photo costs two entries (listed, handed over): a trip's 40 cards of 1,250 photos each fit, in some 35 MB of
    // maps at some 350 bytes an entry (bench BM_MemoryAfterPhotos: the process grows by at most 1.1 kB an entry kept,
    // everything it keeps of a photo included). A count of 16 cards let full ones (20,000 files listed) hold far more.
    qsizetype cardEntriesRemembered = 100000;
    // Where what the watched folder holds is kept while it is watched (none: not kept). A start that finds what a
    // cut run left there takes what the folder holds beyond it, as files that came while no one heard them.
    std::shared_ptr<HeldListing> held;
    // Runs on the event reader's thread before each read of what the system queued (FileSystemEventStream's
    // setBeforeReading): tests hold the reader there to have that queue overflow.
    std::function<void()> beforeEventsRead;
};

class FolderWatcher {
public:
    using Options = FolderWatcherOptions;

    using Accepts = std::function<bool(const QString& path)>;  // runs on the watcher's thread
    // A file handed over: its path, and, for a photo read whole, its record (PhotoRecords) as it is handed over.
    // `again`: a photo the converter lists already, handed over again (its times changed, or its card is back);
    // `back`: one of those that had waited for its card or failed.
    struct Handed {
        QString path;
        std::optional<PhotoRecord> photo{};
        bool again = false;
        bool back = false;
    };
    // The files of a hand-over, on the owner's thread.
    using OnHandOver = std::function<void(const QList<Handed>& files)>;
    using OnFailure = std::function<void(FileSystemEventStream::Failure failure)>;
    // Files given up at the check limit because they stayed empty (or unreadable), on the owner's thread.
    using OnDropped = std::function<void(const QStringList& files)>;
    // The folder is at its path again (after a folderGone failure), on the owner's thread.
    using OnResumed = std::function<void()>;
    // A card without an identity of its own that came to the path, told from no card met (it may be one seen
    // before whose old photos were all deleted): the photos on it that were not taken, and the photos waiting by
    // their name alone for a card of its kind at their places (it may be their card), on the owner's thread.
    using OnNotTaken = std::function<void(const QStringList& files, const QList<PhotoRecord::Id>& owedThere)>;

    // What a start watches, as found on the watcher's thread (startWhenFound).
    struct Target {
        QString folder;
        bool await = false;           // no usable folder there now: one is waited for
        bool needsMountRoot = false;  // when waited for: only a file system mounted there counts
    };
    using FindTarget = std::function<Target()>;  // runs on the watcher's thread
    // How a start went, on the owner's thread: no failure when the target is watched or waited for.
    using OnStarted = std::function<void(const Target& target, std::optional<FileSystemEventStream::Failure> failure)>;

    // Must be created, started, stopped and destroyed on one thread, which receives the batches. The photos it
    // settles, hands over and is owed are in `photos`, each as the record of the folder it watches (its absolute
    // path): a photo that left with its card waits for it there.
    FolderWatcher(std::shared_ptr<PhotoRecords> photos, Accepts accepts, OnHandOver onHandOver, OnFailure onFailure = {},
                  Options options = {});
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Starts watching `folder`, after stopping a running watch. On failure the watcher stays stopped and the
    // reason is returned. When the folder later leaves its path, onFailure hears folderGone and the path is
    // checked until a folder is there again, which is then watched (onResumed, which also hears of a folder put
    // in the place of the watched one at once, with no folderGone before it). What is taken from it as new,
    // also inside the de-duplication window:
    // - every photo waiting for its card (those of earlier runs included) whose place on it holds what that photo
    //   held, whichever card it is; a file there with other content is another photo, taken or not as the rest of
    //   the card's files are, but on the photo's own card (of an identity of its own; else told by its other
    //   files, or the file new since the card left) it is the card's new photo, in that one's place. One never
    //   read is taken only from its own card where that has an identity of its own; else where its card's own
    //   times say it is that photo (isOwedPhoto). Its own card back without it (a card of an identity of its own)
    //   owes it no more.
    // - for a card that was at the path before (a file system with no identity of its own, fileSystemIdentity's
    //   "mount:…", told by its root and files), its files that differ from what it held when it left (a name it
    //   did not hold, another size, other content), whatever their times (a camera's clock behind or ahead, a copy
    //   that kept its source's times); else what changed since the path was last seen without it, dated no later
    //   than now.
    // - after a run that was cut (options.held names what the folder held then, on the card at the path), every file
    //   it holds beyond that: those came while no one could hear them.
    // A folder that was a drive's mount point counts as back only with a file system mounted there again.
    // `askedMs`: when the watch was asked for (this computer's clock), where the start comes later than the ask:
    // files that came since are taken as files that come to a watched folder are (see noteAsk).
    std::optional<FileSystemEventStream::Failure> start(const QString& folder, std::optional<std::int64_t> askedMs = std::nullopt);
    // A start of `folder` asked for now, and made later (start() with this moment): what the folder holds now (its
    // files' names, sizes and times) is noted on the watcher's thread, waited for as start() is, and is what was
    // there when it was asked for. Returns the moment of the ask.
    std::int64_t noteAsk(const QString& folder);
    // start() asks the folder's drive on the caller's behalf, and waits for it. This one returns at once: `find`
    // runs on the watcher's thread, and what it names is then watched as start() watches it, or waited for when
    // it says so: nothing is watched until a folder is at that path (with `needsMountRoot`, a file system mounted
    // there: the folder was a drive's mount point), which is then watched. `started` hears how it went, unless
    // the watcher is stopped or started again first. Files that came to the folder found after this was called,
    // while it was looked for, are taken as files that come to a watched folder are.
    void startWhenFound(FindTarget find, OnStarted started);
    // For an owner that would rather hear at once how that start went, when the drive answers at once: waits up to
    // `patience` for it, and has `started` (and what came before it) heard now. False when it didn't come in time:
    // it is heard when it comes.
    bool hearStartWithin(std::chrono::milliseconds patience);
    // Set before start().
    void setOnDropped(OnDropped onDropped) { onDropped_ = std::move(onDropped); }
    void setOnResumed(OnResumed onResumed) { onResumed_ = std::move(onResumed); }
    void setOnNotTaken(OnNotTaken onNotTaken) { onNotTaken_ = std::move(onNotTaken); }
    // Runs `work` on the watcher's thread, after what is queued there, and the function it returns on the owner's
    // thread if the watch is still on then: work that asks the watched folder's drive holds up no one else.
    void runOnWatcherThread(std::function<std::function<void()>()> work);
    // Delivered files whose taking failed, or was dropped: each is batched again once it has changed since its
    // delivery (at once when it already has), past the de-duplication window. One change, one new delivery. A
    // file missing because its folder is gone is taken again when the folder is back, with its card.
    void retakeOnChange(const QStringList& files);
    // Photos that began to wait for their card: looked for at once where the folder is at its path (their card may
    // be back already), as a return of the folder looks for them.
    void lookForWaitingPhotos();
    // How much the watcher keeps in memory: entries of files (what each file being settled, read, handed over, seen
    // or held on a card is known by), and cards it remembers. Told on the owner's thread, if the watch is still on.
    struct Remembered {
        qsizetype files = 0;
        qsizetype cards = 0;
    };
    void askRemembered(std::function<void(Remembered)> told);
    // Stops watching, forgets the de-duplication memory and drops every batch not yet delivered. Returns
    // the files that were still being checked, which are not handed over.
    QStringList stop();
    bool isWatching() const { return watching_; }

private:
    friend class FolderWatcherLink;
    // Whether what the watch of `generation` reports is still heard: it is the current watch, not stopped.
    bool hears(quint64 generation) const { return generation == generation_ && watching_; }
    // The owner's end of a report of the queue's: `handler` hears it with its arguments, on the owner's thread,
    // if it still belongs to the current watch.
    template <typename... Args>
    auto forwardTo(std::function<void(Args...)> FolderWatcher::*handler);

    std::shared_ptr<HeldListing> held_;
    QThread* thread_;                          // ends, and goes, after the queue has: never waited for
    FolderWatcherQueue* queue_ = nullptr;      // lives on thread_
    std::shared_ptr<FolderWatcherLink> link_;  // shared with the queue, which reaches the owner only through it
    QObject receiver_;                         // lives on the owner's thread; deliveries are posted to it
    OnHandOver onHandOver_;
    OnFailure onFailure_;
    OnDropped onDropped_;
    OnResumed onResumed_;
    OnNotTaken onNotTaken_;
    quint64 generation_ = 0;
    bool watching_ = false;
};

// The path's components after resolving symbolic links and standardising, lower-cased, without the root.
QStringList normalizedPathComponents(const QString& path);
// Whether `candidate` is `folder` or lies below it, compared by whole components and ignoring letter case.
bool isURLInside(const QString& candidate, const QString& folder);

} // namespace morv
