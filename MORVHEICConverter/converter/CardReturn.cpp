#include "converter/CardReturn.hpp"

#include "platform/FileDigest.hpp"
#include "platform/FolderListing.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

bool stillTheFile(const Print& was, const FileStamp& now, const QString& path, bool writtenSince) {
    if (!now.sameContent(was.stamp)) return false;
    if ((!now.coarseTimes() && !writtenSince) || was.digest.isEmpty()) return true;
    return fileContentDigest(path) == was.digest;
}

QString headDigest(const QString& path) { return headDigestAt(AT_FDCWD, encodePath(path).constData()); }

namespace {

// The digest of the first kHeadBytes of the regular file open as `fd`; empty when it can't be read.
QString headDigestOfOpen(int fd) {
    // No read-ahead past what is asked: on a card it would read several times the head of every photo.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    QByteArray head(kHeadBytes, Qt::Uninitialized);
    qint64 got = 0;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (ok && got < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + got, std::size_t(head.size() - got), off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        got += n;
    }
    return ok ? bytesDigest(head.constData(), std::size_t(got)) : QString();
}

// Without blocking: a FIFO put at a photo's place is never waited on.
constexpr int kHeadOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

} // namespace

QString headDigestAt(int folderFd, const char* name) {
    const int fd = ::openat(folderFd, name, kHeadOpenFlags);
    if (fd < 0) return {};
    QString digest = headDigestOfOpen(fd);
    ::close(fd);
    return digest;
}

namespace {

// The head of the file `found` describes, found as `name` in `folderFd` and held as `pathFd` (O_PATH; -1 for a link,
// read by its name): opened through that descriptor, the file isn't looked up by its name again, which a driver that
// keeps no lookup would answer with another pass over its folder. Where /proc can't reopen it, by its name. Nothing
// but a regular file is opened at all.
QString headDigestFound(int pathFd, const struct stat& found, int folderFd, const char* name) {
    if (!S_ISREG(found.st_mode)) return {};
    if (pathFd < 0) return headDigestAt(folderFd, name);
    const int fd = ::open(("/proc/self/fd/" + QByteArray::number(pathFd)).constData(), kHeadOpenFlags);
    if (fd < 0) return headDigestAt(folderFd, name);
    QString digest = headDigestOfOpen(fd);
    ::close(fd);
    return digest;
}

// The entries `met` holds of `folder`, each given to `each` as listFolderEntries would; an error as it would answer.
int listMetEntries(const QString& folder, const QList<MetEntry>& entries, const std::function<bool(const FolderEntry& entry)>& each) {
    const int fd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    for (const MetEntry& entry : entries) {
        if (!each(FolderEntry{entry.name.constData(), fd, entry.folder ? EntryKind::folder : EntryKind::unknown})) break;
    }
    ::close(fd);
    return 0;
}

} // namespace

std::optional<Listing> listingOf(const QString& root, const HeadWanted& headWanted, QHash<QString, QString>* heads, const MetFolders* met) {
    Listing listing;
    QStringList folders{QString()};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        bool bounded = true;
        const QString path = folder.isEmpty() ? root : root + u'/' + folder;
        const auto metHere = met ? met->constFind(path) : MetFolders::const_iterator();
        const auto list = [&](const std::function<bool(const FolderEntry& entry)>& each) {
            return met && metHere != met->cend() ? listMetEntries(path, *metHere, each) : listFolderEntries(path, kMaxFolderEntries, each);
        };
        const int error = list([&](const FolderEntry& entry) {
            const char* raw = entry.name;
            const int fd = entry.folderFd;
            const QString name = folder.isEmpty() ? decodePath(raw) : folder + u'/' + decodePath(raw);
            // A folder's own stamp is not kept: it needn't be asked for.
            if (entry.kind == EntryKind::folder) {
                folders.append(name);
                return true;
            }
            // Looked up once, held as a descriptor: the first blocks, where they are wanted, are read through it.
            const int at = ::openat(fd, raw, O_PATH | O_NOFOLLOW | O_CLOEXEC);
            const auto release = qScopeGuard([at] {
                if (at >= 0) ::close(at);
            });
            struct stat st {};
            const bool found = at >= 0 && ::fstat(at, &st) == 0;
            const bool link = found && S_ISLNK(st.st_mode);
            if (found && S_ISDIR(st.st_mode)) {
                folders.append(name);
            } else if (found && (!link || (::fstatat(fd, raw, &st, 0) == 0 && !S_ISDIR(st.st_mode)))) {
                if (listing.size() >= kMaxListedFiles) return bounded = false;
                const FileStamp stamp = FileStamp::of(st);
                listing.insert(name, stamp);
                if (heads && headWanted && headWanted(name, stamp)) heads->insert(name, headDigestFound(link ? -1 : at, st, fd, raw));
            }
            return true;
        });
        if (error != 0 || !bounded) return std::nullopt;
    }
    return listing;
}

