// Temporaries beside their targets, and the sweep of those a killed process left behind. A temporary is
// told live by its lock: the kernel lets a flock go when its holder dies, so a sweep that can take the lock
// knows no process is writing the file.
#include "platform/Paths.hpp"
#include "platform/ReplacementJournal.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

namespace {

struct Held {
    QByteArray path;
    int fd;
};

// When this process started, near enough: a sweep leaves what was written since, whoever wrote it.
const std::int64_t processStarted = QDateTime::currentSecsSinceEpoch();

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

// Whether the temporary still has its name: not renamed into place, not removed. Under heldMutex.
bool stillNamed(const Held& h, struct stat* st = nullptr) {
    struct stat byName {}, byFd {};
    const bool named = ::lstat(h.path.constData(), &byName) == 0 && ::fstat(h.fd, &byFd) == 0 && sameFile(byName, byFd);
    if (st) *st = byFd;
    return named;
}

// Lets the lock go; the next one held. Under heldMutex.
std::vector<Held>::iterator release(std::vector<Held>::iterator it) {
    ::close(it->fd);
    const auto next = held.erase(it);
    heldReleased.notify_all();
    return next;
}

// Lets go of the locks whose temporaries are gone (a writer that didn't say it was done). Under heldMutex.
void releaseFinished() {
    for (auto it = held.begin(); it != held.end();) {
        if (stillNamed(*it)) ++it;
        else it = release(it);
    }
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
bool hold(const QString& path, int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    std::lock_guard lock(heldMutex);
    held.push_back({QFile::encodeName(path), fd});
    return true;
}

} // namespace

QString nameInTemporaries(const QString& name) {
    // What a temporary's name adds (".", ".<32 hex digits>.export") and a journal set aside adds on top
    // (".corrupt-<seconds>-<n>"), with room to spare: 64 bytes.
    constexpr qsizetype kRoom = NAME_MAX - 64;
    QString part = name;
    while (QFile::encodeName(part).size() > kRoom) {
        part.chop(1);
        if (!part.isEmpty() && part.back().isHighSurrogate()) part.chop(1);
    }
    return part;
}

QString randomStemBeside(const QString& target) {
    const QFileInfo info(target);
    auto* random = QRandomGenerator::global();
    const auto hex = [random] { return QString::number(random->generate64(), 16).rightJustified(16, QLatin1Char('0')); };
    // Joined, never through arg(): a '%1' in a folder's or a file's name would take a number meant for the stem.
    return pathInFolder(info.path(), u'.' + nameInTemporaries(info.fileName()) + u'.' + hex() + hex() + u'.');
}

QString createTemporaryBeside(const QString& target, const QString& suffix, int* error) {
    const QString folder = QFileInfo(target).path();
    sweepOncePerMinute(folder);
    {
        std::lock_guard lock(heldMutex);
        releaseFinished();
    }
    const Making making;
    if (!making.allowed) {
        *error = ECANCELED;
        return {};
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = randomName(target, suffix);
        const QByteArray encoded = QFile::encodeName(name);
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
    const QByteArray encoded = QFile::encodeName(path);
    std::lock_guard lock(heldMutex);
    const auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.path == encoded; });
    // Not held: let go of already, its name gone with it.
    if (it == held.end()) return;
    // Only the very file it made: once renamed into place, the name is free.
    if (stillNamed(*it)) ::unlink(encoded.constData());
    release(it);
}

bool waitForWritesUnderWay(int timeoutMs) {
    std::unique_lock lock(heldMutex);
    return heldReleased.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] {
        releaseFinished();
        return held.empty();
    });
}

void removeTemporariesOfWritesUnderWay() {
    std::unique_lock lock(heldMutex);
    cutting = true;
    // One being made on a drive that doesn't answer is not waited for.
    heldReleased.wait_for(lock, std::chrono::milliseconds(50), [] { return making == 0; });
    for (const Held& h : held) {
        const bool ownedByJournal = std::any_of(journaled.begin(), journaled.end(), [&](const auto& j) {
            return std::find(j.second.begin(), j.second.end(), h.path) != j.second.end();
        });
        struct stat st {};
        if (!ownedByJournal && stillNamed(h, &st) && st.st_nlink == 1) ::unlink(h.path.constData());
    }
    // After the temporaries: a rename that lands meanwhile leaves a whole file, which stays; one that can't land
    // any more leaves the claim, which goes.
    for (const Claim& c : claims) {
        struct stat st {};
        if (::lstat(c.path.constData(), &st) == 0 && st.st_dev == c.dev && st.st_ino == c.ino && st.st_size == 0)
            ::unlink(c.path.constData());
    }
}

