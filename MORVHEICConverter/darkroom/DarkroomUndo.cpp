// Edits of the selected frame: live updates, commits into its undo history, undo and redo, reset.
#include "darkroom/DarkroomViewModel.hpp"

namespace morv {

void DarkroomViewModel::updateSelectedFrame(const NegativeAdjustments& adjustments,
                                            const std::optional<std::optional<Vec3>>& sampledBase) {
    if (!selectedID_) return;
    const QUuid id = *selectedID_;
    const std::optional<NegativeBatchItem> current = selectedItem();
    const std::optional<Vec3> base = sampledBase ? *sampledBase : (current ? current->sampledBase : std::nullopt);
    // Adjustments and base change in one queue assignment, so queueChanged is emitted once for
    // both; an id that names no frame changes nothing but is still announced.
    modifyQueue([&](NegativeBatchQueue& q) {
        if (NegativeBatchItem* item = q.find(id)) {
            item->adjustments = adjustments;
            item->sampledBase = base;
        }
    });
    preview_.refreshPreview();
}

void DarkroomViewModel::commitEdit() { history_.commitEdit(std::nullopt); }

void DarkroomViewModel::undo() { history_.stepHistory(-1); }
void DarkroomViewModel::redo() { history_.stepHistory(+1); }

void DarkroomViewModel::refreshFinishedThumbnails() {
    // Loops over a copy, so a queue change made during a refresh cannot invalidate the iteration.
    const std::vector<NegativeBatchItem> items = queue_.items;
    for (const NegativeBatchItem& item : items)
        if (item.isDone()) refreshThumbnail(item);
}

void DarkroomViewModel::resetAdjustments() {
    const std::optional<NegativeBatchItem> item = selectedItem();
    if (!item) return;
    NegativeAdjustments fresh;
    fresh.densityInversion = filmType_ == FilmType::colorNegative;
    fresh.densityBrightnessAligned = true;
    // Crop, film-edge choice and dust marks survive the reset; fields not set here take the
    // defaults of NegativeAdjustments.
    fresh.crop = item->adjustments.crop;
    fresh.keepFilmEdge = item->adjustments.keepFilmEdge;
    fresh.dust = item->adjustments.dust;
    // The empty Vec3 optional becomes an outer optional holding an empty inner one, which clears
    // the base; a plain nullopt would keep it.
    updateSelectedFrame(fresh, std::optional<Vec3>());
    // Undoing the reset brings the cleared base back.
    using BaseStep = DarkroomHistory::BaseStep;
    // item was copied before the update, so it still has the old base.
    history_.commitEdit(item->sampledBase ? std::optional<BaseStep>(BaseStep{item->sampledBase, std::nullopt}) : std::nullopt);
}

void DarkroomViewModel::setCurve(const NegativeCurve& curve) {
    const std::optional<NegativeBatchItem> item = selectedItem();
    if (!item) return;
    NegativeAdjustments copy = item->adjustments;
    // Must be compared before the assignment below, after which the points would match. Setting
    // the same points leaves curveExact as it was.
    if (copy.curve.points != curve.points) copy.curveExact = true;
    copy.curve = curve;
    updateSelectedFrame(copy);
}

} // namespace morv
