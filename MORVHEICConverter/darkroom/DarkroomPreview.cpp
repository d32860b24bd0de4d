// Selection and the live preview of the selected frame: one decode per source key, renders of one frame
// coalesced to the one in flight plus one follow-up, results of overtaken renders dropped; the zoom render.
#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomErrorText.hpp"
#include "darkroom/DarkroomFramePipeline.hpp"
#include "darkroom/DarkroomPreviewRender.hpp"
#include "platform/LanguageManager.hpp"

namespace morv {
namespace {

bool isDone(const NegativeBatchItem& item) { return item.state.kind == NegativeBatchItem::State::Kind::done; }

QString failureText(const std::exception_ptr& error) {
    return darkroomErrorText(error, localized("预览载入失败", "Preview failed to load", "預覽載入失敗", "プレビューの読み込みに失敗しました"));
}

} // namespace

void DarkroomViewModel::setPreviewError(std::optional<QString> error) {
    publish(previewError_, std::move(error), &DarkroomViewModel::previewErrorChanged);
}

void DarkroomViewModel::select(std::optional<QUuid> id) {
    if (id == selectedID_) return;
    leaveToolsOfSelectedFrame();
    publish(selectedID_, id, &DarkroomViewModel::selectedIDChanged);
    setPreviewImage({});
    resetPreviewSource();
    // The notes speak of the frame being left.
    setPickerNote(std::nullopt);
    publish(cropEditingID_, std::optional<QUuid>(), &DarkroomViewModel::cropEditingIDChanged);
    publish(dustEditingID_, std::optional<QUuid>(), &DarkroomViewModel::dustEditingIDChanged);
    publish(dustShowBefore_, false, &DarkroomViewModel::dustShowBeforeChanged);
    setDustNote(std::nullopt);
    publish(dustHealFailed_, 0, &DarkroomViewModel::dustHealFailedChanged);
    publish(selectedSuspect_, std::optional<NegativeDustMark>(), &DarkroomViewModel::selectedSuspectChanged);
    refreshUndoState();
    refreshPreview();
}

void DarkroomViewModel::openDetail() {
    if (selectedItem()) setStage(Stage::detail);
}

std::optional<DarkroomViewModel::SourceKey> DarkroomViewModel::sourceKey(const NegativeBatchItem& item) const {
    if (item.sourceIndex < 0 || item.sourceIndex >= sourceURLs_.size()) return std::nullopt;
    return SourceKey{sourceURLs_[qsizetype(item.sourceIndex)],
                     {item.flipVertical, item.orientation, item.mirrorHorizontal},
                     item.frameCrop,
                     filmType_};
}

std::shared_ptr<const DarkroomPreviewSource> DarkroomViewModel::cachedPreviewSource(const NegativeBatchItem& item) const {
    const std::optional<SourceKey> key = sourceKey(item);
    if (!key || !previewSourceKey_ || *previewSourceKey_ != *key) return nullptr;
    return previewSource_;
}

std::optional<DarkroomViewModel::DustCacheKey> DarkroomViewModel::dustKey(const NegativeBatchItem& item,
                                                                          const SourceKey& key) const {
    if (dustShowBefore_ || item.adjustments.dust.empty()) return std::nullopt;
    return DustCacheKey{key, item.adjustments.keepFilmEdge, item.adjustments.dust};
}

void DarkroomViewModel::refreshPreview() {
    const std::optional<NegativeBatchItem> item = selectedItem();
    const std::optional<SourceKey> key = item ? sourceKey(*item) : std::nullopt;
    if (!item || !key || !isDone(*item)) {
        if (previewTask_) previewTask_->cancel();
        previewRenderPending_ = false;
        setPreviewImage({});
        publish(dustHealFailed_, 0, &DarkroomViewModel::dustHealFailedChanged);
        setPreviewError(std::nullopt);
        return;
    }
    setPreviewError(std::nullopt);
    const std::shared_ptr<const DarkroomPreviewSource> source = cachedPreviewSource(*item);
    if (!source) {
        if (previewTask_) previewTask_->cancel();
        setPreviewIsStale(true);
        loadPreviewSource(*item, *key);
        return;
    }
    setPreviewIsStale(!previewImage_.isNull());

    const QDateTime now = services_.clock->now();
    if (previewRenderInFlight_ && previewRenderInFlight_->id == item->id &&
        previewRenderInFlight_->since.msecsTo(now) < kRenderCoalesceMs) {
        previewRenderPending_ = true;
        return;
    }
    if (previewTask_) previewTask_->cancel();
    const std::int64_t generation = ++previewRenderGeneration_;
    previewRenderInFlight_ = PreviewRenderInFlight{item->id, now};

    const bool cropCanvas = cropEditingActive();
    const bool dustCanvas = dustEditingActive();
    DarkroomPreviewRequest request;
    request.source = source;
    request.effective = queue_.effectiveItem(*item);
    request.filmType = filmType_;
    if (cropCanvas)
        request.canvasAngle = cropDraft_.angle;
    else if (dustCanvas)
        request.canvasAngle = 0.0;
    const std::optional<DustCacheKey> heal = dustKey(*item, *key);
    request.healDust = heal.has_value();
    if (heal && dustCache_ && dustCache_->key == *heal) request.cachedHeal = dustCache_->heal;

    const QPointer<DarkroomViewModel> self(this);
    const QUuid id = item->id;
    previewTask_ = DarkroomTask::start([=](DarkroomTask::Handle task) -> QCoro::Task<void> {
        return runPreviewRender(self, task, generation, id, request, heal, cropCanvas, dustCanvas);
    });
}

QCoro::Task<void> DarkroomViewModel::runPreviewRender(QPointer<DarkroomViewModel> self, DarkroomTask::Handle task,
                                                      std::int64_t generation, QUuid id, DarkroomPreviewRequest request,
                                                      std::optional<DustCacheKey> dustKey, bool cropCanvas,
                                                      bool dustCanvas) {
    if (!self) co_return;
    const std::shared_ptr<DarkroomFramePipeline> pipeline = self->services_.pipeline;
    const DarkroomPreviewOutcome outcome = co_await pipeline->renderPreview(std::move(request));
    if (!self || generation != self->previewRenderGeneration_) co_return;
    self->previewRenderInFlight_.reset();
    if (!task->isCancelled() && self->selectedID_ == id) {
        if (const auto* done = std::get_if<DarkroomPreviewRendered>(&outcome)) {
            if (!cropCanvas && !dustCanvas) self->developedPreview_ = done->image;
            self->setPreviewImage(done->image);
            self->publish(self->previewIsCropCanvas_, cropCanvas, &DarkroomViewModel::previewIsCropCanvasChanged);
            self->publish(self->previewIsDustCanvas_, dustCanvas, &DarkroomViewModel::previewIsDustCanvasChanged);
            self->setPreviewIsStale(false);
            // A heal that left marks unhealed is not kept: the next render tries again.
            if (done->heal && done->heal->failed == 0 && dustKey) self->dustCache_ = DustCache{*dustKey, done->heal};
            self->publish(self->dustHealFailed_, done->heal ? int(done->heal->failed) : 0,
                          &DarkroomViewModel::dustHealFailedChanged);
            self->requestZoom();
        } else {
            self->setPreviewIsStale(false);
            self->setPreviewError(failureText(std::get<std::exception_ptr>(outcome)));
        }
    }
    if (self->previewRenderPending_) {
        self->previewRenderPending_ = false;
        self->refreshPreview();
    }
}

void DarkroomViewModel::loadPreviewSource(const NegativeBatchItem& item, const SourceKey& key) {
    Q_UNUSED(item);
    if (sourceTask_) {
        if (pendingSourceKey_ && *pendingSourceKey_ == key) return;
        sourceTask_->cancel();
    }
    pendingSourceKey_ = key;
    const QPointer<DarkroomViewModel> self(this);
    sourceTask_ = DarkroomTask::start([self, key](DarkroomTask::Handle) -> QCoro::Task<void> {
        if (!self) co_return;
        const std::shared_ptr<DarkroomFramePipeline> pipeline = self->services_.pipeline;
        // A named request: a temporary built inside the co_await expression is not destroyed reliably by
        // every compiler this builds with.
        DarkroomSourceRequest request{key.path, key.geometry, key.frameCrop, key.filmType, NegativeFramePipeline::kPreviewMaxPixel};
        const DarkroomSourceOutcome outcome = co_await pipeline->loadPreviewSource(std::move(request));
        if (!self) co_return;
        if (!self->pendingSourceKey_ || *self->pendingSourceKey_ == key) {
            self->sourceTask_.reset();
            self->pendingSourceKey_.reset();
        }
        // Kept only while it still fits the selected frame; a late load for another key is dropped.
        const std::optional<NegativeBatchItem> selected = self->selectedItem();
        const std::optional<SourceKey> now = selected ? self->sourceKey(*selected) : std::nullopt;
        if (!now || *now != key) co_return;
        if (const auto* source = std::get_if<DarkroomPreviewSourcePtr>(&outcome)) {
            self->previewSource_ = *source;
            self->previewSourceKey_ = key;
            self->negativePreviewImage_ = (*source)->negative;
            emit self->negativePreviewImageChanged();
            self->refreshPreview();
        } else {
            self->setPreviewIsStale(false);
            self->setPreviewError(failureText(std::get<std::exception_ptr>(outcome)));
        }
    });
}

void DarkroomViewModel::resetPreviewSource() {
    if (sourceTask_) sourceTask_->cancel();
    sourceTask_.reset();
    pendingSourceKey_.reset();
    previewSource_.reset();
    previewSourceKey_.reset();
    if (!negativePreviewImage_.isNull()) {
        negativePreviewImage_ = {};
        emit negativePreviewImageChanged();
    }
    dustCache_.reset();
    endZoom();
}

void DarkroomViewModel::requestZoom() {
    const std::optional<NegativeBatchItem> item = selectedItem();
    const std::optional<SourceKey> key = item ? sourceKey(*item) : std::nullopt;
    if (!zoomActive_ || cropEditingActive() || !item || !isDone(*item) || !key) {
        publish(zoomLoading_, false, &DarkroomViewModel::zoomLoadingChanged);
        return;
    }
    const bool dustCanvas = dustEditingActive();
    publish(zoomLoading_, true, &DarkroomViewModel::zoomLoadingChanged);
    if (zoomTask_) {
        zoomPending_ = true;
        return;
    }
    DarkroomPreviewRequest request;
    if (zoomSource_ && zoomSource_->key == *key) request.source = zoomSource_->source;
    request.effective = queue_.effectiveItem(*item);
    request.filmType = filmType_;
    if (dustCanvas) request.canvasAngle = 0.0;
    request.healDust = dustKey(*item, *key).has_value();
    const QPointer<DarkroomViewModel> self(this);
    const std::int64_t generation = zoomGeneration_;
    const QUuid id = item->id;
    const SourceKey k = *key;
    zoomTask_ = DarkroomTask::start([=](DarkroomTask::Handle) -> QCoro::Task<void> {
        return runZoom(self, generation, k, id, request);
    });
}

QCoro::Task<void> DarkroomViewModel::runZoom(QPointer<DarkroomViewModel> self, std::int64_t generation, SourceKey key,
                                             QUuid id, DarkroomPreviewRequest request) {
    if (!self) co_return;
    const std::shared_ptr<DarkroomFramePipeline> pipeline = self->services_.pipeline;
    std::optional<DarkroomPreviewOutcome> outcome;
    if (!request.source) {
        DarkroomSourceRequest sourceRequest{key.path, key.geometry, key.frameCrop, key.filmType, kZoomMaxPixel};
        const DarkroomSourceOutcome loaded = co_await pipeline->loadPreviewSource(std::move(sourceRequest));
        if (const auto* source = std::get_if<DarkroomPreviewSourcePtr>(&loaded))
            request.source = *source;
        else
            outcome = DarkroomPreviewOutcome(std::get<std::exception_ptr>(loaded));
        if (!self) co_return;
    }
    if (!outcome) outcome = co_await pipeline->renderPreview(request);
    if (!self) co_return;
    self->zoomTask_.reset();
    if (generation == self->zoomGeneration_ && self->selectedID_ == id) {
        if (const auto* done = std::get_if<DarkroomPreviewRendered>(&*outcome)) {
            self->zoomImage_ = done->image;
            self->zoomSource_ = ZoomSource{key, request.source};
        } else {
            self->zoomImage_ = {};
        }
        emit self->zoomImageChanged();
    }
    if (self->zoomPending_) {
        self->zoomPending_ = false;
        self->requestZoom();
    } else if (generation == self->zoomGeneration_) {
        self->publish(self->zoomLoading_, false, &DarkroomViewModel::zoomLoadingChanged);
    }
}

void DarkroomViewModel::endZoom() {
    ++zoomGeneration_;
    zoomPending_ = false;
    if (!zoomImage_.isNull()) {
        zoomImage_ = {};
        emit zoomImageChanged();
    }
    zoomSource_.reset();
    publish(zoomLoading_, false, &DarkroomViewModel::zoomLoadingChanged);
}

void DarkroomViewModel::refreshUndoState() {
    const auto history = selectedID_ ? histories_.constFind(*selectedID_) : histories_.cend();
    const bool has = history != histories_.cend();
    publish(canUndo_, has && history->index > 0, &DarkroomViewModel::canUndoChanged);
    publish(canRedo_, has && history->index < std::ptrdiff_t(history->entries.size()) - 1,
            &DarkroomViewModel::canRedoChanged);
}

} // namespace morv
