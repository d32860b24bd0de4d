#pragma once
// The darkroom's one state object, used on the main thread only: the roll and its source files, the selection,
// the analysis run, the import, the rebuild of the roll and the memory-pressure pause (DarkroomImport.cpp,
// DarkroomRun.cpp, DarkroomRebuild.cpp, DarkroomMemory.cpp …). Each other concern is an object it owns, with its
// own state and signals: the preview and zoom, the tools, the undo history, the export runs, the edge print and
// the roll matching, and the questions to the drives its files lie on.
#include "darkroom/DarkroomCommands.hpp"
#include "darkroom/DarkroomDrives.hpp"
#include "darkroom/DarkroomEdgePrint.hpp"
#include "darkroom/DarkroomExportRuns.hpp"
#include "darkroom/DarkroomFrameRekey.hpp"
#include "darkroom/DarkroomHistory.hpp"
#include "darkroom/DarkroomPreview.hpp"
#include "darkroom/DarkroomPublish.hpp"
#include "darkroom/DarkroomRollMatch.hpp"
#include "darkroom/DarkroomServices.hpp"
#include "darkroom/DarkroomTask.hpp"
#include "darkroom/DarkroomTools.hpp"
#include "negative/EdgePrintStrip.hpp"
#include "negative/NegativeDustMark.hpp"
#include "negative/NegativeEyedropper.hpp"
#include "negative/NegativeManualCrop.hpp"
#include "roll/BaseOriginLedger.hpp"
#include "roll/EdgePrintSuggestion.hpp"
#include "roll/FilmStock.hpp"
#include "roll/NegativeBatchQueue.hpp"
#include "roll/DarkroomSession.hpp"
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
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool memoryPaused READ memoryPaused WRITE setMemoryPaused NOTIFY memoryPausedChanged)
    Q_PROPERTY(std::optional<QString> errorBanner READ errorBanner WRITE setErrorBanner NOTIFY errorBannerChanged)

