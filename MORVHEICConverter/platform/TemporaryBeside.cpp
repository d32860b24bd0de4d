// Temporaries beside their targets, and the sweep of those a killed process left behind. A temporary is
// told live by its lock: the kernel lets a flock go when its holder dies, so a sweep that can take the lock
// knows no process is writing the file.
#include "platform/Paths.hpp"
#include "platform/PathCodec.hpp"
#include "platform/DataFile.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/QuitTimes.hpp"
#include "platform/ReplacementJournal.hpp"
#include "platform/WorkPools.hpp"
#include "platform/WriteGate.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

namespace {

// The descriptor that holds a temporary's lock, closed when the last of its users lets go of it: never under
// heldMutex, since closing a file on a drive that doesn't answer waits for that drive.
struct Lock {
    const int fd;
    ~Lock() { ::close(fd); }
};
struct Held {
    QByteArray path;
    std::shared_ptr<const Lock> lock;
    dev_t dev;  // the file's identity, known from its making: its drive is asked nothing under heldMutex
    ino_t ino;
    bool settled = true;  // false while keepBeside names it, or removeTemporary removes it: no release takes it then
    bool secondName = false;  // keepBeside's link: a name of the user's file, never removed by a record
    // Its folder's device as it was made (overlayfs gives a folder's and a file's apart): a folder on another one
    // later is its drive's mount point left behind.
    dev_t folderDev = 0;
    // Its folder's place on its drive, where the drive can be known wherever it is mounted: taken as it is made,
    // while the drive is surely in (a card pulled is out of the table of mounts by the time its removal fails).
    std::optional<PlaceOnDrive> place;
};

// The device of `folder` (`otherwise` where it can't be read), and its place on its drive.
std::pair<dev_t, std::optional<PlaceOnDrive>> placeOfFolder(const QString& folder, dev_t otherwise = 0) {
    const QString canonical = canonicalPathOf(folder);
    struct stat st {};
    if (canonical.isEmpty() || ::stat(encodePath(canonical).constData(), &st) != 0) return {otherwise, std::nullopt};
    return {st.st_dev, placeOnDrive(st.st_dev, canonical)};
}

// The same for the folder of `path`.
std::pair<dev_t, std::optional<PlaceOnDrive>> folderOf(const QString& path, dev_t otherwise) {
    return placeOfFolder(QFileInfo(path).path(), otherwise);
}

// When this process started, near enough: a sweep leaves what was written since, whoever wrote it.
const std::int64_t processStarted = QDateTime::currentSecsSinceEpoch();

// Taken by every write of the process and by the quit: nothing under it asks a drive.
std::mutex heldMutex;
std::condition_variable heldReleased;  // told each time a lock goes
std::vector<Held> held;                // our temporaries' locks
// What the end of the process takes with it, under heldMutex. Once it cuts, no temporary or claim is made any more;
// the ones being made (`making`) are waited for a moment, so that none is made after the cut looked.
bool cutting = false;
int making = 0;
struct Claim {
    QByteArray path;
    dev_t dev;
    ino_t ino;
    QByteArray record;  // its record beside it (recordBeside), or empty
    std::shared_ptr<const Lock> recordLock;
    std::pair<dev_t, ino_t> recordFile;  // the record's identity, taken as it was made
};
std::vector<Claim> claims;  // empty files made at a final name to hold it while a rename lands there
// The temporaries of a set whose journal is written: they are the journal's to finish or undo at the next start.
std::vector<std::pair<QByteArray, std::vector<QByteArray>>> journaled;

// A temporary, a second name or a claim is being made: false once the process is ending.
bool beginMaking() {
    std::lock_guard lock(heldMutex);
    if (cutting) return false;
    ++making;
    return true;
}
void endMaking() {
    std::lock_guard lock(heldMutex);
    --making;
    heldReleased.notify_all();
}
struct Making {
    const bool allowed = beginMaking();
    ~Making() {
        if (allowed) endMaking();
    }
};
QHash<QString, std::int64_t> swept;   // folder → when it was last swept (steady clock, seconds)

// The temporaries the cut is about to remove are recorded in our own data folder as it begins (earlier versions
// recorded claims there too), one file each naming the file and locked by its maker while it lives: what a cut
// can't remove (its drive doesn't answer) is then known to the next start's sweep of that folder and to the sweep at
// the drive's return. Empty when there is no data folder.
QString claimRecords() {
    const QString data = Paths::applicationSupport();
    return data.isEmpty() ? QString() : data + u'/' + QLatin1String(Paths::kAppIdentifier) + QStringLiteral("/claims");
}

// The key of the marks our names carry, kept in our data folder: 32 random bytes, made once. Empty when there is
// no data folder or it can't be written; names then carry no mark, and no sweep takes a file by its name.
QByteArray temporariesKey() {
    constexpr qsizetype kKeyBytes = 32;
    const QString data = Paths::applicationSupport();
    if (data.isEmpty()) return {};
    const QString folder = data + u'/' + QLatin1String(Paths::kAppIdentifier);
    static std::mutex keyMutex;
    static QHash<QString, QByteArray> keys;  // data folder → its key, read once
    std::lock_guard lock(keyMutex);
    if (const auto it = keys.constFind(folder); it != keys.constEnd()) return *it;
    const QByteArray path = encodePath(folder + QStringLiteral("/temporaries.key"));
    const auto read = [&]() -> QByteArray {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) return {};
        const Lock closing{fd};
        struct stat st {};
        QByteArray key(kKeyBytes, '\0');
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != kKeyBytes ||
            ::pread(fd, key.data(), size_t(kKeyBytes), 0) != kKeyBytes)
            return {};
        return key;
    };
    QByteArray key = read();
    if (key.isEmpty() && QDir().mkpath(folder)) {
        // Written whole under a name of its own, then linked to its place: two processes making it at once agree on
        // the one that lands first. One that isn't a key (cut short, damaged) is replaced: it marks nothing.
        QByteArray fresh(kKeyBytes, Qt::Uninitialized);
        QRandomGenerator::system()->generate(fresh.begin(), fresh.end());
        const QByteArray staged = path + ".staged-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        const int fd = ::open(staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            const bool written = ::write(fd, fresh.constData(), size_t(kKeyBytes)) == kKeyBytes && ::fsync(fd) == 0;
            ::close(fd);
            if (written && ::link(staged.constData(), path.constData()) != 0) {
                // A folder without hard links takes it by a rename.
                if (errno == EEXIST) key = read();
                if (key.isEmpty()) ::rename(staged.constData(), path.constData());
            }
            ::unlink(staged.constData());
            if (key.isEmpty()) key = read();
        }
    }
    if (!key.isEmpty()) keys.insert(folder, key);
    return key;
}

