#include "platform/SecurityScopedBookmark.hpp"

#include "platform/FileSystemIdentity.hpp"
#include "platform/JsonReader.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"

#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <mutex>
#include <sys/stat.h>

namespace morv {
namespace {

constexpr const char* kFormat = "morv-bookmark-1";

struct Identity {
    qint64 device = 0;
    qint64 inode = 0;
};

std::optional<Identity> identityOf(const QString& path) {
    struct stat st {};
    if (::stat(encodePath(path).constData(), &st) != 0) return std::nullopt;
    return Identity{qint64(st.st_dev), qint64(st.st_ino)};
}

std::mutex& accessMutex() {
    static std::mutex m;
    return m;
}
QHash<QString, int>& accessTable() {
    static QHash<QString, int> table;
    return table;
}

} // namespace

namespace {

// A path whose bytes aren't all text is kept by its bytes ("<key>Bytes", base64): JSON's UTF-8 would make them
// U+FFFD, and the bookmark would name another path.
void insertPath(QJsonObject& o, const QString& key, const QString& path) {
    if (hasRawBytes(path)) o.insert(key + QStringLiteral("Bytes"), QString::fromLatin1(encodePath(path).toBase64()));
    else o.insert(key, path);
}

} // namespace

std::optional<QByteArray> SecurityScopedBookmark::create(const QString& path, DriveNote note) {
    if (path.isEmpty()) return std::nullopt;
    const QString abs = absolutePathOf(path);
    const auto id = identityOf(abs);
    if (!id) return std::nullopt;
    QJsonObject o;
    o.insert(QStringLiteral("format"), QString::fromLatin1(kFormat));
    insertPath(o, QStringLiteral("path"), abs);
    o.insert(QStringLiteral("device"), QString::number(id->device));
    o.insert(QStringLiteral("inode"), QString::number(id->inode));
    if (isMountRoot(abs)) o.insert(QStringLiteral("mountRoot"), QStringLiteral("1"));
    const QString drive = driveOf(abs);
    insertPath(o, QStringLiteral("drive"), drive);
    if (note == DriveNote::identity && !drive.isEmpty()) o.insert(QStringLiteral("driveIdentity"), driveIdentity(drive));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {

struct StoredBookmark {
    QString path;
    QString device;
    QString inode;
    bool mountRoot = false;
    std::optional<QString> drive;
    QString driveIdentity;
};

std::optional<StoredBookmark> readBookmark(const QByteArray& data) {
    // A settings value of a few short texts.
    const std::optional<nlohmann::json> doc = readJsonOrNothing(data, JsonLimits{.maxBytes = 64 << 10, .maxValues = 64});
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto text = [&doc](const char* key) {
        const auto it = doc->find(key);
        return it != doc->end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    // A path by its text or by its bytes, never both; nothing where neither reads.
    const auto pathAt = [&doc, &text](const char* key) -> std::optional<QString> {
        const auto plain = doc->find(key), bytes = doc->find(std::string(key) + "Bytes");
        if (plain != doc->end() && bytes != doc->end()) return std::nullopt;
        if (bytes == doc->end()) return plain != doc->end() && plain->is_string() ? std::optional(text(key)) : std::nullopt;
        if (!bytes->is_string()) return std::nullopt;
        const auto raw = QByteArray::fromBase64Encoding(QByteArray::fromStdString(bytes->get<std::string>()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        if (!raw || raw.decoded.isEmpty() || raw.decoded.contains('\0')) return std::nullopt;
        return decodePath(raw.decoded);
    };
    if (text("format") != QLatin1String(kFormat)) return std::nullopt;
    const std::optional<QString> stored = pathAt("path");
    if (!stored) return std::nullopt;
    StoredBookmark b{*stored, text("device"), text("inode"), text("mountRoot") == QLatin1String("1"), std::nullopt,
                     text("driveIdentity")};
    // QDir takes ":name" for an absolute (resource) path.
    if (!b.path.startsWith(u'/')) return std::nullopt;
    if (const std::optional<QString> drive = pathAt("drive")) {
        const QString d = *drive;
        // The drive holds the item: its folder or one above it.
        const QString path = QDir::cleanPath(b.path);
        if (d.isEmpty() || (d.startsWith(u'/') && QDir::cleanPath(d) == d && (path == d || path.startsWith(d + u'/')))) b.drive = d;
    }
    // Made before the drive was noted: a drive's own folder names its drive.
    if (!b.drive && b.mountRoot) b.drive = QDir::cleanPath(b.path);
    return b;
}

// Takes the item of `b` to where its drive is now: a drive known by its identity wherever it is mounted, and mounted
// at another place than it was, holds it at the same place below its root there, at the first of its mount points
// that has it (or, for an item not made yet, `made` false, at the first of them). False where the item is not to be
// found: its drive mounted nowhere, more than one drive with its identity, or (through a link onto the drive, which
// leads to where the drive was) the item not below its drive's place as written.
bool followItsDrive(StoredBookmark& b, bool made) {
    if (!b.drive || b.drive->isEmpty() || !canBeFoundElsewhere(b.driveIdentity)) return true;
    const DriveWhereabouts where = whereIsDrive(b.driveIdentity, *b.drive);
    if (where.seen == DriveSeen::nowhere || where.seen == DriveSeen::several) return false;
    if (where.seen != DriveSeen::elsewhere) return true;
    const QString path = QDir::cleanPath(b.path);
    if (path != *b.drive && !path.startsWith(*b.drive + u'/')) return false;
    const QString within = path.mid(b.drive->size());
    auto there = std::find_if(where.mountPoints.begin(), where.mountPoints.end(), [&](const QString& mountPoint) {
        return identityOf(QDir::cleanPath(mountPoint + within)).has_value();
    });
    if (there == where.mountPoints.end() && !made) there = where.mountPoints.begin();
    if (there == where.mountPoints.end()) return false;
    b.path = QDir::cleanPath(*there + within);
    b.drive = *there;
    b.device.clear();  // stale: made anew where it is
    return true;
}

} // namespace

std::optional<SecurityScopedBookmark::Resolved> SecurityScopedBookmark::resolve(const QByteArray& data) {
    std::optional<StoredBookmark> b = readBookmark(data);
    if (!b || !followItsDrive(*b, true)) return std::nullopt;
    const auto id = identityOf(b->path);
    if (!id) return std::nullopt;
    bool okDev = false, okIno = false;
    const qint64 dev = b->device.toLongLong(&okDev);
    const qint64 ino = b->inode.toLongLong(&okIno);
    Resolved r;
    r.path = QDir::cleanPath(b->path);
    r.isStale = !okDev || !okIno || dev != id->device || ino != id->inode;
    r.wasMountRoot = b->mountRoot;
    r.drive = b->drive;
    return r;
}

std::optional<SecurityScopedBookmark::Resolved> SecurityScopedBookmark::follow(const QString& path, const QString& drive,
                                                                              const QString& identity) {
    StoredBookmark b{QDir::cleanPath(path), {}, {}, false, drive, identity};
    if (!followItsDrive(b, false)) return std::nullopt;
    Resolved r;
    r.path = QDir::cleanPath(b.path);
    r.isStale = true;
    r.drive = b.drive;
    return r;
}

std::optional<SecurityScopedBookmark::Stored> SecurityScopedBookmark::stored(const QByteArray& data) {
    const std::optional<StoredBookmark> b = readBookmark(data);
    if (!b) return std::nullopt;
    return Stored{QDir::cleanPath(b->path), b->drive, canBeFoundElsewhere(b->driveIdentity), b->driveIdentity};
}

std::optional<QString> SecurityScopedBookmark::storedPath(const QByteArray& data) {
    const std::optional<Stored> s = stored(data);
    if (!s) return std::nullopt;
    return s->path;
}

bool SecurityScopedBookmark::startAccessing(const QString& path) {
    if (path.isEmpty()) return false;
    // By its bytes: a folder whose name isn't text is that folder, never one spelt with U+FFFD.
    if (!pathExists(path) || !isReadableAt(path)) return false;
    startAccessingFound(path);
    return true;
}

void SecurityScopedBookmark::startAccessingFound(const QString& path) {
    std::lock_guard lock(accessMutex());
    ++accessTable()[absolutePathOf(path)];
}

void SecurityScopedBookmark::stopAccessing(const QString& path) {
    if (path.isEmpty()) return;
    std::lock_guard lock(accessMutex());
    auto& table = accessTable();
    const auto it = table.find(absolutePathOf(path));
    if (it == table.end()) return;
    if (--it.value() <= 0) table.erase(it);
}

int SecurityScopedBookmark::accessCount(const QString& path) {
    std::lock_guard lock(accessMutex());
    return accessTable().value(absolutePathOf(path), 0);
}

} // namespace morv
