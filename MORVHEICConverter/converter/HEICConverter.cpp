#include "converter/HEICConverter.hpp"

#include "app/LanguageManager.hpp"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace morv {
namespace {

// The path with every existing folder on it resolved through symbolic links; a missing tail is kept as text.
QString resolvedPath(const QString& path) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo info(clean);
    if (info.exists()) return info.canonicalFilePath();
    const QString parent = info.path();
    if (parent == clean) return clean;
    return QDir::cleanPath(resolvedPath(parent) + QLatin1Char('/') + info.fileName());
}

// True when writing to `candidate` would overwrite `source`: the same path after resolving links (compared
// without regard to case), or the same file reached through another name (a hard link).
bool wouldOverwrite(const QString& candidate, const QString& source) {
    if (resolvedPath(candidate).toLower() == resolvedPath(source).toLower()) return true;
    struct stat a {}, b {};
    if (::stat(QFile::encodeName(candidate).constData(), &a) != 0) return false;
    if (::stat(QFile::encodeName(source).constData(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

QString HEICConverter::ConversionError::errorDescription() const {
    switch (kind_) {
    case Kind::outputDirectoryUnwritable:
        return localized("无法写入输出目录：%1 — %2", "Cannot write to output folder: %1 — %2").arg(folder_, underlying_);
    case Kind::cannotCreateSource: return localized("无法读取源文件", "Cannot read source file");
    case Kind::cannotReadImage: return localized("无法解码图像数据", "Cannot decode image data");
    case Kind::cannotFinalize: return localized("图像编码失败", "Image encoding failed");
    case Kind::unsupportedFormat: return localized("不支持的文件格式", "Unsupported file format");
    }
    return {};
}

const QSet<QString>& HEICConverter::supportedExtensions() {
    static const QSet<QString> set{"tif", "tiff", "dng", "jpg", "jpeg", "heic", "heif", "png"};
    return set;
}

QString HEICConverter::outputURL(const QString& source, const OutputMode& mode, OutputFormat format) {
    const QString base = QFileInfo(source).completeBaseName();
    const QString folder = mode.directoryURL();
    const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + base + QLatin1Char('.') + format.fileExtension());
    if (!wouldOverwrite(candidate, source)) return candidate;
    return QDir::cleanPath(folder + QLatin1Char('/') + base + QStringLiteral("_converted.") + format.fileExtension());
}

} // namespace morv