// The mark of a name's start "." <name> "." and its 16 random hex digits: 16 hex digits no one without our key
// can give a name.
QByteArray nameMark(const QByteArray& key, const QString& start, const QString& random) {
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, key);
    code.addData(encodePath(start));
    code.addData(random.toLatin1());
    return code.result().left(8).toHex();
}

// What a record names: a file by its folder's place on its drive where the drive can be known wherever it is
// mounted (a card back at another mount point), else by its path as written.
struct LeftRecord {
    QByteArray kind;  // "claim", or "part" for a temporary
    QString identity;  // empty: known by its path only
    QString folderOnDrive;
    QByteArray path;
};

QByteArray recordText(const LeftRecord& r) {
    QByteArray text = r.kind;
    for (const QByteArray& field : {r.identity.toUtf8(), encodePath(r.folderOnDrive), r.path}) text += '\0' + field;
    return text;
}

// An earlier version's record holds a claim's path alone.
std::optional<LeftRecord> readRecord(const QByteArray& text) {
    if (!text.contains('\0')) return text.isEmpty() ? std::nullopt : std::optional(LeftRecord{"claim", {}, {}, text});
    const QList<QByteArray> fields = text.split('\0');
    if (fields.size() != 4 || fields[3].isEmpty() || (fields[0] != "claim" && fields[0] != "part")) return std::nullopt;
    return LeftRecord{fields[0], QString::fromUtf8(fields[1]), decodePath(fields[2]), fields[3]};
}

// The record of the file at `path` in `folder`, on device `dev`. Asks no drive.
LeftRecord describeLeft(const QByteArray& kind, const QByteArray& path, const QString& folder, dev_t dev) {
    LeftRecord r{kind, {}, {}, path};
    if (const auto place = placeOnDrive(dev, folder)) {
        r.identity = place->identity;
        r.folderOnDrive = place->path;
    }
    return r;
}

// A temporary whose removal its drive answered with an error (or that went with its drive): still ours, removed
// once the drive answers. Its identity is the bookkeeping's, taken as it was made; its drive's identity and place
// (where the drive has one) find it wherever the drive is mounted then. Its record in our data folder, locked while
// it is known here, leaves it to the next start's sweep should this process end first.
struct Left {
    std::uint64_t serial;
    QByteArray path;
    QString folder;  // absolutePathOf its folder as made
    dev_t dev;
    ino_t ino;
    dev_t folderDev;
    // What it was when its removal failed, where that could be read: once our descriptor is closed its inode number
    // may be given to another file, which then differs in these.
    std::optional<std::pair<struct timespec, off_t>> seen;
    LeftRecord where;
    QByteArray record;
    std::shared_ptr<const Lock> recordLock;
    bool trying = false;  // being tried on some thread: no other takes it meanwhile
};
// Under heldMutex, oldest first; at most kTemporariesLeftKnown.
std::vector<Left> left;
std::uint64_t leftSerial = 0;

// A record, locked while this process lives: written whole under a staged name and only then given its own, so no
// sweep ever finds it empty or unlocked. None when it can't be written.
std::pair<QByteArray, std::shared_ptr<const Lock>> writeRecord(const LeftRecord& recorded) {
    const QString folder = claimRecords();
    if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
    const QString stem = randomStemBeside(folder + QStringLiteral("/claim"));
    const QByteArray staged = encodePath(stem + QStringLiteral("staged")), record = encodePath(stem + QStringLiteral("claim"));
    const int fd = ::open(staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    auto lock = std::make_shared<const Lock>(fd);
    const QByteArray text = recordText(recorded);
    if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK) || ::write(fd, text.constData(), size_t(text.size())) != text.size() ||
        ::rename(staged.constData(), record.constData()) != 0) {
        ::unlink(staged.constData());
        return {};
    }
    return {record, std::move(lock)};
}

// A claim's record, made beside it before it is: ".<name>.<32 hex digits>.claim" in its folder, naming it, and
// locked by its maker while it lives. A copy of the application with this data folder that sweeps the folder finds it
// there, at whatever mount point the card is then, and never on another card. None when it can't be made.
struct ClaimRecord {
    QByteArray path;
    std::shared_ptr<const Lock> lock;
    std::pair<dev_t, ino_t> file;
};
ClaimRecord recordBeside(const QByteArray& claim) {
    const QString target = decodePath(claim);
    const QByteArray name = encodePath(QFileInfo(target).fileName());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray record = encodePath(randomStemBeside(target) + QStringLiteral("claim"));
        const int fd = ::open(record.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return {};
        auto lock = std::make_shared<const Lock>(fd);
        // Locked before it names anything: a sweep that finds it unlocked and written finds its maker gone.
        struct stat st {};
        if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK) || ::fstat(fd, &st) != 0 ||
            ::write(fd, name.constData(), size_t(name.size())) != name.size()) {
            ::unlink(record.constData());
            return {};
        }
        return {record, std::move(lock), {st.st_dev, st.st_ino}};
    }
    return {};
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A descriptor holding the lock of the file at `path` when it is still the file `seen` (lstat) and no process
// held its lock; -1 otherwise. Follows no symbolic link.
int lockIfUnlocked(const QByteArray& path, const struct stat& seen) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat opened {}, again {};
    if (::fstat(fd, &opened) == 0 && sameFile(opened, seen) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.constData(), &again) == 0 && sameFile(again, seen))
        return fd;
    ::close(fd);
    return -1;
}

