#include "writer/HEICConverter.hpp"

#include "platform/FileDigest.hpp"
#include "platform/FileSystemIdentity.hpp"

#include "platform/FileStamp.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/WriteGate.hpp"
#include "writer/FilmBorderRenderer.hpp"
#include "imageio/AreaReducer.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/StageTimes.hpp"
#include "imageio/WorkStop.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <opencv2/imgproc.hpp>

#include <algorithm>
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

// True when writing to `candidate` would overwrite `source` (whose path with links resolved is `resolvedSource`):
// the same path after resolving links, or the same file reached through another name (a hard link, or another
// letter case on a case-blind file system). Names are compared exactly: on Linux "scan.JPG" and "scan.jpg" are
// two files.
bool wouldOverwrite(const QString& candidate, const QString& source, const QString& resolvedSource) {
    if (resolvedPath(candidate) == resolvedSource) return true;
    struct stat a {}, b {};
    if (::stat(encodePath(candidate).constData(), &a) != 0) return false;
    if (::stat(encodePath(source).constData(), &b) != 0) return false;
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

// "<base>.<ext>", then "<base>-2.<ext>", "<base>-3.<ext>", … (the base cut where the name would be too long).
QString numberedName(const QString& wanted, int n) {
    if (n <= 1) return wanted;
    const QFileInfo info(wanted);
    const QString suffix = info.suffix();
    const QString number = u'-' + QString::number(n);
    return pathInFolder(info.path(), nameWithin(info.completeBaseName(), suffix.isEmpty() ? number : number + u'.' + suffix));
}

QString nameNumbered(const WriteRequest::Storage& storage, int n) {
    return storage.numbered ? storage.numbered(n) : numberedName(storage.to, n);
}

// A file's status as far as it tells that the file is still the one looked at: nothing of it is read, and a
// link is not followed.
std::optional<FileStamp> stampAt(const QString& path) { return fileStampAt(path, FollowLinks::no); }

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(encodePath(path).constData(), &st) == 0;
}

// Where a finished file goes: a free name, or a taken one whose file may be replaced as it was seen then.
struct Destination {
    QString path;
    std::optional<FileStamp> replacing;
    std::optional<QString> kept;  // the name the file was to take, held by a file that stays
};

// The file at `candidate` when the caller may replace it, as seen while it was asked about.
std::optional<FileStamp> replaceableAt(const WriteRequest::Storage& storage, const QString& candidate) {
    if (!storage.replaceable) return std::nullopt;
    const std::optional<FileStamp> before = stampAt(candidate);
    if (!before || !storage.replaceable(candidate)) return std::nullopt;
    return stampAt(candidate) == before ? before : std::nullopt;
}

// Reads the drive (names, and whatever `replaceable` and `ours` read): never under a placement, which a stop
// waits for. A name is said kept only when the file there isn't one of the caller's (`ours`) either.
Destination chooseName(const WriteRequest::Storage& storage, const QStringList& earlier,
                       const std::function<bool(const QString&)>& ours) {
    for (const QString& path : earlier) {
        if (const auto stamp = replaceableAt(storage, path)) return {path, stamp, std::nullopt};
    }
    std::optional<QString> kept;
    const int first = std::max(1, storage.firstNumber);
    for (int n = first; n < first + 10000; ++n) {
        const QString candidate = n == first ? storage.to : nameNumbered(storage, n);
        if (!exists(candidate) && !(storage.companion && exists(storage.companion(candidate)))) return {candidate, std::nullopt, kept};
        if (const auto stamp = replaceableAt(storage, candidate)) return {candidate, stamp, kept};
        if (!kept && !(ours && ours(candidate))) kept = candidate;
    }
    throw HEICConverter::ConversionError::outputDirectoryUnwritable(QFileInfo(storage.to).path(),
                                                                    QString::fromLocal8Bit(std::strerror(EEXIST)));
}

