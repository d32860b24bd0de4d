#pragma once
// A card that comes (back) to the watched path: what it held when it left, which card it is, and what it brings. A
// card's times are its camera's clock: what a card seen before brings is what differs from what it held, whatever
// its files' times say. Pure functions but for those that ask the card (listingOf, isOwedPhoto).
#include "converter/PhotoRecord.hpp"
#include "platform/FileStamp.hpp"
#include "platform/FolderListing.hpp"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace morv {

// What a file held when it was looked at: its stamp, its content's digest (empty when it couldn't be read whole, as
// while it was being written), and the digest of its first kHeadBytes (headDigest; empty: not read).
struct Print {
    FileStamp stamp;
    QString digest;
    QString head{};
};

// How much of a file's start tells a card's return whether a file of unchanged size and times is still what was
// handed over: a camera's photo differs from another in its first blocks (its header and the time it was taken).
constexpr qint64 kHeadBytes = 16 << 10;
// The digest of the first kHeadBytes of the regular file at `path` (all of it when it is shorter); empty when it
// can't be read.
QString headDigest(const QString& path);
// The same of `name` in the folder open as `folderFd` (a file met in that folder's listing).
QString headDigestAt(int folderFd, const char* name);
inline HeadPrint headPrintOf(const QString& path) { return {headDigest(path)}; }

// Whether the file at `path`, of stamp `now`, is still the one `was` describes, wherever its card is mounted: of
// the same size and times, and where the times can't tell two files apart (or it was written since, which times
// kept to a tick may not show), of the same content.
bool stillTheFile(const Print& was, const FileStamp& now, const QString& path, bool writtenSince = false);

// A card's files by name relative to the watched folder on it.
using Listing = QHash<QString, FileStamp>;

// The most files a card's listing holds: past that, an anonymous card is told by its root and owed photos only, and
// what is new on any card by its times only.
constexpr qsizetype kMaxListedFiles = 20000;

// The files below `root` by name relative to it (a link to a file as that file; a link to a folder is not
// followed), read whole: nothing when a folder could not be, the drive breaking off its listing, or past
// kMaxListedFiles.
// `headWanted` names the files (by name and stamp) whose first blocks are read as they are listed, into `heads`
// (headDigest, by name): the drive looked the file up a moment before, where a read later asks it again (on
// fusefat, a pass over its folder).
// `met`: what a walk a moment before met in the folders (by path below `root`, `root` itself as it is given), taken
// for what each of them holds in place of another listing of it.
using HeadWanted = std::function<bool(const QString& name, const FileStamp& stamp)>;
std::optional<Listing> listingOf(const QString& root, const HeadWanted& headWanted = {}, QHash<QString, QString>* heads = nullptr,
                                 const MetFolders* met = nullptr);

// What the watcher knows of one file system (a card) that was at the path.
struct CardMemory {
    QString root;                     // the watched folder on it, canonical
    QHash<QString, Print> delivered;  // each delivered file as it was handed over
    QSet<QString> retake;             // delivered files to batch again on their next change
    // When it was last seen whole at the path, and when it was found gone from it, in this run (this computer's
    // clock, ms): its files were all written before the second.
    std::optional<std::int64_t> seenWholeMs;
    std::optional<std::int64_t> goneMs;
    // What it held at the path, by name relative to the root, and its root, as last seen: what tells a file system
    // of no identity of its own (anonymousCard), and what it brings back. Nothing when unknown (it was never seen,
    // not read whole, or held more files than are listed).
    std::optional<Listing> listing;
    std::optional<FileStamp> rootStamp;
    // How far the clock that writes it runs ahead of this computer's (ms; behind when negative), as far as its
    // files written while they were heard say: a file's time is no later than its writer's clock when it was closed.
    std::optional<std::int64_t> clockOffsetMs;
    // The two newest change times of the listing (ms) and the name of the newest: worked out once as photos are
    // named, again after the listing changed.
    struct Newest {
        std::int64_t first = 0, second = 0;
        QString firstName;
    };
    std::optional<Newest> newest;
    quint64 cameAt = 0;  // when it last came to the path, in arrivals counted since the watch began
};

// The kind of card an anonymous identity or card key ("<identity>#<n>") names: its mount's type and source. Not its
// device number, which the kernel gives any mount that needs one, the lowest free: the same card put in again gets
// another when something was mounted meanwhile, another card the one it had.
QString anonymousKind(QString key);

