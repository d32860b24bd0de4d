#pragma once
// The darkroom's one state object, used on the main thread only: the roll and its source files, the analysis
// run, the import, the rebuild of the roll and the memory-pressure pause. Its operations live in files by
// concern (DarkroomImport.cpp, DarkroomRun.cpp, DarkroomRebuild.cpp, DarkroomMemory.cpp).
#include "darkroom/DarkroomCommands.hpp"
#include "darkroom/DarkroomServices.hpp"
#include "darkroom/DarkroomTask.hpp"
#include "negative/EdgePrintStrip.hpp"
#include "negative/NegativeDustMark.hpp"
#include "negative/NegativeEyedropper.hpp"
#include "negative/NegativeManualCrop.hpp"
#include "roll/BaseOriginLedger.hpp"
#include "roll/EdgePrintSuggestion.hpp"
#include "roll/FilmStock.hpp"
#include "roll/NegativeBatchQueue.hpp"
#include "roll/PresetStore.hpp"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace morv {

class DarkroomSessionStore;
struct DarkroomExportPlan;
struct DarkroomExportSettings;
class DarkroomExportService;
class DarkroomExportBridge;
class DarkroomComparisons;
struct DarkroomToolServices;
namespace NegativeDust {
struct Canvas;
}
struct Image;
struct NegativeViewGeometry;
struct PointD;
struct DarkroomPreviewSource;
struct DarkroomDustHeal;
struct DarkroomPreviewRequest;
namespace NegativeFramePipeline {
struct Analysis;
}

using DarkroomImageMap = QHash<QUuid, QImage>;
using DarkroomMarkMap = QHash<QUuid, std::vector<NegativeDustMark>>;
using DarkroomIDSet = QSet<QUuid>;

// It is also what the Edit menu's darkroom commands act on.
class DarkroomViewModel : public QObject, public DarkroomCommandTarget {
    Q_OBJECT
    Q_PROPERTY(morv::NegativeBatchQueue queue READ queue WRITE setQueue NOTIFY queueChanged)
    Q_PROPERTY(morv::DarkroomImageMap thumbnails READ thumbnails NOTIFY thumbnailsChanged)
    Q_PROPERTY(morv::DarkroomImageMap negativeThumbnails READ negativeThumbnails NOTIFY negativeThumbnailsChanged)
    Q_PROPERTY(morv::FilmType filmType READ filmType NOTIFY filmTypeChanged)
    Q_PROPERTY(morv::FilmStock filmStock READ filmStock WRITE setFilmStock NOTIFY filmStockChanged)
    Q_PROPERTY(morv::FilmStockOrigin filmStockOrigin READ filmStockOrigin WRITE setFilmStockOrigin NOTIFY filmStockOriginChanged)
    Q_PROPERTY(morv::NegativeSidecar::ExifDTO exif READ exif WRITE setExif NOTIFY exifChanged)
    Q_PROPERTY(std::optional<QUuid> selectedID READ selectedID NOTIFY selectedIDChanged)
    Q_PROPERTY(morv::DarkroomViewModel::Stage stage READ stage WRITE setStage NOTIFY stageChanged)
    Q_PROPERTY(QImage previewImage READ previewImage NOTIFY previewImageChanged)
    Q_PROPERTY(bool previewIsStale READ previewIsStale NOTIFY previewIsStaleChanged)
    Q_PROPERTY(std::optional<QUuid> cropEditingID READ cropEditingID WRITE setCropEditingID NOTIFY cropEditingIDChanged)
    Q_PROPERTY(morv::NegativeManualCrop cropDraft READ cropDraft NOTIFY cropDraftChanged)
    Q_PROPERTY(std::optional<QUuid> dustEditingID READ dustEditingID NOTIFY dustEditingIDChanged)
    Q_PROPERTY(double dustBrush READ dustBrush WRITE setDustBrush NOTIFY dustBrushChanged)
    Q_PROPERTY(morv::DarkroomMarkMap suspectDust READ suspectDust NOTIFY suspectDustChanged)
    Q_PROPERTY(std::optional<morv::NegativeDustMark> selectedSuspect READ selectedSuspect NOTIFY selectedSuspectChanged)
    Q_PROPERTY(bool suspectBusy READ suspectBusy NOTIFY suspectBusyChanged)
    Q_PROPERTY(std::optional<morv::DarkroomViewModel::SuspectDustRollProgress> suspectRoll READ suspectRoll NOTIFY suspectRollChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool memoryPaused READ memoryPaused WRITE setMemoryPaused NOTIFY memoryPausedChanged)
    Q_PROPERTY(std::optional<QString> errorBanner READ errorBanner WRITE setErrorBanner NOTIFY errorBannerChanged)
    Q_PROPERTY(std::optional<morv::DarkroomViewModel::ExportProgress> exportProgress READ exportProgress NOTIFY exportProgressChanged)
    Q_PROPERTY(bool canUndoApplyAll READ canUndoApplyAll NOTIFY canUndoApplyAllChanged)
    Q_PROPERTY(std::optional<morv::DarkroomViewModel::CopiedSettings> copiedSettings READ copiedSettings NOTIFY copiedSettingsChanged)
    Q_PROPERTY(morv::DarkroomViewModel::ClipRecoveryMap clipRecovery READ clipRecovery NOTIFY clipRecoveryChanged)
    // Selection and preview
    Q_PROPERTY(QImage negativePreviewImage READ negativePreviewImage NOTIFY negativePreviewImageChanged)
    Q_PROPERTY(std::optional<QString> previewError READ previewError NOTIFY previewErrorChanged)
    Q_PROPERTY(bool previewIsCropCanvas READ previewIsCropCanvas NOTIFY previewIsCropCanvasChanged)
    Q_PROPERTY(bool previewIsDustCanvas READ previewIsDustCanvas NOTIFY previewIsDustCanvasChanged)
    Q_PROPERTY(int dustHealFailed READ dustHealFailed NOTIFY dustHealFailedChanged)
    Q_PROPERTY(QImage zoomImage READ zoomImage NOTIFY zoomImageChanged)
    Q_PROPERTY(bool zoomLoading READ zoomLoading NOTIFY zoomLoadingChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)

public:
    enum class Stage { table, detail };
    Q_ENUM(Stage)