// Whether `path` still names the file `seen`, and it is gone.
bool unlinkSame(const QByteArray& path, const struct stat& seen) {
    struct stat now {};
    return ::lstat(path.constData(), &now) == 0 && sameFile(now, seen) && ::unlink(path.constData()) == 0;
}

// Whether the temporary still has its name: not renamed into place, not removed. Asks its drive: never under
// heldMutex.
bool stillNamed(const Held& h) {
    struct stat byName {};
    return ::lstat(h.path.constData(), &byName) == 0 && byName.st_dev == h.dev && byName.st_ino == h.ino;
}

// Drops the entries of `locks` from the list. Under heldMutex; the descriptors close once the caller lets go of
// its own references, after the mutex.
void release(const std::vector<std::shared_ptr<const Lock>>& locks) {
    std::erase_if(held, [&](const Held& h) { return std::find(locks.begin(), locks.end(), h.lock) != locks.end(); });
    heldReleased.notify_all();
}

// Lets go of the locks whose temporaries on the drive `dev` are gone (a writer that didn't say it was done). Only
// that drive is asked, and without heldMutex: a temporary on a drive that hangs holds only the writes to it.
void releaseFinished(dev_t dev) {
    std::vector<Held> onDrive;
    {
        std::lock_guard lock(heldMutex);
        std::copy_if(held.begin(), held.end(), std::back_inserter(onDrive), [&](const Held& h) { return h.dev == dev && h.settled; });
    }
    std::vector<std::shared_ptr<const Lock>> gone;
    for (const Held& h : onDrive)
        if (!stillNamed(h)) gone.push_back(h.lock);
    if (gone.empty()) return;
    std::lock_guard lock(heldMutex);
    release(gone);
}

// Whether the drive whose folders are on device `dev` is the one at `folder` now: the folder is on it, or, the folder
// gone, the mount that holds its place is. False while the drive is out (its mount point left behind) or errs.
bool driveAnswersAt(const QString& folder, dev_t dev) {
    struct stat st {};
    if (::stat(encodePath(folder).constData(), &st) == 0) return st.st_dev == dev;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    return ::stat(encodePath(driveHolding(QDir::cleanPath(absolutePathOf(folder)))).constData(), &st) == 0 && st.st_dev == dev;
}

// Whether `st` is the temporary made as (`dev`, `ino`), and as it was `seen` where that is known.
bool isTheFile(const struct stat& st, dev_t dev, ino_t ino, const std::optional<std::pair<struct timespec, off_t>>& seen) {
    return st.st_dev == dev && st.st_ino == ino &&
           (!seen || (st.st_size == seen->second && st.st_ctim.tv_sec == seen->first.tv_sec && st.st_ctim.tv_nsec == seen->first.tv_nsec));
}

// Removes what `st` describes at `path` if it is the temporary made as (`dev`, `ino`): true once it is gone, or
// when it is another file.
bool removeIfTheFile(const QByteArray& path, const struct stat& st, dev_t dev, ino_t ino,
                     const std::optional<std::pair<struct timespec, off_t>>& seen) {
    return !isTheFile(st, dev, ino, seen) || ::unlink(path.constData()) == 0 || errno == ENOENT;
}

// Removes the temporary made as (`dev`, `ino`) at `path`: true once it is gone, or its name holds another file of its
// drive (renamed into place, the name taken since); false where its drive answered with an error or isn't there.
bool removeOrFindGone(const QByteArray& path, dev_t dev, ino_t ino, dev_t folderDev,
                      const std::optional<std::pair<struct timespec, off_t>>& seen = std::nullopt) {
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        // Another drive at its place now holds a file of that name: not ours.
        if (st.st_dev != dev) return false;
        return removeIfTheFile(path, st, dev, ino, seen);
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    return driveAnswersAt(QFileInfo(decodePath(path)).path(), folderDev);
}

// One left temporary tried again: true once it is gone or no longer ours to remove. A drive known by its identity is
// looked for wherever it is mounted now, and nowhere else: another drive at its old place is never touched.
bool tryAgain(const Left& l) {
    if (l.where.identity.isEmpty()) return removeOrFindGone(l.path, l.dev, l.ino, l.folderDev, l.seen);
    const DriveWhereabouts where = whereIsDrive(l.where.identity, QStringLiteral("/"));
    if ((where.seen != DriveSeen::atItsPlace && where.seen != DriveSeen::elsewhere) || where.mountPoints.isEmpty()) return false;
    const QString& mount = where.mountPoints.front();
    const QString below = l.where.folderOnDrive == QLatin1String("/") ? QString() : l.where.folderOnDrive;
    const QString folder = mount == QLatin1String("/") ? (below.isEmpty() ? mount : below) : mount + below;
    const QString name = decodePath(l.path.mid(l.path.lastIndexOf('/') + 1));
    const QByteArray at = encodePath(pathInFolder(folder, name));
    struct stat st {};
    if (::lstat(at.constData(), &st) != 0) {
        // Absent from its folder on its drive, or its folder gone from there.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        if (::stat(encodePath(folder).constData(), &st) == 0) return true;
        return (errno == ENOENT || errno == ENOTDIR) && ::stat(encodePath(mount).constData(), &st) == 0;
    }
    // The mount it was made on: the very file, or another one since.
    if (st.st_dev == l.dev) return removeIfTheFile(at, st, l.dev, l.ino, l.seen);
    // Mounted anew, its inode numbers given anew: known as the records know it, by our random name, and by what no
    // process holds.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 || !isOurTemporaryName(name) || !carriesOurMark(name))
        return true;
    return removeUnlockedFile(at, st);
}

