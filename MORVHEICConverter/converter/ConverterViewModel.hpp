#pragma once
// The converter's one state object: the application-wide output settings (the shared OutputSettingsModel),
// the conversion queue and its runs, and the watched folder that feeds the queue or the darkroom. It composes
// the three and keeps their signals in one place for the views. Main thread only.
#include "converter/ConversionQueue.hpp"
#include "converter/FolderWatcher.hpp"
#include "converter/WatchedFolderController.hpp"
#include "platform/StoredProperty.hpp"
#include "writer/OutputSettingsModel.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morv {

class NotificationCenter;
class UserDefaults;

// The services the view model works with; tests replace them.
struct ConverterEnvironment {
    UserDefaults* defaults = nullptr;               // the standard store when absent
    OutputSettingsModel* outputSettings = nullptr;  // the application's; absent: the view model keeps one over `defaults`
    NotificationCenter* notifications = nullptr;    // the desktop's centre when absent
    FileConverter convertFile;                      // reads the source and writes it with the image writer when empty
    FolderWatcherOptions watcherOptions;
    std::chrono::milliseconds previewHold{3000};    // how long a watched JPEG/HEIC waits for its RAW twin
};

class ConverterViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 customLongEdge READ customLongEdge WRITE setCustomLongEdge NOTIFY customLongEdgeChanged)
    Q_PROPERTY(double borderEvenPct READ borderEvenPct WRITE setBorderEvenPct NOTIFY borderEvenPctChanged)
    Q_PROPERTY(double borderBottomPct READ borderBottomPct WRITE setBorderBottomPct NOTIFY borderBottomPctChanged)
    Q_PROPERTY(bool borderMetaLine READ borderMetaLine WRITE setBorderMetaLine NOTIFY borderMetaLineChanged)
    Q_PROPERTY(QString signatureText READ signatureText WRITE setSignatureText NOTIFY signatureTextChanged)
    Q_PROPERTY(double signatureSizePct READ signatureSizePct WRITE setSignatureSizePct NOTIFY signatureSizePctChanged)
    Q_PROPERTY(qint64 signatureVersion READ signatureVersion NOTIFY signatureVersionChanged)
    Q_PROPERTY(bool hdrEnabled READ hdrEnabled WRITE setHdrEnabled NOTIFY hdrEnabledChanged)
    Q_PROPERTY(double hdrHeadroom READ hdrHeadroom WRITE setHdrHeadroom NOTIFY hdrHeadroomChanged)
    Q_PROPERTY(bool isConverting READ isConverting NOTIFY isConvertingChanged)
    Q_PROPERTY(QString watchModeRaw READ watchModeRaw WRITE setWatchModeRaw NOTIFY watchModeRawChanged)

