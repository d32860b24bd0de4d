#include "platform/FileSystemIdentity.hpp"

#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <blkid.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace morv {
namespace {

// The kernel writes a space, a tab, a newline or a backslash in a field as a backslash and three octal digits.
QString unescaped(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto octal = [&](qsizetype at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.append(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return decodePath(out);
}

// Whether `folder` is `path` or a folder above it, by whole components.
bool holds(const QString& folder, const QString& path) {
    if (folder == QLatin1String("/")) return path.startsWith(u'/');
    return path == folder || path.startsWith(folder + u'/');
}

QByteArray mountTable() {
    QByteArray table;
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return table;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        table.append(buffer, n);
    }
    ::close(fd);
    return table;
}

// The name of the link in the system's by-UUID folder that leads to the block device `device`.
std::optional<QString> uuidFromDeviceLinks(dev_t device) {
    const QString folder = QStringLiteral("/dev/disk/by-uuid");
    for (const QString& name : QDir(folder).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::stat(encodePath(folder + u'/' + name).constData(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device)
            return name;
    }
    return std::nullopt;
}

// The UUID in the first blocks of a device or an image file that this user can read; nothing else is opened
// (a FIFO or a terminal named as a mount's source would block or answer nothing).
std::optional<QString> probedUuid(const QString& source) {
    const QByteArray name = encodePath(source);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return std::nullopt;
    if (::access(name.constData(), R_OK) != 0) return std::nullopt;
    blkid_probe probe = blkid_new_probe_from_filename(name.constData());
    if (!probe) return std::nullopt;
    std::optional<QString> uuid;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    const char* value = nullptr;
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value && *value)
        uuid = QString::fromUtf8(value);
    blkid_free_probe(probe);
    return uuid;
}

} // namespace

namespace {

// One line of the table of mounts:
//   id parent major:minor root mount-point options [optional fields…] - type source super-options
// nothing where it isn't whole.
struct MountLine {
    QByteArray key;  // the mount as the table names it: its id, device, root, type and source
    dev_t device;
    MountEntry entry;
};

std::optional<MountLine> mountLine(const QByteArray& line) {
    const QList<QByteArray> fields = line.split(' ');
    const qsizetype dash = fields.indexOf("-", 6);
    if (fields.size() < 7 || dash < 0 || dash + 2 >= fields.size()) return std::nullopt;
    const QList<QByteArray> numbers = fields[2].split(':');
    bool majorOk = false, minorOk = false;
    if (numbers.size() != 2) return std::nullopt;
    const uint majorNumber = numbers[0].toUInt(&majorOk), minorNumber = numbers[1].toUInt(&minorOk);
    if (!majorOk || !minorOk) return std::nullopt;
    const QByteArray key = fields[0] + ' ' + fields[2] + ' ' + fields[3] + ' ' + fields[dash + 1] + ' ' + fields[dash + 2];
    return MountLine{key, makedev(majorNumber, minorNumber),
                     MountEntry{unescaped(fields[4]), unescaped(fields[dash + 1]), unescaped(fields[dash + 2])}};
}

std::optional<MountLine> lineHolding(const QByteArray& table, dev_t device, const QString& path) {
    std::optional<MountLine> best;
    for (const QByteArray& text : table.split('\n')) {
        auto line = mountLine(text);
        if (!line || line->device != device || !holds(line->entry.mountPoint, path)) continue;
        if (!best || line->entry.mountPoint.size() >= best->entry.mountPoint.size()) best = std::move(line);
    }
    return best;
}

// What a mount's source tells of the file system mounted: its UUID, and the medium it is read from.
struct MountFacts {
    std::optional<QString> uuid;
    QString medium;
    bool deviceUnread = false;  // its source is a device the system's links name no UUID of: only reading it can
};

// An image file, by its file system's id (its device number where it has none) and its inode: a copy is another
// file.
QString mediumOfImage(const QByteArray& name, const struct stat& image) {
    struct statfs fs {};
    quint64 id = 0;
    if (::statfs(name.constData(), &fs) == 0) {
        quint32 halves[2];
        static_assert(sizeof halves == sizeof fs.f_fsid);
        std::memcpy(halves, &fs.f_fsid, sizeof halves);
        id = (quint64(halves[0]) << 32) | halves[1];
    }
    if (id == 0) id = quint64(image.st_dev);
    return QStringLiteral("image:%1:%2").arg(id, 16, 16, QLatin1Char('0')).arg(quint64(image.st_ino));
}

// Read from the system's device links and the mount's source, never from the mounted file system; a device named
// as the source is not read (that asks the drive).
MountFacts readFacts(dev_t device, const MountEntry& entry) {
    MountFacts facts;
    if (major(device) != 0) facts.uuid = uuidFromDeviceLinks(device);
    if (!entry.source.startsWith(u'/')) return facts;
    const QByteArray name = encodePath(entry.source);
    struct stat source {};
    if (::stat(name.constData(), &source) != 0) return facts;
    if (S_ISBLK(source.st_mode)) {
        // A drive mounted through FUSE has a device number of its own: the device it reads is its source.
        if (!facts.uuid) facts.uuid = uuidFromDeviceLinks(source.st_rdev);
        facts.deviceUnread = !facts.uuid;
    } else if (S_ISREG(source.st_mode)) {
        if (!facts.uuid) facts.uuid = probedUuid(entry.source);
        facts.medium = mediumOfImage(name, source);
    }
    return facts;
}

// The kernel's id of the mount on top at `mountPoint` that is never given again (Linux 6.8 on), where that mount is
// on `device`. Asked of the system's table of mounts as the path is walked, never of the file system mounted there
// (its attributes are not asked to be fresh).
std::optional<quint64> uniqueMountId(const QString& mountPoint, dev_t device) {
    constexpr unsigned kUniqueMountId = 0x4000;  // STATX_MNT_ID_UNIQUE
    struct statx stx {};
    if (::statx(AT_FDCWD, encodePath(mountPoint).constData(), AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW,
                kUniqueMountId, &stx) != 0)
        return std::nullopt;
    if (!(stx.stx_mask & kUniqueMountId) || makedev(stx.stx_dev_major, stx.stx_dev_minor) != device) return std::nullopt;
    return stx.stx_mnt_id;
}

// What was read of each mount's source, kept for as long as the table of mounts stays as it was. A mount's id, its
// device number and its source's name are all given again to the next card, so a change of the table, which the
// kernel marks on each open table file, drops all of it; but what was read of a mount the kernel knows by an id it
// never gives again is kept under that id for as long as the mount is there, whatever other mounts come and go. The
// mutex is held over a poll of that file that doesn't wait (never a drive's file) and over the maps only.
class LearntOfMounts {
public:
    std::optional<MountFacts> findOfMount(const QByteArray& key) {
        std::lock_guard lock(mutex_);
        const auto it = ofMounts_.constFind(key);
        return it == ofMounts_.constEnd() ? std::nullopt : std::optional(*it);
    }
    void keepOfMount(const QByteArray& key, const MountFacts& facts) {
        std::lock_guard lock(mutex_);
        // Those of mounts long gone go with the rest, now and then.
        if (ofMounts_.size() >= 256) ofMounts_.clear();
        ofMounts_.insert(key, facts);
    }
    // The generation of what is learnt, a new one for each change of the table seen; none without a watch on it.
    std::optional<quint64> look() {
        std::lock_guard lock(mutex_);
        return lookLocked();
    }
    std::optional<MountFacts> find(quint64 generation, const QByteArray& key) {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return std::nullopt;
        const auto it = facts_.constFind(key);
        return it == facts_.constEnd() ? std::nullopt : std::optional(*it);
    }
    // Kept only while the table is still as it was when it was read: what was read since may be another mount's.
    void keep(quint64 generation, const QByteArray& key, const MountFacts& facts) {
        std::lock_guard lock(mutex_);
        if (lookLocked() == generation) facts_.insert(key, facts);
    }

private:
    std::optional<quint64> lookLocked() {
        if (fd_ < 0) return std::nullopt;
        pollfd table{fd_, POLLPRI, 0};
        // A poll that fails can't say the table stayed: taken as a change.
        const int ready = ::poll(&table, 1, 0);
        if (ready < 0 || (ready > 0 && (table.revents & (POLLPRI | POLLERR)))) {
            ++generation_;
            facts_.clear();
        }
        return generation_;
    }

