#pragma once
// The darkroom's tools on the selected frame: modes (DarkroomTools.cpp), crop draft (DarkroomCrop.cpp), dust marks
// (DarkroomDust.cpp), suspect review and roll check (DarkroomSuspect.cpp), eyedropper and clip recovery
// (DarkroomSampling.cpp), presets (DarkroomPresets.cpp).
#include "darkroom/DarkroomFrameRekey.hpp"
#include "darkroom/DarkroomTask.hpp"
#include "negative/NegativeDustMark.hpp"
#include "negative/NegativeEyedropper.hpp"
#include "negative/NegativeManualCrop.hpp"
#include "roll/NegativeBatchQueue.hpp"
#include "roll/PresetStore.hpp"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace morv {

class DarkroomViewModel;
struct DarkroomFrameRekey;
struct DarkroomToolServices;
namespace NegativeDust {
struct Canvas;
}
struct Image;
struct NegativeViewGeometry;
struct PointD;

using DarkroomMarkMap = QHash<QUuid, std::vector<NegativeDustMark>>;
using DarkroomIDSet = QSet<QUuid>;

class DarkroomTools : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QUuid> cropEditingID READ cropEditingID WRITE setCropEditingID NOTIFY cropEditingIDChanged)
    Q_PROPERTY(morv::NegativeManualCrop cropDraft READ cropDraft NOTIFY cropDraftChanged)
    Q_PROPERTY(std::optional<QUuid> dustEditingID READ dustEditingID NOTIFY dustEditingIDChanged)
    Q_PROPERTY(double dustBrush READ dustBrush WRITE setDustBrush NOTIFY dustBrushChanged)
    Q_PROPERTY(morv::DarkroomMarkMap suspectDust READ suspectDust NOTIFY suspectDustChanged)
    Q_PROPERTY(std::optional<morv::NegativeDustMark> selectedSuspect READ selectedSuspect NOTIFY selectedSuspectChanged)
    Q_PROPERTY(bool suspectBusy READ suspectBusy NOTIFY suspectBusyChanged)
    Q_PROPERTY(std::optional<morv::DarkroomTools::SuspectDustRollProgress> suspectRoll READ suspectRoll NOTIFY suspectRollChanged)
    Q_PROPERTY(morv::DarkroomTools::ClipRecoveryMap clipRecovery READ clipRecovery NOTIFY clipRecoveryChanged)

public:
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

    explicit DarkroomTools(DarkroomViewModel& vm);
    ~DarkroomTools() override;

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
    bool cropEditingActive() const;
    bool dustEditingActive() const;
    // Drops every suspect-dust result and lets no running check publish.
    void clearSuspectDust();
    // The frame's suspect-dust results go (it is removed or analysed again).
    void forgetSuspects(const QUuid& frame);
    bool dustShowBefore() const { return dustShowBefore_; }
    void setToolServices(const DarkroomToolServices& services);
    const DarkroomToolServices& toolServices() const;
    const std::optional<DarkroomPickerMode>& picker() const { return picker_; }
    // Every assignment runs the observer, also one that keeps the value.
    void setPicker(std::optional<DarkroomPickerMode> mode);
    const std::optional<QString>& pickerNote() const { return pickerNote_; }
    void setPickerNote(std::optional<QString> note);
    bool showingNegative() const { return showingNegative_; }
    void setShowingNegative(bool showing);
    bool dustBrushPreview() const { return dustBrushPreview_; }
    void setDustBrushPreview(bool shown);
    const std::optional<QString>& dustNote() const { return dustNote_; }
    // The view model clears it when the frame or the roll changes.
    void setDustNote(std::optional<QString> note);
    const DarkroomTask::Handle& dustTask() const { return dustTask_; }
    // The note's dismiss (single frame) and the inspector's clear-all: the note goes and the failed-heal count
    // returns to 0.
    void dismissDustNote();
    void beginDustEditing();
    void endDustEditing();
    // Dust editing stops without leaving the mode's view behind: its frame or canvas changed under it.
    void dropDustEditing();
    // Crop and dust editing stop where they are (no draft written, the before view off): the frame goes.
    void dropEditing();
    // Leaving a frame: the picker goes, a crop draft is committed to the frame it was drawn on, dust editing ends.
    void leaveToolsOfSelectedFrame();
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
    // The view model clears it when the selection changes.
    void setSelectedSuspect(std::optional<NegativeDustMark> spot);
    // The history's undo and redo: the listed spots the frame's marks now cover leave the list.
    void dropSuspectsCoveredByMarks(const QUuid& frame);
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
    const ClipRecoveryMap& clipRecovery() const { return clipRecovery_; }
    // The roll closes or changes film type.
    void clearClipRecovery();
    void applyPreset(const NegativePreset& preset);
    // False when nothing was saved (no frame selected, or the file could not be written: the banner says so).
    bool savePreset(const QString& name);
    // The rebuild: the fields follow the new ids now; the returned call announces the changes once every other
    // part of the view model has followed too.
    [[nodiscard]] std::function<void()> followRebuild(const DarkroomFrameRekey& rekey);

