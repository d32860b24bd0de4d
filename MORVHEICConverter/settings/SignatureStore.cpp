/*
 * Keeps one handwritten signature on disk as a PNG with an optional strokes file beside it, and
 * turns an imported picture into the same kind of mark. An import is only returned, as white
 * pixels whose alpha carries the ink; it reaches the disk when it is passed to save(), and
 * loadImage() reads it back as 8-bit RGBA. Nothing is held in memory between calls, so the files
 * are the only state. The failures checked for are thrown as StoreError, which supplies the text
 * for the user in four languages. No change is announced from here: previews are redrawn through
 * bumpSignatureVersion() of the output settings.
 */
#include "settings/SignatureStore.hpp"

#include "platform/LanguageManager.hpp"
#include "imageio/AreaReducer.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageHeader.hpp"
#include "imageio/ImageSource.hpp"
#include "platform/Image.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "writer/DarkroomColorSpace.hpp"
#include "platform/Rec709.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace morv {

QString SignatureStore::StoreError::errorDescription() const {
    // Only writeFailed puts detail_ into its text; the other kinds are fixed sentences.
    switch (kind_) {
    case Kind::writeFailed:
        return localized("无法保存签名：%1", "Couldn't save the signature: %1", "無法儲存簽名：%1", "署名を保存できませんでした：%1")
            .arg(detail_);
    case Kind::missing:
        return localized("还没有手写签名,请先写一个或导入图片", "No handwritten signature yet — write one or import an image",
                         "還沒有手寫簽名,請先寫一個或匯入圖片", "手書き署名がまだありません。書くか画像を読み込んでください");
    case Kind::unreadable:
        return localized("签名文件读取失败,请重新写或重新导入", "Couldn't read the signature file — write or import it again",
                         "簽名檔案讀取失敗,請重新寫或重新匯入", "署名ファイルを読み込めません。もう一度書くか読み込んでください");
    case Kind::importTooLarge:
        return localized("图片超过 10 MB，请选择更小的图片", "The image is over 10 MB — pick a smaller one",
                         "圖片超過 10 MB，請選擇更小的圖片", "画像が 10 MB を超えています。小さい画像を選んでください");
    case Kind::importUnreadable:
        return localized("无法打开此图片", "Couldn't open this image", "無法開啟此圖片", "この画像を開けません");
    case Kind::importBlank:
        return localized("图片中没有找到笔迹（完全透明或全白）", "No ink found in the image (fully transparent or white)",
                         "圖片中沒有找到筆跡（完全透明或全白）", "画像にインクが見つかりません（完全に透明か白です）");
    }
    // Reached only if kind_ holds a value outside the enumerators above.
    return {};
}

} // namespace morv

