// Edits of the selected frame: live updates, commits into its undo history, undo and redo, reset.
#include "darkroom/DarkroomViewModel.hpp"

#include <algorithm>

namespace morv {
namespace {

NegativeBatchItem* findItem(NegativeBatchQueue& queue, const QUuid& id) {
    const auto it = std::find_if(queue.items.begin(), queue.items.end(), [&](const NegativeBatchItem& i) { return i.id == id; });
    return it == queue.items.end() ? nullptr : &*it;
}

} // namespace

void DarkroomViewModel::updateSelectedFrame(const NegativeAdjustments& adjustments,
                                            const std::optional<std::optional<Vec3>>& sampledBase) {
    if (!selectedID_) return;
    const QUuid id = *selectedID_;
    const std::optional<NegativeBatchItem> current = selectedItem();
    const std::optional<Vec3> base = sampledBase ? *sampledBase : (current ? current->sampledBase : std::nullopt);
    modifyQueue([&](NegativeBatchQueue& q) {
        if (NegativeBatchItem* item = findItem(q, id)) {
            item->adjustments = adjustments;
            item->sampledBase = base;
        }
    });
    refreshPreview();
}

void DarkroomViewModel::commitEdit() { commitEdit(std::nullopt); }

void DarkroomViewModel::commitEdit(std::optional<BaseStep> baseStep) {
    const std::optional<NegativeBatchItem> item = selectedItem();
    if (!item) return;
    auto history = histories_.find(item->id);
    if (history == histories_.end()) history = histories_.insert(item->id, NegativeAdjustmentHistory{{item->adjustments}, 0});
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
    refreshThumbnail(*item);
    saveSession();
}

void DarkroomViewModel::undo() { stepHistory(-1); }
void DarkroomViewModel::redo() { stepHistory(+1); }

void DarkroomViewModel::stepHistory(int direction) {
    if (cropEditingActive()) return;
    if (!selectedID_) return;
    const QUuid id = *selectedID_;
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

    const std::optional<NegativeBatchItem> current = selectedItem();
    const bool edgeChanged = !current || current->adjustments.keepFilmEdge != state.keepFilmEdge;
    // Dust marks live on the canvas the film-edge switch chooses: a step that changes it ends dust editing.
    if (edgeChanged) publish(dustEditingID_, std::optional<QUuid>(), &DarkroomViewModel::dustEditingIDChanged);
    modifyQueue([&](NegativeBatchQueue& q) {
        if (NegativeBatchItem* item = findItem(q, id)) {
            item->adjustments = state;
            if (base) item->sampledBase = *base;
        }
    });
    refreshUndoState();
    refreshPreview();
    dropSuspectsCoveredByMarks(id);
    if (edgeChanged)
        refreshFinishedThumbnails();
    else if (const std::optional<NegativeBatchItem> now = selectedItem())
        refreshThumbnail(*now);
    saveSession();
}

void DarkroomViewModel::refreshFinishedThumbnails() {
    const std::vector<NegativeBatchItem> items = queue_.items;
    for (const NegativeBatchItem& item : items)
        if (item.state.kind == NegativeBatchItem::State::Kind::done) refreshThumbnail(item);
}

void DarkroomViewModel::resetAdjustments() {
    const std::optional<NegativeBatchItem> item = selectedItem();
    if (!item) return;
    NegativeAdjustments fresh;
    fresh.densityInversion = filmType_ == FilmType::colorNegative;
    fresh.densityBrightnessAligned = true;
    fresh.crop = item->adjustments.crop;
    fresh.keepFilmEdge = item->adjustments.keepFilmEdge;
    fresh.dust = item->adjustments.dust;
    updateSelectedFrame(fresh, std::optional<Vec3>());
    // Undoing the reset brings the cleared base back.
    commitEdit(item->sampledBase ? std::optional<BaseStep>(BaseStep{item->sampledBase, std::nullopt}) : std::nullopt);
}

void DarkroomViewModel::setCurve(const NegativeCurve& curve) {
    const std::optional<NegativeBatchItem> item = selectedItem();
    if (!item) return;
    NegativeAdjustments copy = item->adjustments;
    if (copy.curve.points != curve.points) copy.curveExact = true;
    copy.curve = curve;
    updateSelectedFrame(copy);
}

} // namespace morv
