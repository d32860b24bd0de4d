// Taking work back out of the roll: closing it, removing one frame with its file, analysing a frame again.
#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomComparisons.hpp"
#include "roll/DarkroomSession.hpp"

namespace morv {

void DarkroomViewModel::closeRoll() {
    if (exportActive()) cancelExport();
    comparisons_->rollClosed();
    if (pipelineTask_) pipelineTask_->cancel();
    // A derivation of the closed roll must not land on the next one, nor hold its exports.
    if (rollDerivationTask_) rollDerivationTask_->cancel();
    rollDerivationTask_.reset();
    autoExportHeld_ = false;
    if (previewTask_) previewTask_->cancel();
    previewRenderInFlight_.reset();
    previewRenderPending_ = false;
    resetPreviewSource();
    baseLedger_ = BaseOriginLedger();
    frameCropOff_.clear();
    setPicker(std::nullopt);
    setPickerNote(std::nullopt);
    setCropEditingID(std::nullopt);
    publish(dustEditingID_, std::optional<QUuid>(), &DarkroomViewModel::dustEditingIDChanged);
    publish(dustShowBefore_, false, &DarkroomViewModel::dustShowBeforeChanged);
    setDustNote(std::nullopt);
    clearSuspectDust();
    publish(exportDone_, std::optional<ExportDone>(), &DarkroomViewModel::exportDoneChanged);
    publish(exportNotes_, QStringList(), &DarkroomViewModel::exportNotesChanged);
    sourceURLs_.clear();
    slideHintShown_ = false;
    clearEdgePrint();
    // The camera details belong to the roll: the next roll's exports never carry them.
    setExif({});
    autoExportPending_.clear();
    setQueue(NegativeBatchQueue(0, filmType_, kFrameLimit));
    thumbnails_.clear();
    negativeThumbnails_.clear();
    emit thumbnailsChanged();
    emit negativeThumbnailsChanged();
    orientedThumbs_.clear();
    histories_.clear();
    historyBases_.clear();
    keptProfiles_.clear();
    select(std::nullopt);
    setPreviewImage({});
    applyAllSnapshot_.reset();
    applyAllBases_.clear();
    publish(canUndoApplyAll_, false, &DarkroomViewModel::canUndoApplyAllChanged);
    publish(clipRecovery_, ClipRecoveryMap(), &DarkroomViewModel::clipRecoveryChanged);
    setIsRunning(false);
    sessionStore_.clear();
}

void DarkroomViewModel::forgetSuspectDust(const QUuid& id) {
    if (suspectDust_.remove(id) > 0) emit suspectDustChanged();
    suspectIgnored_.remove(id);
    suspectRanIDs_.remove(id);
    if (selectedID_ == id) publish(selectedSuspect_, std::optional<NegativeDustMark>(), &DarkroomViewModel::selectedSuspectChanged);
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
    histories_.remove(id);
    historyBases_.remove(id);
    forgetSuspectDust(id);
    if (selectedID_ == id) {
        select(std::nullopt);
        resetPreviewSource();
    }
    if (cropEditingID_ == id) setCropEditingID(std::nullopt);
    if (dustEditingID_ == id) publish(dustEditingID_, std::optional<QUuid>(), &DarkroomViewModel::dustEditingIDChanged);
    edgeReads_.erase(key);
    edgeAttempted_.remove(key);
    std::erase_if(edgeReadQueue_, [&](const EdgeRead& read) { return read.key == key; });
    rebuildQueue(previous);
    updateEdgePrintSummary();
    refreshPreview();
    saveSession();
}

void DarkroomViewModel::reanalyze(const QUuid& id) {
    keptProfiles_.remove(id);
    if (cropEditingID_ == id) setCropEditingID(std::nullopt);
    if (dustEditingID_ == id) publish(dustEditingID_, std::optional<QUuid>(), &DarkroomViewModel::dustEditingIDChanged);
    forgetSuspectDust(id);
    modifyQueue([&](NegativeBatchQueue& q) { q.resetItem(id, filmType_); });
    baseLedger_.manual.erase(id);
    baseLedger_.autoAllowed.erase(id);
    // The old preview stays on screen, marked stale, until the frame is analysed again.
    if (selectedID_ == id) {
        resetPreviewSource();
        if (!previewImage_.isNull()) setPreviewIsStale(true);
    }
    histories_.remove(id);
    historyBases_.remove(id);
    if (thumbnails_.remove(id) > 0) emit thumbnailsChanged();
    if (negativeThumbnails_.remove(id) > 0) emit negativeThumbnailsChanged();
    orientedThumbs_.remove(id);
    startProcessing();
}

} // namespace morv