namespace morv {
namespace {

QString signatureFile() { return SignatureStore::directory() + QStringLiteral("/signature.png"); }
QString strokesFile() { return SignatureStore::directory() + QStringLiteral("/strokes.json"); }

// Pixels that are 8-bit already come back as the same cv::Mat buffer, not a copy, so callers must
// not write into the result. Other depths are scaled so that the depth's unit value becomes 255.
cv::Mat toRGBA8(const cv::Mat& pixels) {
    if (pixels.depth() == CV_8U) return pixels;
    cv::Mat out;
    pixels.convertTo(out, CV_8U, 255.0 / Image::unitValue(pixels.depth()));
    return out;
}

// A file that isn't there counts as removed; only a failed removal throws.
void removeIfPresent(const QString& path) {
    QFile file(path);
    if (file.exists() && !file.remove()) throw SignatureStore::StoreError::writeFailed(file.errorString());
}

} // namespace

// Only builds the path, falling back to the temporary folder when there is no application support
// folder. The folder itself is made by save().
QString SignatureStore::directory() {
    QString base = Paths::applicationSupport();
    if (base.isEmpty()) base = Paths::temporary();
    return base + u'/' + QLatin1String(Paths::kAppIdentifier) + QStringLiteral("/Signature");
}

// Tests only that the file exists, so loadImage() can still throw unreadable after this returned
// true.
bool SignatureStore::hasSignature() { return QFileInfo::exists(signatureFile()); }

cv::Mat SignatureStore::loadImage() {
    const QString file = signatureFile();
    if (!QFileInfo::exists(file)) throw StoreError::missing();
    try {
        const DecodedImage decoded = ImageSource::open(file).decode();
        if (decoded.pixels.channels() != 4) throw StoreError::unreadable();
        return toRGBA8(decoded.pixels);
    } catch (const ImageReadError&) {
        throw StoreError::unreadable();
    }
}

// The image is replaced first and the strokes after it, so a failure up to the rename leaves the
// earlier pair of files untouched.
void SignatureStore::save(const cv::Mat& image, const std::optional<QByteArray>& strokes) {
    const QString folder = directory();
    std::error_code ec;
    std::filesystem::create_directories(encodePath(folder).toStdString(), ec);
    if (ec) throw StoreError::writeFailed(QString::fromStdString(ec.message()));

    // The PNG is made beside its final name and moved over it when complete.
    QTemporaryFile temporary(folder + QStringLiteral("/.signature-XXXXXX.png"));
    if (!temporary.open()) throw StoreError::writeFailed(temporary.errorString());
    // Closed so that the encoder can write to the file by its name; the file stays until the
    // object goes, which also removes it when a later step throws.
    temporary.close();
    DecodedImage mark;
    mark.pixels = toRGBA8(image);
    mark.hasAlpha = true;
    mark.iccProfile = DarkroomColorSpace(DarkroomColorSpace::sRGB).iccProfile();
    try {
        // Thrown to the catch just below, so an image that is empty or lacks four channels is
        // reported like a failed encoding.
        if (mark.pixels.empty() || mark.pixels.channels() != 4) throw ImageEncodeError("no RGBA pixels");
        encodeImage(mark, ImageFileType::png, temporary.fileName(), {});
    } catch (const ImageEncodeError&) {
        throw StoreError::writeFailed(QStringLiteral("PNG"));
    }
    // Both names are in the same folder and so on one file system, which rename needs; an existing
    // signature is replaced in one step.
    if (std::rename(encodePath(temporary.fileName()).constData(), encodePath(signatureFile()).constData()) != 0)
        throw StoreError::writeFailed(QString::fromLocal8Bit(std::strerror(errno)));
    // The temporary name is gone after the rename, so there is nothing left to remove under it.
    temporary.setAutoRemove(false);

    if (strokes) {
        QSaveFile file(strokesFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(*strokes) != strokes->size() || !file.commit())
            throw StoreError::writeFailed(file.errorString());
    } else {
        // Without this, strokes of an earlier signature would stay beside an image they don't
        // belong to.
        removeIfPresent(strokesFile());
    }
}

// If the image can't be removed, this throws before the strokes are touched.
void SignatureStore::deleteSignature() {
    removeIfPresent(signatureFile());
    removeIfPresent(strokesFile());
}

// Alpha of 250 and above counts as opaque, so a picture with slight noise in its alpha is still
// treated as ink on paper by importImage().
bool SignatureStore::hasTransparency(const cv::Mat& image) {
    if (image.empty() || image.channels() != 4) return false;
    const cv::Mat rgba = toRGBA8(image);
    for (int r = 0; r < rgba.rows; ++r) {
        const cv::Vec4b* row = rgba.ptr<cv::Vec4b>(r);
        for (int c = 0; c < rgba.cols; ++c)
            if (row[c][3] < 250) return true;
    }
    return false;
}

// Crops to the box around pixels whose alpha is above the threshold, or returns nothing when there
// are none. The result is a clone, so it doesn't keep the full-size buffer alive.
std::optional<cv::Mat> SignatureStore::trimToInk(const cv::Mat& image, int alphaThreshold) {
    if (image.empty() || image.channels() != 4) return std::nullopt;
    const cv::Mat rgba = toRGBA8(image);
    // The bounds start inverted: the first ink pixel sets all four, and maxC still at -1
    // afterwards means no ink was found.
    int minC = rgba.cols, minR = rgba.rows, maxC = -1, maxR = -1;
    for (int r = 0; r < rgba.rows; ++r) {
        const cv::Vec4b* row = rgba.ptr<cv::Vec4b>(r);
        for (int c = 0; c < rgba.cols; ++c) {
            if (row[c][3] <= alphaThreshold) continue;
            minC = std::min(minC, c), maxC = std::max(maxC, c);
            minR = std::min(minR, r), maxR = std::max(maxR, r);
        }
    }
    if (maxC < 0) return std::nullopt;
    // Leaves a margin of two pixels, cut at the image's edges. The right and bottom bounds are
    // exclusive, hence the 3: ink in columns 10 to 20 of a 100-pixel-wide image gives left 8 and
    // right 23, which keeps columns 8 to 22.
    const int left = std::max(minC - 2, 0), top = std::max(minR - 2, 0);
    const int right = std::min(maxC + 3, rgba.cols), bottom = std::min(maxR + 3, rgba.rows);
    return rgba(cv::Rect(left, top, right - left, bottom - top)).clone();
}

SignatureStore::Import SignatureStore::importImage(const QString& path) {
    const QFileInfo info(path);
    // Looks at the file size before anything is opened. A path that doesn't exist passes here and
    // is left to the opening below.
    if (info.exists() && info.size() > kImportMaxBytes) throw StoreError::importTooLarge();

    DecodedImage decoded;
    try {
        const ImageSource source = ImageSource::open(path);
        // The header's pixel count decides before any pixel memory is taken.
        const auto header = readImageHeader(source.readPath(), source.type());
        if (!header) throw StoreError::importUnreadable();
        if (header->width * header->height > kImportMaxPixels) throw StoreError::importTooLarge();
        DecodeOptions options;
        options.minimumLongEdge = kMaxSide;
        decoded = source.decode(options);
    } catch (const ImageReadError&) {
        throw StoreError::importUnreadable();
    }
    if (decoded.empty() || decoded.pixels.channels() != 4) throw StoreError::importUnreadable();
    // Upright, at most kMaxSide on the longer side, 8-bit sRGB.
    cv::Mat pixels = applyOrientation(decoded.pixels, decoded.orientation);
    const cv::Size target = fitLongEdge(pixels.size(), kMaxSide);
    if (target != pixels.size()) cv::resize(pixels, pixels, target, 0, 0, cv::INTER_AREA);
    decoded.pixels = pixels;
    // The pixels have been turned already; the old value would describe a rotation that is no
    // longer due.
    decoded.orientation = 1;
    // Pixels without a profile are taken as sRGB as they stand.
    if (!decoded.iccProfile.isEmpty()) {
        const auto srgb = convertToProfile(decoded, DarkroomColorSpace(DarkroomColorSpace::sRGB).iccProfile(), false);
        if (!srgb) throw StoreError::importUnreadable();
        pixels = srgb->pixels;
    }
    pixels = toRGBA8(pixels);

    // Decides for the whole picture where the ink is read from: its own alpha if any pixel is
    // see-through, otherwise its darkness.
    const bool transparent = decoded.hasAlpha && hasTransparency(pixels);
    cv::Mat mark(pixels.size(), CV_8UC4);
    for (int r = 0; r < pixels.rows; ++r) {
        const cv::Vec4b* in = pixels.ptr<cv::Vec4b>(r);
        cv::Vec4b* out = mark.ptr<cv::Vec4b>(r);
        for (int c = 0; c < pixels.cols; ++c) {
            double alpha = in[c][3] / 255.0;
            if (!transparent) {
                // Dark ink on light paper: full alpha up to luma 1/13, none from 11/13.
                const double luma = Rec709::luma(in[c][0], in[c][1], in[c][2]) / 255.0;
                // A mid grey of luma 0.5 gives 1.1 - 0.65 = 0.45, stored as alpha 115. Values
                // outside 0 to 1 are clamped below.
                alpha = 1.1 - 1.3 * luma;
            }
            // The picture's own colours are dropped: each pixel becomes white and only alpha holds
            // the shape.
            out[c] = cv::Vec4b(255, 255, 255, cv::saturate_cast<uchar>(std::clamp(alpha, 0.0, 1.0) * 255.0));
        }
    }
    // Alpha of 8 or less doesn't count as ink, so faint paper tone neither widens the crop nor
    // saves a blank page from importBlank.
    auto trimmed = trimToInk(mark, 8);
    if (!trimmed) throw StoreError::importBlank();
    // The second value is true when the ink was taken from darkness rather than from the picture's
    // alpha.
    return {*trimmed, !transparent};
}

} // namespace morv
