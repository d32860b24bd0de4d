#include "settings/OutputSettingsModel.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/UserDefaults.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "settings/SignatureStore.hpp"

#include <QTextBoundaryFinder>

namespace morv {
namespace {

const QString kOutputBookmarkKey = QStringLiteral("morv.export.outputBookmark");

constexpr int kSignatureTextLimit = 40;

bool driveIsIn(const OutputMode& mode) { return mode.drive().isEmpty() || isMountRoot(mode.drive()); }

// The first `limit` user-perceived characters (grapheme clusters) of the text.
QString firstGraphemes(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    for (qsizetype pos = finder.toNextBoundary(); pos != -1; pos = finder.toNextBoundary()) {
        if (++count == limit) return text.left(pos);
    }
    return text;
}

template <class T>
StoredPropertyRules<T> within(T lower, T upper) {
    return {StoredProperty<T>::clampedTo(lower, upper)};
}

} // namespace

template <class T>
StoredProperty<T> OutputSettingsModel::property(Field field, const char* key, T initial, StoredPropertyRules<T> rules) {
    return StoredProperty<T>(defaults_, QString::fromLatin1(key), std::move(initial),
                             [this, field](const T&) { emit changed(field); }, std::move(rules));
}

// Each setting in one row: its key (none: not stored), its initial value and its rule.
OutputSettingsModel::OutputSettingsModel(UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      sizeMode(property<SizeMode>(Field::sizeMode, "morv.export.sizeMode")),
      customLongEdge(property<qint64>(Field::customLongEdge, "morv.export.customLongEdge", 6000, within<qint64>(512, 16384))),
      qualityPreset(property<QualityPreset>(Field::qualityPreset, "morv.export.quality")),
      metadataMode(property<MetadataMode>(Field::metadataMode, "")),
      outputMode(defaults, {}, OutputMode::downloads(),
                 [this](const OutputMode& previous) {
                     outputModeDidChange(previous);
                     emit changed(Field::outputMode);
                 },
                 // A folder chosen is on the drive that holds it now.
                 {[](OutputMode m) { return m.driveNoted() ? m : m.onDrive(driveOf(m.customFolder())); }}),
      outputFormat(property<OutputFormat>(Field::outputFormat, "morv.export.format")),
      darkroomColorSpace(property<DarkroomColorSpace>(Field::darkroomColorSpace, "morv.darkroom.colorSpace")),
      borderStyle(property<FilmBorderStyle>(Field::borderStyle, "morv.darkroom.border.style")),
      borderEvenPct(property<double>(Field::borderEvenPct, "morv.darkroom.border.evenPct", 2.0, within(0.5, 10.0))),
      borderBottomPct(property<double>(Field::borderBottomPct, "morv.darkroom.border.bottomPct", 9.0, within(3.0, 20.0))),
      borderMetaLine(property<bool>(Field::borderMetaLine, "morv.darkroom.border.metaLine", true)),
      signatureSource(property<SignatureSource>(Field::signatureSource, "morv.darkroom.signature.source")),
      signatureText(property<QString>(Field::signatureText, "morv.darkroom.signature.text", {},
                                      {[](QString t) { return firstGraphemes(t, kSignatureTextLimit); }})),
      signatureFont(property<SignatureFontChoice>(Field::signatureFont, "morv.darkroom.signature.font")),
      signatureTone(property<SignatureTone>(Field::signatureTone, "morv.darkroom.signature.tone")),
      signatureSizePct(property<double>(Field::signatureSizePct, "morv.darkroom.signature.sizePct", 4.0, within(1.0, 8.0))),
      signaturePosition(property<SignaturePosition>(Field::signaturePosition, "morv.darkroom.signature.position",
                                                    SignaturePosition::right)),
      signatureVersion(property<qint64>(Field::signatureVersion, "morv.darkroom.signature.drawnVersion", 0,
                                        {.restoreWritesBack = false})),
      hdrEnabled(property<bool>(Field::hdrEnabled, "morv.darkroom.hdr", false)),
      hdrHeadroom(property<double>(Field::hdrHeadroom, "morv.darkroom.hdrHeadroom", 2.0, within(1.2, 8.0))),
      watermark(property<WatermarkSettings>(Field::watermark, "")) {
    restoreOutputFolder();
}

OutputSettingsModel::~OutputSettingsModel() = default;

void OutputSettingsModel::restoreOutputFolder() {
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
    // On the drive it was chosen on, also when that drive is out and its mount point is a bare folder now.
    const OutputMode mode = resolved->drive ? OutputMode::custom(resolved->path).onDrive(*resolved->drive)
                                            : OutputMode::custom(resolved->path);
    outputMode.set(mode);
    SecurityScopedBookmark::stopAccessing(resolved->path);
    if (resolved->isStale && driveIsIn(outputMode())) {
        if (auto fresh = SecurityScopedBookmark::create(resolved->path)) defaults_.setData(kOutputBookmarkKey, *fresh);
    }
}

void OutputSettingsModel::outputModeDidChange(const OutputMode& previous) {
    const OutputMode& current = outputMode();
    if (previous == current) return;
    if (previous.isCustom()) SecurityScopedBookmark::stopAccessing(previous.customFolder());
    if (!current.isCustom()) {
        defaults_.remove(kOutputBookmarkKey);
        return;
    }
    const QString folder = current.customFolder();
    SecurityScopedBookmark::startAccessing(folder);
    // The folder of a drive that is out: the bookmark goes on naming the drive's.
    if (!driveIsIn(current)) return;
    if (auto data = SecurityScopedBookmark::create(folder)) defaults_.setData(kOutputBookmarkKey, *data);
    else defaults_.remove(kOutputBookmarkKey);
}

std::optional<int> OutputSettingsModel::maxLongEdge() const {
    switch (SizeMode::Value(sizeMode())) {
    case SizeMode::original: return std::nullopt;
    case SizeMode::fourK: return 3840;
    case SizeMode::custom: return int(customLongEdge());
    }
    return std::nullopt;
}

std::optional<QString> OutputSettingsModel::hdrUnavailableReason() const {
    if (!hdrGainMapWriterAvailable()) {
        return localized("这台电脑上无法导出 HDR(写不了 ISO 增益图)",
                         "HDR export isn't available on this computer (the ISO gain map can't be written here)",
                         "這台電腦上無法匯出 HDR(寫不了 ISO 增益圖)", "このコンピュータでは HDR を書き出せません(ISO ゲインマップを書き込めません)");
    }
    if (!outputFormat().abilities().gainMap) {
        return localized("HDR 只支持 JPEG 或 HEIC 格式", "HDR needs JPEG or HEIC", "HDR 只支援 JPEG 或 HEIC 格式",
                         "HDR は JPEG か HEIC が必要です");
    }
    if (darkroomColorSpace() != DarkroomColorSpace::displayP3) {
        return localized("HDR 需要把色彩空间设为 Display P3", "HDR needs the Display P3 color space",
                         "HDR 需要把色彩空間設為 Display P3", "HDR には色空間を Display P3 にする必要があります");
    }
    return std::nullopt;
}

std::optional<double> OutputSettingsModel::effectiveHDRHeadroom() const {
    if (!hdrEnabled() || hdrUnavailableReason()) return std::nullopt;
    return hdrHeadroom();
}

FilmBorderResolution OutputSettingsModel::resolveFilmBorder() const {
    const double sizeFraction = signatureSizePct() / 100;
    std::optional<SignatureSpec> signature;
    switch (SignatureSource::Value(signatureSource())) {
    case SignatureSource::none: break;
    case SignatureSource::drawn:
        try {
            signature = SignatureSpec{SignatureSpec::Drawn{SignatureStore::loadImage()}, signatureTone(), sizeFraction,
                                      signaturePosition()};
        } catch (const LocalizedError& e) {
            return FilmBorderResolution::unavailable(e.errorDescription());
        } catch (const std::exception& e) {
            return FilmBorderResolution::unavailable(QString::fromLocal8Bit(e.what()));
        }
        break;
    case SignatureSource::text: {
        const QString t = signatureText().trimmed();
        if (t.isEmpty()) {
            return FilmBorderResolution::unavailable(localized("选了打字签名,但还没填签名文字",
                                                               "Typed signature is on but the text is empty",
                                                               "選了打字簽名,但還沒填簽名文字",
                                                               "入力署名が選ばれていますが、文字が空です"));
        }
        signature = SignatureSpec{SignatureSpec::Text{t, signatureFont()}, signatureTone(), sizeFraction, signaturePosition()};
        break;
    }
    }
    if (borderStyle() == FilmBorderStyle::none && !signature) return FilmBorderResolution::off();
    FilmBorderSettings border;
    border.style = borderStyle();
    border.evenFraction = borderEvenPct() / 100;
    border.bottomFraction = borderBottomPct() / 100;
    border.metaLine = borderMetaLine();
    border.signature = std::move(signature);
    return FilmBorderResolution::on(std::move(border));
}

bool OutputSettingsModel::writeSidecar() const {
    return defaults_.boolValue(QString::fromLatin1(kWriteSidecarKey)).value_or(false);
}

void OutputSettingsModel::setWriteSidecar(bool on) { defaults_.setBool(QString::fromLatin1(kWriteSidecarKey), on); }

bool OutputSettingsModel::liveCompareAlsoMP4() const {
    return defaults_.boolValue(QString::fromLatin1(kLiveAlsoMP4Key)).value_or(false);
}

void OutputSettingsModel::setLiveCompareAlsoMP4(bool on) { defaults_.setBool(QString::fromLatin1(kLiveAlsoMP4Key), on); }

DarkroomExportSettings OutputSettingsModel::darkroomExportSettings() const {
    DarkroomExportSettings s;
    s.format = outputFormat();
    s.maxLongEdge = maxLongEdge();
    s.quality = qualityPreset().rawValue();
    s.watermark = std::nullopt;
    s.outputMode = outputMode();
    s.writeSidecar = writeSidecar();
    s.colorSpace = darkroomColorSpace();
    s.filmBorder = resolveFilmBorder();
    s.hdrHeadroom = effectiveHDRHeadroom();
    return s;
}

} // namespace morv

#include "moc_OutputSettingsModel.cpp"
