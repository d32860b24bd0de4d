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
    tools_.dropEditing();
    tools_.setDustNote(std::nullopt);
    tools_.clearSuspectDust();
    exportRuns_.clear();
    sourceURLs_.clear();
    slideHint_.reset();
    edgePrint_.clearEdgePrint();
    // The camera details belong to the roll: the next roll's exports never carry them.
    setExif({});
    setQueue(NegativeBatchQueue(0, filmType_, kFrameLimit));
    thumbnails_.clear();
    negativeThumbnails_.clear();
    emit thumbnailsChanged();
    emit negativeThumbnailsChanged();
    orientedThumbs_.clear();
    history_.clearHistories();
    keptProfiles_.clear();
    select(std::nullopt);
    preview_.clearPreviewImage();
    history_.clearApplyAll();
    tools_.clearClipRecovery();
    setIsRunning(false);
    sessionStore_.clear();
}

void DarkroomViewModel::removeFrame(const QUuid& id) {
    const auto it = std::find_if(queue_.items.cbegin(), queue_.items.cend(), [&](const NegativeBatchItem& i) { return i.id == id; });
    if (it == queue_.items.cend()) return;
    const std::int64_t index = it->sourceIndex;
    if (index < 0 || index >= sourceURLs_.size()) return;
    const QString key = sourceKey(sourceURLs_[qsizetype(index)]);
    const QStringList previous = sourceURLs_;
    sourceURLs_.removeAt(qsizetype(index));
    thumbnails_.remove(id);
    negativeThumbnails_.remove(id);
    orientedThumbs_.remove(id);
    history_.forgetFrame(id);
    tools_.forgetSuspects(id);
    if (selectedID_ == id) {
        select(std::nullopt);
        preview_.resetPreviewSource();
    }
    if (tools_.cropEditingID() == id) tools_.setCropEditingID(std::nullopt);
    if (tools_.dustEditingID() == id) tools_.dropDustEditing();
    edgePrint_.forgetFile(key);
    rebuildQueue(previous);
    edgePrint_.updateEdgePrintSummary();
    preview_.refreshPreview();
    saveSession();
}

void DarkroomViewModel::reanalyze(const QUuid& id) {
    keptProfiles_.remove(id);
    if (tools_.cropEditingID() == id) tools_.setCropEditingID(std::nullopt);
    if (tools_.dustEditingID() == id) tools_.dropDustEditing();
    tools_.forgetSuspects(id);
    modifyQueue([&](NegativeBatchQueue& q) { q.resetItem(id, filmType_); });
    baseLedger_.manual.erase(id);
    baseLedger_.autoAllowed.erase(id);
    // The old preview stays on screen, marked stale, until the frame is analysed again.
    if (selectedID_ == id) {
        preview_.resetPreviewSource();
        if (!preview_.previewImage().isNull()) preview_.setPreviewIsStale(true);
    }
    history_.forgetFrame(id);
    if (thumbnails_.remove(id) > 0) emit thumbnailsChanged();
    if (negativeThumbnails_.remove(id) > 0) emit negativeThumbnailsChanged();
    orientedThumbs_.remove(id);
    startProcessing();
}

} // namespace morv
