// The rebuild: a fresh roll from the source list, each surviving frame's work carried to its new id.
#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomFrameRekey.hpp"
#include "roll/RollItemCarryOver.hpp"
#include "platform/LanguageManager.hpp"

namespace morv {

void DarkroomViewModel::rebuildQueue(const std::optional<QStringList>& previousSources) {
    const QStringList& previous = previousSources ? *previousSources : sourceURLs_;
    const auto matched = remapItemsBySourcePath(std::vector<QString>(previous.begin(), previous.end()),
                                                std::vector<QString>(sourceURLs_.begin(), sourceURLs_.end()), queue_.items);

    NegativeBatchQueue fresh(sourceURLs_.size(), filmType_, kFrameLimit);
    for (NegativeBatchItem& item : fresh.items) item.id = services_.random->makeID();
    fresh.rollUnified = queue_.rollUnified;

    DarkroomFrameRekey rekey;
    std::optional<QUuid> selected = selectedID_;

    for (NegativeBatchItem& item : fresh.items) {
        const auto match = matched.find(std::size_t(item.sourceIndex));
        if (match == matched.end()) continue;
        const NegativeBatchItem& old = match->second;
        const QUuid id = item.id;
        item.adjustments = old.adjustments;
        item.sampledBase = old.sampledBase;
        fresh.setFlipVertical(old.flipVertical, id);
        fresh.setOrientation(old.orientation, id);
        fresh.setMirrorHorizontal(old.mirrorHorizontal, id);
        fresh.setFrameCrop(old.frameCrop, id);
        if (old.isDone() && old.profile) {
            fresh.markProcessing(id);
            fresh.markDone(id, *old.profile);
            if (old.exported) fresh.markExported(id);
        } else if (old.state.kind == NegativeBatchItem::State::Kind::failed) {
            fresh.markFailed(id, old.state.reason);
        }
        rekey.carried.emplace_back(old.id, id);
        // Two sources of one old frame: its ids follow the first, as the selection does.
        rekey.idMap.emplace(old.id, id);
        if (selected == old.id) selected = id;
    }

    // Every field is set before any change is announced, so that no observer sees the new roll with the old
    // ids or the other way round.
    const std::function<void()> announceTools = tools_.followRebuild(rekey);
    const std::function<void()> announceHistory = history_.followRebuild(rekey);
    preview_.followRebuild(rekey);

    queue_ = std::move(fresh);
    thumbnails_ = rekey.carry(thumbnails_);
    negativeThumbnails_ = rekey.carry(negativeThumbnails_);
    orientedThumbs_ = rekey.carry(orientedThumbs_);

    baseLedger_.update(rekey.idMap);
    frameCropOff_ = rekey.rekeyed(frameCropOff_);
    // Kept analyses and work in flight follow their frames too.
    keptProfiles_ = rekey.rekeyed(keptProfiles_);
    std::erase_if(heldFrames_, [&](const std::weak_ptr<std::optional<QUuid>>& held) {
        const std::shared_ptr<std::optional<QUuid>> frame = held.lock();
        if (frame) *frame = rekey.mapped(*frame);
        return !frame;
    });

    const bool selectionSurvives =
        selected && std::any_of(queue_.items.begin(), queue_.items.end(), [&](const NegativeBatchItem& i) { return i.id == *selected; });
    if (!selectionSurvives) selected = queue_.items.empty() ? std::nullopt : std::optional(queue_.items.front().id);
    const bool selectionMoved = selected != selectedID_;
    selectedID_ = selected;

    emit queueChanged();
    emit thumbnailsChanged();
    emit negativeThumbnailsChanged();
    announceTools();
    announceHistory();
    if (selectionMoved) emit selectedIDChanged();
    if (queue_.truncatedCount > 0) {
        const QString n = QString::number(queue_.truncatedCount);
        setErrorBanner(localized("超出单批上限," + n + " 张未加入", n + " file(s) exceeded the batch limit and were not added",
                                 "超出單批上限," + n + " 張未加入", "バッチ上限を超えたため " + n + " 枚は追加されませんでした"));
    }

    history_.refreshUndoState();
    rollMatch_.rederiveRoll();
}

} // namespace morv