// Tries again the left temporaries `which` picks, on this thread; how many went. The drives are asked without the
// mutex: one that hangs holds only this thread, and the temporaries it took wait for it.
int retryLeft(const std::function<bool(const Left&)>& which) {
    std::vector<Left> taken;
    {
        std::lock_guard lock(heldMutex);
        for (Left& l : left)
            if (!l.trying && which(l)) {
                l.trying = true;
                taken.push_back(l);
            }
    }
    if (taken.empty()) return 0;
    std::vector<std::uint64_t> done;
    for (const Left& l : taken)
        if (!writesClosed() && tryAgain(l)) done.push_back(l.serial);
    {
        std::lock_guard lock(heldMutex);
        for (Left& l : left)
            if (std::find_if(taken.begin(), taken.end(), [&](const Left& t) { return t.serial == l.serial; }) != taken.end()) l.trying = false;
        std::erase_if(left, [&](const Left& l) { return std::find(done.begin(), done.end(), l.serial) != done.end(); });
    }
    int removed = 0;
    for (const Left& l : taken)
        if (std::find(done.begin(), done.end(), l.serial) != done.end()) {
            ++removed;
            if (!l.record.isEmpty()) ::unlink(l.record.constData());
        }
    return removed;
}

// `h`, whose removal failed, stays known as ours, and recorded: one past the bound leaves the oldest to its record.
void keepTrying(const Held& h) {
    LeftRecord where{"part", {}, {}, h.path};
    if (h.place) {
        where.identity = h.place->identity;
        where.folderOnDrive = h.place->path;
    }
    Left l{0, h.path, absolutePathOf(QFileInfo(decodePath(h.path)).path()), h.dev, h.ino, h.folderDev, std::nullopt, std::move(where), {}, {}};
    // Read through our descriptor before it closes: the inode is still ours to read.
    struct stat st {};
    if (::fstat(h.lock->fd, &st) == 0 && st.st_dev == h.dev && st.st_ino == h.ino) l.seen.emplace(st.st_ctim, st.st_size);
    // A second name is never recorded: no record's sweep removes a name of a user's file.
    if (!h.secondName) std::tie(l.record, l.recordLock) = writeRecord(l.where);
    std::optional<Left> dropped;
    std::lock_guard lock(heldMutex);
    l.serial = ++leftSerial;
    if (left.size() >= std::size_t(kTemporariesLeftKnown)) {
        dropped.emplace(std::move(left.front()));
        left.erase(left.begin());
    }
    left.push_back(std::move(l));
}

// Tries again the left temporaries of `folder`: made there, or in its place on its drive, wherever that is mounted now.
void retryLeftIn(const QString& folder) {
    bool byDrive = false;
    {
        std::lock_guard lock(heldMutex);
        if (left.empty()) return;
        byDrive = std::any_of(left.begin(), left.end(), [](const Left& l) { return !l.where.identity.isEmpty(); });
    }
    const QString wanted = absolutePathOf(folder);
    const std::optional<PlaceOnDrive> place = byDrive ? placeOfFolder(wanted).second : std::nullopt;
    retryLeft([&](const Left& l) {
        return l.folder == wanted || (place && l.where.identity == place->identity && l.where.folderOnDrive == place->path);
    });
}

void sweepOncePerMinute(const QString& folder) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    {
        std::lock_guard lock(heldMutex);
        const auto it = swept.constFind(folder);
        if (it != swept.constEnd() && now - *it < 60) return;
        swept.insert(folder, now);
    }
    sweepStaleTemporaries(folder);
}

QString randomName(const QString& target, const QString& suffix) { return randomStemBeside(target) + suffix; }

// Locks the new file at `fd` and keeps the lock; closes `fd` and gives false when it can't be locked. Where the
// file system has no locks at all (ENOLCK), the file is kept without one: no sweep runs in such a folder.
// Its identity is taken here, from the new file, for the bookkeeping to ask nothing of its drive later.
bool hold(const QString& path, int fd) {
    struct stat st {};
    if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK) || ::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    auto [folderDev, place] = folderOf(path, st.st_dev);
    {
        std::lock_guard lock(heldMutex);
        held.push_back({encodePath(path), std::make_shared<const Lock>(fd), st.st_dev, st.st_ino, true, false, folderDev, std::move(place)});
    }
    releaseFinished(st.st_dev);
    return true;
}

} // namespace

QString nameInTemporaries(const QString& name) {
    // What a temporary's name adds (".", ".<32 hex digits>.export") and a journal set aside adds on top
    // (".corrupt-<seconds>-<n>"), with room to spare: 64 bytes.
    constexpr qsizetype kRoom = NAME_MAX - 64;
    QString part = name;
    while (encodePath(part).size() > kRoom) {
        part.chop(1);
        if (!part.isEmpty() && part.back().isHighSurrogate()) part.chop(1);
    }
    return part;
}

QString randomStemBeside(const QString& target) {
    const QFileInfo info(target);
    auto* random = QRandomGenerator::global();
    const auto hex = [random] { return QString::number(random->generate64(), 16).rightJustified(16, QLatin1Char('0')); };
    const QString start = u'.' + nameInTemporaries(info.fileName()) + u'.';
    const QString digits = hex();
    // The second half marks the name as made here; without a key it is random, and the name is nobody's to sweep.
    const QByteArray key = temporariesKey();
    const QString second = key.isEmpty() ? hex() : QString::fromLatin1(nameMark(key, start, digits));
    // Joined, never through arg(): a '%1' in a folder's or a file's name would take a number meant for the stem.
    return pathInFolder(info.path(), start + digits + second + u'.');
}