bool claimForRename(const QByteArray& path) {
    const Making making;
    if (!making.allowed) {
        errno = ECANCELED;
        return false;
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (known) {
        std::lock_guard lock(heldMutex);
        claims.push_back({path, st.st_dev, st.st_ino});
    }
    return true;
}

void claimDone(const QByteArray& path) {
    std::lock_guard lock(heldMutex);
    std::erase_if(claims, [&](const Claim& c) { return c.path == path; });
}

void journalUnderWay(const QByteArray& journal, std::vector<QByteArray> temporaries) {
    std::lock_guard lock(heldMutex);
    if (temporaries.empty()) std::erase_if(journaled, [&](const auto& j) { return j.first == journal; });
    else journaled.emplace_back(journal, std::move(temporaries));
}

QString keepBeside(const QString& path, int* error) {
    const QByteArray source = QFile::encodeName(path);
    {
        std::lock_guard lock(heldMutex);
        releaseFinished();
    }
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
        const QByteArray staged = QFile::encodeName(stagedName);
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
        if (fd < 0 || (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK)) {
            *error = errno;
            if (fd >= 0) ::close(fd);
            ::unlink(staged.constData());
            return {};
        }
        const QByteArray final = QFile::encodeName(name);
        std::lock_guard lock(heldMutex);  // renamed and recorded together, so no release sees it half done
        // The lock is the open file's: it stays with the inode whichever way its name changes.
        if (renameNoReplace(stagedName, name, error)) {
            held.push_back({final, fd});
            return name;
        }
        ::close(fd);
        ::unlink(staged.constData());
        return {};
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

} // namespace

bool isOurTemporaryName(const QString& name) {
    static const QRegularExpression locked(QRegularExpression::anchoredPattern(QStringLiteral("\\..+\\.[0-9a-f]{32}\\.(part|export)")),
                                           QRegularExpression::DotMatchesEverythingOption);
    return locked.match(name).hasMatch();
}

int sweepStaleTemporaries(const QString& folder, std::optional<std::int64_t> leftBefore) {
    // ".<name>.<hex>.<suffix>": 32 hex digits for locked temporaries, 16 for those made before; a name may hold
    // any character, a newline too.
    static const QRegularExpression ours(
        QRegularExpression::anchoredPattern(QStringLiteral("\\..+\\.([0-9a-f]{32}|[0-9a-f]{16})\\.(part|export)")),
        QRegularExpression::DotMatchesEverythingOption);
    // One sweep of a folder at a time: while one runs, no other process's sweep renames a journal (sets it
    // aside) under a listing of ours. A folder another process is sweeping is left to it, and so is one whose
    // file system has no locks (ENOLCK): there nothing tells a live writer's files from a dead one's.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return 0;
    if (::flock(folderFd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == ENOLCK)) {
        ::close(folderFd);
        return 0;
    }
    // A set of files a killed process was putting in place is finished first: its temporaries are still needed,
    // and stay while its journal can't be carried out.
    recoverReplacements(folder);
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // Our own are never opened here: where flock is emulated by record locks (NFS), the same process never
    // conflicts with itself, and closing any descriptor of the file would drop its lock.
    std::vector<std::pair<dev_t, ino_t>> ownFiles;
    {
        std::lock_guard lock(heldMutex);
        for (const Held& h : held) {
            struct stat st {};
            if (::fstat(h.fd, &st) == 0) ownFiles.emplace_back(st.st_dev, st.st_ino);
        }
    }
    // The stale ones are locked first, and only then are the journals read: a journal that names a temporary
    // no process holds had its name when the temporary's lock was taken (its writer gives it that name while
    // it holds every temporary of the set, and is gone since). They go unless a journal names them, or a
    // journal can't be read; a few at a time, so the descriptors stay few.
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
        const QRegularExpressionMatch match = ours.match(name);
        const bool staged = !match.hasMatch() && isStagedName(name);
        if (!match.hasMatch() && !staged) continue;
        const QByteArray path = QFile::encodeName(folder + u'/' + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (std::find(ownFiles.begin(), ownFiles.end(), std::pair(st.st_dev, st.st_ino)) != ownFiles.end()) continue;
        // Only what was left before this process started is surely a dead writer's. A staged journal or second
        // name is unlocked for an instant after it is made (a second name, a hard link, has its file's
        // modification time, so its last change counts): only a minute untouched makes it surely stale.
        if (staged) {
            if (st.st_ctime >= leftBefore.value_or(processStarted) || now - st.st_ctime < 60) continue;
        } else if (st.st_mtime >= leftBefore.value_or(processStarted)) {
            continue;
        }
        const bool older = match.capturedLength(1) == 16;
        // An unlocked file from before could still be being written by an older build: only a day untouched
        // makes it surely stale. A new one is locked from just after its creation: an empty one made a moment
        // ago may be in that instant.
        if (!staged && (older ? now - st.st_mtime < 24 * 3600 : st.st_size == 0 && now - st.st_mtime < 60)) continue;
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

} // namespace morv
