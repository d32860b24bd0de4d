/*
 * Recognises RAW files and camera previews by extension, and filters out previews that have a RAW
 * twin. One filter compares only the files it is given, using a key of resolved folder and base
 * name. The other looks into each preview's folder on disk. Both compare in lower case and keep
 * the order of the remaining files.
 */
#include "negative/RawCompanions.hpp"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace morv::NegativeFramePipeline {
namespace {

bool isCompanionExtension(const QString& ext) {
    return ext == u"jpg" || ext == u"jpeg" || ext == u"heic" || ext == u"heif";
}

QString extensionOf(const QString& name) { return QFileInfo(name).suffix().toLower(); }
// Cuts only the last suffix, so "a.b.JPG" gives "a.b" and pairs with "a.b.cr3" but not with
// "a.cr3".
QString baseNameOf(const QString& name) { return QFileInfo(name).completeBaseName().toLower(); }

// Folder and base name of a file, symbolic links resolved, lower case.
QString companionKey(const QString& file) {
    const QFileInfo info(file);
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty for a file that does not exist; the cleaned absolute path then
    // serves as the key, so such entries can still be paired.
    const QFileInfo resolved(canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical);
    return (resolved.path() + u'/' + resolved.completeBaseName()).toLower();
}

} // namespace

// Camera RAW formats that LibRaw, the RAW reader here, decodes.
const QSet<QString>& rawExtensions() {
    static const QSet<QString> set{
        QStringLiteral("3fr"), QStringLiteral("arw"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("crw"),
        QStringLiteral("dcr"), QStringLiteral("dng"), QStringLiteral("erf"), QStringLiteral("fff"), QStringLiteral("iiq"),
        QStringLiteral("k25"), QStringLiteral("kdc"), QStringLiteral("mef"), QStringLiteral("mos"), QStringLiteral("mrw"),
        QStringLiteral("nef"), QStringLiteral("nrw"), QStringLiteral("orf"), QStringLiteral("pef"), QStringLiteral("raf"),
        QStringLiteral("raw"), QStringLiteral("rw2"), QStringLiteral("rwl"), QStringLiteral("sr2"), QStringLiteral("srf"),
        QStringLiteral("srw"), QStringLiteral("x3f"),
    };
    return set;
}

bool isRaw(const QString& path) { return rawExtensions().contains(extensionOf(path)); }

bool isRawOrDng(const QString& path) { return isRaw(path) || extensionOf(path) == u"dng"; }

QStringList dropRawCompanions(const QStringList& added, const QStringList& existing) {
    // All keys are collected before any file is judged, so a preview listed ahead of its RAW is
    // dropped too. For example, /p/IMG_1.CR3 and /p/img_1.jpg both give /p/img_1.
    QSet<QString> rawKeys;
    for (const QStringList* list : {&added, &existing})
        for (const QString& file : *list)
            if (isRawOrDng(file)) rawKeys.insert(companionKey(file));
    QStringList kept;
    // The extension is tested first, which spares files that are not previews the path resolution.
    // Files from the existing list add keys but are never returned.
    for (const QString& file : added)
        if (!isCompanionExtension(extensionOf(file)) || !rawKeys.contains(companionKey(file))) kept.append(file);
    return kept;
}

bool isRawCompanionPreview(const QString& path) { return isCompanionExtension(extensionOf(path)); }

QStringList dropRawCompanionsOnDisk(const QStringList& files) {
    // Each folder is listed once, however many previews it holds: a card may be slow to list.
    QHash<QString, QSet<QString>> rawBasesOf;
    // Returns a reference into the hash, which a later insertion may invalidate, so it must be
    // used up before the next call. Folders without any RAW are remembered as empty sets and not
    // listed again.
    const auto rawBasesIn = [&](const QDir& folder) -> const QSet<QString>& {
        const QString key = folder.absolutePath();
        if (const auto it = rawBasesOf.constFind(key); it != rawBasesOf.cend()) return *it;
        QSet<QString> bases;
        for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            if (isRawOrDng(entry)) bases.insert(baseNameOf(entry));
        return *rawBasesOf.insert(key, bases);
    };
    QStringList kept;
    for (const QString& file : files) {
        const QFileInfo info(file);
        // Takes the folder from the path as given, so a symbolic link is judged by where the link
        // lies, not by its target.
        if (!isCompanionExtension(extensionOf(file)) || !rawBasesIn(info.absoluteDir()).contains(baseNameOf(info.fileName())))
            kept.append(file);
    }
    return kept;
}

} // namespace morv::NegativeFramePipeline