QString anonymousKind(QString key) {
    if (const qsizetype hash = key.lastIndexOf(u'#'); hash > 0) {
        bool number = false;
        key.mid(hash + 1).toUInt(&number);
        if (number) key.truncate(hash);
    }
    // "mount:<type>:<source>:<major>:<minor>"
    for (int field = 0; field < 2; ++field) key.truncate(std::max<qsizetype>(key.lastIndexOf(u':'), 0));
    return key;
}

namespace {

// Of a card's held files whose first blocks tell it, how many are read to tell it from another.
constexpr qsizetype kHeadsReadToTellACard = 4;

QSet<QString> namesOf(const QList<OwedPhoto>& owed) {
    QSet<QString> names;
    for (const OwedPhoto& photo : owed) names.insert(photo.name);
    return names;
}

// Whether one of the photos read whole that the card owes is at its place as it was read: of its size and times,
// then of its content, read only where the rest holds (another card's photo of that name rarely shares its size
// and times, and its content tells it from this one where it does).
bool holdsAnOwedPhotoAsItWas(const QList<OwedPhoto>& owed, const Listing& now, const DigestOfName& digestOf) {
    return std::any_of(owed.cbegin(), owed.cend(), [&](const OwedPhoto& photo) {
        if (!photo.seen()) return false;
        const auto there = now.constFind(photo.name);
        return there != now.cend() && there->size == photo.size && there->modifiedNs == photo.modifiedNs &&
               there->changedNs == photo.changedNs && digestOf(photo.name) == photo.digest;
    });
}

} // namespace