    std::mutex mutex_;
    const int fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    quint64 generation_ = 0;
    QHash<QByteArray, MountFacts> facts_;
    QHash<QByteArray, MountFacts> ofMounts_;  // by the mount's line and its id never given again
};

// Never destroyed: a thread the quit's bound leaves running may still ask.
LearntOfMounts& learnt() {
    static auto* const learnt = new LearntOfMounts;
    return *learnt;
}

// The table of mounts at one moment, and the generation of what was learnt that it belongs to (none: it changed
// while it was read, or it isn't watched; nothing read of its mounts is kept then).
struct TableSnapshot {
    QByteArray table;
    std::optional<quint64> generation;
};

TableSnapshot snapshot() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<quint64> before = learnt().look();
        QByteArray table = mountTable();
        if (!before) return {std::move(table), std::nullopt};
        if (learnt().look() == before) return {std::move(table), before};
    }
    return {mountTable(), std::nullopt};
}

// `readDevice`: a device named as the mount's source is read where its links name no UUID (that asks the drive).
MountFacts factsOf(const TableSnapshot& snap, const MountLine& line, bool readDevice) {
    const std::optional<quint64> unique = uniqueMountId(line.entry.mountPoint, line.device);
    const auto learn = [&](const QByteArray& key, const std::function<MountFacts()>& read) {
        const QByteArray ofMount = unique ? key + "\n#" + QByteArray::number(*unique) : QByteArray();
        if (unique) {
            if (auto known = learnt().findOfMount(ofMount)) return *known;
        } else if (snap.generation) {
            if (auto known = learnt().find(*snap.generation, key)) return *known;
        }
        MountFacts facts = read();
        // A source read while its device's links are still to come is read again.
        if (unique && (facts.uuid || !facts.medium.isEmpty())) learnt().keepOfMount(ofMount, facts);
        else if (snap.generation) learnt().keep(*snap.generation, key, facts);
        return facts;
    };
    const MountFacts facts = learn(line.key, [&] { return readFacts(line.device, line.entry); });
    if (!readDevice || !facts.deviceUnread) return facts;
    return learn(line.key + "\nread", [&] { return MountFacts{probedUuid(line.entry.source), {}, false}; });
}

} // namespace