public:
    enum class WatchMode { convert, darkroom };
    static constexpr std::array<WatchMode, 2> allWatchModes{WatchMode::convert, WatchMode::darkroom};
    static QString watchModeRawValue(WatchMode mode);
    static std::optional<WatchMode> watchModeFromRawValue(const QString& raw);
    static QString watchModeLabel(WatchMode mode);

    using DarkroomIntake = WatchedFolderController::DarkroomIntake;

    explicit ConverterViewModel(ConverterEnvironment environment = {}, QObject* parent = nullptr);
    ~ConverterViewModel() override;

    // ---- Output settings --------------------------------------------------------------------------------
    // The shared settings object. The accessors below read and change it for the converter's views, and each
    // of its changes comes out as this object's signal of that setting too; other users take the object.
    OutputSettingsModel& outputSettings() const { return settings_; }

    SizeMode sizeMode() const { return settings_.sizeMode(); }
    void setSizeMode(SizeMode mode) { settings_.sizeMode.set(mode); }
    qint64 customLongEdge() const { return settings_.customLongEdge(); }
    void setCustomLongEdge(qint64 pixels) { settings_.customLongEdge.set(pixels); }  // clamped into 512…16384
    QualityPreset qualityPreset() const { return settings_.qualityPreset(); }
    void setQualityPreset(QualityPreset preset) { settings_.qualityPreset.set(preset); }
    MetadataMode metadataMode() const { return settings_.metadataMode(); }
    void setMetadataMode(MetadataMode mode) { settings_.metadataMode.set(mode); }
    const OutputMode& outputMode() const { return settings_.outputMode(); }
    void setOutputMode(const OutputMode& mode) { settings_.outputMode.set(mode); }
    OutputFormat outputFormat() const { return settings_.outputFormat(); }
    void setOutputFormat(OutputFormat format) { settings_.outputFormat.set(format); }
    const WatermarkSettings& watermark() const { return settings_.watermark(); }
    void setWatermark(const WatermarkSettings& watermark) { settings_.watermark.set(watermark); }

    DarkroomColorSpace darkroomColorSpace() const { return settings_.darkroomColorSpace(); }
    void setDarkroomColorSpace(DarkroomColorSpace space) { settings_.darkroomColorSpace.set(space); }
    FilmBorderStyle borderStyle() const { return settings_.borderStyle(); }
    void setBorderStyle(FilmBorderStyle style) { settings_.borderStyle.set(style); }
    double borderEvenPct() const { return settings_.borderEvenPct(); }
    void setBorderEvenPct(double percent) { settings_.borderEvenPct.set(percent); }  // 0.5…10
    double borderBottomPct() const { return settings_.borderBottomPct(); }
    void setBorderBottomPct(double percent) { settings_.borderBottomPct.set(percent); }  // 3…20
    bool borderMetaLine() const { return settings_.borderMetaLine(); }
    void setBorderMetaLine(bool on) { settings_.borderMetaLine.set(on); }
    SignatureSource signatureSource() const { return settings_.signatureSource(); }
    void setSignatureSource(SignatureSource source) { settings_.signatureSource.set(source); }
    QString signatureText() const { return settings_.signatureText(); }
    void setSignatureText(const QString& text) { settings_.signatureText.set(text); }  // first 40 characters
    SignatureFontChoice signatureFont() const { return settings_.signatureFont(); }
    void setSignatureFont(SignatureFontChoice font) { settings_.signatureFont.set(font); }
    SignatureTone signatureTone() const { return settings_.signatureTone(); }
    void setSignatureTone(SignatureTone tone) { settings_.signatureTone.set(tone); }
    double signatureSizePct() const { return settings_.signatureSizePct(); }
    void setSignatureSizePct(double percent) { settings_.signatureSizePct.set(percent); }  // 1…8
    SignaturePosition signaturePosition() const { return settings_.signaturePosition(); }
    void setSignaturePosition(SignaturePosition position) { settings_.signaturePosition.set(position); }
    qint64 signatureVersion() const { return settings_.signatureVersion(); }
    void bumpSignatureVersion() { settings_.bumpSignatureVersion(); }
    bool hdrEnabled() const { return settings_.hdrEnabled(); }
    void setHdrEnabled(bool on) { settings_.hdrEnabled.set(on); }
    double hdrHeadroom() const { return settings_.hdrHeadroom(); }
    void setHdrHeadroom(double headroom) { settings_.hdrHeadroom.set(headroom); }  // 1.2…8

    // Derived values.
    std::optional<int> maxLongEdge() const { return settings_.maxLongEdge(); }
    std::optional<QString> hdrUnavailableReason() const { return settings_.hdrUnavailableReason(); }
    std::optional<double> effectiveHDRHeadroom() const { return settings_.effectiveHDRHeadroom(); }
    FilmBorderResolution resolveFilmBorder() const { return settings_.resolveFilmBorder(); }
    // The settings of a darkroom export assembled from the output settings at this moment (no watermark).
    DarkroomExportSettings darkroomExportSettings() const { return settings_.darkroomExportSettings(); }

    // ---- Queue and run ------------------------------------------------------------------------------------
    const QList<ConversionTask>& tasks() const { return queue_->tasks(); }
    bool isConverting() const { return queue_->isConverting(); }
    int completedCount() const { return queue_->completedCount(); }
    std::int64_t totalOriginalSize() const { return queue_->totalOriginalSize(); }
    std::int64_t totalConvertedSize() const { return queue_->totalConvertedSize(); }
    // Bytes saved by the completed entries: their source sizes minus their written sizes, never below 0.
    std::int64_t savedBytes() const { return queue_->savedBytes(); }

    void addFiles(const QStringList& urls) { queue_->addFiles(urls); }
    bool isAddingFiles() const { return queue_->isAdding(); }
    void collectSupportedFiles(const QString& folder) { queue_->collectSupportedFiles(folder); }
    void addTask(const QString& url) { queue_->addTask(url); }
    void removeTask(const QUuid& id) { queue_->removeTask(id); }
    void startConversion() { queue_->startConversion(); }
    void cancelConversion() { queue_->cancelConversion(); }

    // ---- Watched folder -----------------------------------------------------------------------------------
    std::optional<QString> watchedFolderURL() const { return watch_->watchedFolderURL(); }
    QString watchModeRaw() const { return watchModeRaw_(); }
    void setWatchModeRaw(const QString& raw) { watchModeRaw_.set(raw); }
    std::optional<QString> watchWarning() const { return watch_->watchWarning(); }
    // The main window clears it on Dismiss.
    void setWatchWarning(std::optional<QString> warning) { watch_->setWatchWarning(std::move(warning)); }
    void setDarkroomIntake(DarkroomIntake intake) { watch_->setDarkroomIntake(std::move(intake)); }

    void restoreWatchFolder() { watch_->restoreWatchFolder(); }
    void startWatching(const QString& folder, bool keepBookmark) { watch_->startWatching(folder, keepBookmark); }
    void stopWatching() { watch_->stopWatching(); }
    void stopWatchingAndForget() { watch_->stopWatchingAndForget(); }
    void handleWatchedFiles(const QStringList& files) { watch_->handleWatchedFiles(files); }
    std::optional<DarkroomExportSettings> darkroomAutoExportPlan() { return watch_->darkroomAutoExportPlan(); }
    void scheduleDarkroomIntake(const QStringList& files, std::function<void(const QStringList&)> handOver) {
        watch_->scheduleDarkroomIntake(files, std::move(handOver));
    }
    void cancelPendingIntakes() { watch_->cancelPendingIntakes(); }
    void convertWatchedFiles(const QStringList& files, bool darkroomNotReady) {
        watch_->convertWatchedFiles(files, darkroomNotReady);
    }
    void enqueueAndConvert(const QStringList& files);
    int heldPreviewCount() const { return watch_->heldPreviewCount(); }

signals:
    void sizeModeChanged();
    void customLongEdgeChanged();
    void qualityPresetChanged();
    void metadataModeChanged();
    void outputModeChanged();
    void outputFormatChanged();
    void watermarkChanged();
    void darkroomColorSpaceChanged();
    void borderStyleChanged();
    void borderEvenPctChanged();
    void borderBottomPctChanged();
    void borderMetaLineChanged();
    void signatureSourceChanged();
    void signatureTextChanged();
    void signatureFontChanged();
    void signatureToneChanged();
    void signatureSizePctChanged();
    void signaturePositionChanged();
    void signatureVersionChanged();
    void hdrEnabledChanged();
    void hdrHeadroomChanged();
    void tasksChanged();
    void isConvertingChanged();
    void watchedFolderURLChanged();
    void watchModeRawChanged();
    void watchWarningChanged();

private:
    ConversionQueue::Settings queueSettings() const;

    UserDefaults& defaults_;
    std::unique_ptr<OutputSettingsModel> ownSettings_;  // when the environment brings none
    OutputSettingsModel& settings_;
    StoredProperty<QString> watchModeRaw_;

    std::unique_ptr<ConversionQueue> queue_;
    std::unique_ptr<WatchedFolderController> watch_;
};

} // namespace morv
