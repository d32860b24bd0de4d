#pragma once
// The converter's one state object: the application-wide output settings (persisted), the conversion queue and
// its runs, and the watched folder that feeds the queue or the darkroom. Main thread only.
#include "converter/ConversionTask.hpp"
#include "converter/FolderWatcher.hpp"
#include "writer/OutputSettings.hpp"
#include "writer/WatermarkSettings.hpp"
#include "writer/DarkroomColorSpace.hpp"
#include "export/DarkroomExporter.hpp"
#include "writer/FilmBorderSettings.hpp"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <array>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QTimer;

namespace morv {

class NotificationCenter;
class UserDefaults;

// What one conversion worker needs: the file, where it goes and the settings of its run.
struct ConversionJob {
    QString sourceURL;
    QString outputURL;
    OutputFormat format;
    std::optional<int> maxLongEdge;
    double quality = 0.95;
    bool keepMetadata = true;
    WatermarkSettings watermark;
};

// Converts one file and returns the written file's size; throws on failure. Runs off the main thread.
using FileConverter = std::function<std::int64_t(const ConversionJob& job)>;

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

    using DarkroomIntake =
        std::function<void(const QStringList& files, const std::optional<DarkroomExporter::Settings>& plan)>;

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
    const QList<ConversionTask>& tasks() const { return tasks_; }
    bool isConverting() const { return isConverting_; }
    int completedCount() const;
    std::int64_t totalOriginalSize() const;
    std::int64_t totalConvertedSize() const;
    // Bytes saved by the completed entries: their source sizes minus their written sizes, never below 0.
    std::int64_t savedBytes() const;

    void addFiles(const QStringList& urls);
    void collectSupportedFiles(const QString& folder);
    void addTask(const QString& url);
    void removeTask(const QUuid& id);
    void startConversion();
    void cancelConversion();

    // ---- Watched folder -----------------------------------------------------------------------------------
    std::optional<QString> watchedFolderURL() const { return watchedFolderURL_; }
    QString watchModeRaw() const { return watchModeRaw_; }
    void setWatchModeRaw(const QString& raw);
    std::optional<QString> watchWarning() const { return watchWarning_; }
    void setWatchWarning(std::optional<QString> warning);  // the main window clears it on Dismiss
    void setDarkroomIntake(DarkroomIntake intake) { darkroomIntake_ = std::move(intake); }

    void restoreWatchFolder();
    void startWatching(const QString& folder, bool keepBookmark);
    void stopWatching();
    void stopWatchingAndForget();
    void handleWatchedFiles(const QStringList& files);
    std::optional<DarkroomExporter::Settings> darkroomAutoExportPlan();
    void scheduleDarkroomIntake(const QStringList& files, std::function<void(const QStringList&)> handOver);
    void cancelPendingIntakes();
    void convertWatchedFiles(const QStringList& files, bool darkroomNotReady);
    void enqueueAndConvert(const QStringList& files);
    int heldPreviewCount() const { return int(heldPreviewTasks_.size()); }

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
    struct Run;
    struct Handout;
    struct LaneWait;
    class OwnOutputs;

    void restoreSettings();
    void restoreOutputFolder();
    void outputModeDidChange(const OutputMode& previous);
    void persistClamped(double ConverterViewModel::*member, const QString& key, double lower, double upper);

    int indexOfTask(const QUuid& id) const;
    QCoro::Task<void> runLane(std::shared_ptr<Run> run);
    QCoro::Task<std::optional<Handout>> nextJob(std::shared_ptr<Run> run);
    void finishLane(const std::shared_ptr<Run>& run);
    void wakeLanes();
    void conversionDidFinish(qsizetype fileCount);

    void setIsConverting(bool on);
    void setWatchedFolderURL(std::optional<QString> folder);
    QString watchFailureText(FileSystemEventStream::Failure failure, bool whileWatching) const;

    UserDefaults& defaults_;
    NotificationCenter& notifications_;
    FileConverter convertFile_;
    FolderWatcherOptions watcherOptions_;
    std::chrono::milliseconds previewHold_;

    // Declaration order of the stored settings is the order of their initial values.
    QList<ConversionTask> tasks_;
    SizeMode sizeMode_ = SizeMode::original;
    qint64 customLongEdge_ = 6000;
    QualityPreset qualityPreset_ = QualityPreset::high;
    MetadataMode metadataMode_ = MetadataMode::keep;
    OutputMode outputMode_ = OutputMode::downloads();
    OutputFormat outputFormat_ = OutputFormat::heic;
    DarkroomColorSpace darkroomColorSpace_ = DarkroomColorSpace::sRGB;
    FilmBorderStyle borderStyle_ = FilmBorderStyle::none;
    double borderEvenPct_ = 2.0;
    double borderBottomPct_ = 9.0;
    bool borderMetaLine_ = true;
    SignatureSource signatureSource_ = SignatureSource::none;
    QString signatureText_;
    SignatureFontChoice signatureFont_ = SignatureFontChoice::sacramento;
    SignatureTone signatureTone_ = SignatureTone::paper;
    double signatureSizePct_ = 4.0;
    SignaturePosition signaturePosition_ = SignaturePosition::right;
    qint64 signatureVersion_ = 0;
    bool hdrEnabled_ = false;
    double hdrHeadroom_ = 2.0;
    WatermarkSettings watermark_;
    bool isConverting_ = false;
    std::optional<QString> watchedFolderURL_;
    std::unique_ptr<FolderWatcher> folderWatcher_;
    std::shared_ptr<Run> conversionTask_;
    QString watchModeRaw_;
    DarkroomIntake darkroomIntake_;
    std::optional<QString> watchWarning_;
    QHash<QUuid, QTimer*> heldPreviewTasks_;

    // Outputs being written (by any run, cancelled ones included), keyed by their normalised path.
    QSet<QString> outputsInFlight_;
    // Lanes waiting for a busy output to be released or for their run to be cancelled.
    QList<std::coroutine_handle<>> laneWaiters_;
    // Every output this converter has written or is writing; the watched folder never picks them up.
    std::shared_ptr<OwnOutputs> ownOutputs_;
    QThreadPool workers_;
};

} // namespace morv