    // Most frames a roll holds; later sources stay in the source list without a frame.
    static constexpr std::int64_t kFrameLimit = 120;

    struct CopiedSettings {
        NegativeAdjustments adjustments;
        std::optional<Vec3> sampledBase;
        NegativeSidecar::BaseOrigin baseOrigin = NegativeSidecar::BaseOrigin::automatic;
        NegativePreset::BaseDecode decode = NegativePreset::BaseDecode::scan;
        FilmType filmType = FilmType::colorNegative;
        QUuid sourceID;
        bool operator==(const CopiedSettings&) const = default;
    };
    struct SuspectDustRollProgress {
        int done = 0;
        int total = 0;
        bool operator==(const SuspectDustRollProgress&) const = default;
    };
    struct ClipRecoveryRecord {
        Vec3 beforeBlack{}, beforeWhite{}, afterBlack{}, afterWhite{};
        bool operator==(const ClipRecoveryRecord&) const = default;
    };
    using ClipRecoveryMap = QHash<QUuid, ClipRecoveryRecord>;
    // A frame's analysis kept for when it is analysed again.
    struct KeptAnalysis {
        NegativeAutoProfile profile;
        std::optional<NegativeCrop> frameCrop;
        NegativeGeometry geometry;
        bool operator==(const KeptAnalysis&) const = default;
    };
    // A frame's state before the last apply-to-roll.
    struct ApplyAllEntry {
        NegativeAdjustments adjustments;
        std::optional<Vec3> sampledBase;
        bool flipVertical = false;
        NegativeSidecar::BaseOrigin baseOrigin = NegativeSidecar::BaseOrigin::automatic;
        std::optional<NegativeAdjustmentHistory> history;  // the undo of the apply brings it back too
        bool operator==(const ApplyAllEntry&) const = default;
    };
    struct PreviewRenderInFlight {
        QUuid id;
        QDateTime since;
        bool operator==(const PreviewRenderInFlight&) const = default;
    };
    struct ExportProgress {
        int done = 0;
        int total = 0;
        bool operator==(const ExportProgress&) const = default;
    };
    struct EdgeRead {
        QString key;
        std::vector<EdgePrintStrip> strips;
    };

    // What an import left out.
    struct ImportSkips {
        int unsupportedFormat = 0;
        int inaccessible = 0;
        int sameNameAsRaw = 0;
        int alreadyOnTable = 0;
        int emptyFolders = 0;
        // The parts of the non-zero counts joined with " · ", in the interface language; nothing when all are 0.
        std::optional<QString> summary() const;
        bool operator==(const ImportSkips&) const = default;
    };

    // Operations of the darkroom built in later steps, called here where the run, the import and the rebuild
    // need them. Until each is built it runs the function set here, if any (tests count the calls).
    struct LaterOperations {
        std::function<void()> autoExportNext;         // one frame of a watched file's export plan
        std::function<void()> updateEdgePrintSummary; // the roll's edge-print reading
        std::function<void()> startNextEdgeRead;
        std::function<bool(const QString& key)> shouldReadEdgePrint;
        // The shared base derived from a copy of the roll, off the main thread (may throw).
        std::function<void(NegativeBatchQueue& roll)> rematchRoll;
    };

    DarkroomViewModel(PresetStore& presetStore, DarkroomSessionStore& sessionStore, DarkroomServices services = {},
                      QObject* parent = nullptr);
    ~DarkroomViewModel() override;

    void setLaterOperations(LaterOperations operations) { later_ = std::move(operations); }

