#include "writer/HEICConverter.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"
#include "writer/FilmBorderRenderer.hpp"
#include "imageio/AreaReducer.hpp"
#include "imageio/ImageEncoder.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <limits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {
namespace {

// True when writing to `candidate` would overwrite `source`: the same path after resolving links, or the same
// file reached through another name (a hard link, or another letter case on a case-blind file system). Names
// are compared exactly: on Linux "scan.JPG" and "scan.jpg" are two files.
bool wouldOverwrite(const QString& candidate, const QString& source) {
    if (resolvedPath(candidate) == resolvedPath(source)) return true;
    struct stat a {}, b {};
    if (::stat(QFile::encodeName(candidate).constData(), &a) != 0) return false;
    if (::stat(QFile::encodeName(source).constData(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Q_LOGGING_CATEGORY(lcWriter, "morv.writer")

// Writes in flight: concurrent writes split the cores between them instead of each claiming all.
std::atomic<int> writesInFlight{0};

struct InFlight {
    InFlight() { ++writesInFlight; }
    ~InFlight() { --writesInFlight; }
    int threadShare() const { return std::max(1, QThread::idealThreadCount() / std::max(1, writesInFlight.load())); }
};

struct TemporaryFile {
    QString path;
    ~TemporaryFile() {
        if (!path.isEmpty()) removeTemporary(path);
    }
};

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

bool HEICConverter::hasSupportedExtension(const QString& path) {
    return supportedExtensions().contains(QFileInfo(path).suffix().toLower());
}

QString HEICConverter::outputURL(const QString& source, const OutputMode& mode, OutputFormat format) {
    const QString base = QFileInfo(source).completeBaseName();
    const QString folder = mode.directoryURL();
    const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + base + QLatin1Char('.') + format.fileExtension());
    if (!wouldOverwrite(candidate, source)) return candidate;
    return QDir::cleanPath(folder + QLatin1Char('/') + base + QStringLiteral("_converted.") + format.fileExtension());
}

DecodedImage HEICConverter::downscale(const DecodedImage& image, int maxLongEdge) {
    const cv::Size target = fitLongEdge(image.pixels.size(), maxLongEdge);
    if (image.empty() || target == image.pixels.size()) return image;
    DecodedImage out = image;
    try {
        // Area averaging to about twice the size (every source pixel counts, so nothing aliases), then
        // Lanczos 3 for the sharpness a plain average loses.
        const int type = image.pixels.type();
        if (type == CV_8UC4 || type == CV_16UC4) out.pixels = reduceSharp(image.pixels, target);
        else cv::resize(image.pixels, out.pixels, target, 0, 0, cv::INTER_AREA);
    } catch (const cv::Exception&) {
        return image;
    }
    return out;
}

std::optional<int> HEICConverter::decodeLongEdge(std::optional<int> maxLongEdge) {
    if (!maxLongEdge || *maxLongEdge <= 0) return std::nullopt;
    return *maxLongEdge > std::numeric_limits<int>::max() / 2 ? *maxLongEdge : 2 * *maxLongEdge;
}

ImageProperties HEICConverter::keptMetadata(const ImageProperties& properties, cv::Size written) {
    ImageProperties kept = properties;
    // The writer hands out upright pixels; an orientation tag may only say so.
    if (kept.tiff.count("Exif.Image.Orientation")) kept.tiff["Exif.Image.Orientation"] = PropertyValue::unsignedShort(1);
    // The source's dimensions are wrong once the picture is scaled or decorated.
    if (kept.exif.count("Exif.Photo.PixelXDimension") || kept.exif.count("Exif.Photo.PixelYDimension")) {
        kept.exif["Exif.Photo.PixelXDimension"] = PropertyValue::unsignedLong(std::uint32_t(written.width));
        kept.exif["Exif.Photo.PixelYDimension"] = PropertyValue::unsignedLong(std::uint32_t(written.height));
    }
    return kept;
}

HEICConverter::ConversionResult HEICConverter::write(const DecodedImage& source, const std::optional<ImageProperties>& properties,
                                                     const QString& to, OutputFormat format, double quality,
                                                     std::optional<int> maxLongEdge, const std::optional<WatermarkSettings>& watermark,
                                                     const std::optional<FilmBorderSettings>& border,
                                                     const std::optional<QString>& metaLine, const std::optional<BrandBand>& brandBand,
                                                     const std::optional<HDRPayload>& hdr) {
    const InFlight inFlight;
    // HDR goes only into formats that can carry a gain map; nothing is drawn or touched before this check.
    if (hdr && (format == OutputFormat::png || format == OutputFormat::tiff)) throw DarkroomHDRError::unsupportedFormat();
    if (hdr && !hdrGainMapWriterAvailable()) throw DarkroomHDRError::needsMacOS15();
    if (source.empty()) throw ConversionError::cannotReadImage();

    // Scale before drawing, so decorations are drawn at output resolution; turn upright after scaling,
    // where there are fewer pixels to move.
    const bool borderDrawn = border && border->isDrawn();
    const bool swapsSides = source.orientation >= 5 && source.orientation <= 8;
    const double uprightWidth = swapsSides ? source.height() : source.width();
    const double uprightHeight = swapsSides ? source.width() : source.height();
    DecodedImage image = source;
    if (maxLongEdge) {
        int limit = *maxLongEdge;
        if (borderDrawn) limit = filmBorderFitLongEdge(*maxLongEdge, *border, uprightWidth, uprightHeight);
        if (limit < std::max(source.width(), source.height())) image = downscale(source, limit);
    }
    image.pixels = applyOrientation(image.pixels, image.orientation);
    image.orientation = 1;
    const bool watermarkDrawn = watermark && watermark->enabled && !watermark->text.isEmpty();
    // Drawing happens in place: never on the caller's pixels.
    if (image.pixels.data == source.pixels.data && (watermarkDrawn || borderDrawn || brandBand)) image.pixels = image.pixels.clone();

    if (watermarkDrawn) applyWatermark(image.pixels, *watermark);

    const double photoWidth = image.width(), photoHeight = image.height();
    double side = 0, bottom = 0;
    if (borderDrawn) {
        const Image bordered = renderFilmBorder(Image(image.pixels), *border, metaLine);
        image.pixels = bordered.pixels;
        image.hasAlpha = false;  // the border's canvas is opaque
        filmBorderMargins(*border, std::min(photoWidth, photoHeight), &side, &bottom);
    }
    if (brandBand) {
        image.pixels = applyBrandBand(image.pixels, *brandBand);
        bottom += std::round(brandBandHeight(photoWidth + 2 * side));
        image.hasAlpha = false;  // the band's canvas is opaque
    }

    const std::optional<ImageProperties> kept = properties ? std::optional(keptMetadata(*properties, image.pixels.size())) : std::nullopt;

    const QString folder = QFileInfo(to).path();
    if (!QFileInfo::exists(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), ec);
        if (ec) throw ConversionError::outputDirectoryUnwritable(folder, QString::fromStdString(ec.message()));
    }

    // Encode beside the target and move the result over it only when complete: a failed or interrupted
    // write leaves any earlier file of that name as it was, and never a partial file under the name.
    int error = 0;
    TemporaryFile temporary{createTemporaryBeside(to, QStringLiteral("part"), &error)};
    if (temporary.path.isEmpty()) throw ConversionError::outputDirectoryUnwritable(folder, QString::fromLocal8Bit(std::strerror(error)));

    if (hdr) {
        if (!hdrGainMapWriterAvailable()) throw DarkroomHDRError::needsMacOS15();
        writeHDRImage(Image(image.pixels), *hdr, RectD{side, bottom, photoWidth, photoHeight}, temporary.path, format,
                      image.iccProfile, kept.value_or(ImageProperties()), quality, inFlight.threadShare());
    } else {
        EncodeOptions options;
        options.quality = quality;
        options.threads = inFlight.threadShare();
        options.metadata = kept ? &*kept : nullptr;
        // Encoder failures travel as the encoder's own error, with its reason.
        switch (format) {
        case OutputFormat::heic:
            try {
                encodeImage(image, ImageFileType::heif, temporary.path, options);
            } catch (const ImageEncodeError& e) {
                // A failed write (a full disk) fails the same way at 8 bits.
                if (e.systemError() != 0) throw;
                qCWarning(lcWriter) << "10-bit HEIC encode failed, retrying at 8 bits:" << e.what();
                options.heifBitDepth = 8;
                encodeImage(image, ImageFileType::heif, temporary.path, options);
            }
            break;
        case OutputFormat::jpeg: encodeImage(image, ImageFileType::jpeg, temporary.path, options); break;
        case OutputFormat::png: encodeImage(image, ImageFileType::png, temporary.path, options); break;
        case OutputFormat::tiff: encodeImage(image, ImageFileType::tiff, temporary.path, options); break;
        }
    }
    if (::rename(QFile::encodeName(temporary.path).constData(), QFile::encodeName(to).constData()) != 0) {
        error = errno;
        throw ConversionError::outputDirectoryUnwritable(folder, QString::fromLocal8Bit(std::strerror(error)));
    }
    temporary.path.clear();

    std::error_code ec;
    const auto size = std::filesystem::file_size(QFile::encodeName(to).toStdString(), ec);
    if (ec) throw std::filesystem::filesystem_error("cannot read the written file's size", QFile::encodeName(to).toStdString(), ec);
    return {to, std::int64_t(size)};
}

} // namespace morv
