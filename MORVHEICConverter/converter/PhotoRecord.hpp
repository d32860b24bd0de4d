#pragma once
// A photo of the converter, from the moment the watched folder brings it or it is added to its output: one value,
// kept by one owner (PhotoRecords), whose stored form is the owed record of a watched folder's photos. The watcher,
// the conversion queue and the window read it there; what they hand each other is its value, or its id.
#include "platform/FileStamp.hpp"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace morv {

// What a watched photo is known by, as its stored record keeps it: its place below the watched folder, and what it
// held when it was read (size, times and content digest); or, for one never read (its card left first), what its
// card's own times said when it was named. Its times are what is known of it, never its identity: the same content
// under new times is the same photo.
struct OwedPhoto {
    QString name{};
    std::int64_t size = -1;  // what it held (-1: never read): size, times and content digest (FileDigest)
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    QString digest{};
    // Its inode when it was read (0: not known). What it is on a drive that keeps inodes, whatever its name; a card
    // put in again numbers its files anew.
    std::uint64_t inode = 0;
    std::int64_t namedMs = 0;  // when one never read was named, by this computer's clock (ms since the epoch); 0: not known
    // When the card of one never read was found gone from the path, by this computer's clock: it was written
    // before; 0: not known (an earlier version's record, told by the moment it was named alone).
    std::int64_t lostMs = 0;
    // When it became owed, by this computer's clock, which orders what a full record keeps; 0: not known (an
    // earlier version's record), the oldest.
    std::int64_t owedMs = 0;
    // For one never read, its card's own times when it was named: the newest modification time of the card's other
    // files (ms on the card's clock; 0: none known), and how far the clock that writes the card runs ahead of this
    // computer's (ms; behind when negative; absent: not known). An earlier version's record, which knew neither,
    // judged by this computer's clock: an offset of 0.
    std::int64_t newestBesideMs = 0;
    std::optional<std::int64_t> clockOffsetMs = 0;
    // How far a card's clock may be taken to run from this computer's: a clock set to another zone, or a season
    // off. Farther than that, it tells nothing of which files came after a photo was named.
    static constexpr std::int64_t kMaxClockOffsetMs = 400LL * 86'400'000;
    bool seen() const { return size >= 0 && !digest.isEmpty(); }
    bool operator==(const OwedPhoto&) const = default;
};

// Owed photos by the card (file-system identity, fileSystemIdentity) they are owed to.
using OwedPhotos = QHash<QString, QList<OwedPhoto>>;

// The print of a file's first blocks (headDigest): a camera's photos differ there already. A type of its own, so that
// it is never compared with a whole file's print.
struct HeadPrint {
    QString digest{};  // empty: not read
    bool known() const { return !digest.isEmpty(); }
    bool operator==(const HeadPrint&) const = default;
};

// What a photo is known by as it is handed to its conversion, whatever way it came in (added, watched, after a wait
// or a start): its drive, its size and times, and its print.
struct PhotoIdentity {
    QString fileSystem{};  // its drive's (fileSystemIdentity); empty, or one of no identity of its own: tells nothing
    FileStamp stamp{};     // its size and times as known; device and inode aren't asked (a card put in again gives others)
    // Whether unchanged times say it is unchanged: never a watched photo's (they are its camera's clock), nor times
    // kept to the second, which two files written in one step share.
    bool timesTell = false;
    QString digest{};  // its content's print (FileDigest); empty: not known
    HeadPrint head{};  // an added file's: its first blocks' print when it was added; not known: unread
    bool operator==(const PhotoIdentity&) const = default;
};

// An added file (a drop, Add files…: no watched folder brought it), as it was listed: what it is known by, and the
// mount point of the drive holding it there or where that drive was found since.
struct AddedFile {
    PhotoIdentity identity{};
    QString drive{};
    bool operator==(const AddedFile&) const = default;
};
struct PhotoRecord {
    using Id = std::uint64_t;
    // settling: its size is checked and its content read; read: handed over, to be converted; waitingForCard: its
    // card left with it, or another file is at its place; waitingForOutputDrive: the output folder's drive is out;
    // converting, done; failed: for a reason no drive coming back mends (`failure`).
    enum class State { settling, read, waitingForCard, waitingForOutputDrive, converting, done, failed };
    // Why one waits for its card.
    enum class Wait { cardOut, anotherFileThere };

    Id id = 0;
    QString watch{};  // the watched folder it came to (absolute): its record is that folder's
    QString card{};   // the card it is owed to: a key of OwedPhotos ("<identity>#<n>" for one met again, see FolderWatcher)
    QString root{};   // the watched folder on its card (canonical) where it was last seen; empty: not seen in this run
    OwedPhoto known{};
    // The card (a key, as `card`) on which a file at its place is being read, while it waited for its card, to tell
    // whether it is this photo (PhotoRecords::claim); empty: none. Its card, root and what it is known by stay its
    // own until the read hands it over from there: a read that ends otherwise leaves it waiting for its own card.
    QString triedOn{};
    State state = State::settling;
    Wait wait = Wait::cardOut;
    QString failure{};    // why it failed, in the language of the moment it did
    bool mayMend = false;  // failed for a reason a later Convert may mend (a full disk, a folder made read-only)
    bool listed = false;  // the converter lists it
    // An added file's: what it is known by. Such a photo came from no watched folder (`watch`, `card`, `root` and
    // `known` say nothing) and is listed from the moment it is added to its entry's end.
    std::optional<AddedFile> added{};
    // Where it was last seen: its root and name.
    QString path() const { return root + u'/' + known.name; }
    bool operator==(const PhotoRecord&) const = default;
};