// Reads the content's digest of a file on the card at the path, by its name relative to the card's root.
using DigestOfName = std::function<QString(const QString& name)>;
// The digest of a file's first blocks (headDigest), by its name: read as the card came, or, with `read`, read now;
// empty where neither.
using HeadOfName = std::function<QString(const QString& name, bool read)>;

// Whether the card at the path, whose root is `root` and holds `now`, may be the one `card` remembers: its root
// is the same file, and every file it held when it left, but those owed, that is still there is as it was (a
// camera may have added photos since, or the user deleted some). One whose files are unknown (an earlier run's)
// and that owes photos holds one of them. A card that can't be told from it counts as it.
// A held file of the same size whose times changed (re-dated while out) tells it where its content is what it was
// handed over with (`digestOf` reads it), another card where it is not; one never read tells neither. Where none
// of its other files is left to tell it, a photo it owes that was read whole does, at its place of the size, times
// and content it was read with.
// A held file handed over whose size and times to FAT's 2 s are as they were may be another camera's photo of that
// name copied within the same step: it tells where its first blocks are as they were, read as the card came
// (`headOf`), else a few read now; where none of those is, but some aren't, it is another card.
// `owed`: the photos that wait for that card. `told`: whether its files said so (the photos owed only as read).
bool mayBe(const CardMemory& card, const QList<OwedPhoto>& owed, const std::optional<FileStamp>& root,
           const std::optional<Listing>& now, const DigestOfName& digestOf, const HeadOfName& headOf, bool* toldByItsFiles = nullptr);

// How many of the files `card` held when it left, owed ones included, are at their places in `now`.
qsizetype filesHeld(const CardMemory& card, const QList<OwedPhoto>& owed, const std::optional<Listing>& now);

// Which of the cards met (`cards`, by key) the card at the path is, its file system known as `identity`: that
// identity, unless it is anonymous. An anonymous one is told apart by what it holds (`listing`, `root`): of the
// cards of its kind met (or owed photos, "<identity>" and "<identity>#<n>", at whatever device number), the one
// it may be that whose files it holds the most of; else a key of its own, not among `cards`. `owed`: the photos
// waiting for each card.
struct CardFound {
    QString key;
    // By an identity of its own, or by its files: those it held besides the photos owed to it, or, where none of
    // those is left, a photo it owes as it was read.
    bool toldByItsFiles = false;
};
CardFound whichCard(const QHash<QString, CardMemory>& cards, const QString& identity, const std::optional<Listing>& listing,
                    const std::optional<FileStamp>& root, const OwedPhotos& owed, const DigestOfName& digestOf, const HeadOfName& headOf);

// What `card`, seen before with its listing known, brings back holding `now`: each file that differs from what it
// held when it left, whatever its times say: a name it did not hold, another size; where the size is the same,
// other content than it was handed over with, or, for one never read, another stamp. A file handed over whose size
// and times are as they were is judged by its first blocks (`headOf`, by its path): a return reads a small part of
// what the card holds. One whose times changed is read whole (`digestOf`). Names relative to its root, sorted.
using DigestOf = std::function<QString(const QString& path)>;
// Whether the file `name` below the card's root, of stamp `now`, is one broughtBack judges by its first blocks.
bool toldByItsHead(const CardMemory& card, const QString& name, const FileStamp& now);
QStringList broughtBack(const CardMemory& card, const Listing& now, const DigestOf& digestOf, const DigestOf& headOf);

// Which card the card at the path is to an owed photo: another than its own; its own as far as the photos it owes
// tell (a card without an identity of its own, told by no file of its own besides them); its own, known by an
// identity of its own or by the files it held when it left.
enum class ItsCard { another, byWhatItOwes, itsOwn };

// Whether the file at `path` is the owed `photo`: one seen holds what it held (its size tells it may: its content,
// read where every file is read, decides). One never seen is there on its own card known as such (`card`): its
// card's file at its place is that photo, whatever its time says (a camera's clock behind, a copy that kept its
// source's times). On a card known only by what it owes, or on another card without an identity, by what that card
// holds: where the file's time, on the card's own clock, is no older than the card's other files were when it was
// named, or than that moment on the card's clock where that is known (`slack` before it). On another card, it is
// that too, and no newer than the moment its card was found gone, on its card's clock (`slack` after it): a file
// written after its card left is that card's. This computer's clock never judges a card's times.
enum class OwedThere { no, yes, ifItsContentIs };
OwedThere isOwedPhoto(const OwedPhoto& photo, const QString& path, ItsCard card, bool cardOfItsOwn, std::chrono::milliseconds slack);

} // namespace morv