    // --- State (DarkroomViewModel.cpp) ---
    const NegativeBatchQueue& queue() const { return queue_; }
    // The screens' retry of a failed frame writes the queue directly.
    void setQueue(NegativeBatchQueue queue);
    const QStringList& sourceURLs() const { return sourceURLs_; }
    const DarkroomImageMap& thumbnails() const { return thumbnails_; }
    const DarkroomImageMap& negativeThumbnails() const { return negativeThumbnails_; }
    const DarkroomImageMap& orientedThumbs() const { return orientedThumbs_; }
    FilmType filmType() const { return filmType_; }
    const FilmStock& filmStock() const { return filmStock_; }
    void setFilmStock(const FilmStock& stock);
    FilmStockOrigin filmStockOrigin() const { return filmStockOrigin_; }
    void setFilmStockOrigin(FilmStockOrigin origin);
    const NegativeSidecar::ExifDTO& exif() const { return exif_; }
    void setExif(const NegativeSidecar::ExifDTO& exif);
    const DarkroomIDSet& frameCropOff() const { return frameCropOff_; }
    const BaseOriginLedger& baseLedger() const { return baseLedger_; }
    const QHash<QUuid, KeptAnalysis>& keptProfiles() const { return keptProfiles_; }

    std::optional<QUuid> selectedID() const { return selectedID_; }
    void select(std::optional<QUuid> id);
    Stage stage() const { return stage_; }
    void setStage(Stage stage);
    const QImage& previewImage() const { return previewImage_; }
    // The selected frame's last developed picture: the preview, except that while the crop or dust tool shows
    // its canvas it is the picture shown before. Null when the preview is.
    const QImage& developedPreviewImage() const { return developedPreview_; }
    bool previewIsStale() const { return previewIsStale_; }
    const std::optional<PreviewRenderInFlight>& previewRenderInFlight() const { return previewRenderInFlight_; }

    std::optional<QUuid> cropEditingID() const { return cropEditingID_; }
    void setCropEditingID(std::optional<QUuid> id);
    const NegativeManualCrop& cropDraft() const { return cropDraft_; }
    std::optional<QUuid> dustEditingID() const { return dustEditingID_; }
    double dustBrush() const { return dustBrush_; }
    void setDustBrush(double radius);

    const DarkroomMarkMap& suspectDust() const { return suspectDust_; }
    const std::optional<NegativeDustMark>& selectedSuspect() const { return selectedSuspect_; }
    bool suspectBusy() const { return suspectBusy_; }
    const std::optional<SuspectDustRollProgress>& suspectRoll() const { return suspectRoll_; }
    const DarkroomIDSet& suspectRanIDs() const { return suspectRanIDs_; }
    const DarkroomMarkMap& suspectIgnored() const { return suspectIgnored_; }
    std::int64_t suspectGeneration() const { return suspectGeneration_; }

    const DarkroomTask::Handle& pipelineTask() const { return pipelineTask_; }
    bool isRunning() const { return isRunning_; }
    bool memoryPaused() const { return memoryPaused_; }
    // The header's resume action clears it, then starts the run.
    void setMemoryPaused(bool paused);
    const std::optional<QString>& errorBanner() const { return errorBanner_; }
    void setErrorBanner(std::optional<QString> banner);
    bool slideHintShown() const { return slideHintShown_; }

    const std::optional<ExportProgress>& exportProgress() const { return exportProgress_; }
    const std::map<QString, std::shared_ptr<const DarkroomExportPlan>>& autoExportPending() const { return autoExportPending_; }

    const QHash<QUuid, NegativeAdjustmentHistory>& histories() const { return histories_; }
    const std::optional<QHash<QUuid, ApplyAllEntry>>& applyAllSnapshot() const { return applyAllSnapshot_; }
    bool canUndoApplyAll() const { return canUndoApplyAll_; }
    const std::optional<CopiedSettings>& copiedSettings() const { return copiedSettings_; }
    const ClipRecoveryMap& clipRecovery() const { return clipRecovery_; }

    const QSet<QString>& edgeAttempted() const { return edgeAttempted_; }
    const std::vector<EdgeRead>& edgeReadQueue() const { return edgeReadQueue_; }

    PresetStore& presetStore() const { return presetStore_; }
    DarkroomSessionStore& sessionStore() const { return sessionStore_; }
    const DarkroomServices& services() const { return services_; }

    // The selected frame; absent when nothing is selected or the id names no frame.
    std::optional<NegativeBatchItem> selectedItem() const;
    bool cropEditingActive() const;
    bool dustEditingActive() const;
    // Drops every suspect-dust result and lets no running check publish.
    void clearSuspectDust();

    // The frame with this id now, following the id through the last rebuild when the frame was rebuilt
    // meanwhile: work that started before a rebuild finds its frame again. Absent when the frame is gone.
    std::optional<QUuid> currentFrameID(const QUuid& id) const;

    // Edge-print bookkeeping is keyed by file: links resolved, cleaned, letter case kept.
    static QString canonicalPath(const QString& path);

    // --- Import (DarkroomImport.cpp) ---
    // Files and folders dropped, chosen or watched; `plan` only from the watched folder.
    void importURLs(const QStringList& urls, std::shared_ptr<const DarkroomExportPlan> plan = nullptr);
    void applyImportSummary(const ImportSkips& skips, const std::optional<QString>& previousBanner);
    // The image files under a folder: hidden entries and symbolic links left out, regular files only, in walk order.
    static QStringList collectImageFiles(const QString& folder);
    // Whether the darkroom takes a file by its name.
    static bool isImportable(const QString& path);
    // Ascending by the paths' code points (composed form), letter case kept; equal paths keep their order.
    static void sortByPath(QStringList& paths);