std::optional<MountEntry> mountHolding(const QByteArray& table, dev_t device, const QString& path) {
    auto line = lineHolding(table, device, path);
    if (!line) return std::nullopt;
    return std::move(line->entry);
}

namespace {

QString innermostHolding(const QStringList& mountPoints, const QString& path) {
    QString best;
    for (const QString& mountPoint : mountPoints)
        if (mountPoint.size() > best.size() && holds(mountPoint, path)) best = mountPoint;
    return best.isEmpty() ? QStringLiteral("/") : best;
}

} // namespace

QStringList mountPointsOf(const QByteArray& table) {
    QStringList points;
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 7 || fields.indexOf("-", 6) < 0) continue;
        const QString mountPoint = unescaped(fields[4]);
        if (mountPoint.startsWith(u'/')) points.append(mountPoint);
    }
    return points;
}

QByteArray ownMountTable() { return mountTable(); }

QString driveHolding(const QByteArray& table, const QString& path) { return innermostHolding(mountPointsOf(table), path); }

QString driveHolding(const QString& path) { return driveHolding(mountTable(), path); }

QString driveHolding(const QStringList& mountPoints, const QString& path) { return innermostHolding(mountPoints, path); }

QString driveHoldingAll(const QStringList& paths) { return driveHoldingAll(mountTable(), paths); }

QString driveHoldingAll(const QByteArray& table, const QStringList& paths) {
    // The table read once for all of them: a card's batch names thousands of paths.
    const QStringList mountPoints = mountPointsOf(table);
    QStringList drives;
    for (const QString& path : paths) drives.append(innermostHolding(mountPoints, path));
    drives.sort();
    drives.removeDuplicates();
    return drives.join(u'\n');
}