// Whether a file system identity (fileSystemIdentity) is one of no identity of the card's own ("mount:…"): the
// next card through the same driver may be given it.
bool anonymousCard(const QString& identity);
// The file system identity a card key names (the key less its "#<n>").
QString cardFileSystem(const QString& card);
// Whether a card key names a camera's card (a FAT or exFAT file system), rather than a folder of a computer's disk.
bool cameraCard(const QString& card);

// What a photo is known by: an added file's as it was listed, a watched one's as its record has it.
PhotoIdentity identityOf(const PhotoRecord& photo);
// Whether its drive's identity tells its drive from another (a card of no identity of its own doesn't).
inline bool itsDriveTells(const PhotoIdentity& photo) { return !photo.fileSystem.isEmpty() && !anonymousCard(photo.fileSystem); }

// The one rule by which a conversion knows that the file at a photo's place is still that photo, asked before it is
// read: the same size and the same drive (where that has an identity of its own), then the same times where those
// tell, else the same content. `fileSystemNow` asks for the identity of the drive the file is on now, only where the
// rest doesn't tell already.
enum class AtItsPlace { itsPhoto, anotherFile, askItsContent };
AtItsPlace whatIsAtItsPlace(const PhotoIdentity& photo, const FileStamp& now, const std::function<QString()>& fileSystemNow);
// Whether content read at its place, of print `digest`, is the photo's.
inline bool holdsThatPhoto(const PhotoIdentity& photo, const QString& digest) { return !digest.isEmpty() && digest == photo.digest; }
// Whether the first blocks read at its place, of print `head`, are the photo's.
inline bool holdsThatHead(const PhotoIdentity& photo, const HeadPrint& head) { return head.known() && head == photo.head; }
// Whether the photo's card has left its place (asks its drive): the watched folder on it is gone from where it was
// seen, or another file system is there. A file that can't be read on a card that is in failed on its own.
bool itsCardIsOut(const PhotoRecord& photo);

// What a photo's entry waits for, whichever way the photo came in: its card (an added file's drive) or the output
// folder's drive as its record says it (waitOf), or what the entry holds beside it (what the output folder's drive
// said of itself as an added file waits for it, a refusal, its turn behind a stopped conversion).
struct PhotoWait {
    // Pending: its card is out (an added file's: the drive it was added from), or another file is at its place.
    struct ItsCard {
        PhotoRecord::Wait why = PhotoRecord::Wait::cardOut;
        bool operator==(const ItsCard&) const = default;
    };
    // Pending: the output folder's drive is out, or answered as a drive does while it comes or goes. What the entry
    // says meanwhile, in the language of the moment it began to wait: the drive's own account where it was found
    // out (where it is looked for, where it is now), else that it waits for it (outputDriveWaitNote).
    struct OutputDrive {
        QString says;
        bool operator==(const OutputDrive&) const = default;
    };
    // Failed: the output folder's drive, in, refused it (read-only, full). A watched photo's only, which is pending
    // again once the drive is back, as no one may be at the window to press Convert; its record knows nothing of it.
    struct RefusedByOutputDrive {
        bool operator==(const RefusedByOutputDrive&) const = default;
    };
    // Pending, next in its run, behind a stopped run's conversion that still writes its output's name (an encode
    // can't be cut short). Whatever it waited for before, it was taken: a Stop ends this wait.
    struct BehindStoppedConversion {
        bool operator==(const BehindStoppedConversion&) const = default;
    };
    std::variant<ItsCard, OutputDrive, RefusedByOutputDrive, BehindStoppedConversion> what;

    const ItsCard* itsCard() const { return std::get_if<ItsCard>(&what); }
    const OutputDrive* outputDrive() const { return std::get_if<OutputDrive>(&what); }
    bool refusedByOutputDrive() const { return std::holds_alternative<RefusedByOutputDrive>(what); }
    bool behindStoppedConversion() const { return std::holds_alternative<BehindStoppedConversion>(what); }
    bool operator==(const PhotoWait&) const = default;
};
// What a photo waits for, as its record says; nothing while it doesn't wait.
std::optional<PhotoWait> waitOf(const PhotoRecord& photo);
std::optional<PhotoWait> waitOf(PhotoRecord::State state, PhotoRecord::Wait wait);

// What an entry says while its photo waits for `wait`, in the interface language: an added file's (`added` given)
// names the drive it was added from, where it is mounted as far as known and whether it is looked for wherever it is
// mounted, where a watched photo's names its card. Nothing for one that failed.
std::optional<QString> waitNote(const PhotoWait& wait, const AddedFile* added = nullptr);
// What a listed photo's entry says while it waits (for its card, or for the output folder's drive), in the
// interface language; nothing otherwise.
std::optional<QString> waitNote(const PhotoRecord& photo);
// What any entry says while it waits for the output folder's drive, in the interface language.
QString outputDriveWaitNote();

} // namespace morv
