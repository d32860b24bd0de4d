#pragma once
// What the watched folder was last known to hold, kept in a file of its own while a watch runs and removed when it
// ends cleanly (Stop Watching, a quit): a start that finds it follows a run that was cut (killed, the machine
// down), and what the folder holds that it doesn't name came while no one could hear it, so it is taken as new.
// Files present when a watch starts are otherwise not taken.
//
// Each file is kept as a print of 8 bytes of what it is, not where: on a drive that keeps its files' inodes, its
// inode, size and modification time, so that a rename, a move, a hard link, a chmod or its folder's rename (which
// set only the change time) leave it held; on a card, whose driver numbers inodes anew at every mount, its name's
// bytes, size and modification time, and for a photo done with, also its size and first blocks (a card's driver
// dates a rename now). A folder of a million files costs 8 MB at most: written whole when the watch
// starts or a card comes to the path, and grown by appends as its photos are recorded (a photo the owed record
// holds is owed by it, and then held). Any thread. What it holds is known at once, in memory, under a lock that
// waits on no drive; the writes that follow from it are made in the order asked by a writer of its own, so that a
// data folder's drive that doesn't answer holds those writes and nothing else (the watcher asks on every event).
#include "platform/FileStamp.hpp"
#include "platform/WorkPools.hpp"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace morv {

class HeldListing {
public:
    using Print = std::uint64_t;
    // Past this many files a folder is not kept: the next start after a cut takes it as a clean start does.
    static constexpr qsizetype kMaxFiles = 1'000'000;

    // Kept in `file`; empty: nothing is kept (no data folder). `beforeEachWrite` runs on the writer before each
    // call that touches the file (a test holds it there, as a drive that doesn't answer would).
    explicit HeldListing(QString file, std::function<void()> beforeEachWrite = {});
    // Waits for the writes asked.
    ~HeldListing();
    HeldListing(const HeldListing&) = delete;
    HeldListing& operator=(const HeldListing&) = delete;

    // The print of the file at `name` below the watched folder (by its bytes) of stamp `stamp`: by its inode where
    // `byInode`, else by its name. Never by its change time, which a chmod, a link or a rename sets.
    static Print printOf(const QString& name, const FileStamp& stamp, bool byInode);
    // The print of a file on a card by what it holds: its size and the digest of its first blocks (headDigest). Its
    // driver dates a rename now, so its name print is lost with it; a listing by name holds both prints of a photo.
    static Print contentPrintOf(std::int64_t size, const QString& head);
    // Whether the drive of `folder` keeps its files' inodes from one mount to the next and through a rename (asks
    // it): not FAT, exFAT nor a FUSE driver's.
    static bool keepsInodes(const QString& folder);

    // What a cut run left: its folder (absolute), the card that was at its path (file-system identity), how its
    // files were printed, and the prints of what it held, sorted.
    struct Held {
        QString folder;
        QString card;
        std::vector<Print> prints;
        bool byInode = false;
        // Set where the run's listing was there and didn't read (set aside, and said on screen): when it was last
        // written (ms since the epoch). What came after is all that can be told of what came unheard.
        std::optional<std::int64_t> damagedSinceMs;
        bool holds(Print print) const;
    };
    // A file of the folder as a photo's record knows it: its name below the folder, and its stamp.
    struct File {
        QString name;
        FileStamp stamp;
    };
    // What the file holds, if it was left by an earlier run that did not end cleanly (and reads as one); nothing once
    // this process has written or removed it. A file there that doesn't read as one is set aside, said on screen
    // (SetAsideNotice), and read as a listing of no folder damaged since its last write.
    std::optional<Held> left() const;

    // A watch begins (on the owner's thread, touching no drive): what an earlier one asked is no longer written.
    std::uint64_t open();
    // The watch of `session` now watches `held.folder`, which holds `held.prints` on `held.card`: written whole
    // (nothing: more than kMaxFiles, and the file goes).
    void begin(std::uint64_t session, const std::optional<Held>& held);
    // These files of `folder` are held from now on (appended, once each); on a card, by what they hold too (the
    // start of each is read, off the lock).
    void add(const QString& folder, const std::vector<File>& files);
    // Whether the watch of `session`, on `folder`, holds the file `name` of stamp `stamp` (by its print): nothing
    // where that watch's listing isn't kept, or, with `byInodeOnly`, where its drive's files are printed by name (a
    // card's: another photo of that size and time moved to that name prints alike).
    std::optional<bool> holdsNow(std::uint64_t session, const QString& folder, const QString& name, const FileStamp& stamp,
                                 bool byInodeOnly = false) const;
    // This file of the watch of `session` is no longer held: it is being taken.
    void remove(std::uint64_t session, const File& file);
    // The watch ended cleanly (on the owner's thread, touching no drive): nothing asked before is written, and no
    // start of this process reads the file as a cut run's. Its file goes with removeEnded, given what this returns.
    std::uint64_t end();
    // The file of the end `ended` goes, on a thread that may wait on its drive; unless a watch begun since has
    // written it (or removed it) already, whichever thread got there first: a late removal never takes its listing.
    // Returns once it is gone, behind every write asked before (the quit's last record is written after it).
    void removeEnded(std::uint64_t ended);
    // Returns once every write asked so far has been made (or has failed): on a thread that may wait on its drive.
    void settle();

    // The stored form (for its reader's tests).
    static QByteArray encode(const Held& held);
    static std::optional<Held> decode(const QByteArray& bytes);

private:
    bool holds(Print print) const;
    // Under mutex_: `write` goes to the writer, behind every one asked before; returns its turn.
    std::uint64_t hand(std::function<void()> write);
    // On the writer: these prints are appended to the listing of `listing`, unless a newer one superseded it.
    void append(std::uint64_t listing, char op, const std::vector<Print>& prints);
    // On the writer: the listing of `listing` could not be written; what it holds in memory goes too.
    void lost(std::uint64_t listing);
    void waitForTurn(std::uint64_t turn);

    // What it holds, as asked: never held across a call to the drive.
    mutable std::mutex mutex_;
    const QString file_;
    std::atomic<std::uint64_t> session_ = 0;  // each open and end; the owner's thread counts without the lock
    std::atomic<bool> touched_ = false;  // this process asked to write the file, or ended a watch (its file goes)
    std::uint64_t begun_ = 0;  // the last session whose begin was asked to write or remove the file
    bool written_ = false;  // the file holds (or will) the current session's listing
    QString folder_;
    bool byInode_ = false;
    // As written whole, prints sorted; the writer's turn holds it weakly, so that a begin a newer one superseded
    // while the drive doesn't answer keeps no copy waiting.
    std::shared_ptr<const Held> base_;
    QSet<Print> added_;        // appended since
    QSet<Print> removed_;      // of the base, appended as gone since
    // Each begin, and each end that let its listing go: its appends, and a failure's word, are of that one only.
    std::atomic<std::uint64_t> listing_ = 0;
    std::uint64_t asked_ = 0;  // writes handed to the writer

    // The writer's own: the file as its writes left it. Taken by the writer and by left(), never with mutex_ held.
    mutable std::mutex fileMutex_;
    std::uint64_t writtenBegun_ = 0;  // the last session whose begin wrote or removed the file
    bool fileWritten_ = false;        // the file holds the listing last written whole
    const std::function<void()> beforeEachWrite_;

    std::mutex turnMutex_;
    std::condition_variable turnTaken_;
    std::uint64_t done_ = 0;  // writes made, in turn

    WorkPool writer_{1};  // last: goes first, once the writes asked are made
};

} // namespace morv
