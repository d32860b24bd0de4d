#include "platform/Paths.hpp"

#include "platform/PathCodec.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <stdio.h>
#include <unistd.h>

namespace morv::Paths {

QString applicationSupport() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString downloads() {
    QString d = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (d.isEmpty()) d = QDir::homePath() + QStringLiteral("/Downloads");
    return d;
}

QString temporary() { return QDir::tempPath(); }

QString configFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/MORVHEICConverter");
}

QString resourceFolder() {
    const QByteArray env = qgetenv("MORV_RESOURCE_DIR");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        for (const QString& candidate : {appDir + QStringLiteral("/resources"), appDir + QStringLiteral("/../resources"),
                                         appDir + QStringLiteral("/../share/MORVHEICConverter/resources")}) {
            if (QFileInfo(candidate).isDir()) return QDir::cleanPath(candidate);
        }
    }
#ifdef MORV_RESOURCE_DIR
    if (QFileInfo(QStringLiteral(MORV_RESOURCE_DIR)).isDir()) return QStringLiteral(MORV_RESOURCE_DIR);
#endif
    return {};
}

} // namespace morv::Paths

namespace morv {

QString pathInFolder(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return QStringLiteral("./") + name;
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString absolutePathOf(const QString& path) {
    if (path.isEmpty() || path.startsWith(u'/')) return QDir::cleanPath(path);
    return QDir::cleanPath(pathInFolder(QDir::currentPath(), path));
}

QString resolvedPath(const QString& path) {
    const QString abs = absolutePathOf(path);
    QString existing = abs, rest;
    while (!existing.isEmpty() && !pathExists(existing)) {
        const int slash = existing.lastIndexOf(u'/');
        if (slash < 0) break;
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString canonical = canonicalPathOf(existing.isEmpty() ? QStringLiteral("/") : existing);
    return canonical.isEmpty() ? abs : QDir::cleanPath(canonical + rest);
}

bool isMountRoot(const QString& path) {
    const QByteArray name = encodePath(path);
    struct statx stx {};
    if (::statx(AT_FDCWD, name.constData(), 0, STATX_BASIC_STATS, &stx) != 0) return false;
    if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return stx.stx_attributes & STATX_ATTR_MOUNT_ROOT;
    // Older kernels: another device than the folder above it.
    struct stat parent {};
    return ::stat((name + "/..").constData(), &parent) == 0 &&
           (stx.stx_dev_major != major(parent.st_dev) || stx.stx_dev_minor != minor(parent.st_dev));
}

QString driveOf(const QString& path) {
    // A folder through a link is on the drive the link leads to.
    QString at = resolvedPath(path);
    while (at.size() > 1) {
        if (isMountRoot(at)) return at;
        const qsizetype slash = at.lastIndexOf(u'/');
        at = slash <= 0 ? QStringLiteral("/") : at.left(slash);
    }
    return {};
}

QString stemWithin(const QString& stem, qsizetype tailBytes) {
    const qsizetype room = NAME_MAX - tailBytes;
    if (room <= 0) return {};
    QString part = stem;
    qsizetype bytes = encodePath(part).size();
    while (bytes > room && !part.isEmpty()) {
        const qsizetype cut = part.size() >= 2 && part.back().isLowSurrogate() && part[part.size() - 2].isHighSurrogate() ? 2 : 1;
        bytes -= encodePath(part.right(cut)).size();
        part.chop(cut);
    }
    return part;
}

QString nameWithin(const QString& stem, const QString& tail, qsizetype room) {
    return stemWithin(stem, encodePath(tail).size() + room) + tail;
}

// File systems without the no-replace rename get a hard link and an unlink, which is just as exclusive; those
// without links too (FAT under FUSE) an empty file made exclusively under the name, which the rename then
// replaces: the name is ours before anything is moved onto it.
bool renameNoReplace(const QString& from, const QString& to, int* error) {
    const QByteArray a = encodePath(from), b = encodePath(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(a.constData(), b.constData()) == 0) {
            ::unlink(a.constData());
            return true;
        }
        if (errno != EEXIST && claimForRename(b)) {
            // Known to the end of the process until the rename lands over it or it goes: an end between never
            // leaves an empty file at the name.
            const bool renamed = ::rename(a.constData(), b.constData()) == 0;
            const int renameError = errno;
            if (!renamed) ::unlink(b.constData());
            claimDone(b);
            if (renamed) return true;
            *error = renameError;
            return false;
        }
    }
    *error = errno;
    return false;
}

} // namespace morv
