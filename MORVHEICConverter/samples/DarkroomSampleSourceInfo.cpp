/*
 * Turns a file path, a frame image and adjustment values into the pieces of a darkroom sample. For
 * a path, the suffix and the raw check settle the kind first, then a probe gives the bit depth and
 * the Exif tags the device class. The image side runs on its own: pixels become sorted luma, from
 * which the percentiles are picked. Nothing is kept between calls but one constant set, so they
 * may come in any order.
 */
#include "samples/DarkroomSampleSourceInfo.hpp"

#include "imageio/ImageSource.hpp"
#include "negative/FilmType.hpp"
#include "negative/NegativeFramePipeline.hpp"
#include "negative/RawCompanions.hpp"
#include "platform/Image.hpp"
#include "samples/DarkroomSampleAPI.hpp"
#include "platform/Rec709.hpp"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace morv {

const std::set<QString>& paramExcludedStockIDs() {
    static const std::set<QString> ids{QStringLiteral("unknown"), QStringLiteral("custom")};
    return ids;
}

std::optional<DarkroomSampleSource::SourceKind> sampleSourceKind(const QString& pathExtension, bool isRaw) {
    using K = DarkroomSampleSource::SourceKind;
    // Raw wins over the suffix: a "tif" path flagged raw is raw, not TIFF.
    if (isRaw) return K::raw;
    const QString ext = pathExtension.toLower();
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) return K::tiff;
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return K::jpeg;
    if (ext == QLatin1String("heic") || ext == QLatin1String("heif")) return K::heic;
    // Any other suffix, "png" say, makes readSampleSourceInfo return nothing before it probes the
    // file.
    return std::nullopt;
}

int sampleBitDepth(DarkroomSampleSource::SourceKind kind, int probedDepth) {
    using K = DarkroomSampleSource::SourceKind;
    if (kind == K::raw) return 16;
    if (kind == K::jpeg) return 8;
    // Rounds down to the nearest step: 12 gives 10, 9 gives 8, and 32 is held at 16.
    return probedDepth >= 16 ? 16 : probedDepth >= 10 ? 10 : 8;
}

DarkroomSampleSource::DeviceClass sampleDeviceClass(const std::optional<QString>& make, const std::optional<QString>& software, bool isRaw) {
    using D = DarkroomSampleSource::DeviceClass;
    if (software) {
        // The software is asked before the make, so a file with make "Nikon" and software "VueScan
        // 9" is a scanner's. The words are matched anywhere in the lowercased text, so a new one
        // must be in lower case.
        const QString s = software->toLower();
        for (const char* word : {"vuescan", "silverfast", "epson scan", "nikon scan", "coolscan", "flexcolor", "imacon", "plustek",
                                 "scangear", "canoscan", "pakon", "noritsu", "frontier"})
            if (s.contains(QLatin1String(word))) return D::scanner;
    }
    QString m = make.value_or(QString()).toLower();
    // Spaces and tabs only, at both ends.
    while (!m.isEmpty() && (m.front() == QLatin1Char(' ') || m.front() == QLatin1Char('\t'))) m.remove(0, 1);
    while (!m.isEmpty() && (m.back() == QLatin1Char(' ') || m.back() == QLatin1Char('\t'))) m.chop(1);
    for (const char* prefix : {"epson", "plustek", "reflecta", "pacific image"})
        if (m.startsWith(QLatin1String(prefix))) return D::scanner;
    // Phones are matched before the raw check, or a phone's DNG would count as a camera's.
    for (const char* prefix : {"apple", "google", "samsung", "huawei", "honor", "xiaomi", "oppo", "vivo", "oneplus"})
        if (m.startsWith(QLatin1String(prefix))) return D::phone;
    if (isRaw) return D::camera;
    // A make that is missing or only blanks is empty by now; one on neither list counts as a
    // camera.
    return m.isEmpty() ? D::unknown : D::camera;
}

std::optional<DarkroomSampleSource> readSampleSourceInfo(const QString& path, FilmType filmType) {
    const QString ext = QFileInfo(path).suffix();
    // A DNG counts as raw by its suffix even where the pipeline's own check says no.
    const bool raw = NegativeFramePipeline::isRaw(path) || ext.toLower() == QLatin1String("dng");
    const auto kind = sampleSourceKind(ext, raw);
    if (!kind) return std::nullopt;
    NegativeFramePipeline::Probe probe;
    try {
        probe = NegativeFramePipeline::probe(QUrl::fromLocalFile(path));
    } catch (const std::exception& e) {
        qCCritical(lcDarkroomSamples, "darkroom-samples hop=source_info error=%s", e.what());
        return std::nullopt;
    }
    DarkroomSampleSource source;
    source.sourceKind = *kind;
    source.bitDepth = sampleBitDepth(*kind, probe.bitDepth);
    std::optional<QString> make, software;
    // Unlike a failed probe, a failure here doesn't end the read: a tag not found stays unset.
    try {
        const ImageProperties properties = ImageSource::open(path).properties();
        if (const auto it = properties.tiff.find("Exif.Image.Make"); it != properties.tiff.end()) make = it->second.toString();
        if (const auto it = properties.tiff.find("Exif.Image.Software"); it != properties.tiff.end()) software = it->second.toString();
    } catch (const std::exception&) {
        // Without the entries the class is decided from the kind alone.
    }
    source.deviceClass = sampleDeviceClass(make, software, raw);
    source.film = DarkroomSampleSource::filmOf(filmType);
    return source;
}

