#include "writer/HDRGainMapWriter.hpp"

#include "platform/LanguageManager.hpp"

#include "imageio/GainMapImage.hpp"
#include "imageio/ImageSource.hpp"
#include "imageio/StageTimes.hpp"

#include <QDebug>
#include <QFile>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <span>
#include <cmath>

namespace morv {

QString DarkroomHDRError::errorDescription() const {
    switch (kind_) {
    case Kind::renderFailed:
        return localized("无法渲染 HDR 增益图（第 %1 步）", "Couldn't render the HDR gain map (step %1)",
                         "無法渲染 HDR 增益圖（第 %1 步）", "HDR ゲインマップを描画できませんでした（ステップ %1）")
            .arg(stage_);
    case Kind::needsMacOS15:
        return localized("这台电脑上无法导出 HDR", "HDR export isn't available on this computer", "這台電腦上無法匯出 HDR",
                         "このコンピュータでは HDR を書き出せません");
    case Kind::unsupportedFormat:
        return localized("HDR 仅支持 JPEG 或 HEIC", "HDR is only available for JPEG or HEIC", "HDR 僅支援 JPEG 或 HEIC",
                         "HDR は JPEG または HEIC でのみ使えます");
    case Kind::writeFailed:
        return localized("无法写入 HDR 文件", "Couldn't write the HDR file", "無法寫入 HDR 檔案",
                         "HDR ファイルを書き込めませんでした");
    case Kind::gainMapMissing:
        return localized("写入的文件没有 HDR 增益图，已删除", "The written file had no HDR gain map, so it was removed",
                         "寫入的檔案沒有 HDR 增益圖，已刪除", "書き込んだファイルに HDR ゲインマップがなかったため、削除しました");
    case Kind::blankImage:
        return localized("写入的 HDR 文件解码为空白（原图并非空白），已删除。请暂时关闭 HDR 导出此帧，并告诉我们",
                         "The written HDR file decoded as blank (the image itself isn't), so it was removed. Export this frame with HDR off for now, and please let us know",
                         "寫入的 HDR 檔案解碼為空白（原圖並非空白），已刪除。請暫時關閉 HDR 匯出此幀，並告訴我們",
                         "書き込んだ HDR ファイルが空白としてデコードされたため（元の画像は空白ではありません）、削除しました。当面は HDR をオフにしてこのフレームを書き出し、お知らせください");
    }
    return {};
}

namespace {

std::atomic<bool> writerAvailable{true};
std::function<void(const QString&)> afterEncodeHook;

// The gain map has a quarter of the canvas's width and height: gains vary smoothly across a photograph, and
// viewers stretch the map back with bilinear filtering.
constexpr int kMapDivisor = 4;

// Thumbnails for the read-back check have at most this long side.
constexpr int kThumbnailSide = 256;

cv::Mat toRgba8(const cv::Mat& pixels) {
    const stages::Scope timed(stages::Stage::colour);
    cv::Mat out;
    switch (pixels.type()) {
    case CV_8UC4: return pixels;
    case CV_16UC4: pixels.convertTo(out, CV_8U, 255.0 / 65535.0); return out;
    case CV_32FC4: pixels.convertTo(out, CV_8U, 255.0); return out;
    default: return {};
    }
}

// The gain over the canvas at map resolution: the payload's gain stretched over the photograph (each axis on
// its own), and 1 wherever the canvas shows border, signature, metadata line or brand band.
cv::Mat gainCanvas(const cv::Mat& gain, const RectD& extent, const RectD& photo, cv::Size mapSize) {
    if (gain.depth() != CV_32F || (gain.channels() != 3 && gain.channels() != 4))
        throw cv::Exception(cv::Error::StsBadArg, "gain must be float RGB or RGBA", __func__, __FILE__, __LINE__);
    cv::Mat canvas(mapSize, gain.type());
    const double sx = mapSize.width / extent.width, sy = mapSize.height / extent.height;
    // Map pixels whose centres lie inside the photograph (top-left origin).
    const double left = (photo.minX() - extent.minX()) * sx, top = (extent.maxY() - photo.maxY()) * sy;
    const int c0 = std::max(0, int(std::ceil(left - 0.5))), r0 = std::max(0, int(std::ceil(top - 0.5)));
    const int c1 = std::min(mapSize.width, int(std::ceil(left + photo.width * sx - 0.5)));
    const int r1 = std::min(mapSize.height, int(std::ceil(top + photo.height * sy - 0.5)));
    if (c1 <= c0 || r1 <= r0) {
        canvas.setTo(cv::Scalar(1, 1, 1, 1));
        return canvas;
    }
    const cv::Rect roi(c0, r0, c1 - c0, r1 - r0);
    // Only the margins around the photograph are set to 1: the resize below fills the rest.
    const cv::Scalar unity(1, 1, 1, 1);
    canvas.rowRange(0, r0).setTo(unity);
    canvas.rowRange(r1, mapSize.height).setTo(unity);
    canvas(cv::Rect(0, r0, c0, r1 - r0)).setTo(unity);
    canvas(cv::Rect(c1, r0, mapSize.width - c1, r1 - r0)).setTo(unity);
    cv::Mat region = canvas(roi);
    // Bilinear both ways: gains vary smoothly, and a map half the gain image's size (the usual case) then
    // takes the mean of each 2 × 2 block.
    cv::resize(gain, region, roi.size(), 0, 0, cv::INTER_LINEAR);
    return canvas;
}

// The picture at thumbnail size (DCT-scaled where the format allows), or nothing when it doesn't decode.
std::optional<cv::Mat> thumbnailOf(const std::function<DecodedImage(const DecodeOptions&)>& decode) {
    try {
        DecodeOptions options;
        options.minimumLongEdge = kThumbnailSide;
        cv::Mat pixels = toRgba8(decode(options).pixels);
        if (pixels.empty()) return std::nullopt;
        const double scale = std::min(1.0, double(kThumbnailSide) / std::max(pixels.cols, pixels.rows));
        if (scale < 1) {
            cv::resize(pixels, pixels, cv::Size(std::max(1, int(pixels.cols * scale)), std::max(1, int(pixels.rows * scale))), 0, 0,
                       cv::INTER_AREA);
        }
        return pixels;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<cv::Mat> decodeThumbnail(const QString& path) {
    return thumbnailOf([&](const DecodeOptions& options) { return ImageSource::open(path).decode(options); });
}

std::optional<cv::Mat> decodeThumbnail(std::span<const std::uint8_t> file) {
    return thumbnailOf([&](const DecodeOptions& options) { return gainmap::decodePrimary(file, options); });
}

// The file's bytes, or nothing when it can't be read.
std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

bool hasGainMap(const std::optional<gainmap::Found>& found, bool isoOnly) {
    return found && (found->kind == gainmap::Found::Kind::iso || !isoOnly);
}

// Each output pixel the mean of the block of source pixels it covers, taken from at most 8 × 8 evenly spread
// samples of the block: a full-size canvas is read sparsely, where a full resampler would read every pixel.
cv::Mat blockMeans(const cv::Mat& rgba, cv::Size target) {
    constexpr int kSamples = 8;
    cv::Mat out(target, CV_8UC4);
    cv::parallel_for_(cv::Range(0, target.height), [&](const cv::Range& range) {
        for (int ty = range.start; ty < range.end; ++ty) {
            const int y0 = int(std::int64_t(ty) * rgba.rows / target.height);
            const int y1 = std::max(y0 + 1, int(std::int64_t(ty + 1) * rgba.rows / target.height));
            const int ny = std::min(kSamples, y1 - y0);
            std::uint8_t* dst = out.ptr<std::uint8_t>(ty);
            for (int tx = 0; tx < target.width; ++tx) {
                const int x0 = int(std::int64_t(tx) * rgba.cols / target.width);
                const int x1 = std::max(x0 + 1, int(std::int64_t(tx + 1) * rgba.cols / target.width));
                const int nx = std::min(kSamples, x1 - x0);
                std::uint32_t sum[4] = {0, 0, 0, 0};
                for (int j = 0; j < ny; ++j) {
                    const std::uint8_t* row = rgba.ptr<std::uint8_t>(y0 + ((2 * j + 1) * (y1 - y0)) / (2 * ny));
                    for (int i = 0; i < nx; ++i) {
                        const std::uint8_t* p = row + 4 * (x0 + ((2 * i + 1) * (x1 - x0)) / (2 * nx));
                        for (int c = 0; c < 4; ++c) sum[c] += p[c];
                    }
                }
                const std::uint32_t n = std::uint32_t(nx * ny);
                for (int c = 0; c < 4; ++c) dst[4 * tx + c] = std::uint8_t((sum[c] + n / 2) / n);
            }
        }
    });
    return out;
}

void removeQuietly(const QString& path) { QFile::remove(path); }

} // namespace

bool hdrGainMapWriterAvailable() { return writerAvailable.load(); }
void setHDRGainMapWriterAvailable(bool available) { writerAvailable.store(available); }
void setHDRAfterEncodeHook(std::function<void(const QString&)> hook) { afterEncodeHook = std::move(hook); }

std::optional<int> lumaRange(const cv::Mat& rgba, const RectD& normalised) {
    if (rgba.empty() || rgba.type() != CV_8UC4) return std::nullopt;
    RectD r = normalised.intersected({0, 0, 1, 1});
    if (r.isEmpty()) return std::nullopt;
    // Drop 4 % at each edge, where resampling blends in the surroundings.
    r = {r.x + 0.04 * r.width, r.y + 0.04 * r.height, r.width * 0.92, r.height * 0.92};
    if (r.isEmpty()) return std::nullopt;
    const RectD px = RectD{r.x * rgba.cols, r.y * rgba.rows, r.width * rgba.cols, r.height * rgba.rows}.integral();
    const cv::Rect crop = cv::Rect(int(px.x), int(px.y), int(px.width), int(px.height)) & cv::Rect(0, 0, rgba.cols, rgba.rows);
    if (crop.empty()) return std::nullopt;
    const double longSide = std::max({crop.width, crop.height, 1});
    const double s = std::min(64.0 / longSide, 1.0);
    const cv::Size target(std::max(1, int(crop.width * s)), std::max(1, int(crop.height * s)));
    const cv::Mat small = blockMeans(rgba(crop), target);
    int lo = 255, hi = 0;
    for (int y = 0; y < small.rows; ++y) {
        const std::uint8_t* p = small.ptr<std::uint8_t>(y);
        for (int x = 0; x < small.cols; ++x, p += 4) {
            // Premultiplied, as a drawing over a cleared bitmap stores it.
            const int a = p[3];
            const int red = (p[0] * a + 127) / 255, green = (p[1] * a + 127) / 255, blue = (p[2] * a + 127) / 255;
            const int luma = (2 * red + 5 * green + blue) >> 3;
            lo = std::min(lo, luma);
            hi = std::max(hi, luma);
        }
    }
    return hi - lo;
}

std::optional<int> fileLumaRange(const QString& path, const RectD& normalised) {
    const auto thumbnail = decodeThumbnail(path);
    if (!thumbnail) return std::nullopt;
    return lumaRange(*thumbnail, normalised);
}

bool hdrFileHasGainMap(const QString& path, bool isoOnly) { return hasGainMap(gainmap::findGainMap(path), isoOnly); }

void writeHDRImage(const Image& image, const HDRPayload& hdr, const RectD& photoRect, const QString& destination,
                   OutputFormat format, const QByteArray& colorSpace, const ImageProperties& properties, double quality,
                   int threads) {
    if (!format.abilities().gainMap) throw DarkroomHDRError::unsupportedFormat();
    const RectD extent = image.extent;
    const bool finite = std::isfinite(extent.x) && std::isfinite(extent.y) && std::isfinite(extent.width) && std::isfinite(extent.height);
    if (image.empty() || !finite || hdr.gain.cols <= 0 || hdr.gain.rows <= 0) throw DarkroomHDRError::renderFailed(1);

    // The SDR base: the primary picture and the reference of the blank test.
    const cv::Mat base = toRgba8(image.pixels);
    if (base.empty()) throw DarkroomHDRError::renderFailed(2);

    const RectD region{(photoRect.minX() - extent.minX()) / extent.width, (extent.maxY() - photoRect.maxY()) / extent.height,
                       photoRect.width / extent.width, photoRect.height / extent.height};

    const double headroom = double(float(std::max(hdr.headroom, 1.0)));
    gainmap::Metadata metadata;
    metadata.alternateHdrHeadroom = std::log2(headroom);
    metadata.gainMapMax.fill(std::log2(headroom));

    // The photograph's range and the gain map are made beside the primary's encode.
    std::optional<int> photoRange;
    bool mapFailed = false;
    const auto makeMap = [&] {
        try {
            photoRange = lumaRange(base, region);
            const cv::Size mapSize(std::max(1, (base.cols + kMapDivisor - 1) / kMapDivisor),
                                   std::max(1, (base.rows + kMapDivisor - 1) / kMapDivisor));
            return gainmap::encodeGainMap(gainCanvas(hdr.gain, extent, photoRect, mapSize), metadata);
        } catch (...) {
            mapFailed = true;
            throw;
        }
    };

    DecodedImage primary;
    primary.pixels = base;
    primary.iccProfile = colorSpace;
    gainmap::WriteOptions options;
    options.quality = quality;
    options.threads = threads;
    options.properties = &properties;

    // A JPEG primary is decoded on another thread while it is being encoded, from the encoder's own bytes;
    // that result stands for the file only when the file holds the same coded picture. A HEIC primary is
    // decoded from the finished bytes while they are written. (Every way out of here closes the pipe and
    // waits for the decode: the closer goes before the future, which joins the thread.)
    const bool jpeg = format == OutputFormat::jpeg;
    BytePipe encodedPrimary;
    std::vector<std::uint8_t> bytes;
    std::future<std::optional<cv::Mat>> decoded;
    struct ClosePipe {
        BytePipe& pipe;
        ~ClosePipe() { pipe.close(); }
    };
    if (jpeg) {
        options.primaryCopy = &encodedPrimary;
        decoded = std::async(std::launch::async, [&] {
            return thumbnailOf([&](const DecodeOptions& o) { return gainmap::decodePrimary(encodedPrimary, o); });
        });
    }
    const ClosePipe closePipe{encodedPrimary};
    try {
        const stages::Scope timed(stages::Stage::encode);
        bytes = jpeg ? gainmap::encodeJpeg(primary, makeMap, metadata, options) : gainmap::encodeHeic(primary, makeMap, metadata, options);
    } catch (const std::exception& e) {
        if (mapFailed) throw DarkroomHDRError::renderFailed(4);
        // The user sees the plain message; the encoder's own reason goes to the log.
        qWarning() << "HDR encode failed:" << e.what();
        throw DarkroomHDRError::writeFailed();
    }

    // Written, read back and checked.
    const stages::Scope timed(stages::Stage::store);
    if (!jpeg) decoded = std::async(std::launch::async, [&] { return decodeThumbnail(bytes); });
    try {
        gainmap::writeFile(destination, bytes);
    } catch (const std::exception& e) {
        removeQuietly(destination);
        qWarning() << "HDR write failed:" << e.what();
        throw DarkroomHDRError::writeFailed();
    }
    if (afterEncodeHook) afterEncodeHook(destination);

    const std::optional<QByteArray> written = readFile(destination);
    const auto onDisk = written ? std::span(reinterpret_cast<const std::uint8_t*>(written->constData()), std::size_t(written->size()))
                                : std::span<const std::uint8_t>();
    const bool asEncoded = written && std::equal(onDisk.begin(), onDisk.end(), bytes.begin(), bytes.end()) &&
                           (!jpeg || gainmap::samePicture(onDisk, encodedPrimary.contents()));
    if (!written || !hasGainMap(gainmap::findGainMap(onDisk), format == OutputFormat::jpeg)) {
        removeQuietly(destination);
        throw DarkroomHDRError::gainMapMissing();
    }
    // A primary that doesn't decode is a broken file, whatever the photograph looks like. A file changed
    // since it was written is decoded from the disk.
    const auto thumbnail = asEncoded ? decoded.get() : decodeThumbnail(destination);
    if (!thumbnail) {
        removeQuietly(destination);
        throw DarkroomHDRError::writeFailed();
    }
    if (photoRange && *photoRange >= 8) {
        const auto fileRange = lumaRange(*thumbnail, region);
        if (fileRange && *fileRange < 2) {
            removeQuietly(destination);
            throw DarkroomHDRError::blankImage();
        }
    }
}

} // namespace morv
