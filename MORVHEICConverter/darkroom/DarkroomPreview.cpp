/*
 * Turns the selected frame into the picture on screen in two asynchronous stages: loading a
 * decoded source, then rendering it with the frame's current settings. refreshPreview is the way
 * in; it renders when the cached source fits the frame, and otherwise starts a load that calls it
 * again on arrival. Results can come back late, so each is checked against a key or a generation
 * counter before it is shown. The zoom runs beside this with its own source, task and counter, and
 * is asked for again after a successful preview render.
 */
#include "darkroom/DarkroomPreview.hpp"

#include "darkroom/DarkroomPublish.hpp"
#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomErrorText.hpp"
#include "darkroom/DarkroomFrameRekey.hpp"
#include "darkroom/DarkroomFramePipeline.hpp"
#include "darkroom/DarkroomPreviewRender.hpp"
#include "platform/LanguageManager.hpp"

namespace morv {
namespace {

QString previewFailureText(const std::exception_ptr& error) {
    return darkroomErrorText(error, localized("预览载入失败", "Preview failed to load", "預覽載入失敗", "プレビューの読み込みに失敗しました"));
}

} // namespace

DarkroomPreview::DarkroomPreview(DarkroomViewModel& vm) : vm_(vm) {}
DarkroomPreview::~DarkroomPreview() = default;

// Images are not compared pixel by pixel: every assignment is announced. No picture is no canvas either.
void DarkroomPreview::setPreviewImage(QImage image) {
    // Clearing an empty preview announces nothing, so repeated refreshes without a finished frame
    // stay silent.
    if (image.isNull() && previewImage_.isNull()) return;
    previewImage_ = std::move(image);
    if (previewImage_.isNull()) developedPreview_ = {};
    emit previewImageChanged();
    if (previewImage_.isNull()) {
        publishField(this, previewIsCropCanvas_, false, &DarkroomPreview::previewIsCropCanvasChanged);
        publishField(this, previewIsDustCanvas_, false, &DarkroomPreview::previewIsDustCanvasChanged);
    }
}

void DarkroomPreview::setPreviewIsStale(bool stale) { publishField(this, previewIsStale_, stale, &DarkroomPreview::previewIsStaleChanged); }

void DarkroomPreview::setDustHealFailed(int failed) { publishField(this, dustHealFailed_, failed, &DarkroomPreview::dustHealFailedChanged); }

// Keeps the coalescing in refreshPreview working when frames get new IDs: it compares the running
// render's ID with the selected frame's. An ID without a mapping stays as it is.
void DarkroomPreview::followRebuild(const DarkroomFrameRekey& rekey) {
    if (previewRenderInFlight_)
        if (const std::optional<QUuid> to = rekey.mapped(previewRenderInFlight_->id)) previewRenderInFlight_->id = *to;
}

// Forgetting the running render lets the next refresh start at once instead of waiting behind it.
// The generation stays the same; the cancelled flag is what keeps the old result off the screen.
void DarkroomPreview::stopRender() {
    if (previewTask_) previewTask_->cancel();
    previewRenderInFlight_.reset();
    previewRenderPending_ = false;
}

void DarkroomPreview::setPreviewError(std::optional<QString> error) {
    publishField(this, previewError_, std::move(error), &DarkroomPreview::previewErrorChanged);
}

// The key holds what the load request is built from. Tone adjustments are not in it, so changing
// them renders again from the same source, while a new geometry or frame crop loads again. An
// index outside the roll gives no key.
std::optional<DarkroomPreview::SourceKey> DarkroomPreview::sourceKey(const NegativeBatchItem& item) const {
    if (item.sourceIndex < 0 || item.sourceIndex >= vm_.sourceURLs().size()) return std::nullopt;
    return SourceKey{vm_.sourceURLs()[qsizetype(item.sourceIndex)], item.geometry(), item.frameCrop, vm_.filmType()};
}

std::shared_ptr<const DarkroomPreviewSource> DarkroomPreview::cachedPreviewSource(const NegativeBatchItem& item) const {
    const std::optional<SourceKey> key = sourceKey(item);
    if (!key || !previewSourceKey_ || *previewSourceKey_ != *key) return nullptr;
    return previewSource_;
}

// No key means the render heals nothing: either the state before healing is being shown or the
// frame has no marks.
std::optional<DarkroomPreview::DustCacheKey> DarkroomPreview::dustKey(const NegativeBatchItem& item,
                                                                          const SourceKey& key) const {
    if (vm_.tools().dustShowBefore() || item.adjustments.dust.empty()) return std::nullopt;
    return DustCacheKey{key, item.adjustments.keepFilmEdge, item.adjustments.dust};
}

// Safe to call after any change; it decides by itself whether to clear, load, wait or render.
void DarkroomPreview::refreshPreview() {
    const std::optional<NegativeBatchItem> item = vm_.selectedItem();
    const std::optional<SourceKey> key = item ? sourceKey(*item) : std::nullopt;
    // Without a finished frame there is nothing to render, so picture, heal count and error are
    // all cleared, along with any queued refresh.
    if (!item || !key || !item->isDone()) {
        if (previewTask_) previewTask_->cancel();
        previewRenderPending_ = false;
        setPreviewImage({});
        publishField(this, dustHealFailed_, 0, &DarkroomPreview::dustHealFailedChanged);
        setPreviewError(std::nullopt);
        return;
    }
    setPreviewError(std::nullopt);
    const std::shared_ptr<const DarkroomPreviewSource> source = cachedPreviewSource(*item);
    if (!source) {
        // A render from the old source is no longer wanted. The old picture stays up, marked
        // stale, until the new source arrives.
        if (previewTask_) previewTask_->cancel();
        setPreviewIsStale(true);
        loadPreviewSource(*item, *key);
        return;
    }
    setPreviewIsStale(!previewImage_.isNull());

    const QDateTime now = vm_.services().clock->now();
    // A young render of the same frame is left to finish and only a flag is set, so five changes
    // during it cost one further render, not five. Once it is kRenderCoalesceMs old, it is
    // cancelled and replaced instead.
    if (previewRenderInFlight_ && previewRenderInFlight_->id == item->id &&
        previewRenderInFlight_->since.msecsTo(now) < kRenderCoalesceMs) {
        previewRenderPending_ = true;
        return;
    }
    if (previewTask_) previewTask_->cancel();
    // Cancelling may come too late to stop a render; the new number makes its result count as
    // outdated all the same.
    const std::int64_t generation = ++previewRenderGeneration_;
    previewRenderInFlight_ = PreviewRenderInFlight{item->id, now};

    const bool cropCanvas = vm_.tools().cropEditingActive();
    const bool dustCanvas = vm_.tools().dustEditingActive();
    DarkroomPreviewRequest request;
    request.source = source;
    request.effective = vm_.queue().effectiveItem(*item);
    request.filmType = vm_.filmType();
    // Cropping shows the frame at the draft's angle, and dust editing shows it unrotated at 0.
    // When both are active the crop wins; when neither is, the angle is left unset.
    if (cropCanvas)
        request.canvasAngle = vm_.tools().cropDraft().angle;
    else if (dustCanvas)
        request.canvasAngle = 0.0;
    const std::optional<DustCacheKey> heal = dustKey(*item, *key);
    request.healDust = heal.has_value();
    // The heal depends on source, film edge and marks, so a change of tone alone reuses it.
    if (heal && dustCache_ && dustCache_->key == *heal) request.cachedHeal = dustCache_->heal;

    // The preview may be destroyed while the task waits, so the coroutine holds a guarded pointer
    // and tests it after each wait.
    const QPointer<DarkroomPreview> self(this);
    const QUuid id = item->id;
    previewTask_ = DarkroomTask::start([=](DarkroomTask::Handle task) -> QCoro::Task<void> {
        return runPreviewRender(self, task, generation, id, request, heal, cropCanvas, dustCanvas);
    });
}

QCoro::Task<void> DarkroomPreview::runPreviewRender(QPointer<DarkroomPreview> self, DarkroomTask::Handle task,
                                                      std::int64_t generation, QUuid id, DarkroomPreviewRequest request,
                                                      std::optional<DustCacheKey> dustKey, bool cropCanvas,
                                                      bool dustCanvas) {
    if (!self) co_return;
    const std::shared_ptr<DarkroomFramePipeline> pipeline = self->vm_.services().pipeline;
    const DarkroomPreviewOutcome outcome = co_await pipeline->renderPreview(std::move(request));
    // A newer render has taken over. Leaving here, before the in-flight record is reset, matters
    // because that record now describes the newer one.
    if (!self || generation != self->previewRenderGeneration_) co_return;
    self->previewRenderInFlight_.reset();
    if (!task->isCancelled() && self->vm_.selectedID() == id) {
        if (const auto* done = std::get_if<DarkroomPreviewRendered>(&outcome)) {
            // Only a render without an editing canvas counts as the developed picture.
            if (!cropCanvas && !dustCanvas) self->developedPreview_ = done->image;
            self->setPreviewImage(done->image);
            publishField(self.data(), self->previewIsCropCanvas_, cropCanvas, &DarkroomPreview::previewIsCropCanvasChanged);
            publishField(self.data(), self->previewIsDustCanvas_, dustCanvas, &DarkroomPreview::previewIsDustCanvasChanged);
            self->setPreviewIsStale(false);
            // A heal that left marks unhealed is not kept: the next render tries again.
            if (done->heal && done->heal->failed == 0 && dustKey) self->dustCache_ = DustCache{*dustKey, done->heal};
            publishField(self.data(), self->dustHealFailed_, done->heal ? int(done->heal->failed) : 0,
                          &DarkroomPreview::dustHealFailedChanged);
            // The zoom follows the finished preview, so it is rendered with the settings as they
            // are now.
            self->requestZoom();
        } else {
            self->setPreviewIsStale(false);
            self->setPreviewError(previewFailureText(std::get<std::exception_ptr>(outcome)));
        }
    }
    // Reached after a cancelled or failed render too, so a change that arrived meanwhile is not
    // lost.
    if (self->previewRenderPending_) {
        self->previewRenderPending_ = false;
        self->refreshPreview();
    }
}

// One load at a time: a second request for the same key joins the running load, and one for
// another key cancels and replaces it.
void DarkroomPreview::loadPreviewSource(const NegativeBatchItem& item, const SourceKey& key) {
    Q_UNUSED(item);
    if (sourceTask_) {
        if (pendingSourceKey_ && *pendingSourceKey_ == key) return;
        sourceTask_->cancel();
    }
    pendingSourceKey_ = key;
    const QPointer<DarkroomPreview> self(this);
    sourceTask_ = DarkroomTask::start([self, key](DarkroomTask::Handle) -> QCoro::Task<void> {
        if (!self) co_return;
        const std::shared_ptr<DarkroomFramePipeline> pipeline = self->vm_.services().pipeline;
        // A named request: a temporary built inside the co_await expression is not destroyed reliably by
        // every compiler this builds with.
        DarkroomSourceRequest request{key.path, key.geometry, key.frameCrop, key.filmType, NegativeFramePipeline::kPreviewMaxPixel};
        const DarkroomSourceOutcome outcome = co_await pipeline->loadPreviewSource(std::move(request));
        if (!self) co_return;
        // If another key is pending, the task slot belongs to that newer load and has to be left
        // alone.
        if (!self->pendingSourceKey_ || *self->pendingSourceKey_ == key) {
            self->sourceTask_.reset();
            self->pendingSourceKey_.reset();
        }
        // Kept only while it still fits the selected frame; a late load for another key is dropped.
        const std::optional<NegativeBatchItem> selected = self->vm_.selectedItem();
        const std::optional<SourceKey> now = selected ? self->sourceKey(*selected) : std::nullopt;
        if (!now || *now != key) co_return;
        if (const auto* source = std::get_if<DarkroomPreviewSourcePtr>(&outcome)) {
            // Source and key are stored together before the refresh; with the key missing,
            // refreshPreview would find no match and load again without end.
            self->previewSource_ = *source;
            self->previewSourceKey_ = key;
            self->negativePreviewImage_ = (*source)->negative;
            emit self->negativePreviewImageChanged();
            self->refreshPreview();
        } else {
            // The earlier picture stays on screen, no longer marked stale, with the error beside
            // it.
            self->setPreviewIsStale(false);
            self->setPreviewError(previewFailureText(std::get<std::exception_ptr>(outcome)));
        }
    });
}

// Drops everything derived from the file, the heal and the zoom included, but leaves the rendered
// picture, so a caller can keep it up as stale.
void DarkroomPreview::resetPreviewSource() {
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

// Starts a zoom render, or just lowers the loading flag when zoom is off, a crop is being edited
// or the frame isn't finished.
void DarkroomPreview::requestZoom() {
    const std::optional<NegativeBatchItem> item = vm_.selectedItem();
    const std::optional<SourceKey> key = item ? sourceKey(*item) : std::nullopt;
    if (!zoomActive_ || vm_.tools().cropEditingActive() || !item || !item->isDone() || !key) {
        publishField(this, zoomLoading_, false, &DarkroomPreview::zoomLoadingChanged);
        return;
    }
    const bool dustCanvas = vm_.tools().dustEditingActive();
    publishField(this, zoomLoading_, true, &DarkroomPreview::zoomLoadingChanged);
    // A running zoom is not cancelled; the flag makes runZoom ask again when it ends, with the
    // settings of that moment.
    if (zoomTask_) {
        zoomPending_ = true;
        return;
    }
    DarkroomPreviewRequest request;
    // The zoom keeps a source of its own, loaded at kZoomMaxPixel. Left empty, it tells runZoom to
    // load one first.
    if (zoomSource_ && zoomSource_->key == *key) request.source = zoomSource_->source;
    request.effective = vm_.queue().effectiveItem(*item);
    request.filmType = vm_.filmType();
    if (dustCanvas) request.canvasAngle = 0.0;
    request.healDust = dustKey(*item, *key).has_value();
    const QPointer<DarkroomPreview> self(this);
    const std::int64_t generation = zoomGeneration_;
    const QUuid id = item->id;
    const SourceKey k = *key;
    zoomTask_ = DarkroomTask::start([=](DarkroomTask::Handle) -> QCoro::Task<void> {
        return runZoom(self, generation, k, id, request);
    });
}

QCoro::Task<void> DarkroomPreview::runZoom(QPointer<DarkroomPreview> self, std::int64_t generation, SourceKey key,
                                             QUuid id, DarkroomPreviewRequest request) {
    if (!self) co_return;
    const std::shared_ptr<DarkroomFramePipeline> pipeline = self->vm_.services().pipeline;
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
    // The slot is freed whatever the result, because requestZoom further down would otherwise only
    // queue itself again.
    self->zoomTask_.reset();
    if (generation == self->zoomGeneration_ && self->vm_.selectedID() == id) {
        if (const auto* done = std::get_if<DarkroomPreviewRendered>(&*outcome)) {
            self->zoomImage_ = done->image;
            // Kept for the next zoom of the same key, which then skips the load.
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
        // An outdated run leaves the flag alone: endZoom has already lowered it, and a request
        // made since then has set zoomPending_.
        publishField(self.data(), self->zoomLoading_, false, &DarkroomPreview::zoomLoadingChanged);
    }
}

void DarkroomPreview::dropZoom() {
    // A zoom shown or on its way shows the other state: drop it; a running zoom render renders afresh.
    if (zoomImage_.isNull() && !zoomLoading_) return;
    // The running render now fails the generation check in runZoom. The zoom source stays, as only
    // the rendered state is out of date.
    ++zoomGeneration_;
    zoomImage_ = {};
    emit zoomImageChanged();
    if (zoomTask_) zoomPending_ = true;
    else publishField(this, zoomLoading_, false, &DarkroomPreview::zoomLoadingChanged);
}

// Unlike dropZoom, this also lets go of the source and cancels the queued repeat. A task still
// running is left to finish, and its result is discarded by the changed generation.
void DarkroomPreview::endZoom() {
    ++zoomGeneration_;
    zoomPending_ = false;
    if (!zoomImage_.isNull()) {
        zoomImage_ = {};
        emit zoomImageChanged();
    }
    zoomSource_.reset();
    publishField(this, zoomLoading_, false, &DarkroomPreview::zoomLoadingChanged);
}

} // namespace morv

#include "moc_DarkroomPreview.cpp"
