// Taking work back out of the roll: closing it, removing one frame with its file, analysing a frame again.
#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomComparisons.hpp"
#include "roll/DarkroomSession.hpp"

namespace morv {

void DarkroomViewModel::closeRoll() {
    if (exportRuns_.exportActive()) exportRuns_.cancelExport();
    comparisons_->rollClosed();
    if (pipelineTask_) pipelineTask_->cancel();
    // A derivation of the closed roll must not land on the next one, nor hold its exports.
    rollMatch_.stop();
    preview_.stopRender();
    preview_.resetPreviewSource();
    baseLedger_ = BaseOriginLedger();
    frameCropOff_.clear();
    tools_.setPicker(std::nullopt);
    tools_.setPickerNote(std::nullopt);
    tools_.setCropEditingID(std::nullopt);
    publishField(&tools_, tools_.dustEditingID_, std::optional<QUuid>(), &DarkroomTools::dustEditingIDChanged);
    publishField(&tools_, tools_.dustShowBefore_, false, &DarkroomTools::dustShowBeforeChanged);
    tools_.setDustNote(std::nullopt);
    tools_.clearSuspectDust();
    exportRuns_.clear();
    sourceURLs_.clear();
    slideHintShown_ = false;
    edgePrint_.clearEdgePrint();
    // The camera details belong to the roll: the next roll's exports never carry them.
    setExif({});
    setQueue(NegativeBatchQueue(0, filmType_, kFrameLimit));
    thumbnails_.clear();
    negativeThumbnails_.clear();
    emit thumbnailsChanged();
    emit negativeThumbnailsChanged();
    orientedThumbs_.clear();
    history_.histories_.clear();
    history_.historyBases_.clear();
    keptProfiles_.clear();
    select(std::nullopt);
    preview_.setPreviewImage({});
    history_.applyAllSnapshot_.reset();
    history_.applyAllBases_.clear();
    publishField(&history_, history_.canUndoApplyAll_, false, &DarkroomHistory::canUndoApplyAllChanged);
    publishField(&tools_, tools_.clipRecovery_, DarkroomTools::ClipRecoveryMap(), &DarkroomTools::clipRecoveryChanged);
    setIsRunning(false);
    sessionStore_.clear();
}

void DarkroomViewModel::forgetSuspectDust(const QUuid& id) {
    if (tools_.suspectDust_.remove(id) > 0) emit tools_.suspectDustChanged();
    tools_.suspectIgnored_.remove(id);
    tools_.suspectRanIDs_.remove(id);
    if (selectedID_ == id) publishField(&tools_, tools_.selectedSuspect_, std::optional<NegativeDustMark>(), &DarkroomTools::selectedSuspectChanged);
}

void DarkroomViewModel::removeFrame(const QUuid& id) {
    const auto it = std::find_if(queue_.items.cbegin(), queue_.items.cend(), [&](const NegativeBatchItem& i) { return i.id == id; });
    if (it == queue_.items.cend()) return;
    const std::int64_t index = it->sourceIndex;
    if (index < 0 || index >= sourceURLs_.size()) return;
    const QString key = canonicalPath(sourceURLs_[qsizetype(index)]);
    const QStringList previous = sourceURLs_;
    sourceURLs_.removeAt(qsizetype(index));
    thumbnails_.remove(id);
    negativeThumbnails_.remove(id);
    orientedThumbs_.remove(id);
    history_.histories_.remove(id);
    history_.historyBases_.remove(id);
    forgetSuspectDust(id);
    if (selectedID_ == id) {
        select(std::nullopt);
        preview_.resetPreviewSource();
    }
    if (tools_.cropEditingID_ == id) tools_.setCropEditingID(std::nullopt);
    if (tools_.dustEditingID_ == id) publishField(&tools_, tools_.dustEditingID_, std::optional<QUuid>(), &DarkroomTools::dustEditingIDChanged);
    edgePrint_.forgetFile(key);
    rebuildQueue(previous);
    edgePrint_.updateEdgePrintSummary();
    preview_.refreshPreview();
    saveSession();
}

void DarkroomViewModel::reanalyze(const QUuid& id) {
    keptProfiles_.remove(id);
    if (tools_.cropEditingID_ == id) tools_.setCropEditingID(std::nullopt);
    if (tools_.dustEditingID_ == id) publishField(&tools_, tools_.dustEditingID_, std::optional<QUuid>(), &DarkroomTools::dustEditingIDChanged);
    forgetSuspectDust(id);
    modifyQueue([&](NegativeBatchQueue& q) { q.resetItem(id, filmType_); });
    baseLedger_.manual.erase(id);
    baseLedger_.autoAllowed.erase(id);
    // The old preview stays on screen, marked stale, until the frame is analysed again.
    if (selectedID_ == id) {
        preview_.resetPreviewSource();
        if (!preview_.previewImage_.isNull()) preview_.setPreviewIsStale(true);
    }
    history_.histories_.remove(id);
    history_.historyBases_.remove(id);
    if (thumbnails_.remove(id) > 0) emit thumbnailsChanged();
    if (negativeThumbnails_.remove(id) > 0) emit negativeThumbnailsChanged();
    orientedThumbs_.remove(id);
    startProcessing();
}

} // namespace morv
