// Output settings of the converter view model: start-up restore, write-through on change, the output folder's
// bookmark and the values derived from the settings; the queue and the watched folder are composed in.
#include "converter/ConverterViewModel.hpp"

#include "platform/LanguageManager.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "export/SignatureStore.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Paths.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/UserDefaults.hpp"

#include <QTextBoundaryFinder>
#include <QTimer>

#include <cmath>

namespace morv {
namespace {

// The initial value of a stored choice, from the settings table.
template <class T>
T initialChoice(ConverterSettingsStore::Setting setting) {
    return T::fromRawValue(ConverterSettingsStore::initialText(setting)).value();
}

constexpr int kSignatureTextLimit = 40;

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
      store_(environment.defaults ? *environment.defaults : UserDefaults::standard()),
      sizeMode_(initialChoice<SizeMode>(Setting::sizeMode)),
      customLongEdge_(qint64(ConverterSettingsStore::initialNumber(Setting::customLongEdge))),
      qualityPreset_(QualityPreset::fromRawValue(ConverterSettingsStore::initialNumber(Setting::quality)).value()),
      outputFormat_(initialChoice<OutputFormat>(Setting::outputFormat)),
      darkroomColorSpace_(initialChoice<DarkroomColorSpace>(Setting::colorSpace)),
      borderStyle_(initialChoice<FilmBorderStyle>(Setting::borderStyle)),
      borderEvenPct_(ConverterSettingsStore::initialNumber(Setting::borderEvenPct)),
      borderBottomPct_(ConverterSettingsStore::initialNumber(Setting::borderBottomPct)),
      borderMetaLine_(ConverterSettingsStore::initialFlag(Setting::borderMetaLine)),
      signatureSource_(initialChoice<SignatureSource>(Setting::signatureSource)),
      signatureText_(ConverterSettingsStore::initialText(Setting::signatureText)),
      signatureFont_(initialChoice<SignatureFontChoice>(Setting::signatureFont)),
      signatureTone_(initialChoice<SignatureTone>(Setting::signatureTone)),
      signatureSizePct_(ConverterSettingsStore::initialNumber(Setting::signatureSizePct)),
      signaturePosition_(initialChoice<SignaturePosition>(Setting::signaturePosition)),
      signatureVersion_(qint64(ConverterSettingsStore::initialNumber(Setting::signatureVersion))),
      hdrEnabled_(ConverterSettingsStore::initialFlag(Setting::hdrEnabled)),
      hdrHeadroom_(ConverterSettingsStore::initialNumber(Setting::hdrHeadroom)) {
    NotificationCenter& notifications =
        environment.notifications ? *environment.notifications : NotificationCenter::current();
    queue_ = std::make_unique<ConversionQueue>([this] { return queueSettings(); }, notifications,
                                               std::move(environment.convertFile));
    watch_ = std::make_unique<WatchedFolderController>(*this, store_.defaults(), queue_->ownOutputs(),
                                                       environment.watcherOptions, environment.previewHold);
    connect(queue_.get(), &ConversionQueue::tasksChanged, this, &ConverterViewModel::tasksChanged);
    connect(queue_.get(), &ConversionQueue::isConvertingChanged, this, &ConverterViewModel::isConvertingChanged);
    connect(watch_.get(), &WatchedFolderController::watchedFolderURLChanged, this,
            &ConverterViewModel::watchedFolderURLChanged);
    connect(watch_.get(), &WatchedFolderController::watchWarningChanged, this, &ConverterViewModel::watchWarningChanged);
    watchModeRaw_ = store_.text(Setting::watchMode).value_or(ConverterSettingsStore::initialText(Setting::watchMode));
    restoreSettings();
}

ConverterViewModel::~ConverterViewModel() {
    // The watcher goes first, so that nothing feeds the queue while it winds down.
    watch_.reset();
    queue_.reset();
}

void ConverterViewModel::restoreSettings() {
    // A key that is absent or holds a value that is not accepted leaves the initial value and writes nothing;
    // an accepted value goes through its setter, which writes it back normalised.
    const auto text = [this](Setting s) { return store_.text(s).value_or(QString()); };

    if (auto v = OutputFormat::fromRawValue(text(Setting::outputFormat))) setOutputFormat(*v);
    if (auto v = SizeMode::fromRawValue(text(Setting::sizeMode))) setSizeMode(*v);
    if (auto v = DarkroomColorSpace::fromRawValue(text(Setting::colorSpace))) setDarkroomColorSpace(*v);
    if (auto v = FilmBorderStyle::fromRawValue(text(Setting::borderStyle))) setBorderStyle(*v);
    if (auto v = store_.number(Setting::borderEvenPct)) setBorderEvenPct(*v);
    if (auto v = store_.number(Setting::borderBottomPct)) setBorderBottomPct(*v);
    if (auto v = store_.flag(Setting::borderMetaLine)) setBorderMetaLine(*v);
    if (auto v = SignatureSource::fromRawValue(text(Setting::signatureSource))) setSignatureSource(*v);
    if (auto v = store_.text(Setting::signatureText)) setSignatureText(*v);
    if (auto v = SignatureFontChoice::fromRawValue(text(Setting::signatureFont))) setSignatureFont(*v);
    if (auto v = SignatureTone::fromRawValue(text(Setting::signatureTone))) setSignatureTone(*v);
    if (auto v = store_.number(Setting::signatureSizePct)) setSignatureSizePct(*v);
    if (auto v = SignaturePosition::fromRawValue(text(Setting::signaturePosition))) setSignaturePosition(*v);
    signatureVersion_ = store_.integer(Setting::signatureVersion).value_or(0);
    if (auto v = store_.flag(Setting::hdrEnabled)) setHdrEnabled(*v);
    if (auto v = store_.number(Setting::hdrHeadroom)) setHdrHeadroom(*v);
    if (auto v = store_.integer(Setting::customLongEdge)) setCustomLongEdge(*v);
    if (auto v = store_.number(Setting::quality)) {
        if (auto preset = QualityPreset::fromRawValue(*v)) setQualityPreset(*preset);
    }
    restoreOutputFolder();
}

void ConverterViewModel::restoreOutputFolder() {
    const auto data = store_.data(Setting::outputBookmark);
    if (!data) return;
    const auto resolved = SecurityScopedBookmark::resolve(*data);
    if (!resolved || isInTrash(resolved->path)) {
        store_.remove(Setting::outputBookmark);
        return;
    }
    // Asking for access tells whether the folder is still usable; the output mode takes its own access below.
    if (!SecurityScopedBookmark::startAccessing(resolved->path)) {
        store_.remove(Setting::outputBookmark);
        return;
    }
    setOutputMode(OutputMode::custom(resolved->path));
    SecurityScopedBookmark::stopAccessing(resolved->path);
    if (resolved->isStale) {
        if (auto fresh = SecurityScopedBookmark::create(resolved->path)) store_.setData(Setting::outputBookmark, *fresh);
    }
}

void ConverterViewModel::outputModeDidChange(const OutputMode& previous) {
    if (previous == outputMode_) return;
    if (previous.isCustom()) SecurityScopedBookmark::stopAccessing(previous.customFolder());
    if (!outputMode_.isCustom()) {
        store_.remove(Setting::outputBookmark);
        return;
    }
    const QString folder = outputMode_.customFolder();
    SecurityScopedBookmark::startAccessing(folder);
    if (auto data = SecurityScopedBookmark::create(folder)) store_.setData(Setting::outputBookmark, *data);
    else store_.remove(Setting::outputBookmark);
}

void ConverterViewModel::setSizeMode(SizeMode mode) {
    sizeMode_ = mode;
    store_.setText(Setting::sizeMode, mode.rawValue());
    emit sizeModeChanged();
}

void ConverterViewModel::setCustomLongEdge(qint64 pixels) {
    customLongEdge_ = store_.setInteger(Setting::customLongEdge, pixels);
    emit customLongEdgeChanged();
}

void ConverterViewModel::setQualityPreset(QualityPreset preset) {
    qualityPreset_ = preset;
    store_.setNumber(Setting::quality, preset.rawValue());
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
    store_.setText(Setting::outputFormat, format.rawValue());
    emit outputFormatChanged();
}

void ConverterViewModel::setWatermark(const WatermarkSettings& watermark) {
    watermark_ = watermark;
    emit watermarkChanged();
}

void ConverterViewModel::setDarkroomColorSpace(DarkroomColorSpace space) {
    darkroomColorSpace_ = space;
    store_.setText(Setting::colorSpace, space.rawValue());
    emit darkroomColorSpaceChanged();
}

void ConverterViewModel::setBorderStyle(FilmBorderStyle style) {
    borderStyle_ = style;
    store_.setText(Setting::borderStyle, style.rawValue());
    emit borderStyleChanged();
}

void ConverterViewModel::setBorderEvenPct(double percent) {
    borderEvenPct_ = store_.setNumber(Setting::borderEvenPct, percent);
    emit borderEvenPctChanged();
}

void ConverterViewModel::setBorderBottomPct(double percent) {
    borderBottomPct_ = store_.setNumber(Setting::borderBottomPct, percent);
    emit borderBottomPctChanged();
}

void ConverterViewModel::setBorderMetaLine(bool on) {
    borderMetaLine_ = on;
    store_.setFlag(Setting::borderMetaLine, on);
    emit borderMetaLineChanged();
}

void ConverterViewModel::setSignatureSource(SignatureSource source) {
    signatureSource_ = source;
    store_.setText(Setting::signatureSource, source.rawValue());
    emit signatureSourceChanged();
}

void ConverterViewModel::setSignatureText(const QString& text) {
    signatureText_ = firstGraphemes(text, kSignatureTextLimit);
    store_.setText(Setting::signatureText, signatureText_);
    emit signatureTextChanged();
}

void ConverterViewModel::setSignatureFont(SignatureFontChoice font) {
    signatureFont_ = font;
    store_.setText(Setting::signatureFont, font.rawValue());
    emit signatureFontChanged();
}

void ConverterViewModel::setSignatureTone(SignatureTone tone) {
    signatureTone_ = tone;
    store_.setText(Setting::signatureTone, tone.rawValue());
    emit signatureToneChanged();
}

void ConverterViewModel::setSignatureSizePct(double percent) {
    signatureSizePct_ = store_.setNumber(Setting::signatureSizePct, percent);
    emit signatureSizePctChanged();
}

void ConverterViewModel::setSignaturePosition(SignaturePosition position) {
    signaturePosition_ = position;
    store_.setText(Setting::signaturePosition, position.rawValue());
    emit signaturePositionChanged();
}

void ConverterViewModel::bumpSignatureVersion() {
    ++signatureVersion_;
    store_.setInteger(Setting::signatureVersion, signatureVersion_);
    emit signatureVersionChanged();
}

void ConverterViewModel::setHdrEnabled(bool on) {
    hdrEnabled_ = on;
    store_.setFlag(Setting::hdrEnabled, on);
    emit hdrEnabledChanged();
}

void ConverterViewModel::setHdrHeadroom(double headroom) {
    hdrHeadroom_ = store_.setNumber(Setting::hdrHeadroom, headroom);
    emit hdrHeadroomChanged();
}

void ConverterViewModel::setWatchModeRaw(const QString& raw) {
    watchModeRaw_ = raw;
    store_.setText(Setting::watchMode, raw);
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
            signature = SignatureSpec{SignatureSpec::Drawn{SignatureStore::loadImage()}, signatureTone_, sizeFraction,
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
    s.writeSidecar = store_.flag(Setting::writeSidecar).value_or(false);
    s.colorSpace = darkroomColorSpace_;
    s.filmBorder = resolveFilmBorder();
    s.hdrHeadroom = effectiveHDRHeadroom();
    return s;
}

void ConverterViewModel::enqueueAndConvert(const QStringList& files) {
    const qsizetype before = queue_->tasks().size();
    queue_->addFiles(files);
    if (queue_->tasks().size() > before && !queue_->isConverting()) queue_->startConversion();
}

ConversionQueue::Settings ConverterViewModel::queueSettings() const {
    ConversionQueue::Settings s;
    s.outputMode = outputMode_;
    s.run.format = outputFormat_;
    s.run.maxLongEdge = maxLongEdge();
    s.run.quality = qualityPreset_.rawValue();
    s.run.keepMetadata = metadataMode_ == MetadataMode::keep;
    s.run.watermark = watermark_;
    return s;
}

} // namespace morv
