#include "platform/FileSystemIdentity.hpp"

#include "platform/Paths.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <blkid.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <fcntl.h>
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
    return QFile::decodeName(out);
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
        if (::stat(QFile::encodeName(folder + u'/' + name).constData(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device)
            return name;
    }
    return std::nullopt;
}

// The UUID in the first blocks of a device or an image file that this user can read; nothing else is opened
// (a FIFO or a terminal named as a mount's source would block or answer nothing).
std::optional<QString> probedUuid(const QString& source) {
    const QByteArray name = QFile::encodeName(source);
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
std::optional<std::pair<dev_t, MountEntry>> mountLine(const QByteArray& line) {
    const QList<QByteArray> fields = line.split(' ');
    const qsizetype dash = fields.indexOf("-", 6);
    if (fields.size() < 7 || dash < 0 || dash + 2 >= fields.size()) return std::nullopt;
    const QList<QByteArray> numbers = fields[2].split(':');
    bool majorOk = false, minorOk = false;
    if (numbers.size() != 2) return std::nullopt;
    const uint majorNumber = numbers[0].toUInt(&majorOk), minorNumber = numbers[1].toUInt(&minorOk);
    if (!majorOk || !minorOk) return std::nullopt;
    return std::pair(makedev(majorNumber, minorNumber),
                     MountEntry{unescaped(fields[4]), unescaped(fields[dash + 1]), unescaped(fields[dash + 2])});
}

} // namespace

std::optional<MountEntry> mountHolding(const QByteArray& table, dev_t device, const QString& path) {
    std::optional<MountEntry> best;
    for (const QByteArray& line : table.split('\n')) {
        auto mount = mountLine(line);
        if (!mount || mount->first != device) continue;
        MountEntry& entry = mount->second;
        if (!holds(entry.mountPoint, path)) continue;
        if (!best || entry.mountPoint.size() >= best->mountPoint.size()) best = std::move(entry);
    }
    return best;
}

QString driveHolding(const QByteArray& table, const QString& path) {
    QString best;
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 7 || fields.indexOf("-", 6) < 0) continue;
        const QString mountPoint = unescaped(fields[4]);
        if (mountPoint.startsWith(u'/') && holds(mountPoint, path) && mountPoint.size() > best.size()) best = mountPoint;
    }
    return best.isEmpty() ? QStringLiteral("/") : best;
}

QString driveHolding(const QString& path) { return driveHolding(mountTable(), path); }

QString driveHoldingAll(const QStringList& paths) { return driveHoldingAll(mountTable(), paths); }

QString driveHoldingAll(const QByteArray& table, const QStringList& paths) {
    QStringList drives;
    for (const QString& path : paths) drives.append(driveHolding(table, path));
    drives.sort();
    drives.removeDuplicates();
    return drives.join(u'\n');
}

QString whereItLeads(const QByteArray& table, const QString& path) {
    const QString drive = driveHolding(table, path);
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
        if (driveHolding(table, next) != drive) {
            rest.prepend(name);
            break;
        }
        const QByteArray encoded = QFile::encodeName(next);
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
        const QString to = QFile::decodeName(target);
        rest = to.split(u'/', Qt::SkipEmptyParts) + rest;
        if (to.startsWith(u'/')) done = QStringLiteral("/");
    }
    return QDir::cleanPath(rest.isEmpty() ? done : joined(done, rest.join(u'/')));
}

QStringList whereTheyLead(const QStringList& paths) {
    const QByteArray table = mountTable();
    QStringList led;
    for (const QString& path : paths) led.append(whereItLeads(table, path));
    return led;
}

bool canBeFoundElsewhere(const QString& identity) { return identity.startsWith(QLatin1String("uuid:")) && identity.size() > 5; }

namespace {

// Tells, of the mounts of the table, which hold the file system of a UUID: by the device the system's link names,
// or by the UUID in their source's first blocks (each source read once).
class SameFileSystem {
public:
    explicit SameFileSystem(const QString& identity) : uuid_(identity.mid(5)) {
        struct stat linked {};
        if (::stat(QFile::encodeName(QStringLiteral("/dev/disk/by-uuid/") + uuid_).constData(), &linked) == 0 &&
            S_ISBLK(linked.st_mode))
            linked_ = linked.st_rdev;
    }
    bool operator()(dev_t device, const MountEntry& entry) {
        if (linked_ && *linked_ == device) return true;
        if (!entry.source.startsWith(u'/')) return false;
        auto it = probed_.find(entry.source);
        if (it == probed_.end()) it = probed_.insert(entry.source, probedUuid(entry.source) == uuid_);
        return *it;
    }

private:
    QString uuid_;
    std::optional<dev_t> linked_;
    QHash<QString, bool> probed_;
};

} // namespace

QStringList mountPointsOf(const QString& identity) {
    QStringList found;
    if (!canBeFoundElsewhere(identity)) return found;
    SameFileSystem same(identity);
    for (const QByteArray& line : mountTable().split('\n')) {
        const auto mount = mountLine(line);
        if (mount && same(mount->first, mount->second) && !found.contains(mount->second.mountPoint))
            found << mount->second.mountPoint;
    }
    return found;
}

std::optional<PlaceOnDrive> placeOnDrive(dev_t device, const QString& path) {
    const std::optional<MountEntry> mount = mountHolding(mountTable(), device, path);
    if (!mount) return std::nullopt;
    std::optional<QString> uuid;
    if (major(device) != 0) uuid = uuidFromDeviceLinks(device);
    // An image, not a device: reading a device would ask the drive.
    struct stat source {};
    if (!uuid && mount->source.startsWith(u'/') && ::stat(QFile::encodeName(mount->source).constData(), &source) == 0 &&
        S_ISREG(source.st_mode))
        uuid = probedUuid(mount->source);
    if (!uuid) return std::nullopt;
    const QString below = path.mid(mount->mountPoint == QLatin1String("/") ? 0 : mount->mountPoint.size());
    return PlaceOnDrive{QStringLiteral("uuid:") + *uuid, below.isEmpty() ? QStringLiteral("/") : below};
}

bool isMountedAt(const QString& identity, const QString& mountPoint) {
    if (!canBeFoundElsewhere(identity)) return isMountRoot(mountPoint);
    // The table names the place a link to it leads to; the mount on top there is the one its folder shows.
    const QByteArray table = mountTable();
    const QString place = whereItLeads(table, mountPoint);
    std::optional<std::pair<dev_t, MountEntry>> top;
    for (const QByteArray& line : table.split('\n')) {
        if (auto mount = mountLine(line); mount && mount->second.mountPoint == place) top = std::move(mount);
    }
    return top && SameFileSystem(identity)(top->first, top->second);
}

QString fileSystemIdentity(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    struct statfs fs {};
    if (::stat(name.constData(), &st) != 0 || ::statfs(name.constData(), &fs) != 0) return {};
    const std::optional<MountEntry> mount = mountHolding(mountTable(), st.st_dev, QFileInfo(path).canonicalFilePath());
    if (major(st.st_dev) != 0) {
        if (const auto uuid = uuidFromDeviceLinks(st.st_dev)) return QStringLiteral("uuid:") + *uuid;
    }
    if (mount && mount->source.startsWith(u'/')) {
        if (const auto uuid = probedUuid(mount->source)) return QStringLiteral("uuid:") + *uuid;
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

} // namespace morv
