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
// holds is owed by it, and then held). Any thread; the writes are ordered under one lock, which the owner's thread
// never takes (a write under it may wait on the data folder's drive).
#include "platform/FileStamp.hpp"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace morv {

class HeldListing {
public:
    using Print = std::uint64_t;
    // Past this many files a folder is not kept: the next start after a cut takes it as a clean start does.
    static constexpr qsizetype kMaxFiles = 1'000'000;

    // Kept in `file`; empty: nothing is kept (no data folder).
    explicit HeldListing(QString file);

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
    void removeEnded(std::uint64_t ended);

    // The stored form (for its reader's tests).
    static QByteArray encode(const Held& held);
    static std::optional<Held> decode(const QByteArray& bytes);

private:
    void append(char op, const std::vector<Print>& prints);

    bool holds(Print print) const;

    mutable std::mutex mutex_;
    const QString file_;
    std::atomic<std::uint64_t> session_ = 0;  // each open and end; the owner's thread counts without the lock
    std::atomic<bool> touched_ = false;  // this process wrote the file, or ended a watch (its file goes, or went)
    std::uint64_t begun_ = 0;  // the last session whose begin wrote or removed the file
    bool written_ = false;  // the file holds the current session's listing
    QString folder_;
    bool byInode_ = false;
    std::vector<Print> base_;  // as written whole, sorted
    QSet<Print> added_;        // appended since
    QSet<Print> removed_;      // of the base, appended as gone since
};

} // namespace morv
