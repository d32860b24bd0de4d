// The rebuild: a fresh roll from the source list, each surviving frame's work carried to its new id.
#include "darkroom/DarkroomViewModel.hpp"

#include "roll/RollItemCarryOver.hpp"
#include "platform/LanguageManager.hpp"

namespace morv {
namespace {

template <class Map>
Map rekeyed(const Map& map, const std::map<QUuid, QUuid>& idMap) {
    Map out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (const auto to = idMap.find(it.key()); to != idMap.end()) out.insert(to->second, it.value());
    return out;
}

std::optional<QUuid> mapped(const std::optional<QUuid>& id, const std::map<QUuid, QUuid>& idMap) {
    if (!id) return std::nullopt;
    const auto it = idMap.find(*id);
    return it == idMap.end() ? std::nullopt : std::optional(it->second);
}

} // namespace

void DarkroomViewModel::rebuildQueue(const std::optional<QStringList>& previousSources) {
    const QStringList& previous = previousSources ? *previousSources : sourceURLs_;
    const auto matched = remapItemsBySourcePath(std::vector<QString>(previous.begin(), previous.end()),
                                                std::vector<QString>(sourceURLs_.begin(), sourceURLs_.end()), queue_.items);

    NegativeBatchQueue fresh(sourceURLs_.size(), filmType_, kFrameLimit);
    for (NegativeBatchItem& item : fresh.items) item.id = services_.random->makeID();
    fresh.rollUnified = queue_.rollUnified;

    DarkroomImageMap thumbnails, negativeThumbnails, orientedThumbs;
    QHash<QUuid, NegativeAdjustmentHistory> histories;
    DarkroomMarkMap suspectDust, suspectIgnored;
    DarkroomIDSet suspectRanIDs;
    std::map<QUuid, QUuid> idMap;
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
        if (old.state.kind == NegativeBatchItem::State::Kind::done && old.profile) {
            fresh.markProcessing(id);
            fresh.markDone(id, *old.profile);
            if (old.exported) fresh.markExported(id);
        } else if (old.state.kind == NegativeBatchItem::State::Kind::failed) {
            fresh.markFailed(id, old.state.reason);
        }
        const auto carry = [&](const auto& from, auto& to) {
            if (const auto it = from.constFind(old.id); it != from.cend()) to.insert(id, it.value());
        };
        carry(thumbnails_, thumbnails);
        carry(negativeThumbnails_, negativeThumbnails);
        carry(orientedThumbs_, orientedThumbs);
        carry(history_.histories_, histories);
        carry(tools_.suspectDust_, suspectDust);
        carry(tools_.suspectIgnored_, suspectIgnored);
        if (tools_.suspectRanIDs_.contains(old.id)) suspectRanIDs.insert(id);
        // Two sources of one old frame: its ids follow the first, as the selection does.
        idMap.emplace(old.id, id);
        if (selected == old.id) selected = id;
    }

    // Every field is set before any change is announced, so that no observer sees the new roll with the old
    // ids or the other way round.
    const std::optional<QUuid> cropEditingID = mapped(tools_.cropEditingID_, idMap), dustEditingID = mapped(tools_.dustEditingID_, idMap);
    const bool cropEditingMoved = cropEditingID != tools_.cropEditingID_, dustEditingMoved = dustEditingID != tools_.dustEditingID_;
    tools_.cropEditingID_ = cropEditingID;
    tools_.dustEditingID_ = dustEditingID;
    if (preview_.previewRenderInFlight_)
        if (const auto to = idMap.find(preview_.previewRenderInFlight_->id); to != idMap.end())
            preview_.previewRenderInFlight_->id = to->second;

    queue_ = std::move(fresh);
    thumbnails_ = std::move(thumbnails);
    negativeThumbnails_ = std::move(negativeThumbnails);
    orientedThumbs_ = std::move(orientedThumbs);
    history_.histories_ = std::move(histories);
    tools_.suspectDust_ = std::move(suspectDust);
    tools_.suspectIgnored_ = std::move(suspectIgnored);
    tools_.suspectRanIDs_ = std::move(suspectRanIDs);

    baseLedger_.update(idMap);
    DarkroomIDSet cropOff;
    for (const QUuid& id : std::as_const(frameCropOff_))
        if (const auto to = idMap.find(id); to != idMap.end()) cropOff.insert(to->second);
    frameCropOff_ = std::move(cropOff);
    tools_.clipRecovery_ = rekeyed(tools_.clipRecovery_, idMap);
    const bool hadSnapshot = history_.applyAllSnapshot_.has_value(), couldUndoApplyAll = history_.canUndoApplyAll_;
    if (history_.applyAllSnapshot_) {
        QHash<QUuid, DarkroomHistory::ApplyAllEntry> snapshot = rekeyed(*history_.applyAllSnapshot_, idMap);
        history_.applyAllSnapshot_ = snapshot.isEmpty() ? std::nullopt : std::optional(std::move(snapshot));
        history_.canUndoApplyAll_ = history_.applyAllSnapshot_.has_value();
    }
    // Kept analyses, the copied settings' source and work in flight follow their frames too.
    keptProfiles_ = rekeyed(keptProfiles_, idMap);
    bool copiedMoved = false;
    if (history_.copiedSettings_)
        if (const auto to = idMap.find(history_.copiedSettings_->sourceID); to != idMap.end() && to->second != history_.copiedSettings_->sourceID) {
            history_.copiedSettings_->sourceID = to->second;
            copiedMoved = true;
        }
    lastIDMap_ = std::move(idMap);

    const bool selectionSurvives =
        selected && std::any_of(queue_.items.begin(), queue_.items.end(), [&](const NegativeBatchItem& i) { return i.id == *selected; });
    if (!selectionSurvives) selected = queue_.items.empty() ? std::nullopt : std::optional(queue_.items.front().id);
    const bool selectionMoved = selected != selectedID_;
    selectedID_ = selected;

    emit queueChanged();
    emit thumbnailsChanged();
    emit negativeThumbnailsChanged();
    emit tools_.suspectDustChanged();
    emit tools_.clipRecoveryChanged();
    if (cropEditingMoved) emit tools_.cropEditingIDChanged();
    if (dustEditingMoved) emit tools_.dustEditingIDChanged();
    if (hadSnapshot && couldUndoApplyAll != history_.canUndoApplyAll_) emit history_.canUndoApplyAllChanged();
    if (copiedMoved) emit history_.copiedSettingsChanged();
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