signals:
    void cropEditingIDChanged();
    void cropDraftChanged();
    void dustEditingIDChanged();
    void dustBrushChanged();
    void suspectDustChanged();
    void selectedSuspectChanged();
    void suspectBusyChanged();
    void suspectRollChanged();
    void pickerChanged();
    void pickerNoteChanged();
    void showingNegativeChanged();
    void dustShowBeforeChanged();
    void dustBrushPreviewChanged();
    void dustNoteChanged();
    void clipRecoveryChanged();
    void presetsChanged();  // a preset was saved through savePreset

private:
    friend struct DarkroomTestSeam;  // tests only: states a long run or the outside world brings about
    struct ToolCanvas;
    struct DustJob;
    std::optional<ToolCanvas> toolCanvas(const NegativeBatchItem& item) const;
    std::optional<Image> toolSource(const NegativeBatchItem& item) const;
    void commitToolEdit(const QUuid& frame);
    void writeToolAdjustments(const QUuid& frame, const NegativeAdjustments& adjustments);
    void startDustJob(DustJob job);
    void captureDustSamples(const NegativeDust::Canvas& canvas, int width, int height, const QString& healedPath,
                            const NegativeDustMark& stored);
    static QCoro::Task<void> runDustJob(QPointer<DarkroomTools> self, DustJob job, DarkroomTask::Handle previous);
    static QCoro::Task<void> runSuspectCheck(QPointer<DarkroomTools> self, DarkroomTask::Handle task,
                                             DarkroomTask::Handle dust, std::int64_t generation,
                                             DarkroomHeldFrame frame, FilmType filmType, double sensitivity);
    static QCoro::Task<void> runRollCheck(QPointer<DarkroomTools> self, DarkroomTask::Handle task,
                                          std::vector<DarkroomHeldFrame> frames, std::int64_t generation,
                                          FilmType filmType, double sensitivity);
    void restoreSuspect(const NegativeDustMark& spot, int index, const QUuid& frame, const NegativeDustMark& preferring,
                        std::int64_t generation);
    QString sourcePath(const NegativeBatchItem& item) const;
    void applyFilmBaseSample(const Vec3& color, const QUuid& frame);
    // `clicked` are the frame's adjustments when it was clicked.
    void applyEyedropperSample(const Vec3& color, NegativeEyedropper kind, const NegativeAutoProfile& profile,
                               const std::optional<Vec3>& base, const NegativeAdjustments& clicked, const QUuid& frame);
    DarkroomViewModel& vm_;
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
    mutable std::shared_ptr<DarkroomToolServices> toolServices_;  // the standard work until set
    std::optional<DarkroomPickerMode> picker_;
    std::optional<QString> pickerNote_;
    bool showingNegative_ = false;
    bool dustBrushPreview_ = false;
    std::optional<QString> dustNote_;
    DarkroomTask::Handle dustTask_;
    std::set<QString> cleanSampledPaths_;  // files that already gave clean patches
    mutable std::shared_ptr<const ToolCanvas> toolCanvasCache_;  // the last canvas built, reused while its key holds
    bool dustShowBefore_ = false;
    ClipRecoveryMap clipRecovery_;
};

} // namespace morv
