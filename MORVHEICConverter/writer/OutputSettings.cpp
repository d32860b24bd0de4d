/*
 * Turns the stored output choices into what the user reads and where files go. The format and
 * preset methods map a case to its extension, capabilities or label. The output location resolves
 * to a folder first, and its short display name is cut from that resolved path, so the two agree.
 * The trash check stands apart and works on the path text.
 */
#include "writer/OutputSettings.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"

#include <QDir>
#include <QStandardPaths>

namespace morv {

QString OutputFormat::fileExtension() const {
    switch (v_) {
    case heic: return QStringLiteral("heic");
    case jpeg: return QStringLiteral("jpg");
    case png: return QStringLiteral("png");
    case tiff: return QStringLiteral("tif");
    }
    return {};
}

// The case number is the row index, with no bounds check: a format added or moved in the enum
// needs its row at the same place here.
const OutputFormatAbilities& OutputFormat::abilities() const {
    // In case order: heic, jpeg, png, tiff.
    static constexpr OutputFormatAbilities table[] = {
        {.bitDepth = 10, .fallbackBitDepth = 8, .gainMap = true, .quality = true},
        {.bitDepth = 8, .fallbackBitDepth = 0, .gainMap = true, .quality = true},
        {.bitDepth = 8, .fallbackBitDepth = 0, .gainMap = false, .quality = false},
        {.bitDepth = 16, .fallbackBitDepth = 0, .gainMap = false, .quality = false},
    };
    return table[std::size_t(v_)];
}

QString OutputFormat::subtitle() const {
    switch (v_) {
    case heic: return localized("10-bit · 体积最优 · 原生 HDR", "10-bit · best size · native HDR", "10-bit · 體積最佳 · 原生 HDR",
                                 "10-bit · 最小サイズ · ネイティブ HDR");
    case jpeg: return localized("8-bit · 全平台兼容 · 适合社交分享", "8-bit · maximum compatibility · for sharing");
    case png: return localized("8-bit · 无损 · 适合网页/插图", "8-bit · lossless · for web/graphics");
    case tiff:
        return localized("16-bit 无损 · 归档级 · 与 Capture One / Photoshop 互通",
                         "16-bit lossless · archival · round-trip with Capture One / Photoshop");
    }
    return {};
}

QString QualityPreset::title() const {
    switch (v_) {
    case lossless: return localized("无损", "Lossless");
    case high: return localized("极高", "Ultra");
    case standard: return localized("标准", "Standard");
    case compact: return localized("紧凑", "Compact");
    }
    return {};
}

// Shows the last two components: "/home/u/Downloads/Quorine" gives "Downloads/Quorine". Cleaning
// first drops a trailing slash, which would otherwise leave the last part empty.
QString OutputMode::displayText() const {
    // The default folder as it is on this system: the desktop names its downloads folder.
    const QString path = QDir::cleanPath(directoryURL());
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = slash >= 0 ? path.mid(slash + 1) : path;
    // "/photos" gives "photos"; the root itself has no last part and stays "/".
    if (slash <= 0) return last.isEmpty() ? path : last;  // directly under the root, or relative
    const QString parentPath = path.left(slash);
    // With no further slash lastIndexOf gives -1, so mid(0) takes the whole parent: "a/b" stays
    // "a/b".
    const QString parent = parentPath.mid(parentPath.lastIndexOf(QLatin1Char('/')) + 1);
    if (parent.isEmpty()) return last;
    return parent + QLatin1Char('/') + last;
}

QString OutputMode::directoryURL() const {
    // A custom folder is returned as it was given, not cleaned.
    if (custom_) return *custom_;
    const QStringList found = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    const QString downloads = found.isEmpty() ? QDir::homePath() + QStringLiteral("/Downloads") : found.first();
    return QDir::cleanPath(downloads + QStringLiteral("/Quorine"));
}

bool isInTrash(const QString& path) {
    if (path.isEmpty()) return false;
    const QString clean = absolutePathOf(path);
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // Whole components are compared, so a folder named "my.Trash" doesn't count, while
        // "/media/x/.Trash-1000/files/a.jpg" does.
        if (part == QLatin1String(".Trash") || part == QLatin1String(".Trashes") || part.startsWith(QLatin1String(".Trash-")))
            return true;
    }
    const QString dataHome = Paths::applicationSupport();
    // Without this, an empty data folder would make "/Trash" the user's trash.
    if (dataHome.isEmpty()) return false;
    const QString userTrash = QDir::cleanPath(dataHome + QStringLiteral("/Trash"));
    // The added slash keeps a sibling such as "Trash2" from matching.
    return clean == userTrash || clean.startsWith(userTrash + QLatin1Char('/'));
}

} // namespace morv