    // --- Rebuild (DarkroomRebuild.cpp) ---
    // A fresh roll from sourceURLs, the surviving frames' work carried over. `previousSources` is the list the
    // current frames' source indices refer to (absent: sourceURLs).
    void rebuildQueue(const std::optional<QStringList>& previousSources = std::nullopt);

    // --- Analysis run (DarkroomRun.cpp) ---
    void startProcessing();
    void refreshThumbnail(const NegativeBatchItem& item);

    // --- Memory pause (DarkroomMemory.cpp) ---
    void pauseForMemoryPressure();

    // --- Export (DarkroomExport.cpp) ---
    // The finished-export banner of a manual run.
    struct ExportDone {
        int count = 0;              // distinct files written
        std::vector<QString> urls;  // those files, in export order
        std::optional<QString> note;
        bool operator==(const ExportDone&) const = default;
    };
    // A run over the frames; nothing while a run is active or without frames. Asked for while the roll's base is
    // being derived, the run is shown as started and exports once the derivation has landed.
    void startExport(std::vector<NegativeBatchItem> frames, const DarkroomExportSettings& settings, bool autoRun);
    // Ends the active run at once for the screens; the next run exports only after it has returned.
    void cancelExport();
    const std::optional<ExportDone>& exportDone() const { return exportDone_; }
    void dismissExportDone();
    // The export-done banner of a finished live comparison, and the notes banner's dismiss.
    void showExportDone(ExportDone done);
    void dismissExportNotes();
    const QStringList& exportNotes() const { return exportNotes_; }
    // The notes newest first, joined with " · "; absent without notes.
    std::optional<QString> exportNotesText() const;
    bool isAutoExporting() const { return isAutoExporting_; }
    const std::optional<BatchOperationResult>& lastResult() const { return lastResult_; }
    bool exportActive() const { return exportTask_ != nullptr; }
    // The view model as the exporter reads and marks it.
    DarkroomExportBridge& exportBridge();
    // The selected frame's comparisons and post render (DarkroomComparisons.cpp).
    DarkroomComparisons& comparisons() { return *comparisons_; }

    // --- Edge print (DarkroomEdgePrint.cpp) ---
    // Reads one frame's strips; runs on a low-priority worker, never on the main thread.
    using EdgePrintReader = std::function<std::optional<EdgePrintResult>(const std::vector<EdgePrintStrip>& strips)>;
    void setEdgePrintReader(EdgePrintReader reader) { edgeReader_ = std::move(reader); }
    const std::optional<EdgePrintResult>& edgePrintResult() const { return edgePrintResult_; }
    const std::map<QString, EdgePrintResult>& edgeReads() const { return edgeReads_; }
    bool edgeReadRunning() const { return edgeReadTask_ != nullptr; }
    bool edgeAutoFillRestored() const { return edgeAutoFillRestored_; }
    // The session restore sets it together with an edge-print stock.
    void setEdgeAutoFillRestored(bool restored) { edgeAutoFillRestored_ = restored; }
    std::optional<EdgePrintHint> edgePrintHint() const;
    void adoptEdgePrint();
    void clearEdgePrint();

    // --- Maintenance (DarkroomMaintenance.cpp) ---
    void closeRoll();
    void removeFrame(const QUuid& id);
    void reanalyze(const QUuid& id);
    void forgetSuspectDust(const QUuid& id);

    // --- Geometry (DarkroomGeometry.cpp) ---
    void setGeometry(const NegativeGeometry& geometry);
    void setFrameDetection(bool on);
    // One undoable edit: crop and dust editing end and the manual crop is reset.
    void setKeepFilmEdge(bool keep);
    bool keepFilmEdgeNeedsBase() const;

    // --- Copy, paste and apply to roll (DarkroomCopyPaste.cpp) ---
    // Camera RAW and DNG files decode natively, every other file (and a frame without a file) as a scan; a
    // film base is never sampled under flatRaw.
    NegativePreset::BaseDecode baseDecode(const NegativeBatchItem& item) const;
    void copySettings() override;
    void pasteSettings() override;
    void applyPreviousFrameSettings() override;
    bool canApplyPreviousFrameSettings(const QUuid& id) const;
    // The paste step shared by both pastes: the target keeps its crop, film-edge choice and dust marks.
    void applyCopiedSettings(const CopiedSettings& copied, const QUuid& target);
    void applyToAll();
    void undoApplyToAll();

    // --- Film type (DarkroomFilmType.cpp) ---
    // Sends the whole roll back to analysis under the new type; each frame keeps its geometry and, as far
    // as the type allows, its manual crop, film-edge choice and dust marks.
    void setFilmType(FilmType type);

    // --- Selection, preview and zoom (DarkroomPreview.cpp) ---
    // What a decoded preview source depends on: the file, the frame's geometry and frame crop, the film type.
    struct SourceKey {
        QString path;
        NegativeGeometry geometry;
        std::optional<NegativeCrop> frameCrop;
        FilmType filmType = FilmType::colorNegative;
        bool operator==(const SourceKey&) const = default;
    };
    // What a dust heal depends on.
    struct DustCacheKey {
        SourceKey source;
        bool keepFilmEdge = false;
        std::vector<NegativeDustMark> marks;
        bool operator==(const DustCacheKey&) const = default;
    };
    static constexpr double kZoomMaxPixel = 4000;
    static constexpr qint64 kRenderCoalesceMs = 5000;