// Of the files `record` names as written from the source (its place and content), those at one of the output's
// names, lowest number first: the number is the one the name ends with, or 1.
QStringList ownNames(const WriteRequest::Storage& storage, const QStringList& recorded) {
    if (recorded.isEmpty()) return {};
    const QString folder = QFileInfo(storage.to).path();
    const QString key = OutputRecord::keyOf(storage.to);
    const QString folderKey = key.left(key.lastIndexOf(u'/') + 1);
    QList<std::pair<int, QString>> found;
    for (const QString& path : recorded) {
        if (!path.startsWith(folderKey) || path.indexOf(u'/', folderKey.size()) >= 0) continue;
        const QString name = path.mid(folderKey.size());
        const QString base = QFileInfo(name).completeBaseName();
        qsizetype digits = base.size();
        while (digits > 0 && base[digits - 1].isDigit() && base.size() - digits < 6) --digits;
        const int number = base.mid(digits).toInt();
        for (const int n : {1, number}) {
            if (n >= 1 && QFileInfo(nameNumbered(storage, n)).fileName() == name) {
                found.append({n, pathInFolder(folder, name)});
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    QStringList names;
    for (const auto& f : std::as_const(found)) names.append(f.second);
    return names;
}

void requireDrive(const WriteRequest::Storage& storage, const QString& folder) {
    HEICConverter::requireDrive(folder, storage.drive, storage.driveIdentity);
}

// Removed unless it was put in place; its lock goes either way, so that nothing keeps the written file open.
struct TemporaryFile {
    QString path;
    ~TemporaryFile() {
        if (!path.isEmpty()) removeTemporary(path);
    }
};

struct StoredName {
    QString path;
    std::optional<QString> kept;
    bool replaced = false;
    QStringList superseded;  // the caller's earlier files of the same source that went for it
};

// store(), with the caller's own earlier files to replace first (asked once the file is made), and what tells
// another file of the caller's from one that isn't.
StoredName storeFile(const WriteRequest::Storage& storage, const std::function<void(const QString& temporary)>& make,
                     const std::function<QStringList()>& earlier, const std::function<bool(const QString&)>& ours = {}) {
    using ConversionError = HEICConverter::ConversionError;
    const stages::Scope timed(stages::Stage::store);  // what `make` does is counted in its own stages
    // Stopped before it began (a decode that can't give up took its time): no encode.
    throwIfWorkStopped();
    const QString folder = QFileInfo(storage.to).path();
    // A drive's folder with the drive gone is a bare folder of the disk below, or nothing: neither is written.
    requireDrive(storage, folder);
    if (!QFileInfo::exists(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(encodePath(folder).toStdString(), ec);
        if (ec) throw ConversionError::outputDirectoryUnwritable(folder, QString::fromStdString(ec.message()), ec.value());
    }
    // Made beside the target and moved to its name only when complete: a failed or interrupted write leaves
    // any earlier file of that name as it was, and never a partial file under the name.
    int error = 0;
    TemporaryFile temporary{createTemporaryBeside(storage.to, QStringLiteral("part"), &error)};
    if (temporary.path.isEmpty()) throw ConversionError::outputDirectoryUnwritable(folder, QString::fromLocal8Bit(std::strerror(error)), error);
    make(temporary.path);
    const QByteArray from = encodePath(temporary.path);
    const auto renameFailed = [&](int code) {
        requireDrive(storage, folder);
        return ConversionError::outputDirectoryUnwritable(folder, QString::fromLocal8Bit(std::strerror(code)), code);
    };

    if (!storage.keepExisting) {
        requireDrive(storage, folder);
        if (storage.placing) storage.placing(storage.to);
        // A file finished after its Stop, or once the application quits, is thrown away.
        const WritePlacement placement(storage.stop);
        if (!placement) throw WorkStopped();
        if (::rename(from.constData(), encodePath(storage.to).constData()) != 0) throw renameFailed(errno);
        return {storage.to, std::nullopt, false, {}};
    }
    // Never replace a file that isn't the caller's: its own earlier file, else the first free name of the
    // numbered ones (with its companion's name free too). A name found free or a file found replaceable that
    // changed before the placement is looked for again.
    const QStringList own = earlier ? earlier() : QStringList();
    // The name free, and the caller's own earlier file only at a numbered one (written while a file that has gone
    // since held the name): the plain name is taken, and that file goes for it. Only the same source's own: a file
    // of another source, whatever its bytes and its number, is that source's output.
    std::vector<std::pair<QString, FileStamp>> supersede;
    if (storage.firstNumber <= 1 && !storage.companion && !own.contains(storage.to) && !exists(storage.to)) {
        for (const QString& path : own) {
            if (const auto stamp = replaceableAt(storage, path)) supersede.emplace_back(path, *stamp);
        }
    }
    if (!supersede.empty()) {
        requireDrive(storage, folder);
        if (storage.placing) storage.placing(storage.to);
        const WritePlacement placement(storage.stop);
        if (!placement) throw WorkStopped();
        if (renameNoReplace(temporary.path, storage.to, &error)) {
            QStringList gone;
            for (const auto& [path, stamp] : supersede) {
                if (stampAt(path) == stamp && ::unlink(encodePath(path).constData()) == 0) gone.append(path);
            }
            return {storage.to, std::nullopt, false, gone};
        }
        if (error != EEXIST) throw renameFailed(error);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const Destination destination = chooseName(storage, own, ours);
        requireDrive(storage, folder);
        if (storage.placing) storage.placing(destination.path);
        const WritePlacement placement(storage.stop);
        if (!placement) throw WorkStopped();
        if (destination.replacing) {
            if (stampAt(destination.path) != destination.replacing) continue;
            if (::rename(from.constData(), encodePath(destination.path).constData()) != 0) throw renameFailed(errno);
            return {destination.path, destination.kept, true, {}};
        }
        if (renameNoReplace(temporary.path, destination.path, &error)) return {destination.path, destination.kept, false, {}};
        if (error != EEXIST) throw renameFailed(error);
    }
    throw ConversionError::outputDirectoryUnwritable(folder, QString::fromLocal8Bit(std::strerror(EEXIST)));
}

} // namespace

void HEICConverter::requireDrive(const QString& folder, const QString& drive, const QString& driveIdentity) {
    if (drive.isEmpty()) return;
    DriveWhereabouts where = whereIsDrive(driveIdentity, drive);
    if (where.seen == DriveSeen::atItsPlace) return;
    throw ConversionError::driveGone(folder, drive, canBeFoundElsewhere(driveIdentity) ? std::optional(std::move(where)) : std::nullopt);
}

QString HEICConverter::ConversionError::errorDescription() const {
    switch (kind_) {
    case Kind::outputDirectoryUnwritable:
        return localized("无法写入输出目录：%1 — %2", "Cannot write to output folder: %1 — %2").arg(folder_, underlying_);
    case Kind::cannotCreateSource: return localized("无法读取源文件", "Cannot read source file");
    case Kind::cannotReadImage: return localized("无法解码图像数据", "Cannot decode image data");
    case Kind::cannotFinalize: return localized("图像编码失败", "Image encoding failed");
    case Kind::unsupportedFormat: return localized("不支持的文件格式", "Unsupported file format");
    case Kind::outOfMemory:
        return localized("内存不足,没能转换这张图", "Memory ran out while converting this image", "記憶體不足,沒能轉換這張圖",
                         "メモリが足りず、この画像を変換できませんでした");
    case Kind::noRoomToCopy:
        return localized("临时文件夹 %1 所在的磁盘没有空间放这张图的副本 —— 请腾出空间后再转换",
                         "No room on the drive of the temporary folder %1 for this photo's copy — free some space there and convert again",
                         "暫存資料夾 %1 所在的磁碟沒有空間放這張圖的副本 —— 請騰出空間後再轉換",
                         "一時フォルダ %1 のドライブにこの写真のコピーを置く空きがありません —— 空きを作ってからもう一度変換してください")
            .arg(QDir::toNativeSeparators(folder_));
    case Kind::driveGone:
        if (where_ && where_->seen == DriveSeen::elsewhere) {
            // Its drive was put in at another place: the folder there is taken once it is found there.
            return localized("无法写入 %1:它所在的磁盘现在在 %2 —— 请在那里重新选择文件夹",
                             "Can't write to %1: the drive it is on is at %2 now — choose the folder there",
                             "無法寫入 %1:它所在的磁碟現在在 %2 —— 請在那裡重新選擇資料夾",
                             "%1 に書き込めません:保存先のドライブは今 %2 にあります —— そこでフォルダを選び直してください")
                .arg(folder_, QDir::toNativeSeparators(where_->mountPoints.value(0)));
        }
        if (where_ && where_->seen == DriveSeen::several) {
            return localized("无法写入 %1:不止一个磁盘像是它所在的磁盘(%2)—— 请拔出不是它的那些",
                             "Can't write to %1: more than one drive looks like the one it is on (%2) — take out the ones it isn't on",
                             "無法寫入 %1:不只一個磁碟像是它所在的磁碟(%2)—— 請拔出不是它的那些",
                             "%1 に書き込めません:保存先のドライブと見分けのつかないドライブが複数あります(%2)—— 違うほうを取り外してください")
                .arg(folder_, QDir::toNativeSeparators(where_->mountPoints.join(QStringLiteral(", "))));
        }
        if (where_) {
            return localized("无法写入 %1:它所在的磁盘不在了 —— 请重新插上,或到它现在的位置重新选择文件夹",
                             "Can't write to %1: the drive it is on isn't there — plug it in, or choose the folder where it is now",
                             "無法寫入 %1:它所在的磁碟不在了 —— 請重新插上,或到它現在的位置重新選擇資料夾",
                             "%1 に書き込めません:保存先のドライブがありません —— 接続し直すか、今ある場所でフォルダを選び直してください")
                .arg(folder_);
        }
        // Where the folder was looked for: a drive back at another place is not "gone" to the user.
        return localized("无法写入 %1:在 %2 没有找到它所在的磁盘 —— 请在那里重新插上,或到它现在的位置重新选择文件夹",
                         "Can't write to %1: no drive is mounted at %2, where it was looked for — plug it in there, or choose the folder where it is now",
                         "無法寫入 %1:在 %2 沒有找到它所在的磁碟 —— 請在那裡重新插上,或到它現在的位置重新選擇資料夾",
                         "%1 に書き込めません:%2 を探しましたがドライブがありません —— そこに接続し直すか、今ある場所でフォルダを選び直してください")
            .arg(folder_, underlying_);
    case Kind::tooLargeToEncode:
        return localized("图太大(约 %1MP),无法按这个格式写出(最多约 %2MP)—— 请把输出长边调小,或换一种格式",
                         "Image too large to write in this format (about %1MP; at most about %2MP) — choose a smaller long edge or another format",
                         "圖太大(約 %1MP),無法按這個格式寫出(最多約 %2MP)—— 請把輸出長邊調小,或換一種格式",
                         "画像が大きすぎてこの形式では書き出せません(約 %1MP、上限は約 %2MP)—— 出力の長辺を小さくするか、別の形式を選んでください")
            .arg(megapixels_)
            .arg(limit_);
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
    return outputURL(source, resolvedPath(source), mode, format);
}

QString HEICConverter::outputBaseName(const QString& source) {
    return withRawBytesAs(QFileInfo(source).completeBaseName(), u'_');
}

QString HEICConverter::plainOutputURL(const QString& source, const OutputMode& mode, OutputFormat format) {
    return OutputFolder(mode, format).plainURL(source);
}

QString HEICConverter::outputURL(const QString& source, const QString& resolvedSource, const OutputMode& mode, OutputFormat format) {
    return OutputFolder(mode, format).url(source, resolvedSource);
}

HEICConverter::OutputFolder::OutputFolder(const OutputMode& mode, OutputFormat format)
    : folder_(QDir::cleanPath(mode.directoryURL())), extension_(format.fileExtension()) {}

QString HEICConverter::OutputFolder::plainURL(const QString& source) const {
    return pathInFolder(folder_, nameWithin(outputBaseName(source), u'.' + extension_));
}

QString HEICConverter::OutputFolder::url(const QString& source, const QString& resolvedSource) {
    const QString name = nameWithin(outputBaseName(source), u'.' + extension_);
    const QString candidate = pathInFolder(folder_, name);
    // No file at the name: its resolved path is the folder's with the name (resolvedPath goes up through the folder
    // alike), and it is no other name of the source. Only that name is asked of each source's.
    bool taken = false;
    if (struct stat st {}; folder_.startsWith(u'/') && ::stat(encodePath(candidate).constData(), &st) != 0) {
        if (!resolvedFolder_) resolvedFolder_ = resolvedPath(folder_);
        taken = pathInFolder(*resolvedFolder_, name) == resolvedSource;
    } else {
        taken = wouldOverwrite(candidate, source, resolvedSource);
    }
    if (!taken) return candidate;
    return pathInFolder(folder_, nameWithin(outputBaseName(source), QStringLiteral("_converted.") + extension_));
}

QString HEICConverter::numberedOutputURL(const QString& plain, int n) {
    if (n <= 1) return plain;
    const QFileInfo info(plain);
    // Joined, never through arg(): a "%1" in the name would take the number.
    const QString number = u'_' + QString::number(n);
    const QString tail = info.suffix().isEmpty() ? number : number + u'.' + info.suffix();
    return pathInFolder(info.path(), nameWithin(info.completeBaseName(), tail));
}

DecodedImage HEICConverter::downscale(const DecodedImage& image, int maxLongEdge) {
    const cv::Size target = fitLongEdge(image.pixels.size(), maxLongEdge);
    if (image.empty() || target == image.pixels.size()) return image;
    DecodedImage out = image;
    // Area averaging to about twice the size (every source pixel counts, so nothing aliases), then Lanczos 3
    // for the sharpness a plain average loses. A failure (no memory) fails the file: never the picture unscaled.
    const int type = image.pixels.type();
    if (type == CV_8UC4 || type == CV_16UC4) out.pixels = reduceSharp(image.pixels, target);
    else cv::resize(image.pixels, out.pixels, target, 0, 0, cv::INTER_AREA);
    return out;
}

DecodeOptions HEICConverter::decodeOptions(const WriteRequest::Decoration& decoration) {
    const std::optional<int> limit = decoration.maxLongEdge;
    if (!limit || *limit <= 0) return {};
    DecodeOptions options;
    options.minimumLongEdge = *limit > std::numeric_limits<int>::max() / 2 ? *limit : 2 * *limit;
    // The border's fit depends on the upright picture's proportions: the writer scales those itself.
    if (!(decoration.border && decoration.border->isDrawn())) options.sharpLongEdge = *limit;
    return options;
}

ImageProperties HEICConverter::keptMetadata(const ImageProperties& properties, cv::Size written) {
    const stages::Scope timed(stages::Stage::metadata);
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

std::uint64_t HEICConverter::encodeBudgetBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t physical = pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
    const std::uint64_t cap = std::uint64_t(8) << 30;
    return physical > 0 ? std::min(cap, physical / 2) : cap;
}

std::uint64_t HEICConverter::encodeMemoryBytes(OutputFormat format, std::int64_t width, std::int64_t height, bool deep) {
    const std::uint64_t pixels = std::uint64_t(std::max<std::int64_t>(0, width)) * std::uint64_t(std::max<std::int64_t>(0, height));
    switch (OutputFormat::Value(format)) {
    // HEVC holds the whole picture several times over (input planes, reconstruction, references, analysis):
    // about 40 bytes a pixel, as measured.
    case OutputFormat::heic: return pixels * 40;
    // An 8-bit copy of the picture (RGB at the least) and the encoded file, reserved at two bytes a pixel.
    case OutputFormat::png: return pixels * 5;
    // 16-bit rows go out as they are; 8-bit ones through an RGBA copy.
    case OutputFormat::tiff: return deep ? 0 : pixels * 4;
    // Rows go out as they are, or a band at a time; the file's size is the picture's to say.
    case OutputFormat::jpeg: break;
    }
    return 0;
}

void HEICConverter::checkEncodable(OutputFormat format, std::int64_t width, std::int64_t height, std::uint64_t budget) {
    if (encodeMemoryBytes(format, width, height) <= budget) return;
    const std::uint64_t perPixel = std::max<std::uint64_t>(1, encodeMemoryBytes(format, 1, 1));
    throw ConversionError::tooLargeToEncode(std::int64_t(std::uint64_t(std::max<std::int64_t>(0, width)) *
                                                         std::uint64_t(std::max<std::int64_t>(0, height)) / 1000000),
                                            std::int64_t(budget / perPixel / 1000000));
}

cv::Size HEICConverter::scaledSize(std::int64_t width, std::int64_t height, const WriteRequest::Decoration& decoration) {
    const std::int64_t longEdge = std::max(width, height);
    if (!decoration.maxLongEdge || *decoration.maxLongEdge <= 0 || longEdge <= *decoration.maxLongEdge || longEdge <= 0)
        return {int(std::min<std::int64_t>(width, INT32_MAX)), int(std::min<std::int64_t>(height, INT32_MAX))};
    const double scale = double(*decoration.maxLongEdge) / double(longEdge);
    return {std::max(1, int(std::lround(double(width) * scale))), std::max(1, int(std::lround(double(height) * scale)))};
}

HEICConverter::ConversionResult HEICConverter::write(const DecodedImage& image, const WriteRequest& request) {
    const Decorated picture = decorate(image, request);
    const QString to = store(request.store, [&](const QString& temporary) { encode(picture, request.encode, temporary); });
    std::error_code ec;
    const auto size = std::filesystem::file_size(encodePath(to).toStdString(), ec);
    if (ec) throw std::filesystem::filesystem_error("cannot read the written file's size", encodePath(to).toStdString(), ec);
    return {to, std::int64_t(size)};
}

HEICConverter::Decorated HEICConverter::decorate(const DecodedImage& source, const WriteRequest& request) {
    const WriteRequest::Decoration& d = request.decorate;
    const WriteRequest::Encoding& e = request.encode;
    // Nothing is drawn or touched before this check.
    if (e.hdr && !e.format.abilities().gainMap) throw DarkroomHDRError::unsupportedFormat();
    if (e.hdr && !hdrGainMapWriterAvailable()) throw DarkroomHDRError::needsMacOS15();
    if (source.empty()) throw ConversionError::cannotReadImage();

    // Scale before drawing, so decorations are drawn at output resolution; turn upright after scaling,
    // where there are fewer pixels to move.
    const bool borderDrawn = d.border && d.border->isDrawn();
    const bool swapsSides = source.orientation >= 5 && source.orientation <= 8;
    const double uprightWidth = swapsSides ? source.height() : source.width();
    const double uprightHeight = swapsSides ? source.width() : source.height();
    Decorated out{source, {}};
    DecodedImage& image = out.image;
    if (d.maxLongEdge) {
        int limit = *d.maxLongEdge;
        if (borderDrawn) limit = filmBorderFitLongEdge(*d.maxLongEdge, *d.border, uprightWidth, uprightHeight);
        if (limit < std::max(source.width(), source.height())) image = downscale(source, limit);
    }
    image.pixels = applyOrientation(image.pixels, image.orientation);
    image.orientation = 1;
    const bool watermarkDrawn = d.watermark && d.watermark->enabled && !d.watermark->text.isEmpty();
    // Drawing happens in place: never on the caller's pixels.
    if (image.pixels.data == source.pixels.data && (watermarkDrawn || borderDrawn || d.brandBand)) image.pixels = image.pixels.clone();

    if (watermarkDrawn) applyWatermark(image.pixels, *d.watermark);

    const double photoWidth = image.width(), photoHeight = image.height();
    double side = 0, bottom = 0;
    if (borderDrawn) {
        const Image bordered = renderFilmBorder(Image(image.pixels), *d.border, d.metaLine);
        image.pixels = bordered.pixels;
        image.hasAlpha = false;  // the border's canvas is opaque
        filmBorderMargins(*d.border, std::min(photoWidth, photoHeight), &side, &bottom);
    }
    if (d.brandBand) {
        image.pixels = applyBrandBand(image.pixels, *d.brandBand);
        bottom += std::round(brandBandHeight(photoWidth + 2 * side));
        image.hasAlpha = false;  // the band's canvas is opaque
    }
    out.photo = RectD{side, bottom, photoWidth, photoHeight};
    return out;
}

std::optional<OutputRecord::Written> HEICConverter::encode(const Decorated& picture, const WriteRequest::Encoding& encoding,
                                                          const QString& path) {
    const InFlight inFlight;
    const DecodedImage& image = picture.image;
    const std::optional<ImageProperties> kept =
        encoding.properties ? std::optional(keptMetadata(*encoding.properties, image.pixels.size())) : std::nullopt;
    // Refused before the encoder starts, rather than taking the machine's memory and failing halfway.
    checkEncodable(encoding.format, image.width(), image.height());
    if (encoding.hdr) {
        if (!hdrGainMapWriterAvailable()) throw DarkroomHDRError::needsMacOS15();
        writeHDRImage(Image(image.pixels), *encoding.hdr, picture.photo, path, encoding.format, image.iccProfile,
                      kept.value_or(ImageProperties()), encoding.quality, inFlight.threadShare());
        return std::nullopt;
    }
    // In case order: heic, jpeg, png, tiff.
    static constexpr ImageFileType fileTypes[] = {ImageFileType::heif, ImageFileType::jpeg, ImageFileType::png, ImageFileType::tiff};
    const ImageFileType type = fileTypes[std::size_t(OutputFormat::Value(encoding.format))];
    const OutputFormatAbilities& abilities = encoding.format.abilities();
    EncodeOptions options;
    options.quality = encoding.quality;
    options.heifBitDepth = abilities.bitDepth;
    options.threads = inFlight.threadShare();
    options.metadata = kept ? &*kept : nullptr;
    std::optional<OutputRecord::Written> written;
    options.written = [&](const unsigned char* data, std::size_t size) {
        const stages::Scope timed(stages::Stage::digest);
        written = OutputRecord::Written{std::int64_t(size), bytesDigest(data, size), {}, {}};
    };
    // Encoder failures travel as the encoder's own error, with its reason.
    try {
        encodeImage(image, type, path, options);
    } catch (const ImageEncodeError& e) {
        // A failed write (a full disk) fails the same way at any depth.
        if (!abilities.fallbackBitDepth || e.systemError() != 0) throw;
        qCWarning(lcWriter) << "Encode at" << abilities.bitDepth << "bits failed, retrying at" << abilities.fallbackBitDepth
                            << "bits:" << e.what();
        options.heifBitDepth = abilities.fallbackBitDepth;
        encodeImage(image, type, path, options);
    }
    return written;
}

QString HEICConverter::store(const WriteRequest::Storage& storage, const std::function<void(const QString& temporary)>& make) {
    return storeFile(storage, make, {}).path;
}

HEICConverter::Stored HEICConverter::storeOwn(WriteRequest::Storage storage, OutputRecord* record, const QString& place,
                                              const std::function<const QString&()>& source,
                                              const std::function<void(const QString& temporary)>& make) {
    return storeOwnDescribed(std::move(storage), record, place, source, [&](const QString& temporary) -> std::optional<OutputRecord::Written> {
        make(temporary);
        return std::nullopt;
    });
}

HEICConverter::Stored HEICConverter::storeOwnDescribed(WriteRequest::Storage storage, OutputRecord* record, const QString& place,
                                                       const std::function<const QString&()>& source,
                                                       const std::function<std::optional<OutputRecord::Written>(const QString& temporary)>& make) {
    storage.keepExisting = true;
    // A source of no known place owns nothing: its digest alone would take another photo's output of the same bytes.
    const bool located = record && !place.isEmpty();
    storage.replaceable = [&, alsoAllowed = std::move(storage.replaceable)](const QString& candidate) {
        return (!alsoAllowed || alsoAllowed(candidate)) && located && !source().isEmpty() && record->wroteFrom(candidate, source(), place);
    };
    Stored stored;
    const StoredName placed = storeFile(
        storage,
        [&](const QString& temporary) {
            std::optional<OutputRecord::Written> known = make(temporary);
            const QString& madeFrom = source();
            if (known) {
                known->source = madeFrom;
                known->place = place;
                stored.written = std::move(known);
                return;
            }
            const stages::Scope timed(stages::Stage::digest);
            stored.written = OutputRecord::describe(temporary, madeFrom, place);
        },
        [&] { return located && !source().isEmpty() ? ownNames(storage, record->pathsFrom(source(), place)) : QStringList(); },
        [&](const QString& candidate) { return record && record->wroteAny(candidate); });
    stored.path = placed.path;
    stored.kept = placed.kept;
    stored.replaced = placed.replaced;
    stored.superseded = placed.superseded;
    if (record && stored.written && !stored.written->source.isEmpty()) record->add(stored.path, *stored.written);
    return stored;
}

} // namespace morv