DarkroomJSON makeParamSampleMeta(const DarkroomSampleParams& p) {
    return DarkroomMeta{{"wb_temp", std::clamp(p.temperature, -1.0, 1.0)}, {"wb_tint", std::clamp(p.tint, -1.0, 1.0)},
                        {"gamma_r", std::clamp(p.gammaR, 0.1, 10.0)},      {"gamma_g", std::clamp(p.gammaG, 0.1, 10.0)},
                        {"gamma_b", std::clamp(p.gammaB, 0.1, 10.0)},      {"exposure", std::clamp(p.exposure, -1.0, 1.0)},
                        {"contrast", std::clamp(p.contrast, -1.0, 1.0)}};
}

std::vector<double> percentileValues(const std::vector<double>& sorted, const std::vector<double>& fractions) {
    std::vector<double> out;
    if (sorted.empty() || fractions.empty()) return out;
    const double n = double(sorted.size());
    for (double p : fractions) {
        // Nearest rank, with no interpolation; `sorted` must be ascending. Of 5 values, 0.5 gives
        // ceil(2.5) - 1 = 2, the middle one. A fraction of 0 would give -1, which the clamp lifts
        // to the first value.
        const double index = std::clamp(std::ceil(p * n) - 1, 0.0, n - 1);
        out.push_back(sorted[std::size_t(index)]);
    }
    return out;
}

std::optional<std::array<double, 5>> luminancePercentiles(const Image& image) {
    const cv::Mat& px = image.pixels;
    if (px.empty() || px.channels() != 4) return std::nullopt;
    // As drawn into an 8-bit premultiplied RGBA bitmap.
    const double unit = Image::unitValue(px.depth());
    std::vector<double> luma;
    luma.reserve(px.total());
    cv::Mat f;
    // One float loop then serves every pixel depth, with the depth's unit value mapped to 1.
    px.convertTo(f, CV_32F, 1.0 / unit);
    for (int y = 0; y < f.rows; ++y) {
        const cv::Vec4f* row = f.ptr<cv::Vec4f>(y);
        for (int x = 0; x < f.cols; ++x) {
            const float a = std::clamp(row[x][3], 0.0f, 1.0f);
            // Premultiplies by alpha and rounds to a step of 1/255: 0.5 at full alpha becomes
            // 128/255. A fully transparent pixel counts as black.
            auto byte = [a](float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * a * 255.0) / 255.0; };
            luma.push_back(Rec709::luma(byte(row[x][0]), byte(row[x][1]), byte(row[x][2])));
        }
    }
    std::sort(luma.begin(), luma.end());
    const std::vector<double> v = percentileValues(luma, {0.01, 0.05, 0.5, 0.95, 0.99});
    // Five fractions over a list that isn't empty give five values, so these indexes hold; change
    // both together.
    return std::array<double, 5>{v[0], v[1], v[2], v[3], v[4]};
}

Image imageFromQImage(const QImage& image) {
    if (image.isNull()) return Image();
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // The view borrows the memory of `rgba`, row padding included, hence the explicit row length.
    // The clone below must be made before `rgba` goes, or the result would point at freed pixels.
    const cv::Mat view(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()), std::size_t(rgba.bytesPerLine()));
    return Image(view.clone());
}

std::optional<std::array<double, 5>> luminancePercentiles(const QImage& image) { return luminancePercentiles(imageFromQImage(image)); }

QString paramSampleKey(const QString& path, const DarkroomSampleParams& v, const std::optional<QString>& stockID) {
    QStringList values;
    // Six decimals decide what counts as the same: 0.1234561 and 0.1234564 both become 0.123456
    // and share a key.
    for (double d : {v.temperature, v.tint, v.gammaR, v.gammaG, v.gammaB, v.exposure, v.contrast}) values << QString::asprintf("%.6f", d);
    return path + QLatin1Char('|') + stockID.value_or(QStringLiteral("-")) + QLatin1Char('|') + values.join(QLatin1Char(','));
}

} // namespace morv
