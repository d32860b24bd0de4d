#pragma once
// What an edit can go back to or carry on: each frame's undo history (with the film-base changes its entries
// carry), the one-step undo of the last apply-to-roll, and the settings a paste applies.
#include "negative/NegativeAdjustments.hpp"
#include "roll/PresetStore.hpp"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <optional>
#include <vector>

namespace morv {

class DarkroomViewModel;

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

signals:
    void canUndoChanged();
    void canRedoChanged();
    void canUndoApplyAllChanged();
    void copiedSettingsChanged();

private:
    friend class DarkroomViewModel;
    friend class DarkroomTools;

    // The selected frame's current adjustments become a history entry; `baseStep` rides along with it.
    void commitEdit(std::optional<BaseStep> baseStep);
    void stepHistory(int direction);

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