    void openDetail();
    void refreshPreview();
    void resetPreviewSource();
    // The loaded source when it was decoded for this frame as it is now; never starts a load.
    std::shared_ptr<const DarkroomPreviewSource> cachedPreviewSource(const NegativeBatchItem& item) const;
    std::optional<SourceKey> sourceKey(const NegativeBatchItem& item) const;
    void requestZoom();
    void endZoom();
    void refreshUndoState();
    const QImage& negativePreviewImage() const { return negativePreviewImage_; }
    const std::optional<QString>& previewError() const { return previewError_; }
    bool previewIsCropCanvas() const { return previewIsCropCanvas_; }
    bool previewIsDustCanvas() const { return previewIsDustCanvas_; }
    int dustHealFailed() const { return dustHealFailed_; }
    const QImage& zoomImage() const { return zoomImage_; }
    bool zoomLoading() const { return zoomLoading_; }
    bool zoomActive() const { return zoomActive_; }
    // Written by the single-frame view when its zoom crosses 1.01; it then calls requestZoom() or endZoom().
    void setZoomActive(bool active) { zoomActive_ = active; }
    bool zoomPending() const { return zoomPending_; }
    std::int64_t zoomGeneration() const { return zoomGeneration_; }
    std::int64_t previewRenderGeneration() const { return previewRenderGeneration_; }
    bool previewRenderPending() const { return previewRenderPending_; }
    bool dustShowBefore() const { return dustShowBefore_; }
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }

    // --- Edits and undo (DarkroomUndo.cpp) ---
    // Live edit of the selected frame: no history, no save. `sampledBase` absent keeps the frame's base;
    // given, replaces it (an empty inner value clears it).
    void updateSelectedFrame(const NegativeAdjustments& adjustments,
                             const std::optional<std::optional<Vec3>>& sampledBase = std::nullopt);
    void commitEdit();
    void undo() override;
    void redo() override;
    void resetAdjustments();
    void refreshFinishedThumbnails();
    void setCurve(const NegativeCurve& curve);

    // --- Session (DarkroomSessionIO.cpp) ---
    NegativeSidecar sidecar(const NegativeBatchItem& item) const;
    void saveSession();
    void restoreSession();
    // The exporter wrote this file: its frame (found by canonical path) is marked unless edited since `snapshot`.
    void markExportedIfUnchanged(const QString& sourceURL, const NegativeBatchItem& snapshot);

    // --- Roll matching (DarkroomRollMatch.cpp) ---
    void setRollUnified(bool unified);
    QString rollUnifyExplanation() const;
    // Re-derives the shared base off the main thread; a newer call supersedes a running one.
    void rederiveRoll();
    void syncManualBaseFlags();
    std::int64_t rollDerivationGeneration() const { return rollDerivationGeneration_; }
    const DarkroomTask::Handle& rollDerivationTask() const { return rollDerivationTask_; }
    // Resumes once no derivation of the roll's shared base is under way (or the view model is gone): what
    // develops with that base starts after it.
    static QCoro::Task<void> rollBaseDerived(QPointer<DarkroomViewModel> vm);

    // Later operations, as far as they exist yet.
    void autoExportNext();
    void updateEdgePrintSummary();
    void startNextEdgeRead();
    bool shouldReadEdgePrint(const QString& key);

    // --- Tools: modes (DarkroomTools.cpp), crop draft (DarkroomCrop.cpp), dust marks (DarkroomDust.cpp),
    // suspect review and roll check (DarkroomSuspect.cpp), eyedropper and clip recovery (DarkroomSampling.cpp),
    // presets (DarkroomPresets.cpp) ---
    void setToolServices(const DarkroomToolServices& services);
    const DarkroomToolServices& toolServices() const;
    const std::optional<DarkroomPickerMode>& picker() const { return picker_; }
    // Every assignment runs the observer, also one that keeps the value.
    void setPicker(std::optional<DarkroomPickerMode> mode);
    const std::optional<QString>& pickerNote() const { return pickerNote_; }
    void setPickerNote(std::optional<QString> note);
    bool showingNegative() const { return showingNegative_; }
    void setShowingNegative(bool showing);
    // As the preview render sets them with each image it shows.
    void setPreviewCanvasFlags(bool cropCanvas, bool dustCanvas);
    bool dustBrushPreview() const { return dustBrushPreview_; }
    void setDustBrushPreview(bool shown);
    const std::optional<QString>& dustNote() const { return dustNote_; }
    const DarkroomTask::Handle& dustTask() const { return dustTask_; }
    // The note's dismiss (single frame) and the inspector's clear-all: the note goes and the failed-heal count
    // returns to 0.
    void dismissDustNote();

    void beginDustEditing();
    void endDustEditing();
    void beginCropEditing();
    void finishCropEditing();
    bool selectedFrameReady() const;

    std::optional<double> selectedFrameAspect() const;
    void resetCropDraft();
    void setCropAspect(NegativeCropAspect aspect, bool portrait);
    void setCropAngle(double degrees);
    void moveCropDraft(const NegativeManualCrop::Rect& start, double tx, double ty);
    void dragCropHandle(int corner, const NegativeManualCrop::Rect& start, double px, double py);

    std::vector<NegativeDustMark> dustMarksForDrawing() const;
    void addDustMark(double x, double y, double tolerance);
    void healDust(const std::vector<PointD>& points);
    void setDustShowBefore(bool before);
    void dropCoveredSuspects(const QUuid& frame, int width, int height, const NegativeViewGeometry& geometry);

    std::vector<NegativeDustMark> selectedFrameSuspects() const;
    std::optional<NegativeDustMark> currentSuspect() const;
    bool suspectDustCheckAvailable() const;
    std::vector<NegativeDustMark> suspectMarksForDrawing() const;
    void findSuspectDust(double sensitivity);
    void findSuspectDustInRoll(double sensitivity);
    // The inspector's stop control.
    void stopSuspectCheck();
    void stepSuspect(int by);
    void adoptSuspect();
    void ignoreSuspect();
    void ignoreAllSuspects();
    void setSuspects(std::vector<NegativeDustMark> spots, const QUuid& frame, const std::optional<NegativeDustMark>& preferring);
    int recordSuspects(const std::vector<NegativeDustMark>& candidates, const QUuid& frame, int width, int height,
                       const NegativeViewGeometry& geometry);

    // x from the left, y from the bottom, fractions of the displayed image.
    void sampleColor(double x, double y);
    void clearSampledBase();
    void recoverClipping();
    void undoClipRecovery();
    bool canUndoClipRecovery() const;

    void applyPreset(const NegativePreset& preset);
    // False when nothing was saved (no frame selected, or the file could not be written: the banner says so).
    bool savePreset(const QString& name);