public:
    enum class Stage { table, detail };
    Q_ENUM(Stage)

    // Most frames a roll holds; later sources stay in the source list without a frame.
    static constexpr std::int64_t kFrameLimit = 120;

    // A frame's analysis kept for when it is analysed again.
    struct KeptAnalysis {
        NegativeAutoProfile profile;
        std::optional<NegativeCrop> frameCrop;
        NegativeGeometry geometry;
        bool operator==(const KeptAnalysis&) const = default;
    };
    using ExportProgress = DarkroomExportRuns::ExportProgress;
    using ExportDone = DarkroomExportRuns::ExportDone;


    // A test seam: a function set here replaces the operation of the same name (tests count the calls or hold
    // the operation back); unset, the view model's own operation runs.
    struct OperationOverrides {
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

    void setOperationOverrides(OperationOverrides operations) { overrides_ = std::move(operations); }
    const OperationOverrides& operationOverrides() const { return overrides_; }

    // --- The concerns it owns ---
    DarkroomEdgePrint& edgePrint() { return edgePrint_; }
    const DarkroomEdgePrint& edgePrint() const { return edgePrint_; }
    DarkroomRollMatch& rollMatch() { return rollMatch_; }
    const DarkroomRollMatch& rollMatch() const { return rollMatch_; }
    DarkroomExportRuns& exportRuns() { return exportRuns_; }
    const DarkroomExportRuns& exportRuns() const { return exportRuns_; }
    DarkroomPreview& preview() { return preview_; }
    const DarkroomPreview& preview() const { return preview_; }
    DarkroomTools& tools() { return tools_; }
    const DarkroomTools& tools() const { return tools_; }
    DarkroomHistory& history() { return history_; }
    const DarkroomHistory& history() const { return history_; }
    // The selected frame's comparisons and post render.
    DarkroomComparisons& comparisons() { return *comparisons_; }
    DarkroomDrives& drives() { return drives_; }
    const DarkroomDrives& drives() const { return drives_; }

    // --- State (DarkroomViewModel.cpp) ---
    const NegativeBatchQueue& queue() const { return queue_; }
    // The screens' retry of a failed frame writes the queue directly.
    void setQueue(NegativeBatchQueue queue);
    // One modification of the queue: copy, change, assign once, announce once (also the concerns' way to edit it).
    template <class F>
    void modifyQueue(F&& change) {
        NegativeBatchQueue copy = queue_;
        change(copy);
        setQueue(std::move(copy));
    }
    const QStringList& sourceURLs() const { return sourceURLs_; }
    const DarkroomImageMap& thumbnails() const { return thumbnails_; }
    const DarkroomImageMap& negativeThumbnails() const { return negativeThumbnails_; }
    const DarkroomImageMap& orientedThumbs() const { return orientedThumbs_; }
    FilmType filmType() const { return filmType_; }
    const FilmStock& filmStock() const { return filmStock_; }
    void setFilmStock(const FilmStock& stock);
    FilmStockOrigin filmStockOrigin() const { return filmStockOrigin_; }
    void setFilmStockOrigin(FilmStockOrigin origin);
    void pickFilmStock(const FilmStock& stock, FilmStockOrigin origin);  // the user's: saved at once, as an edit is
    const NegativeSidecar::ExifDTO& exif() const { return exif_; }
    void setExif(const NegativeSidecar::ExifDTO& exif);
    const DarkroomIDSet& frameCropOff() const { return frameCropOff_; }
    const BaseOriginLedger& baseLedger() const { return baseLedger_; }
    // The tools' base picks, presets and clears note where the frame's base came from.
    void recordBaseOrigin(NegativeSidecar::BaseOrigin origin, const QUuid& frame) { baseLedger_.record(origin, frame); }
    const QHash<QUuid, KeptAnalysis>& keptProfiles() const { return keptProfiles_; }

    std::optional<QUuid> selectedID() const { return selectedID_; }
    void select(std::optional<QUuid> id);
    Stage stage() const { return stage_; }
    void setStage(Stage stage);

    const DarkroomTask::Handle& pipelineTask() const { return pipelineTask_; }
    bool isRunning() const { return isRunning_; }
    bool memoryPaused() const { return memoryPaused_; }
    // The header's resume action clears it, then starts the run.
    void setMemoryPaused(bool paused);
    const std::optional<QString>& errorBanner() const { return errorBanner_; }
    void setErrorBanner(std::optional<QString> banner);
    bool slideHintShown() const { return slideHint_.has_value(); }

    PresetStore& presetStore() const { return presetStore_; }
    DarkroomSessionStore& sessionStore() const { return sessionStore_; }
    const DarkroomServices& services() const { return services_; }

    // The selected frame; absent when nothing is selected or the id names no frame.
    std::optional<NegativeBatchItem> selectedItem() const;

    // The frame's id, held for work in flight until its result lands: it follows the frame through rebuilds.
    DarkroomHeldFrame holdFrame(const QUuid& id);

    QString sourceKey(const QString& url) const { return drives_.sourceKey(url); }

    // --- Import (DarkroomImport.cpp) ---
    // Files and folders dropped, chosen or watched; `plan` only from the watched folder. Read on this thread
    // (tests and tools); the window imports off its thread (DarkroomDrives::importOffThread).
    void importURLs(const QStringList& urls, std::shared_ptr<const DarkroomExportPlan> plan = nullptr);
    void importURLsOffThread(const QStringList& urls, std::shared_ptr<const DarkroomExportPlan> plan = nullptr) {
        drives_.importOffThread(urls, std::move(plan));
    }
    void applyImportSummary(const DarkroomDrives::ImportSkips& skips, const std::optional<QString>& previousBanner);
    // The image files under a folder: hidden entries and symbolic links left out, regular files only, in walk order.
    static QStringList collectImageFiles(const QString& folder);
    // Whether the darkroom takes a file by its name.
    static bool isImportable(const QString& path);
    // The open panel's filters: the types the darkroom takes first, each extension in lower and upper case
    // (file names on Linux keep their case), then every file.
    static QStringList importNameFilters();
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

    // --- Maintenance (DarkroomMaintenance.cpp) ---
    void closeRoll();
    void removeFrame(const QUuid& id);
    void reanalyze(const QUuid& id);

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
    void applyCopiedSettings(const DarkroomHistory::CopiedSettings& copied, const QUuid& target);
    void applyToAll();
    void undoApplyToAll();

    // --- Film type (DarkroomFilmType.cpp) ---
    // Sends the whole roll back to analysis under the new type; each frame keeps its geometry and, as far
    // as the type allows, its manual crop, film-edge choice and dust marks.
    void setFilmType(FilmType type);

    // --- Selection (DarkroomViewModel.cpp) ---
    void openDetail();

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
    // Saves the roll, and says in the banner what this save could not keep: the line an earlier save put there
    // goes once a save keeps everything (the card with the frames' files is back).
    void saveSession();
    // The last saved roll, when the roll is empty, read on this thread.
    void restoreSession();
    // The same with the file read and decoded on a worker: the roll appears once it is read. Imports asked
    // for meanwhile are held and made after it, so the read roll is neither dropped nor saved over.
    void restoreSessionInBackground();
    bool isRestoringSession() const { return sessionRead_ != nullptr; }
    // The exporter wrote this file: its frame (found by canonical path) is marked unless edited since `snapshot`,
    // and the session saved.
    void markExportedIfUnchanged(const QString& sourceURL, const NegativeBatchItem& snapshot);

    // Resumes once no derivation of the roll's shared base is under way (or the view model is gone): what
    // develops with that base starts after it.
    static QCoro::Task<void> rollBaseDerived(QPointer<DarkroomViewModel> vm);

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
    void isRunningChanged();
    void memoryPausedChanged();
    void errorBannerChanged();
    // A frame's analysis failed; `sourceURL` is its file.
    void frameFailed(const QString& sourceURL);
    // Session: the file on disk now stands for the roll (written, or removed with the last frame).
    void sessionSaved();
    // A restore read in the background has ended (whether or not it brought a roll).
    void sessionRestoreEnded();

private:
    friend struct DarkroomTestSeam;  // tests only: states a long run or the outside world brings about
    friend class DarkroomDrives;     // applies the imports it asked for
    struct TakenFrame;

    // Assigns and announces a published field once.
    template <class T, class Signal>
    void publish(T& field, T value, Signal signal) {
        publishField(this, field, std::move(value), signal);
    }
    void setIsRunning(bool running);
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

    // Import (DarkroomImport.cpp): what importURLs does with what examineImport found.
    void applyImport(DarkroomDrives::ImportFindings findings, const std::shared_ptr<const DarkroomExportPlan>& plan);

    // Session (DarkroomSessionIO.cpp): what restoreSession does with what the store read.
    void applyRestoredSession(const std::optional<DarkroomSessionStore::Restored>& restored);

    PresetStore& presetStore_;
    DarkroomSessionStore& sessionStore_;
    DarkroomServices services_;
    OperationOverrides overrides_;
    DarkroomEdgePrint edgePrint_{*this};
    DarkroomRollMatch rollMatch_{*this};
    DarkroomExportRuns exportRuns_{*this};
    DarkroomPreview preview_{*this};
    DarkroomTools tools_{*this};
    DarkroomHistory history_{*this};
    std::unique_ptr<DarkroomComparisons> comparisons_;
    DarkroomDrives drives_{*this};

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

    // Selection
    std::optional<QUuid> selectedID_;
    Stage stage_ = Stage::table;

    // Analysis run
    DarkroomTask::Handle pipelineTask_;
    DarkroomTask::Handle lastRun_;      // the newest run, also once stopped: a new run waits for its end
    std::uint64_t runCounter_ = 0;
    std::uint64_t activeRunID_ = 0;     // the run isRunning speaks for
    bool isRunning_ = false;
    bool memoryPaused_ = false;
    std::optional<QString> errorBanner_;
    // The line the last session save put in the banner (frames it couldn't record, or no save at all): the next
    // save's finding takes its place.
    std::optional<QString> sessionSaveLine_;
    std::optional<QString> slideHint_;  // the slide hint as shown, once a roll: it leaves the banner with the type
    std::shared_ptr<MemoryPressureSource> memorySource_;

    // The ids work in flight holds (holdFrame); the ones no work holds any more are dropped as they are found.
    std::vector<std::weak_ptr<std::optional<QUuid>>> heldFrames_;

    // A session read under way in the background (the imports asked meanwhile are held until it lands).
    QObject* sessionRead_ = nullptr;

    // Geometry (DarkroomGeometry.cpp)
    void restoreHandWork(const QUuid& id, const NegativeAdjustments& adjustments, const std::optional<Vec3>& base,
                         const NegativeGeometry& geometry, NegativeSidecar::BaseOrigin origin);

    // Copy, paste and apply to roll (DarkroomCopyPaste.cpp)
    DarkroomHistory::CopiedSettings copiedFrom(const NegativeBatchItem& item) const;
};

} // namespace morv