bool mayBe(const CardMemory& card, const QList<OwedPhoto>& owedPhotos, const std::optional<FileStamp>& root, const std::optional<Listing>& now,
           const DigestOfName& digestOf, const HeadOfName& headOf, bool* toldByItsFiles) {
    if (card.rootStamp && root && card.rootStamp->inode != root->inode) return false;
    const QSet<QString> owed = namesOf(owedPhotos);
    // Known only by the photos it owes (an earlier run's record): it holds one of them, or it is another card,
    // which would take its key and, with it, what it owes.
    if (!card.listing) return owed.isEmpty() || !now || std::any_of(owed.cbegin(), owed.cend(), [&](const QString& name) { return now->contains(name); });
    if (!now) return false;
    bool held = false, told = false;
    // Held files of a step's worth of equal stamps, by their first blocks: as they were, or not (a copy that kept the
    // times it replaced, `cp -p`, or another camera's photo of that name copied within the step); and those whose
    // first blocks were not read as it came.
    qsizetype headsAsTheyWere = 0, headsNot = 0;
    QStringList headsToRead;
    for (auto it = card.listing->cbegin(); it != card.listing->cend(); ++it) {
        if (owed.contains(it.key())) continue;
        held = true;
        const auto there = now->constFind(it.key());
        // Gone while it was out says nothing of which card it is: a photo deleted in the camera.
        if (there == now->cend()) continue;
        if (there->size != it->size) return false;
        const auto delivered = card.delivered.constFind(card.root + u'/' + it.key());
        const bool read = delivered != card.delivered.cend() && delivered->stamp.size == there->size;
        if (there->modifiedNs != it->modifiedNs) {
            // Times are a clock's word, not the file's: re-dated while out, it is still this card's where its
            // content is what was handed over, another's where it is not. One never read can't say either way.
            if (!read || delivered->digest.isEmpty()) continue;
            if (digestOf(it.key()) != delivered->digest) return false;
        } else if (read && there->coarseTimes() && !delivered->head.isEmpty() && delivered->stamp.modifiedNs == there->modifiedNs) {
            const QString head = headOf(it.key(), false);
            if (head.isEmpty()) headsToRead.append(it.key());
            else if (head == delivered->head) ++headsAsTheyWere;
            else ++headsNot;
            continue;
        }
        told = true;
    }
    // Read until one is as it was, a few at most: another card's files are not however many are read.
    headsToRead.sort();
    for (qsizetype i = 0; headsAsTheyWere == 0 && i < std::min<qsizetype>(headsToRead.size(), kHeadsReadToTellACard); ++i) {
        if (headOf(headsToRead[i], true) == card.delivered.value(card.root + u'/' + headsToRead[i]).head) ++headsAsTheyWere;
        else ++headsNot;
    }
    // Not one as it was: another card, whatever else of its holds.
    if (headsNot > 0 && headsAsTheyWere == 0) return false;
    told = told || headsAsTheyWere > 0;
    // None of its other files left to tell it (all deleted while it was out, or it held none): a photo it owes, at
    // its place as it was read, does.
    if (!told) told = holdsAnOwedPhotoAsItWas(owedPhotos, *now, digestOf);
    if (toldByItsFiles) *toldByItsFiles = told;
    // Not one of the files it held is there: another card, rather than it with every one of them gone.
    if (held && !told) return false;
    // It held nothing but the photos it owes (an empty card that photos were just copied onto): one with none of
    // them at its place is another card too. Taken for it, that card's files would become what it is known by, and
    // it would be a stranger when it is back.
    if (!told && !owed.isEmpty())
        return std::any_of(owed.cbegin(), owed.cend(), [&](const QString& name) { return now->contains(name); });
    return true;
}

qsizetype filesHeld(const CardMemory& card, const QList<OwedPhoto>& owedPhotos, const std::optional<Listing>& now) {
    if (!now) return 0;
    const QSet<QString> owed = namesOf(owedPhotos);
    qsizetype held = 0;
    for (const QString& name : owed) held += now->contains(name);
    if (card.listing) {
        for (auto it = card.listing->cbegin(); it != card.listing->cend(); ++it) held += !owed.contains(it.key()) && now->contains(it.key());
    }
    return held;
}

CardFound whichCard(const QHash<QString, CardMemory>& cards, const QString& identity, const std::optional<Listing>& listing,
                    const std::optional<FileStamp>& root, const OwedPhotos& owed, const DigestOfName& digestOf, const HeadOfName& headOf) {
    if (!anonymousCard(identity)) return {identity, true};
    const QString kind = anonymousKind(identity);
    QStringList known;
    for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
        if (anonymousCard(it.key()) && anonymousKind(it.key()) == kind) known.append(it.key());
    }
    known.sort();
    // Of those it may be, the one whose files it holds the most of: a card whose few photos share names, sizes
    // and a time step with some of this one's must not take it from the card that left with all of them.
    CardFound found;
    qsizetype mostHeld = -1;
    for (const QString& k : std::as_const(known)) {
        const CardMemory& memory = cards[k];
        bool told = false;
        if (!mayBe(memory, owed.value(k), root, listing, digestOf, headOf, &told)) continue;
        const qsizetype held = filesHeld(memory, owed.value(k), listing);
        if (held > mostHeld) {
            found = {k, told};
            mostHeld = held;
        }
    }
    if (found.key.isEmpty()) {
        found.key = identity;
        for (int n = 2; cards.contains(found.key); ++n) found.key = identity + u'#' + QString::number(n);
    }
    return found;
}