signals:
    void queueChanged();
    void thumbnailsChanged();
    void negativeThumbnailsChanged();
    void filmTypeChanged();
    void filmStockChanged();
    void filmStockOriginChanged();
    void exifChanged();
    void selectedIDChanged();
    void stageChanged();
    void previewImageChanged();
    void previewIsStaleChanged();
    void cropEditingIDChanged();
    void cropDraftChanged();
    void dustEditingIDChanged();
    void dustBrushChanged();
    void suspectDustChanged();
    void selectedSuspectChanged();
    void suspectBusyChanged();
    void suspectRollChanged();
    void isRunningChanged();
    void memoryPausedChanged();
    void errorBannerChanged();
    void exportProgressChanged();
    void canUndoApplyAllChanged();
    void copiedSettingsChanged();
    void clipRecoveryChanged();
    // Export
    void exportDoneChanged();
    void exportNotesChanged();
    void isAutoExportingChanged();
    void lastResultChanged();
    // Edge print
    void edgePrintResultChanged();
    // Tools
    void pickerChanged();
    void pickerNoteChanged();
    void showingNegativeChanged();
    void dustShowBeforeChanged();
    void dustBrushPreviewChanged();
    void dustNoteChanged();
    // Selection and preview
    void negativePreviewImageChanged();
    void previewErrorChanged();
    void previewIsCropCanvasChanged();
    void previewIsDustCanvasChanged();
    void dustHealFailedChanged();
    void zoomImageChanged();
    void zoomLoadingChanged();
    void canUndoChanged();
    void canRedoChanged();
    // Session: the file on disk now stands for the roll (written, or removed with the last frame).
    void sessionSaved();