bool carriesOurMark(const QString& name) {
    // ".<name>.<32 hex digits>.<suffix>": the digits end where the suffix begins.
    const qsizetype suffixDot = name.lastIndexOf(u'.');
    if (suffixDot < 35 || name.at(suffixDot - 33) != u'.' || name.front() != u'.') return false;
    const QString digits = name.mid(suffixDot - 32, 32);
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    if (!hex.match(digits).hasMatch()) return false;
    const QByteArray key = temporariesKey();
    return !key.isEmpty() && nameMark(key, name.left(suffixDot - 32), digits.left(16)) == digits.mid(16).toLatin1();
}

QString createTemporaryBeside(const QString& target, const QString& suffix, int* error) {
    const QString folder = QFileInfo(target).path();
    // What its drive couldn't remove here before goes first: a write here finds the drive answering.
    const QString wanted = absolutePathOf(folder);
    retryLeft([&](const Left& l) { return l.folder == wanted; });
    sweepOncePerMinute(folder);
    const Making making;
    if (!making.allowed) {
        *error = ECANCELED;
        return {};
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = randomName(target, suffix);
        const QByteArray encoded = encodePath(name);
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (hold(name, fd)) return name;
            *error = errno;
            ::unlink(encoded.constData());
            return {};
        }
        if (errno != EEXIST) break;
    }
    *error = errno;
    return {};
}

void removeTemporary(const QString& path) {
    const QByteArray encoded = encodePath(path);
    Held removed;
    {
        std::lock_guard lock(heldMutex);
        const auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.path == encoded && h.settled; });
        // Not held: let go of already, its name gone with it.
        if (it == held.end()) return;
        // Still a write under way until it is gone, but no release takes it meanwhile.
        it->settled = false;
        removed = *it;
    }
    // Only the very file it made: once renamed into place, the name is free. One its drive can't remove now is
    // known before its lock goes, so that no sweep takes it for another's meanwhile.
    if (!removeOrFindGone(encoded, removed.dev, removed.ino, removed.folderDev)) keepTrying(removed);
    std::lock_guard lock(heldMutex);
    release({removed.lock});
}

int removeTemporariesLeft() {
    return retryLeft([](const Left&) { return true; });
}

void removeTemporariesLeftInBackground() {
    if (writesClosed()) return;
    std::vector<dev_t> drives;
    {
        std::lock_guard lock(heldMutex);
        for (const Left& l : left)
            if (!l.trying && std::find(drives.begin(), drives.end(), l.dev) == drives.end()) drives.push_back(l.dev);
    }
    // A thread for each drive they were made on: one that hangs holds only its own.
    for (const dev_t dev : drives) {
        try {
            startDetachedThread([dev] { retryLeft([dev](const Left& l) { return l.dev == dev; }); });
        } catch (const std::system_error&) {
            return;  // tried at the next mount change or write in their folders
        }
    }
}

bool waitForWritesUnderWay(int timeoutMs) {
    // Only the list is looked at: a writer says when it is done, and the drives are asked nothing here.
    std::unique_lock lock(heldMutex);
    return heldReleased.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return held.empty(); });
}

void removeTemporariesOfWritesUnderWay() {
    std::vector<Held> cut;
    std::vector<Claim> claimed;
    {
        std::unique_lock lock(heldMutex);
        cutting = true;
        // One being made on a drive that doesn't answer is not waited for.
        heldReleased.wait_for(lock, QuitTimes::kCutWaitsForAMaking, [] { return making == 0; });
        std::copy_if(held.begin(), held.end(), std::back_inserter(cut), [](const Held& h) {
            return std::none_of(journaled.begin(), journaled.end(), [&](const auto& j) {
                return std::find(j.second.begin(), j.second.end(), h.path) != j.second.end();
            });
        });
        claimed = claims;
    }
    // Recorded first, in our own folder: one whose drive doesn't answer now goes at a sweep once it does, whenever
    // that is (this process may be gone by then, or still waiting on that drive).
    std::vector<QByteArray> records;
    for (const Held& h : cut) {
        QByteArray record;
        if (!h.secondName) record = writeRecord(describeLeft("part", h.path, QFileInfo(decodePath(h.path)).path(), h.dev)).first;
        records.push_back(record);
    }
    // Asked of the drives without the mutex: one that hangs holds only this thread.
    for (std::size_t i = 0; i < cut.size(); ++i) {
        const Held& h = cut[i];
        struct stat st {};
        if (stillNamed(h) && ::fstat(h.lock->fd, &st) == 0 && st.st_nlink == 1) ::unlink(h.path.constData());
        if (!records[i].isEmpty()) ::unlink(records[i].constData());
    }
    // After the temporaries: a rename that lands meanwhile leaves a whole file, which stays; one that can't land
    // any more leaves the claim, which goes.
    // Its record goes once the name is known to hold no claim of ours; one that hangs keeps it for the next start.
    for (const Claim& c : claimed) {
        struct stat st {};
        bool gone = false;
        if (::lstat(c.path.constData(), &st) != 0) gone = errno == ENOENT;
        else if (st.st_dev == c.dev && st.st_ino == c.ino && st.st_size == 0) gone = ::unlink(c.path.constData()) == 0;
        else gone = c.dev != dev_t(-1);  // another file at the name now, unless the claim's identity is unknown
        if (gone && !c.record.isEmpty()) ::unlink(c.record.constData());
    }
}

