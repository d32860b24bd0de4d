#include "darkroom/DarkroomHistory.hpp"

#include "darkroom/DarkroomPublish.hpp"
#include "darkroom/DarkroomViewModel.hpp"

namespace morv {

DarkroomHistory::DarkroomHistory(DarkroomViewModel& vm) : vm_(vm) {}

void DarkroomHistory::commitEdit(std::optional<BaseStep> baseStep) {
    const std::optional<NegativeBatchItem> item = vm_.selectedItem();
    if (!item) return;
    auto history = histories_.find(item->id);
    if (history == histories_.end())
        history = histories_.insert(item->id, NegativeAdjustmentHistory{{item->adjustments}, 0});
    const NegativeAdjustmentHistory before = *history;
    history->push(item->adjustments);
    // The base slots follow the entries: the redo tail cut, the new entry's slot appended, the oldest dropped.
    std::vector<std::optional<BaseStep>>& bases = historyBases_[item->id];
    bases.resize(before.entries.size());
    if (*history != before) {
        bases.resize(std::size_t(before.index) + 1);
        bases.push_back(baseStep);
        bases.erase(bases.begin(), bases.begin() + std::ptrdiff_t(bases.size() - history->entries.size()));
    }
    refreshUndoState();
    vm_.refreshThumbnail(*item);
    vm_.saveSession();
}

void DarkroomHistory::stepHistory(int direction) {
    if (vm_.tools_.cropEditingActive()) return;
    if (!vm_.selectedID_) return;
    const QUuid id = *vm_.selectedID_;
    const auto history = histories_.find(id);
    if (history == histories_.end()) return;
    const std::ptrdiff_t next = history->index + direction;
    if (next < 0 || next >= std::ptrdiff_t(history->entries.size())) return;
    // The entry stepped over carries the base change that came with it, if any.
    std::optional<std::optional<Vec3>> base;
    const std::vector<std::optional<BaseStep>>& bases = historyBases_.value(id);
    const std::size_t crossed = std::size_t(direction < 0 ? history->index : next);
    if (crossed < bases.size() && bases[crossed]) base = direction < 0 ? bases[crossed]->before : bases[crossed]->after;
    history->index = next;
    const NegativeAdjustments state = history->entries[std::size_t(next)];

    const std::optional<NegativeBatchItem> current = vm_.selectedItem();
    const bool edgeChanged = !current || current->adjustments.keepFilmEdge != state.keepFilmEdge;
    // Dust marks live on the canvas the film-edge switch chooses: a step that changes it ends dust editing.
    if (edgeChanged)
        publishField(&vm_.tools_, vm_.tools_.dustEditingID_, std::optional<QUuid>(), &DarkroomTools::dustEditingIDChanged);
    vm_.modifyQueue([&](NegativeBatchQueue& q) {
        for (NegativeBatchItem& item : q.items) {
            if (item.id != id) continue;
            item.adjustments = state;
            if (base) item.sampledBase = *base;
        }
    });
    refreshUndoState();
    vm_.preview_.refreshPreview();
    vm_.tools_.dropSuspectsCoveredByMarks(id);
    if (edgeChanged)
        vm_.refreshFinishedThumbnails();
    else if (const std::optional<NegativeBatchItem> now = vm_.selectedItem())
        vm_.refreshThumbnail(*now);
    vm_.saveSession();
}

void DarkroomHistory::refreshUndoState() {
    const auto history = vm_.selectedID_ ? histories_.constFind(*vm_.selectedID_) : histories_.cend();
    const bool has = history != histories_.cend();
    publishField(this, canUndo_, has && history->index > 0, &DarkroomHistory::canUndoChanged);
    publishField(this, canRedo_, has && history->index < std::ptrdiff_t(history->entries.size()) - 1,
                 &DarkroomHistory::canRedoChanged);
}

} // namespace morv
