// Output settings of the converter view model: initial values, start-up restore, write-through on change, the
// output folder's bookmark and the values derived from the settings.
#include "converter/ConverterViewModel.hpp"
#include "converter/ConverterViewModelInternals.hpp"

#include "app/LanguageManager.hpp"
#include "export/HDRGainMapWriter.hpp"
#include "export/SignatureStore.hpp"
#include "platform/ImageSource.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Paths.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/UserDefaults.hpp"

#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <cmath>

namespace morv {
namespace {

const QString kFormatKey = QStringLiteral("morv.export.format");
const QString kSizeModeKey = QStringLiteral("morv.export.sizeMode");
const QString kCustomLongEdgeKey = QStringLiteral("morv.export.customLongEdge");
const QString kQualityKey = QStringLiteral("morv.export.quality");
const QString kOutputBookmarkKey = QStringLiteral("morv.export.outputBookmark");
const QString kColorSpaceKey = QStringLiteral("morv.darkroom.colorSpace");
const QString kBorderStyleKey = QStringLiteral("morv.darkroom.border.style");
const QString kBorderEvenKey = QStringLiteral("morv.darkroom.border.evenPct");
const QString kBorderBottomKey = QStringLiteral("morv.darkroom.border.bottomPct");
const QString kBorderMetaLineKey = QStringLiteral("morv.darkroom.border.metaLine");
const QString kSignatureSourceKey = QStringLiteral("morv.darkroom.signature.source");
const QString kSignatureTextKey = QStringLiteral("morv.darkroom.signature.text");
const QString kSignatureFontKey = QStringLiteral("morv.darkroom.signature.font");
const QString kSignatureToneKey = QStringLiteral("morv.darkroom.signature.tone");
const QString kSignatureSizeKey = QStringLiteral("morv.darkroom.signature.sizePct");
const QString kSignaturePositionKey = QStringLiteral("morv.darkroom.signature.position");
const QString kSignatureVersionKey = QStringLiteral("morv.darkroom.signature.drawnVersion");
const QString kHdrKey = QStringLiteral("morv.darkroom.hdr");
const QString kHdrHeadroomKey = QStringLiteral("morv.darkroom.hdrHeadroom");
const QString kWatchModeKey = QStringLiteral("watchFolderMode");
const QString kWriteSidecarKey = QStringLiteral("morv.darkroom.writeSidecar");

constexpr qint64 kMinLongEdge = 512;
constexpr qint64 kMaxLongEdge = 16384;
constexpr int kSignatureTextLimit = 40;

// A value that is not finite becomes the lower bound; others are clamped into the range.
double clampSetting(double v, double lower, double upper) {
    if (!std::isfinite(v)) return lower;
    const double m = lower <= v ? v : lower;
    return m < upper ? m : upper;
}

// The stored handwritten signature mark ("signature.png" in the signature folder), as 8-bit RGBA.
cv::Mat loadSignatureMark() {
    QString base = Paths::applicationSupport();
    if (base.isEmpty()) base = Paths::temporary();
    const QString file = base + u'/' + QLatin1String(Paths::kAppIdentifier) + QStringLiteral("/Signature/signature.png");
    if (!QFileInfo::exists(file)) throw SignatureStore::StoreError::missing();
    try {
        cv::Mat pixels = ImageSource::open(file).decode().pixels;
        if (pixels.depth() == CV_16U) pixels.convertTo(pixels, CV_8U, 1.0 / 257.0);
        return pixels;
    } catch (const ImageReadError&) {
        throw SignatureStore::StoreError::unreadable();
    }
}

// The first `limit` user-perceived characters (grapheme clusters) of the text.
QString firstGraphemes(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    for (qsizetype pos = finder.toNextBoundary(); pos != -1; pos = finder.toNextBoundary()) {
        if (++count == limit) return text.left(pos);
    }
    return text;
}

} // namespace

QString ConverterViewModel::watchModeRawValue(WatchMode mode) {
    return mode == WatchMode::darkroom ? QStringLiteral("darkroom") : QStringLiteral("convert");
}

std::optional<ConverterViewModel::WatchMode> ConverterViewModel::watchModeFromRawValue(const QString& raw) {
    if (raw == u"convert") return WatchMode::convert;
    if (raw == u"darkroom") return WatchMode::darkroom;
    return std::nullopt;
}

QString ConverterViewModel::watchModeLabel(WatchMode mode) {
    if (mode == WatchMode::darkroom) return localized("底片反转", "Invert negative", "底片反轉", "ネガ反転");
    return localized("转换格式", "Convert", "轉換格式", "変換");
}

ConverterViewModel::ConverterViewModel(ConverterEnvironment environment, QObject* parent)
    : QObject(parent),
      defaults_(environment.defaults ? *environment.defaults : UserDefaults::standard()),
      notifications_(environment.notifications ? *environment.notifications : NotificationCenter::current()),
      convertFile_(std::move(environment.convertFile)),
      watcherOptions_(environment.watcherOptions),
      previewHold_(environment.previewHold) {
    // Two files are in flight at most, plus up to two of a cancelled run still finishing.
    workers_.setMaxThreadCount(4);
    ownOutputs_ = std::make_shared<OwnOutputs>();
    watchModeRaw_ = defaults_.stringValue(kWatchModeKey).value_or(QStringLiteral("convert"));
    restoreSettings();
}

void ConverterViewModel::restoreSettings() {
    // A key that is absent or holds a value that is not accepted leaves the initial value and writes nothing;
    // an accepted value goes through its setter, which writes it back normalised.
    const auto number = [this](const QString& key) -> std::optional<double> {
        if (!defaults_.contains(key)) return std::nullopt;
        return defaults_.doubleValue(key).value_or(0.0);
    };
    const auto flag = [this](const QString& key) -> std::optional<bool> {
        if (!defaults_.contains(key)) return std::nullopt;
        return defaults_.boolValue(key).value_or(false);
    };
    const auto text = [this](const QString& key) { return defaults_.stringValue(key).value_or(QString()); };

    if (auto v = OutputFormat::fromRawValue(text(kFormatKey))) setOutputFormat(*v);
    if (auto v = SizeMode::fromRawValue(text(kSizeModeKey))) setSizeMode(*v);
    if (auto v = DarkroomColorSpace::fromRawValue(text(kColorSpaceKey))) setDarkroomColorSpace(*v);
    if (auto v = FilmBorderStyle::fromRawValue(text(kBorderStyleKey))) setBorderStyle(*v);
    if (auto v = number(kBorderEvenKey)) setBorderEvenPct(*v);
    if (auto v = number(kBorderBottomKey)) setBorderBottomPct(*v);
    if (auto v = flag(kBorderMetaLineKey)) setBorderMetaLine(*v);
    if (auto v = SignatureSource::fromRawValue(text(kSignatureSourceKey))) setSignatureSource(*v);
    if (auto v = defaults_.stringValue(kSignatureTextKey)) setSignatureText(*v);
    if (auto v = SignatureFontChoice::fromRawValue(text(kSignatureFontKey))) setSignatureFont(*v);
    if (auto v = SignatureTone::fromRawValue(text(kSignatureToneKey))) setSignatureTone(*v);
    if (auto v = number(kSignatureSizeKey)) setSignatureSizePct(*v);
    if (auto v = SignaturePosition::fromRawValue(text(kSignaturePositionKey))) setSignaturePosition(*v);
    signatureVersion_ = defaults_.integerValue(kSignatureVersionKey).value_or(0);
    if (auto v = flag(kHdrKey)) setHdrEnabled(*v);
    if (auto v = number(kHdrHeadroomKey)) setHdrHeadroom(*v);
    if (defaults_.contains(kCustomLongEdgeKey)) setCustomLongEdge(defaults_.integerValue(kCustomLongEdgeKey).value_or(0));
    if (auto v = number(kQualityKey)) {
        if (auto preset = QualityPreset::fromRawValue(*v)) setQualityPreset(*preset);
    }
    restoreOutputFolder();
}

void ConverterViewModel::restoreOutputFolder() {
    const auto data = defaults_.dataValue(kOutputBookmarkKey);
    if (!data) return;
    const auto resolved = SecurityScopedBookmark::resolve(*data);
    if (!resolved || isInTrash(resolved->path)) {
        defaults_.remove(kOutputBookmarkKey);
        return;
    }
    // Asking for access tells whether the folder is still usable; the output mode takes its own access below.
    if (!SecurityScopedBookmark::startAccessing(resolved->path)) {
        defaults_.remove(kOutputBookmarkKey);
        return;
    }
    setOutputMode(OutputMode::custom(resolved->path));
    SecurityScopedBookmark::stopAccessing(resolved->path);
    if (resolved->isStale) {
        if (auto fresh = SecurityScopedBookmark::create(resolved->path)) defaults_.setData(kOutputBookmarkKey, *fresh);
    }
}

void ConverterViewModel::outputModeDidChange(const OutputMode& previous) {
    if (previous == outputMode_) return;
    if (previous.isCustom()) SecurityScopedBookmark::stopAccessing(previous.customFolder());
    if (!outputMode_.isCustom()) {
        defaults_.remove(kOutputBookmarkKey);
        return;
    }
    const QString folder = outputMode_.customFolder();
    SecurityScopedBookmark::startAccessing(folder);
    if (auto data = SecurityScopedBookmark::create(folder)) defaults_.setData(kOutputBookmarkKey, *data);
    else defaults_.remove(kOutputBookmarkKey);
}

void ConverterViewModel::persistClamped(double ConverterViewModel::*member, const QString& key, double lower,
                                        double upper) {
    const double c = clampSetting(this->*member, lower, upper);
    this->*member = c;
    defaults_.setDouble(key, c);
}

void ConverterViewModel::setSizeMode(SizeMode mode) {
    sizeMode_ = mode;
    defaults_.setString(kSizeModeKey, mode.rawValue());
    emit sizeModeChanged();
}

void ConverterViewModel::setCustomLongEdge(qint64 pixels) {
    customLongEdge_ = std::clamp(pixels, kMinLongEdge, kMaxLongEdge);
    defaults_.setInteger(kCustomLongEdgeKey, customLongEdge_);
    emit customLongEdgeChanged();
}

void ConverterViewModel::setQualityPreset(QualityPreset preset) {
    qualityPreset_ = preset;
    defaults_.setDouble(kQualityKey, preset.rawValue());
    emit qualityPresetChanged();
}

void ConverterViewModel::setMetadataMode(MetadataMode mode) {
    metadataMode_ = mode;
    emit metadataModeChanged();
}

void ConverterViewModel::setOutputMode(const OutputMode& mode) {
    const OutputMode previous = outputMode_;
    outputMode_ = mode;
    outputModeDidChange(previous);
    emit outputModeChanged();
}

void ConverterViewModel::setOutputFormat(OutputFormat format) {
    outputFormat_ = format;
    defaults_.setString(kFormatKey, format.rawValue());
    emit outputFormatChanged();
}

void ConverterViewModel::setWatermark(const WatermarkSettings& watermark) {
    watermark_ = watermark;
    emit watermarkChanged();
}

void ConverterViewModel::setDarkroomColorSpace(DarkroomColorSpace space) {
    darkroomColorSpace_ = space;
    defaults_.setString(kColorSpaceKey, space.rawValue());
    emit darkroomColorSpaceChanged();
}

void ConverterViewModel::setBorderStyle(FilmBorderStyle style) {
    borderStyle_ = style;
    defaults_.setString(kBorderStyleKey, style.rawValue());
    emit borderStyleChanged();
}

void ConverterViewModel::setBorderEvenPct(double percent) {
    borderEvenPct_ = percent;
    persistClamped(&ConverterViewModel::borderEvenPct_, kBorderEvenKey, 0.5, 10);
    emit borderEvenPctChanged();
}

void ConverterViewModel::setBorderBottomPct(double percent) {
    borderBottomPct_ = percent;
    persistClamped(&ConverterViewModel::borderBottomPct_, kBorderBottomKey, 3, 20);
    emit borderBottomPctChanged();
}

void ConverterViewModel::setBorderMetaLine(bool on) {
    borderMetaLine_ = on;
    defaults_.setBool(kBorderMetaLineKey, on);
    emit borderMetaLineChanged();
}

void ConverterViewModel::setSignatureSource(SignatureSource source) {
    signatureSource_ = source;
    defaults_.setString(kSignatureSourceKey, source.rawValue());
    emit signatureSourceChanged();
}

void ConverterViewModel::setSignatureText(const QString& text) {
    signatureText_ = firstGraphemes(text, kSignatureTextLimit);
    defaults_.setString(kSignatureTextKey, signatureText_);
    emit signatureTextChanged();
}

void ConverterViewModel::setSignatureFont(SignatureFontChoice font) {
    signatureFont_ = font;
    defaults_.setString(kSignatureFontKey, font.rawValue());
    emit signatureFontChanged();
}

void ConverterViewModel::setSignatureTone(SignatureTone tone) {
    signatureTone_ = tone;
    defaults_.setString(kSignatureToneKey, tone.rawValue());
    emit signatureToneChanged();
}

void ConverterViewModel::setSignatureSizePct(double percent) {
    signatureSizePct_ = percent;
    persistClamped(&ConverterViewModel::signatureSizePct_, kSignatureSizeKey, 1, 8);
    emit signatureSizePctChanged();
}

void ConverterViewModel::setSignaturePosition(SignaturePosition position) {
    signaturePosition_ = position;
    defaults_.setString(kSignaturePositionKey, position.rawValue());
    emit signaturePositionChanged();
}

void ConverterViewModel::bumpSignatureVersion() {
    ++signatureVersion_;
    defaults_.setInteger(kSignatureVersionKey, signatureVersion_);
    emit signatureVersionChanged();
}

void ConverterViewModel::setHdrEnabled(bool on) {
    hdrEnabled_ = on;
    defaults_.setBool(kHdrKey, on);
    emit hdrEnabledChanged();
}

void ConverterViewModel::setHdrHeadroom(double headroom) {
    hdrHeadroom_ = headroom;
    persistClamped(&ConverterViewModel::hdrHeadroom_, kHdrHeadroomKey, 1.2, 8);
    emit hdrHeadroomChanged();
}

void ConverterViewModel::setWatchModeRaw(const QString& raw) {
    watchModeRaw_ = raw;
    defaults_.setString(kWatchModeKey, raw);
    emit watchModeRawChanged();
}

std::optional<int> ConverterViewModel::maxLongEdge() const {
    switch (SizeMode::Value(sizeMode_)) {
    case SizeMode::original: return std::nullopt;
    case SizeMode::fourK: return 3840;
    case SizeMode::custom: return int(customLongEdge_);
    }
    return std::nullopt;
}

std::optional<QString> ConverterViewModel::hdrUnavailableReason() const {
    if (!hdrGainMapWriterAvailable()) {
        return localized("HDR 导出需要 macOS 15 或更新版本(苹果从 15 起才能写小红书认的 ISO 增益图)",
                         "HDR export needs macOS 15 or later (the ISO gain map format is only writable from macOS 15)",
                         "HDR 匯出需要 macOS 15 或更新版本(蘋果從 15 起才能寫入 ISO 增益圖)",
                         "HDR 書き出しには macOS 15 以降が必要です(ISO ゲインマップは macOS 15 から書き込めます)");
    }
    if (outputFormat_ != OutputFormat::heic && outputFormat_ != OutputFormat::jpeg) {
        return localized("HDR 只支持 JPEG 或 HEIC 格式", "HDR needs JPEG or HEIC", "HDR 只支援 JPEG 或 HEIC 格式",
                         "HDR は JPEG か HEIC が必要です");
    }
    if (darkroomColorSpace_ != DarkroomColorSpace::displayP3) {
        return localized("HDR 需要把色彩空间设为 Display P3", "HDR needs the Display P3 color space",
                         "HDR 需要把色彩空間設為 Display P3", "HDR には色空間を Display P3 にする必要があります");
    }
    return std::nullopt;
}

std::optional<double> ConverterViewModel::effectiveHDRHeadroom() const {
    if (!hdrEnabled_ || hdrUnavailableReason()) return std::nullopt;
    return hdrHeadroom_;
}

FilmBorderResolution ConverterViewModel::resolveFilmBorder() const {
    const double sizeFraction = signatureSizePct_ / 100;
    std::optional<SignatureSpec> signature;
    switch (SignatureSource::Value(signatureSource_)) {
    case SignatureSource::none: break;
    case SignatureSource::drawn:
        try {
            signature = SignatureSpec{SignatureSpec::Drawn{loadSignatureMark()}, signatureTone_, sizeFraction,
                                      signaturePosition_};
        } catch (const LocalizedError& e) {
            return FilmBorderResolution::unavailable(e.errorDescription());
        } catch (const std::exception& e) {
            return FilmBorderResolution::unavailable(QString::fromLocal8Bit(e.what()));
        }
        break;
    case SignatureSource::text: {
        const QString t = signatureText_.trimmed();
        if (t.isEmpty()) {
            return FilmBorderResolution::unavailable(localized("选了打字签名,但还没填签名文字",
                                                               "Typed signature is on but the text is empty",
                                                               "選了打字簽名,但還沒填簽名文字",
                                                               "入力署名が選ばれていますが、文字が空です"));
        }
        signature = SignatureSpec{SignatureSpec::Text{t, signatureFont_}, signatureTone_, sizeFraction, signaturePosition_};
        break;
    }
    }
    if (borderStyle_ == FilmBorderStyle::none && !signature) return FilmBorderResolution::off();
    FilmBorderSettings border;
    border.style = borderStyle_;
    border.evenFraction = borderEvenPct_ / 100;
    border.bottomFraction = borderBottomPct_ / 100;
    border.metaLine = borderMetaLine_;
    border.signature = std::move(signature);
    return FilmBorderResolution::on(std::move(border));
}

DarkroomExporter::Settings ConverterViewModel::darkroomExportSettings() const {
    DarkroomExporter::Settings s;
    s.format = outputFormat_;
    s.maxLongEdge = maxLongEdge();
    s.quality = qualityPreset_.rawValue();
    s.watermark = std::nullopt;
    s.outputMode = outputMode_;
    s.writeSidecar = defaults_.boolValue(kWriteSidecarKey).value_or(false);
    s.colorSpace = darkroomColorSpace_;
    s.filmBorder = resolveFilmBorder();
    s.hdrHeadroom = effectiveHDRHeadroom();
    return s;
}

} // namespace morv