namespace {

// What ended processes recorded in `folder` and no one removed. A claim (an earlier version's: claims are recorded
// beside themselves now) goes while it is still that empty file (made after its record: FAT keeps times to 2 s, and
// names no owner a card's reader could go by); a temporary while
// no process holds it and it is no second name of a file. Its record goes with it, and where the name holds anything
// else now (a rename that landed, someone's file); a drive that answers with an error keeps both for a later sweep.
// A record of a drive known by its identity is found at whichever mount point that drive is now.
void removeRecordedIn(const QString& folder) {
    const QString records = claimRecords();
    if (records.isEmpty()) return;
    const QString wanted = QDir::cleanPath(absolutePathOf(folder));
    // Asked of the folder's drive once, when a record needs it.
    std::optional<std::optional<PlaceOnDrive>> here;
    const auto place = [&]() -> const std::optional<PlaceOnDrive>& {
        if (!here) {
            const QString canonical = canonicalPathOf(wanted);
            struct stat st {};
            here = !canonical.isEmpty() && ::stat(encodePath(canonical).constData(), &st) == 0 ? placeOnDrive(st.st_dev, canonical)
                                                                                                        : std::nullopt;
        }
        return *here;
    };
    const QDir dir(records);
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // Staged by a process that ended before giving it its name: unlocked for an instant after it is made, so only a
    // minute untouched makes it surely stale.
    for (const QString& name : dir.entryList({QStringLiteral(".*.staged")}, QDir::Files | QDir::Hidden)) {
        const QByteArray staged = encodePath(records + u'/' + name);
        struct stat st {};
        if (::lstat(staged.constData(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_ctime >= 60) removeUnlockedFile(staged, st);
    }
    for (const QString& name : dir.entryList({QStringLiteral(".*.claim")}, QDir::Files | QDir::Hidden)) {
        const QByteArray record = encodePath(records + u'/' + name);
        const int fd = ::open(record.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        const Lock recordLock{fd};
        struct stat recordedAt {};
        if (::fstat(fd, &recordedAt) != 0 || !S_ISREG(recordedAt.st_mode) || recordedAt.st_size > 3 * PATH_MAX) continue;
        // Still its maker's, or being removed by another sweep.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK) continue;
        QByteArray text(qsizetype(recordedAt.st_size), '\0');
        if (::read(fd, text.data(), size_t(text.size())) != text.size()) continue;
        const std::optional<LeftRecord> recorded = readRecord(text);
        if (!recorded) {
            ::unlink(record.constData());
            continue;
        }
        const QByteArray fileName = recorded->path.mid(recorded->path.lastIndexOf('/') + 1);
        QByteArray at;
        if (!recorded->identity.isEmpty()) {
            const std::optional<PlaceOnDrive>& p = place();
            if (!p || p->identity != recorded->identity || p->path != recorded->folderOnDrive) continue;
            at = encodePath(pathInFolder(wanted, decodePath(fileName)));
        } else {
            if (QDir::cleanPath(QFileInfo(decodePath(recorded->path)).path()) != wanted) continue;
            at = recorded->path;
        }
        struct stat st {};
        bool done = false;
        if (::lstat(at.constData(), &st) != 0) done = errno == ENOENT;
        else if (recorded->kind == "claim" && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_mtime >= recordedAt.st_mtime - 2)
            done = ::unlink(at.constData()) == 0;
        else if (recorded->kind == "part" && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
                 isOurTemporaryName(decodePath(fileName)))
            done = removeUnlockedFile(at, st);
        else done = true;
        if (done) ::unlink(record.constData());
    }
}

} // namespace

bool claimForRename(const QByteArray& path) {
    const Making making;
    if (!making.allowed) {
        errno = ECANCELED;
        return false;
    }
    // Recorded before it is made: a cut after this point leaves at most a record of a claim that isn't there.
    ClaimRecord record = recordBeside(path);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        if (!record.path.isEmpty()) ::unlink(record.path.constData());
        errno = error;
        return false;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    std::lock_guard lock(heldMutex);
    claims.push_back({path, known ? st.st_dev : dev_t(-1), known ? st.st_ino : ino_t(-1), record.path, std::move(record.lock), record.file});
    return true;
}

void claimDone(const QByteArray& path) {
    std::vector<Claim> done;
    {
        std::lock_guard lock(heldMutex);
        std::copy_if(claims.begin(), claims.end(), std::back_inserter(done), [&](const Claim& c) { return c.path == path; });
        std::erase_if(claims, [&](const Claim& c) { return c.path == path; });
    }
    for (const Claim& c : done)
        if (!c.record.isEmpty()) ::unlink(c.record.constData());
}

void journalUnderWay(const QByteArray& journal, std::vector<QByteArray> temporaries) {
    std::lock_guard lock(heldMutex);
    if (temporaries.empty()) std::erase_if(journaled, [&](const auto& j) { return j.first == journal; });
    else journaled.emplace_back(journal, std::move(temporaries));
}

QString keepBeside(const QString& path, int* error) {
    const QByteArray source = encodePath(path);
    // The link is made under a staged name (swept only once a minute unchanged), locked, and only then given
    // the temporary's name, so that no sweep ever takes it unlocked.
    const Making making;
    if (!making.allowed) {
        *error = ECANCELED;
        return {};
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = randomName(path, QStringLiteral("part"));
        const QString stagedName = randomName(path, QStringLiteral("link"));
        const QByteArray staged = encodePath(stagedName);
        if (::link(source.constData(), staged.constData()) != 0) {
            if (errno == EEXIST) continue;
            if (errno != EPERM && errno != EXDEV && errno != EOPNOTSUPP && errno != EMLINK) break;
            // No hard links here: a checked copy under a held temporary.
            const QString copy = createTemporaryBeside(path, QStringLiteral("part"), error);
            if (copy.isEmpty()) return {};
            QFile from(path), to(copy);
            bool ok = from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly | QIODevice::Truncate);
            QByteArray chunk;
            while (ok && !(chunk = from.read(1 << 20)).isEmpty()) ok = to.write(chunk) == chunk.size();
            ok = ok && from.error() == QFileDevice::NoError && to.flush() && to.size() == from.size();
            to.close();
            if (ok) return copy;
            removeTemporary(copy);
            *error = EIO;
            return {};
        }
        const int fd = ::open(staged.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st {};
        if (fd < 0 || (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK) || ::fstat(fd, &st) != 0) {
            *error = errno;
            if (fd >= 0) ::close(fd);
            ::unlink(staged.constData());
            return {};
        }
        // Listed before it has the temporary's name, so that no sweep of ours takes it as another's, and unsettled
        // until it has it, so that no release takes it as done. The rename asks the drive: not under the mutex.
        // The lock is the open file's: it stays with the inode whichever way its name changes.
        const auto [folderDev, place] = folderOf(name, st.st_dev);
        const Held kept{encodePath(name), std::make_shared<const Lock>(fd), st.st_dev, st.st_ino, false, true, folderDev, place};
        {
            std::lock_guard lock(heldMutex);
            held.push_back(kept);
        }
        const bool renamed = renameNoReplace(stagedName, name, error);
        if (!renamed) ::unlink(staged.constData());
        std::lock_guard lock(heldMutex);
        if (!renamed) {
            release({kept.lock});
            return {};
        }
        const auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.lock == kept.lock; });
        if (it != held.end()) it->settled = true;
        return name;
    }
    *error = errno;
    return {};
}

namespace {

// ".<name>.<32 hex digits>.journal" or ".link": a journal or a second name before it is locked and renamed.
bool isStagedName(const QString& name) {
    static const QRegularExpression staged(QRegularExpression::anchoredPattern(QStringLiteral("\\..+\\.[0-9a-f]{32}\\.(journal|link)")),
                                           QRegularExpression::DotMatchesEverythingOption);
    return staged.match(name).hasMatch();
}

// The claims a process killed during a placement left in `folder`, a copy of the application with our data folder
// (the record's name carries our mark): a record beside them (recordBeside) that no process holds names a file of
// this folder, which goes while it is still an empty file made after its record (FAT keeps times to 2 s; a card's
// files are all of one owner, and their inode numbers are given in the order they are looked up in each mount, so
// the name, the emptiness and the time are what tell it). The record goes with it, and where the name holds anything else now (a rename that landed, someone's
// file); one left unwritten goes once it is a minute old. A record this user didn't make, or that names anything but
// a file of this folder, is left as it is; this process's own are never opened (closing a descriptor of a file drops
// the process's lock on it where flock is emulated by record locks).
void removeClaimsLeftBeside(const QString& folder) {
    static const QRegularExpression recordName(QRegularExpression::anchoredPattern(QStringLiteral("\\..+\\.[0-9a-f]{32}\\.claim")),
                                               QRegularExpression::DotMatchesEverythingOption);
    const QString at = absolutePathOf(folder);
    const QStringList names = QDir(at).entryList({QStringLiteral(".*.claim")}, QDir::Files | QDir::Hidden | QDir::System);
    if (names.isEmpty()) return;
    std::vector<std::pair<dev_t, ino_t>> own;
    {
        std::lock_guard lock(heldMutex);
        for (const Claim& c : claims) own.push_back(c.recordFile);
    }
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    for (const QString& name : names) {
        // A record is ours by its mark, not by its look: another's names a file we never claimed.
        if (!recordName.match(name).hasMatch() || !carriesOurMark(name)) continue;
        const QByteArray record = encodePath(pathInFolder(at, name));
        struct stat seen {};
        if (::lstat(record.constData(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid() || seen.st_size > NAME_MAX)
            continue;
        if (std::find(own.begin(), own.end(), std::pair(seen.st_dev, seen.st_ino)) != own.end()) continue;
        const int fd = lockIfUnlocked(record, seen);
        if (fd < 0) continue;
        const Lock held{fd};
        QByteArray claimed(qsizetype(seen.st_size), '\0');
        if (::pread(fd, claimed.data(), size_t(claimed.size()), 0) != claimed.size()) continue;
        if (claimed.isEmpty()) {
            // Made, and its maker gone before it named anything (or just made, and not yet locked).
            if (now - seen.st_ctime >= 60) unlinkSame(record, seen);
            continue;
        }
        if (claimed.contains('/') || claimed.contains('\0') || claimed == "." || claimed == "..") continue;
        const QByteArray claim = encodePath(pathInFolder(at, decodePath(claimed)));
        struct stat st {};
        bool done = false;
        if (::lstat(claim.constData(), &st) != 0) done = errno == ENOENT;
        else if (S_ISREG(st.st_mode) && st.st_size == 0 && st.st_mtime >= seen.st_mtime - 2) done = unlinkSame(claim, st);
        else done = true;
        if (done) unlinkSame(record, seen);
    }
}

} // namespace

bool isOurTemporaryName(const QString& name) {
    static const QRegularExpression locked(QRegularExpression::anchoredPattern(QStringLiteral("\\..+\\.[0-9a-f]{32}\\.(part|export)")),
                                           QRegularExpression::DotMatchesEverythingOption);
    return locked.match(name).hasMatch();
}

int sweepStaleTemporaries(const QString& folder, std::optional<std::int64_t> leftBefore) {
    // ".<name>.<32 hex digits>.<suffix>"; a name may hold any character, a newline too. Only a name that carries
    // our mark is ours: another program's, or a user's file that merely looks like ours, is never touched.
    static const QRegularExpression ours(QRegularExpression::anchoredPattern(QStringLiteral("\\..+\\.[0-9a-f]{32}\\.(part|export)")),
                                         QRegularExpression::DotMatchesEverythingOption);
    // One sweep of a folder at a time: while one runs, no other process's sweep renames a journal (sets it
    // aside) under a listing of ours. A folder another process is sweeping is left to it, and so is one whose
    // file system has no locks (ENOLCK): there nothing tells a live writer's files from a dead one's.
    // Claims are told by their records' locks, not the folder's: also where the folder has none.
    removeRecordedIn(folder);
    retryLeftIn(folder);
    removeClaimsLeftBeside(folder);
    const int folderFd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return 0;
    if (::flock(folderFd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == ENOLCK)) {
        ::close(folderFd);
        return 0;
    }
    // A set of files a killed process was putting in place is finished first: its temporaries are still needed,
    // and stay while its journal can't be carried out.
    recoverReplacements(folder);
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // FAT keeps a file's times to two seconds, rounded down: one written just after that moment may carry a time
    // just before it. What is kept for that goes at the next sweep.
    const std::int64_t since = leftBefore.value_or(processStarted) - 2;
    // Our own are never opened here: where flock is emulated by record locks (NFS), the same process never
    // conflicts with itself, and closing any descriptor of the file would drop its lock.
    std::vector<std::pair<dev_t, ino_t>> ownFiles;
    {
        std::lock_guard lock(heldMutex);
        for (const Held& h : held) ownFiles.emplace_back(h.dev, h.ino);
    }
    // The stale ones are locked first, and only then are the journals read: a journal that names a temporary
    // no process holds had its name when the temporary's lock was taken (its writer gives it that name while
    // it holds every temporary of the set, and is gone since). They go unless a journal of ours names them, or
    // one of ours can't be read; a few at a time, so the descriptors stay few.
    struct Stale {
        QString name;
        QByteArray path;
        struct stat seen;
        int fd;
        bool secondName;  // a staged second name: it goes only while its file keeps another name
    };
    std::vector<Stale> stale;
    int removed = 0;
    const auto removeStale = [&] {
        if (stale.empty()) return;
        QSet<QString> journaled;
        const bool known = temporariesNamedByJournals(folder, &journaled);
        for (const Stale& s : stale) {
            // Counted under its lock, just before it goes: the user's name may have gone since the listing.
            struct stat now {};
            const bool lastName = s.secondName && (::fstat(s.fd, &now) != 0 || now.st_nlink < 2);
            if (known && !lastName && !journaled.contains(s.name) && unlinkSame(s.path, s.seen)) ++removed;
            ::close(s.fd);
        }
        stale.clear();
    };
    // Listed by its absolute path: QDir takes a relative one starting with ':' for a resource.
    const QStringList names = QDir(absolutePathOf(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // A quit doesn't wait for a folder of thousands: what is left goes at the next sweep.
        if (writesClosed()) break;
        const QRegularExpressionMatch match = ours.match(name);
        const bool staged = !match.hasMatch() && isStagedName(name);
        if ((!match.hasMatch() && !staged) || !carriesOurMark(name)) continue;
        const QByteArray path = encodePath(folder + u'/' + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (std::find(ownFiles.begin(), ownFiles.end(), std::pair(st.st_dev, st.st_ino)) != ownFiles.end()) continue;
        // Only what was left before this process started is surely a dead writer's. A staged journal or second
        // name is unlocked for an instant after it is made (a second name, a hard link, has its file's
        // modification time, so its last change counts): only a minute untouched makes it surely stale.
        if (staged) {
            if (st.st_ctime >= since || now - st.st_ctime < 60) continue;
        } else if (st.st_mtime >= since) {
            continue;
        }
        // A temporary is locked from just after its creation: an empty one made a moment ago may be in that instant.
        if (!staged && st.st_size == 0 && now - st.st_mtime < 60) continue;
        const int fd = lockIfUnlocked(path, st);
        if (fd < 0) continue;
        stale.push_back({name, path, st, fd, staged && name.endsWith(QLatin1String(".link"))});
        if (stale.size() == 256) removeStale();
    }
    removeStale();
    ::close(folderFd);
    return removed;
}

bool removeUnlockedFile(const QByteArray& path, const struct stat& seen) {
    const int fd = lockIfUnlocked(path, seen);
    if (fd < 0) return false;
    const bool removed = unlinkSame(path, seen);
    ::close(fd);
    return removed;
}

bool replaceDataFile(const QString& path, const QByteArray& bytes, int* error) {
    const QString temporary = createTemporaryBeside(path, QStringLiteral("part"), error);
    if (temporary.isEmpty()) return false;
    const QByteArray encoded = encodePath(temporary);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    const auto fail = [&](int why) {
        *error = why;
        if (fd >= 0) ::close(fd);
        removeTemporary(temporary);
        return false;
    };
    if (fd < 0) return fail(errno);
    if (const int written = writeWhole(fd, std::string_view(bytes.constData(), std::size_t(bytes.size()))); written != 0) return fail(written);
    struct stat st {};
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0 || ::fstat(fd, &st) != 0) return fail(errno);
    if (st.st_size != bytes.size()) return fail(EIO);
    // What the disk gives back is what was meant, to the last byte, before it takes the place of a good file.
    QByteArray back(bytes.size(), Qt::Uninitialized);
    for (qsizetype done = 0; done < back.size();) {
        const ssize_t n = ::pread(fd, back.data() + done, std::size_t(back.size() - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += n;
    }
    if (back != bytes) return fail(EIO);
    if (::close(fd) != 0) {
        *error = errno;
        removeTemporary(temporary);
        return false;
    }
    if (::rename(encoded.constData(), encodePath(path).constData()) != 0) {
        *error = errno;
        removeTemporary(temporary);
        return false;
    }
    removeTemporary(temporary);
    return true;
}

} // namespace morv
