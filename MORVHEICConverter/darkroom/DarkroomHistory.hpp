#pragma once
// What an edit can go back to or carry on: each frame's undo history (with the film-base changes its entries
// carry), the one-step undo of the last apply-to-roll, and the settings a paste applies.
#include "negative/NegativeAdjustments.hpp"
#include "roll/PresetStore.hpp"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace morv {

class DarkroomViewModel;
struct DarkroomFrameRekey;

class DarkroomHistory : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY canUndoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY canRedoChanged)
    Q_PROPERTY(bool canUndoApplyAll READ canUndoApplyAll NOTIFY canUndoApplyAllChanged)
    Q_PROPERTY(std::optional<morv::DarkroomHistory::CopiedSettings> copiedSettings READ copiedSettings NOTIFY copiedSettingsChanged)

public:
    struct CopiedSettings {
        NegativeAdjustments adjustments;
        std::optional<Vec3> sampledBase;
        NegativeSidecar::BaseOrigin baseOrigin = NegativeSidecar::BaseOrigin::automatic;
        NegativePreset::BaseDecode decode = NegativePreset::BaseDecode::scan;
        FilmType filmType = FilmType::colorNegative;
        QUuid sourceID;
        bool operator==(const CopiedSettings&) const = default;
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
    // A film-base change recorded with a history entry (the reset's), undone and redone with it.
    struct BaseStep {
        std::optional<Vec3> before, after;
    };

    explicit DarkroomHistory(DarkroomViewModel& vm);

    const QHash<QUuid, NegativeAdjustmentHistory>& histories() const { return histories_; }
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    // The selected frame's undo and redo as the menus show them.
    void refreshUndoState();
    const std::optional<QHash<QUuid, ApplyAllEntry>>& applyAllSnapshot() const { return applyAllSnapshot_; }
    bool canUndoApplyAll() const { return canUndoApplyAll_; }
    const std::optional<CopiedSettings>& copiedSettings() const { return copiedSettings_; }
    // The view model's copy command.
    void setCopiedSettings(CopiedSettings copied);

    // The selected frame's current adjustments become a history entry; `baseStep` rides along with it. The view
    // model's commit, reset and paste call it.
    void commitEdit(std::optional<BaseStep> baseStep);
    // The view model's undo (-1) and redo (+1) on the selected frame.
    void stepHistory(int direction);

    // --- Called by the view model and the tools as frames change ---
    // A frame's history with the film-base steps of its entries.
    struct FrameHistory {
        NegativeAdjustmentHistory entries;
        std::vector<std::optional<BaseStep>> bases;
    };
    std::optional<FrameHistory> frameHistory(const QUuid& frame) const;
    void restoreFrameHistory(const QUuid& frame, FrameHistory history);
    // The frame's history starts at `adjustments` unless it has one.
    void beginHistory(const QUuid& frame, const NegativeAdjustments& adjustments);
    // The frame's history starts over at `adjustments`, without film-base steps.
    void restartHistory(const QUuid& frame, const NegativeAdjustments& adjustments);
    // Before a tool writes the frame: `adjustments` (the frame as it is) become its current entry unless they are.
    void checkpoint(const QUuid& frame, const NegativeAdjustments& adjustments);
    // A tool's edit of a frame other than the selected one: an entry without a film-base step.
    void pushEntry(const QUuid& frame, const NegativeAdjustments& adjustments);
    // A paste onto `frame`, which held `before`: one undo step back, `baseStep` with it; saved.
    void recordPaste(const QUuid& frame, const NegativeAdjustments& before, const NegativeAdjustments& after,
                     std::optional<BaseStep> baseStep);
    // The frame is removed or analysed again.
    void forgetFrame(const QUuid& frame);
    // The roll closes or changes film type.
    void clearHistories();
    // An apply to the roll: what each frame held before it, the film-base steps included, for its undo.
    void recordApplyAll(QHash<QUuid, ApplyAllEntry> snapshot);
    // The undo of the apply gives the frame back the history it had before it.
    void restoreApplyAllHistory(const QUuid& frame, const ApplyAllEntry& entry);
    // The apply's undo is done, or the roll closes or changes film type.
    void clearApplyAll();
    // The rebuild: the fields follow the new ids now; the returned call announces the changes once every other
    // part of the view model has followed too.
    [[nodiscard]] std::function<void()> followRebuild(const DarkroomFrameRekey& rekey);

signals:
    void canUndoChanged();
    void canRedoChanged();
    void canUndoApplyAllChanged();
    void copiedSettingsChanged();

private:
    // Every entry added goes through here, so that the film-base steps are cut and dropped with their entries.
    void push(const QUuid& frame, const NegativeAdjustments& adjustments, std::optional<BaseStep> baseStep);

    DarkroomViewModel& vm_;
    QHash<QUuid, NegativeAdjustmentHistory> histories_;
    // Per frame, one slot per history entry.
    QHash<QUuid, std::vector<std::optional<BaseStep>>> historyBases_;
    bool canUndo_ = false;
    bool canRedo_ = false;
    std::optional<QHash<QUuid, ApplyAllEntry>> applyAllSnapshot_;
    QHash<QUuid, std::vector<std::optional<BaseStep>>> applyAllBases_;  // the history bases the snapshot holds
    bool canUndoApplyAll_ = false;
    std::optional<CopiedSettings> copiedSettings_;
};

} // namespace morv