namespace {

// whereItLeads with the table's mount points read once: a folder of links asks it for thousands of paths.
QString leadsTo(const QStringList& mountPoints, const QString& path) {
    const QString drive = innermostHolding(mountPoints, path);
    // `done` is always a path without links, so ".." after it is its parent.
    QString done = QStringLiteral("/");
    QStringList rest = path.split(u'/', Qt::SkipEmptyParts);
    const auto joined = [](const QString& folder, const QString& name) {
        return folder == QLatin1String("/") ? folder + name : folder + u'/' + name;
    };
    for (int links = 0; !rest.isEmpty();) {
        const QString name = rest.takeFirst();
        if (name == QLatin1String(".")) continue;
        if (name == QLatin1String("..")) {
            done = QDir::cleanPath(done + QStringLiteral("/.."));
            continue;
        }
        const QString next = joined(done, name);
        // The folders down to the drive's mount point are as the table has them, none a link.
        if (holds(next, drive)) {
            done = next;
            continue;
        }
        // Another drive's: not looked at from here.
        if (innermostHolding(mountPoints, next) != drive) {
            rest.prepend(name);
            break;
        }
        const QByteArray encoded = encodePath(next);
        struct stat st {};
        if (::lstat(encoded.constData(), &st) != 0 || !S_ISLNK(st.st_mode) || ++links > 40) {
            done = next;
            continue;
        }
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(encoded.constData(), target.data(), std::size_t(target.size()));
        if (n <= 0) {
            done = next;
            continue;
        }
        target.truncate(n);
        const QString to = decodePath(target);
        rest = to.split(u'/', Qt::SkipEmptyParts) + rest;
        if (to.startsWith(u'/')) done = QStringLiteral("/");
    }
    return QDir::cleanPath(rest.isEmpty() ? done : joined(done, rest.join(u'/')));
}

} // namespace

QString whereItLeads(const QByteArray& table, const QString& path) { return leadsTo(mountPointsOf(table), path); }

QString whereItLeads(const QStringList& mountPoints, const QString& path) { return leadsTo(mountPoints, path); }

QStringList whereTheyLead(const QStringList& paths) {
    const QStringList mountPoints = mountPointsOf(mountTable());
    QStringList led;
    for (const QString& path : paths) led.append(leadsTo(mountPoints, path));
    return led;
}

QList<LedTo> whereEachLeads(const QByteArray& table, const QStringList& paths) {
    const QStringList mountPoints = mountPointsOf(table);
    QList<LedTo> led;
    led.reserve(paths.size());
    for (const QString& path : paths) {
        QString to = leadsTo(mountPoints, path);
        QString drive = innermostHolding(mountPoints, to);
        led.append({std::move(to), std::move(drive)});
    }
    return led;
}

namespace {

// An identity with a UUID: the UUID, and the medium where one is noted.
struct NotedUuid {
    QString uuid;
    QString medium;
};

std::optional<NotedUuid> notedUuid(const QString& identity) {
    if (!identity.startsWith(QLatin1String("uuid:"))) return std::nullopt;
    const QString rest = identity.mid(5);
    const qsizetype at = rest.indexOf(u'@');
    NotedUuid noted{at < 0 ? rest : rest.left(at), at < 0 ? QString() : rest.mid(at + 1)};
    if (noted.uuid.isEmpty()) return std::nullopt;
    return noted;
}

QString identityAt(const QString& path, bool withMedium) {
    const QByteArray name = encodePath(path);
    struct stat st {};
    struct statfs fs {};
    if (::stat(name.constData(), &st) != 0 || ::statfs(name.constData(), &fs) != 0) return {};
    const TableSnapshot snap = snapshot();
    const std::optional<MountLine> line = lineHolding(snap.table, st.st_dev, canonicalPathOf(path));
    const std::optional<MountEntry> mount = line ? std::optional(line->entry) : std::nullopt;
    MountFacts facts;
    if (line) facts = factsOf(snap, *line, true);
    else if (major(st.st_dev) != 0) facts.uuid = uuidFromDeviceLinks(st.st_dev);
    if (facts.uuid) {
        const QString identity = QStringLiteral("uuid:") + *facts.uuid;
        return withMedium && !facts.medium.isEmpty() ? identity + u'@' + facts.medium : identity;
    }
    int id[2];
    static_assert(sizeof id == sizeof fs.f_fsid);
    std::memcpy(id, &fs.f_fsid, sizeof id);
    if (id[0] != 0 || id[1] != 0) {
        return QStringLiteral("fsid:%1:%2:%3")
            .arg(quint32(id[0]), 8, 16, QLatin1Char('0'))
            .arg(quint32(id[1]), 8, 16, QLatin1Char('0'))
            .arg(mount ? mount->type : QString());
    }
    return QStringLiteral("mount:%1:%2:%3:%4")
        .arg(mount ? mount->type : QString(), mount ? mount->source : QString())
        .arg(major(st.st_dev))
        .arg(minor(st.st_dev));
}

} // namespace