private:
    friend struct DarkroomViewModelTestAccess;
    struct TakenFrame;

    // Assigns and announces a published field once.
    template <class T, class Signal>
    void publish(T& field, T value, Signal signal) {
        if (field == value) return;
        field = std::move(value);
        emit(this->*signal)();
    }
    // One modification of the queue: copy, change, assign once, announce once.
    template <class F>
    void modifyQueue(F&& change) {
        NegativeBatchQueue copy = queue_;
        change(copy);
        setQueue(std::move(copy));
    }
    void setIsRunning(bool running);
    void setPreviewImage(QImage image);
    void setPreviewIsStale(bool stale);
    void setThumbnail(DarkroomImageMap& map, const QUuid& id, QImage image, void (DarkroomViewModel::*signal)());

    // Run
    static QCoro::Task<void> runPipeline(QPointer<DarkroomViewModel> self, DarkroomTask::Handle task,
                                         DarkroomTask::Handle predecessor, std::uint64_t runID);
    void endRun(std::uint64_t runID);
    // The analysis, or (analysis null) its error.
    void applyAnalysis(const TakenFrame& taken, const NegativeFramePipeline::Analysis* analysis, std::exception_ptr error);
    void developThumbnailFrom(const NegativeBatchItem& item, const QImage& source, FilmType filmType);

    // Memory
    void installMemoryPressureSource();

    // Tools
    struct ToolCanvas;
    struct DustJob;
    std::optional<ToolCanvas> toolCanvas(const NegativeBatchItem& item) const;
    std::optional<Image> toolSource(const NegativeBatchItem& item) const;
    void commitToolEdit(const QUuid& frame);
    void writeToolAdjustments(const QUuid& frame, const NegativeAdjustments& adjustments);
    void setDustNote(std::optional<QString> note);
    void setSelectedSuspect(std::optional<NegativeDustMark> spot);
    void startDustJob(DustJob job);
    void captureDustSamples(const NegativeDust::Canvas& canvas, int width, int height, const QString& healedPath,
                            const NegativeDustMark& stored);
    static QCoro::Task<void> runDustJob(QPointer<DarkroomViewModel> self, DustJob job, DarkroomTask::Handle previous);
    static QCoro::Task<void> runSuspectCheck(QPointer<DarkroomViewModel> self, DarkroomTask::Handle task,
                                             DarkroomTask::Handle dust, std::int64_t generation, QUuid frame,
                                             FilmType filmType, double sensitivity);
    static QCoro::Task<void> runRollCheck(QPointer<DarkroomViewModel> self, DarkroomTask::Handle task,
                                          std::vector<QUuid> frames, std::int64_t generation, FilmType filmType,
                                          double sensitivity);
    void restoreSuspect(const NegativeDustMark& spot, int index, const QUuid& frame, const NegativeDustMark& preferring,
                        std::int64_t generation);
    QString sourcePath(const NegativeBatchItem& item) const;
    void applyFilmBaseSample(const Vec3& color, const NegativeBatchItem& clicked);
    void applyEyedropperSample(const Vec3& color, NegativeEyedropper kind, const NegativeAutoProfile& profile,
                               const std::optional<Vec3>& base, const NegativeBatchItem& clicked);
    void checkpointHistory(const NegativeBatchItem& item);
    void leaveToolsOfSelectedFrame();
    // The listed spots the frame's marks now cover leave the list (after an undo or redo brings marks back).
    void dropSuspectsCoveredByMarks(const QUuid& frame);
    // Selection and preview
    void loadPreviewSource(const NegativeBatchItem& item, const SourceKey& key);
    void setPreviewError(std::optional<QString> error);
    static QCoro::Task<void> runPreviewRender(QPointer<DarkroomViewModel> self, DarkroomTask::Handle task,
                                              std::int64_t generation, QUuid id, DarkroomPreviewRequest request,
                                              std::optional<DustCacheKey> dustKey, bool cropCanvas, bool dustCanvas);
    static QCoro::Task<void> runZoom(QPointer<DarkroomViewModel> self, std::int64_t generation, SourceKey key,
                                     QUuid id, DarkroomPreviewRequest request);
    std::optional<DustCacheKey> dustKey(const NegativeBatchItem& item, const SourceKey& key) const;

    // Edits and undo
    // A film-base change recorded with a history entry (the reset's), undone and redone with it.
    struct BaseStep {
        std::optional<Vec3> before, after;
    };
    void commitEdit(std::optional<BaseStep> baseStep);
    void stepHistory(int direction);

    PresetStore& presetStore_;
    DarkroomSessionStore& sessionStore_;
    DarkroomServices services_;
    LaterOperations later_;

    // Roll and sources
    NegativeBatchQueue queue_;
    QStringList sourceURLs_;
    DarkroomImageMap thumbnails_, negativeThumbnails_, orientedThumbs_;
    FilmType filmType_ = FilmType::colorNegative;
    FilmStock filmStock_ = FilmStock::unknown();
    FilmStockOrigin filmStockOrigin_ = FilmStockOrigin::none;
    NegativeSidecar::ExifDTO exif_;
    DarkroomIDSet frameCropOff_;
    BaseOriginLedger baseLedger_;
    QHash<QUuid, KeptAnalysis> keptProfiles_;

    // Selection and preview
    std::optional<QUuid> selectedID_;
    Stage stage_ = Stage::table;
    QImage previewImage_;
    QImage developedPreview_;
    bool previewIsStale_ = false;
    std::optional<PreviewRenderInFlight> previewRenderInFlight_;

    // Tools
    std::optional<QUuid> cropEditingID_;
    NegativeManualCrop cropDraft_ = NegativeManualCrop::identity();
    std::optional<QUuid> dustEditingID_;
    double dustBrush_ = 0.012;

    // Suspect dust
    DarkroomMarkMap suspectDust_;
    std::optional<NegativeDustMark> selectedSuspect_;
    bool suspectBusy_ = false;
    std::optional<SuspectDustRollProgress> suspectRoll_;
    DarkroomTask::Handle suspectTask_;
    DarkroomIDSet suspectRanIDs_;
    DarkroomMarkMap suspectIgnored_;
    std::int64_t suspectGeneration_ = 0;

    // Analysis run
    DarkroomTask::Handle pipelineTask_;
    DarkroomTask::Handle lastRun_;      // the newest run, also once stopped: a new run waits for its end
    std::uint64_t runCounter_ = 0;
    std::uint64_t activeRunID_ = 0;     // the run isRunning speaks for
    bool isRunning_ = false;
    bool memoryPaused_ = false;
    std::optional<QString> errorBanner_;
    bool slideHintShown_ = false;
    std::shared_ptr<MemoryPressureSource> memorySource_;

    // Export
    std::optional<ExportProgress> exportProgress_;
    std::map<QString, std::shared_ptr<const DarkroomExportPlan>> autoExportPending_;

    // Undo and copy/paste
    QHash<QUuid, NegativeAdjustmentHistory> histories_;
    std::optional<QHash<QUuid, ApplyAllEntry>> applyAllSnapshot_;
    bool canUndoApplyAll_ = false;
    std::optional<CopiedSettings> copiedSettings_;
    ClipRecoveryMap clipRecovery_;

    // Edge print
    QSet<QString> edgeAttempted_;
    std::vector<EdgeRead> edgeReadQueue_;
    bool edgeAutoFillRestored_ = false;

    // The old → new ids of the last rebuild.
    std::map<QUuid, QUuid> lastIDMap_;

    // Export (DarkroomExport.cpp)
    struct ExportRunEnd;
    static QCoro::Task<void> runExport(QPointer<DarkroomViewModel> self, DarkroomTask::Handle task,
                                       DarkroomTask::Handle predecessor, std::shared_ptr<DarkroomExportService> service,
                                       std::vector<NegativeBatchItem> frames, std::shared_ptr<const DarkroomExportSettings> settings,
                                       std::uint64_t generation, bool autoRun);
    void finishExport(const ExportRunEnd& end);
    void captureParamSamples(const std::vector<NegativeBatchItem>& exported);
    void reportExportProgress(std::uint64_t generation, int done, int total);
    void runAutoExportNext();
    DarkroomTask::Handle exportTask_;
    DarkroomTask::Handle finishingExport_;  // ends when every cancelled run has ended
    std::uint64_t exportGeneration_ = 0;
    bool isAutoExporting_ = false;
    std::optional<ExportDone> exportDone_;
    QStringList exportNotes_;
    std::optional<BatchOperationResult> lastResult_;
    std::shared_ptr<DarkroomExportBridge> exportBridge_;
    friend class DarkroomExportBridge;
    std::unique_ptr<DarkroomComparisons> comparisons_;

    // Edge print (DarkroomEdgePrint.cpp)
    bool shouldReadEdgePrintNow(const QString& key) const;
    void startNextEdgeReadNow();
    void updateEdgePrintSummaryNow();
    void edgeReadFinished(const QString& key, std::uint64_t generation, std::optional<EdgePrintResult> result);
    EdgePrintReader edgeReader_;
    std::optional<EdgePrintResult> edgePrintResult_;
    std::map<QString, EdgePrintResult> edgeReads_;
    DarkroomTask::Handle edgeReadTask_;
    std::uint64_t edgeGeneration_ = 0;

    // Geometry (DarkroomGeometry.cpp)
    void restoreHandWork(const QUuid& id, const NegativeAdjustments& adjustments, const std::optional<Vec3>& base,
                         const NegativeGeometry& geometry, NegativeSidecar::BaseOrigin origin);

    // Copy, paste and apply to roll (DarkroomCopyPaste.cpp)
    CopiedSettings copiedFrom(const NegativeBatchItem& item) const;
    QHash<QUuid, std::vector<std::optional<BaseStep>>> applyAllBases_;  // the history bases the snapshot holds
    // Tools
    mutable std::shared_ptr<DarkroomToolServices> toolServices_;  // the standard work until set
    std::optional<DarkroomPickerMode> picker_;
    std::optional<QString> pickerNote_;
    bool showingNegative_ = false;
    bool dustBrushPreview_ = false;
    std::optional<QString> dustNote_;
    DarkroomTask::Handle dustTask_;
    std::set<QString> cleanSampledPaths_;  // files that already gave clean patches
    std::set<QString> paramSampleKeys_;    // parameter samples already taken this session
    mutable std::shared_ptr<const ToolCanvas> toolCanvasCache_;  // the last canvas built, reused while its key holds
    // Selection and preview
    QImage negativePreviewImage_;
    std::optional<QString> previewError_;
    bool previewIsCropCanvas_ = false;
    bool previewIsDustCanvas_ = false;
    int dustHealFailed_ = 0;
    std::shared_ptr<const DarkroomPreviewSource> previewSource_;
    std::optional<SourceKey> previewSourceKey_;
    DarkroomTask::Handle sourceTask_;
    std::optional<SourceKey> pendingSourceKey_;
    struct DustCache {
        DustCacheKey key;
        std::shared_ptr<const DarkroomDustHeal> heal;
    };
    std::optional<DustCache> dustCache_;
    DarkroomTask::Handle previewTask_;
    std::int64_t previewRenderGeneration_ = 0;
    bool previewRenderPending_ = false;
    bool zoomActive_ = false;
    QImage zoomImage_;
    bool zoomLoading_ = false;
    struct ZoomSource {
        SourceKey key;
        std::shared_ptr<const DarkroomPreviewSource> source;
    };
    std::optional<ZoomSource> zoomSource_;
    DarkroomTask::Handle zoomTask_;
    std::int64_t zoomGeneration_ = 0;
    bool zoomPending_ = false;
    bool dustShowBefore_ = false;
    bool canUndo_ = false;
    bool canRedo_ = false;

    // Edits and undo: per frame, one slot per history entry.
    QHash<QUuid, std::vector<std::optional<BaseStep>>> historyBases_;

    // Roll matching
    DarkroomTask::Handle rollDerivationTask_;
    std::int64_t rollDerivationGeneration_ = 0;
    // Auto export waits for the running derivation before it picks its frame.
    bool autoExportHeld_ = false;
};

} // namespace morv