bool toldByItsHead(const CardMemory& card, const QString& name, const FileStamp& now) {
    if (!card.listing) return false;
    const auto held = card.listing->constFind(name);
    if (held == card.listing->cend() || held->size != now.size) return false;
    const auto delivered = card.delivered.constFind(card.root + u'/' + name);
    return delivered != card.delivered.cend() && !delivered->digest.isEmpty() && !delivered->head.isEmpty() && delivered->stamp.size == now.size &&
           delivered->stamp.sameContent(now) && now.coarseTimes();
}

QStringList broughtBack(const CardMemory& card, const Listing& now, const DigestOf& digestOf, const DigestOf& headOf) {
    QStringList brought;
    if (!card.listing) return brought;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto held = card.listing->constFind(it.key());
        if (held == card.listing->cend() || held->size != it->size) {
            brought.append(it.key());
            continue;
        }
        // Its content, where it is known, decides: a copy that kept its source's times (`cp -p`, an edit in the
        // camera) leaves the stamp of what it replaced on FAT, and a photo only touched is no new one.
        const QString path = card.root + u'/' + it.key();
        const auto delivered = card.delivered.constFind(path);
        if (delivered != card.delivered.cend() && !delivered->digest.isEmpty() && delivered->stamp.size == it->size) {
            const bool sameTimes = delivered->stamp.sameContent(*it);
            if (sameTimes && !it->coarseTimes()) continue;
            // Unchanged times: its first blocks tell. A rewrite of the same size that kept its times and its
            // first blocks (a camera's photo never does) goes unseen.
            if (toldByItsHead(card, it.key(), *it)) {
                if (headOf(path) != delivered->head) brought.append(it.key());
            } else if (digestOf(path) != delivered->digest) {
                brought.append(it.key());
            }
        } else if (!held->sameContent(*it)) {
            brought.append(it.key());
        }
    }
    brought.sort();
    return brought;
}

OwedThere isOwedPhoto(const OwedPhoto& photo, const QString& path, ItsCard card, bool cardOfItsOwn, std::chrono::milliseconds slack) {
    const auto stamp = fileStampAt(path);
    if (!stamp || !isFileAt(path)) return OwedThere::no;
    if (photo.seen()) return stamp->size == photo.size ? OwedThere::ifItsContentIs : OwedThere::no;
    if (card == ItsCard::itsOwn) return OwedThere::yes;
    if (cardOfItsOwn) return OwedThere::no;
    const std::int64_t changedMs = stamp->changedNs / 1'000'000;
    // A time kept to the second or coarser says only that the file was written within its step (FAT's 2 s).
    const std::int64_t step = stamp->coarseTimes() ? 2000 : 1;
    const std::optional<std::int64_t> offset = photo.clockOffsetMs;
    const bool newerThanTheRest = photo.newestBesideMs != 0 && changedMs + step >= photo.newestBesideMs;
    const bool newerThanItsNaming = offset && photo.namedMs > 0 && changedMs >= photo.namedMs + *offset - slack.count();
    if (!newerThanTheRest && !newerThanItsNaming) return OwedThere::no;
    if (card == ItsCard::byWhatItOwes) return OwedThere::yes;
    if (photo.lostMs == 0) return OwedThere::yes;
    // Written before its card was found gone, on that card's clock, whatever its step: a file the step leaves in
    // doubt may be the card's now at the path, and another card's photo is never taken for it.
    return offset && changedMs + step <= photo.lostMs + *offset ? OwedThere::yes : OwedThere::no;
}

} // namespace morv
