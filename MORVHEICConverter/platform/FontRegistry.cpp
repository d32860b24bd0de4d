/*
 * Keeps two maps by PostScript name: faces handed to Qt's font database, and handwriting files
 * only noted by path. registerFonts reads each file's name itself and sends it to one or the
 * other; face and handwritingFace then look in their own map. Names come from the sfnt "name"
 * table, parsed by nameRecord whether the bytes come from a file or from QRawFont.
 */
#include "platform/FontRegistry.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QMutex>
#include <QRawFont>
#include <QtEndian>

#include <algorithm>

namespace morv::FontRegistry {
namespace {

struct Face {
    QString family;
    QString style;
};

// Guards both maps. It isn't recursive, so it must not be held when calling a function here that
// locks it, such as registerFontFile. Fonts are loaded outside it.
QMutex gMutex;
QHash<QString, Face>& faces() {
    static QHash<QString, Face> map;
    return map;
}
// The handwriting faces' files, by PostScript name: never in the font database.
QHash<QString, QString>& handwriting() {
    static QHash<QString, QString> map;
    return map;
}

// Reads one name record (Windows Unicode preferred, then Macintosh Roman) from an sfnt "name" table.
QString nameRecord(const QByteArray& table, quint16 wanted) {
    if (table.size() < 6) return {};
    const auto* d = reinterpret_cast<const uchar*>(table.constData());
    const quint16 count = qFromBigEndian<quint16>(d + 2);
    const quint16 storage = qFromBigEndian<quint16>(d + 4);
    QString fallback;
    for (int i = 0; i < count; ++i) {
        // Records of 12 bytes follow a 6-byte header, so record 2 starts at byte 30.
        const int rec = 6 + i * 12;
        if (rec + 12 > table.size()) break;
        const quint16 platform = qFromBigEndian<quint16>(d + rec);
        const quint16 nameId = qFromBigEndian<quint16>(d + rec + 6);
        const quint16 length = qFromBigEndian<quint16>(d + rec + 8);
        const quint16 offset = qFromBigEndian<quint16>(d + rec + 10);
        if (nameId != wanted) continue;
        // A record's offset counts from the string storage, not from the table's start.
        const int start = storage + offset;
        // A string that would run past the table is skipped; a later record may still hold the
        // name.
        if (start + length > table.size()) continue;
        if (platform == 3 || platform == 0) {
            QString s;
            // These platforms store big-endian UTF-16. The bound k + 1 < length leaves out an odd
            // last byte, which would otherwise be read as half a unit.
            for (int k = 0; k + 1 < length; k += 2) s.append(QChar(qFromBigEndian<quint16>(d + start + k)));
            return s;
        }
        if (platform == 1 && fallback.isEmpty()) fallback = QString::fromLatin1(table.constData() + start, length);
    }
    return fallback;
}

// The PostScript name in a font file's "name" table, read from the file itself (no font engine is made for it).
QString postScriptNameIn(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = file.read(12);
    if (head.size() < 12) return {};
    const quint16 tables = qFromBigEndian<quint16>(head.constData() + 4);
    // One 16-byte record for each table: tag, checksum, offset at byte 8, length at byte 12. A
    // short read is searched as far as its whole records go.
    const QByteArray directory = file.read(qint64(tables) * 16);
    for (int i = 0; i + 16 <= directory.size(); i += 16) {
        if (directory.mid(i, 4) != "name") continue;
        const quint32 offset = qFromBigEndian<quint32>(directory.constData() + i + 8);
        const quint32 length = qFromBigEndian<quint32>(directory.constData() + i + 12);
        // The length comes from the file, so it is capped at 1 MiB before it decides how much is
        // read.
        if (length > (1u << 20) || !file.seek(offset)) return {};
        return nameRecord(file.read(length), 6);
    }
    return {};
}

} // namespace

QStringList fontFilesIn(const QString& folder) {
    QStringList out;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        const QString ext = fi.suffix().toLower();
        if (ext == u"ttf" || ext == u"otf") out << fi.absoluteFilePath();
    }
    return out;
}

bool registerFontFile(const QString& path) {
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) return false;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    QRawFont raw(path, 12);
    // Qt has taken the file by now, so the answer is true even when no name can be noted; face()
    // then won't find it.
    if (!raw.isValid() || families.isEmpty()) return true;
    const QByteArray table = raw.fontTable("name");
    const QString ps = nameRecord(table, 6);
    // Name 17 is the typographic style and 2 the older one, usually limited to Regular, Bold,
    // Italic and Bold Italic. A Light face tells its real style in 17, and fonts without that
    // record fall back to 2.
    QString style = nameRecord(table, 17);
    if (style.isEmpty()) style = nameRecord(table, 2);
    if (!ps.isEmpty()) {
        QMutexLocker lock(&gMutex);
        // A later file with the same PostScript name replaces the earlier entry.
        faces().insert(ps, Face{families.first(), style});
    }
    return true;
}

void unregisterAll() {
    QFontDatabase::removeAllApplicationFonts();
    QMutexLocker lock(&gMutex);
    faces().clear();
    handwriting().clear();
}

QStringList registerFonts(const QString& resourceFolder) {
    QStringList registered;
    // An empty path would make QDir list the current directory, and then "/Fonts" at the file
    // system's root.
    if (resourceFolder.isEmpty()) return registered;
    for (const QString& folder : {resourceFolder, resourceFolder + QStringLiteral("/Fonts")}) {
        for (const QString& file : fontFilesIn(folder)) {
            // The name is read before Qt sees the file, because addApplicationFont would already
            // put a handwriting face in the database.
            if (const QString ps = postScriptNameIn(file); kHandwritingFaces.contains(ps)) {
                QMutexLocker lock(&gMutex);
                handwriting().insert(ps, file);
                registered << file;
            } else if (registerFontFile(file)) {
                registered << file;
            }
        }
    }
    return registered;
}

std::optional<QRawFont> handwritingFace(const QString& postScriptName, double pixelSize) {
    QString file;
    {
        QMutexLocker lock(&gMutex);
        file = handwriting().value(postScriptName);
    }
    if (file.isEmpty()) return std::nullopt;
    QRawFont raw(file, std::max(1.0, pixelSize));
    if (!raw.isValid()) return std::nullopt;
    return raw;
}

std::optional<QFont> face(const QString& postScriptName, double pixelSize) {
    Face f;
    {
        QMutexLocker lock(&gMutex);
        const auto it = faces().constFind(postScriptName);
        if (it == faces().constEnd()) return std::nullopt;
        f = *it;
    }
    QFont font(f.family);
    if (!f.style.isEmpty()) font.setStyleName(f.style);
    // setPixelSize takes whole pixels above zero: 12.5 becomes 13, and 0.3 becomes 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    return font;
}

// True for handwriting faces too, though face() finds none of them: those come from
// handwritingFace.
bool hasFace(const QString& postScriptName) {
    QMutexLocker lock(&gMutex);
    return faces().contains(postScriptName) || handwriting().contains(postScriptName);
}

// Reads the table of the font Qt settled on, so a substitute shows up under its own name.
QString resolvedPostScriptName(const QFont& font) {
    return nameRecord(QRawFont::fromFont(font).fontTable("name"), 6);
}

} // namespace morv::FontRegistry