bool canBeFoundElsewhere(const QString& identity) { return notedUuid(identity).has_value(); }

QString fileSystemIdentity(const QString& path) { return identityAt(path, false); }

QString driveIdentity(const QString& mountPoint) { return identityAt(mountPoint, true); }

DriveWhereabouts whereIsDrive(const QString& identity, const QString& itsPlace) {
    const std::optional<NotedUuid> noted = notedUuid(identity);
    if (!noted) return {isMountRoot(itsPlace) ? DriveSeen::atItsPlace : DriveSeen::nowhere, {}};
    const TableSnapshot snap = snapshot();
    // The table names the place a link to it leads to; the mount on top there is the one its folder shows.
    const QString place = whereItLeads(snap.table, itsPlace);
    // Each drive of the identity, by its source where that names a device or an image (mounted at several places,
    // it is one drive), else by its device number; its mount points in the table's order.
    QList<std::pair<QString, QStringList>> drives;
    QString onTop;  // the drive of the mount on top at its place, where that is one of them
    for (const QByteArray& text : snap.table.split('\n')) {
        const std::optional<MountLine> line = mountLine(text);
        if (!line) continue;
        const bool atItsPlace = line->entry.mountPoint == place;
        if (atItsPlace) onTop.clear();
        // Read as the identity was (a device its links name nothing of, too), once for the mount.
        const MountFacts facts = factsOf(snap, *line, true);
        if (facts.uuid != noted->uuid || (!noted->medium.isEmpty() && facts.medium != noted->medium)) continue;
        const QString drive = line->entry.source.startsWith(u'/')
                                  ? line->entry.source
                                  : QStringLiteral("%1:%2").arg(major(line->device)).arg(minor(line->device));
        auto it = std::find_if(drives.begin(), drives.end(), [&](const auto& d) { return d.first == drive; });
        if (it == drives.end()) it = drives.insert(drives.end(), {drive, {}});
        if (!it->second.contains(line->entry.mountPoint)) it->second.append(line->entry.mountPoint);
        if (atItsPlace) onTop = drive;
    }
    if (drives.isEmpty()) return {DriveSeen::nowhere, {}};
    if (drives.size() > 1) {
        QStringList firsts;
        for (const auto& d : std::as_const(drives)) firsts.append(d.second.front());
        return {DriveSeen::several, firsts};
    }
    return {onTop.isEmpty() ? DriveSeen::elsewhere : DriveSeen::atItsPlace, drives.front().second};
}

bool isMountedAt(const QString& identity, const QString& mountPoint) {
    return whereIsDrive(identity, mountPoint).seen == DriveSeen::atItsPlace;
}

std::optional<PlaceOnDrive> placeOnDrive(dev_t device, const QString& path) {
    const TableSnapshot snap = snapshot();
    const std::optional<MountLine> line = lineHolding(snap.table, device, path);
    if (!line) return std::nullopt;
    const MountFacts facts = factsOf(snap, *line, false);
    if (!facts.uuid) return std::nullopt;
    const QString& mountPoint = line->entry.mountPoint;
    const QString below = path.mid(mountPoint == QLatin1String("/") ? 0 : mountPoint.size());
    return PlaceOnDrive{QStringLiteral("uuid:") + *facts.uuid, below.isEmpty() ? QStringLiteral("/") : below};
}

} // namespace morv
