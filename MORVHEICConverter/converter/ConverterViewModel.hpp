#pragma once
// The converter's one state object: the application-wide output settings (persisted through the settings
// store), the conversion queue and its runs, and the watched folder that feeds the queue or the darkroom.
// It composes the three and keeps their signals in one place for the views. Main thread only.
#include "converter/ConversionQueue.hpp"
#include "converter/ConverterSettingsStore.hpp"
#include "converter/FolderWatcher.hpp"
#include "converter/WatchedFolderController.hpp"
#include "writer/OutputSettings.hpp"
#include "writer/WatermarkSettings.hpp"
#include "writer/DarkroomColorSpace.hpp"
#include "export/DarkroomExporter.hpp"
#include "writer/FilmBorderSettings.hpp"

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
    UserDefaults* defaults = nullptr;             // the standard store when absent
    NotificationCenter* notifications = nullptr;  // the desktop's centre when absent
    FileConverter convertFile;                    // reads the source and writes it with the image writer when empty
    FolderWatcherOptions watcherOptions;
    std::chrono::milliseconds previewHold{3000};  // how long a watched JPEG/HEIC waits for its RAW twin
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
    SizeMode sizeMode() const { return sizeMode_; }
    void setSizeMode(SizeMode mode);
    qint64 customLongEdge() const { return customLongEdge_; }
    void setCustomLongEdge(qint64 pixels);  // clamped into 512…16384
    QualityPreset qualityPreset() const { return qualityPreset_; }
    void setQualityPreset(QualityPreset preset);
    MetadataMode metadataMode() const { return metadataMode_; }
    void setMetadataMode(MetadataMode mode);
    const OutputMode& outputMode() const { return outputMode_; }
    void setOutputMode(const OutputMode& mode);
    OutputFormat outputFormat() const { return outputFormat_; }
    void setOutputFormat(OutputFormat format);
    const WatermarkSettings& watermark() const { return watermark_; }
    void setWatermark(const WatermarkSettings& watermark);

    DarkroomColorSpace darkroomColorSpace() const { return darkroomColorSpace_; }
    void setDarkroomColorSpace(DarkroomColorSpace space);
    FilmBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(FilmBorderStyle style);
    double borderEvenPct() const { return borderEvenPct_; }
    void setBorderEvenPct(double percent);    // 0.5…10
    double borderBottomPct() const { return borderBottomPct_; }
    void setBorderBottomPct(double percent);  // 3…20
    bool borderMetaLine() const { return borderMetaLine_; }
    void setBorderMetaLine(bool on);
    SignatureSource signatureSource() const { return signatureSource_; }
    void setSignatureSource(SignatureSource source);
    QString signatureText() const { return signatureText_; }
    void setSignatureText(const QString& text);  // cut to its first 40 user-perceived characters
    SignatureFontChoice signatureFont() const { return signatureFont_; }
    void setSignatureFont(SignatureFontChoice font);
    SignatureTone signatureTone() const { return signatureTone_; }
    void setSignatureTone(SignatureTone tone);
    double signatureSizePct() const { return signatureSizePct_; }
    void setSignatureSizePct(double percent);  // 1…8
    SignaturePosition signaturePosition() const { return signaturePosition_; }
    void setSignaturePosition(SignaturePosition position);
    qint64 signatureVersion() const { return signatureVersion_; }
    void bumpSignatureVersion();
    bool hdrEnabled() const { return hdrEnabled_; }
    void setHdrEnabled(bool on);
    double hdrHeadroom() const { return hdrHeadroom_; }
    void setHdrHeadroom(double headroom);  // 1.2…8

    // Derived values.
    std::optional<int> maxLongEdge() const;
    std::optional<QString> hdrUnavailableReason() const;
    std::optional<double> effectiveHDRHeadroom() const;
    FilmBorderResolution resolveFilmBorder() const;
    // The settings of a darkroom export assembled from the output settings at this moment (no watermark).
    DarkroomExporter::Settings darkroomExportSettings() const;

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
    QString watchModeRaw() const { return watchModeRaw_; }
    void setWatchModeRaw(const QString& raw);
    std::optional<QString> watchWarning() const { return watch_->watchWarning(); }
    // The main window clears it on Dismiss.
    void setWatchWarning(std::optional<QString> warning) { watch_->setWatchWarning(std::move(warning)); }
    void setDarkroomIntake(DarkroomIntake intake) { watch_->setDarkroomIntake(std::move(intake)); }

    void restoreWatchFolder() { watch_->restoreWatchFolder(); }
    void startWatching(const QString& folder, bool keepBookmark) { watch_->startWatching(folder, keepBookmark); }
    void stopWatching() { watch_->stopWatching(); }
    void stopWatchingAndForget() { watch_->stopWatchingAndForget(); }
    void handleWatchedFiles(const QStringList& files) { watch_->handleWatchedFiles(files); }
    std::optional<DarkroomExporter::Settings> darkroomAutoExportPlan() { return watch_->darkroomAutoExportPlan(); }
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
    using Setting = ConverterSettingsStore::Setting;

    void restoreSettings();
    void restoreOutputFolder();
    void outputModeDidChange(const OutputMode& previous);
    ConversionQueue::Settings queueSettings() const;

    ConverterSettingsStore store_;

    // Initial values come from the settings store's table.
    SizeMode sizeMode_;
    qint64 customLongEdge_;
    QualityPreset qualityPreset_;
    MetadataMode metadataMode_ = MetadataMode::keep;
    OutputMode outputMode_ = OutputMode::downloads();
    OutputFormat outputFormat_;
    DarkroomColorSpace darkroomColorSpace_;
    FilmBorderStyle borderStyle_;
    double borderEvenPct_;
    double borderBottomPct_;
    bool borderMetaLine_;
    SignatureSource signatureSource_;
    QString signatureText_;
    SignatureFontChoice signatureFont_;
    SignatureTone signatureTone_;
    double signatureSizePct_;
    SignaturePosition signaturePosition_;
    qint64 signatureVersion_;
    bool hdrEnabled_;
    double hdrHeadroom_;
    WatermarkSettings watermark_;
    QString watchModeRaw_;

    std::unique_ptr<ConversionQueue> queue_;
    std::unique_ptr<WatchedFolderController> watch_;
};

} // namespace morv
