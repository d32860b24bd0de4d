// The analysis run: the roll's pending frames analysed one after another off the main thread, each result
// applied while its frame still exists and is still processing.
#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomErrorText.hpp"
#include "darkroom/DarkroomFrameGuards.hpp"
#include "darkroom/DarkroomFramePipeline.hpp"
#include "platform/LanguageManager.hpp"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace morv {

// A frame as the run took it: the request it was analysed with and its settings at that moment.
struct DarkroomViewModel::TakenFrame {
    QUuid id;
    // Copied before the wait on the analysis, so the frame's history later starts from these
    // settings even if the user edits the frame in the meantime.
    NegativeAdjustments adjustments;
    QString key;  // canonical path of its file
    DarkroomAnalysisRequest request;
};

namespace {

QString runFailureText(const std::exception_ptr& error) {
    return darkroomErrorText(error, localized("无法处理", "Could not process", "無法處理", "処理できません"));
}

} // namespace

// A cancelled run doesn't block a new one. The new run takes the cancelled one as its predecessor
// and waits for it inside runPipeline, so the two never analyse at the same time.
void DarkroomViewModel::startProcessing() {
    if (pipelineTask_ && !pipelineTask_->isCancelled()) return;
    if (memoryPaused_) return;
    setIsRunning(true);
    // Each run gets a fresh number. endRun compares it with activeRunID_ to tell whether it still
    // speaks for the latest run.
    const std::uint64_t runID = ++runCounter_;
    activeRunID_ = runID;
    const QPointer<DarkroomViewModel> self(this);
    const DarkroomTask::Handle predecessor = lastRun_;
    pipelineTask_ = DarkroomTask::start([self, predecessor, runID](DarkroomTask::Handle task) -> QCoro::Task<void> {
        if (!self) co_return;
        co_await runPipeline(self, task, predecessor, runID);
        // A newer run may have replaced the handle by now, and resetting it then would let a
        // further start slip past the check at the top of startProcessing.
        if (self && self->pipelineTask_ == task) self->pipelineTask_.reset();
    });
    lastRun_ = pipelineTask_;
}

// Works on a guarded pointer because the view model can be destroyed at a suspension point; self
// is tested again after each co_await before it is used.
QCoro::Task<void> DarkroomViewModel::runPipeline(QPointer<DarkroomViewModel> self, DarkroomTask::Handle task,
                                                 DarkroomTask::Handle predecessor, std::uint64_t runID) {
    // A stopped run may still wait for its last frame; frames are analysed one at a time.
    if (predecessor && !predecessor->isFinished()) {
        co_await predecessor->finished();
        if (!self) co_return;
    }
    // The queue is asked afresh on each round, so frames added, removed or reset during the last
    // analysis are taken into account.
    while (!task->isCancelled()) {
        if (self->memoryPaused_) break;
        const std::optional<NegativeBatchItem> next = self->queue_.nextPending();
        if (!next) break;
        // Marking the frame failed takes it out of the pending ones; with a bare continue the loop
        // would meet the same frame again.
        if (next->sourceIndex < 0 || next->sourceIndex >= self->sourceURLs_.size()) {
            const std::string message =
                localized("源文件不见了", "Source file is gone", "來源檔案不見了", "元ファイルが見つかりません").toStdString();
            self->modifyQueue([&](NegativeBatchQueue& q) { q.markFailed(next->id, message); });
            continue;
        }
        // Has to happen before the wait: applyAnalysis drops a result whose frame is not in the
        // processing state.
        self->modifyQueue([&](NegativeBatchQueue& q) { q.markProcessing(next->id); });

        TakenFrame taken;
        taken.id = next->id;
        taken.adjustments = next->adjustments;
        const QString path = self->sourceURLs_[qsizetype(next->sourceIndex)];
        taken.key = self->sourceKey(path);
        taken.request.path = path;
        taken.request.filmType = self->filmType_;
        taken.request.geometry = {next->flipVertical, next->orientation, next->mirrorHorizontal};
        taken.request.useFrameCrop = !self->frameCropOff_.contains(next->id);
        // A crop kept from an earlier analysis travels with the geometry it belongs to, and it is
        // passed on only when usableFrameCrop accepts it.
        if (const auto kept = self->keptProfiles_.constFind(next->id); kept != self->keptProfiles_.cend())
            if (const std::optional<NegativeCrop> crop = usableFrameCrop(kept->frameCrop))
                taken.request.keptCrop = NegativeFramePipeline::PreviousCrop{*crop, kept->geometry};
        taken.request.wantsEdgeStrips = self->edgePrint_.shouldReadEdgePrint(taken.key);

        // The analysis is not cancelled with the run: the frame in flight always finishes.
        const std::shared_ptr<DarkroomFramePipeline> pipeline = self->services_.pipeline;
        // The drive watch spans exactly the wait on the analysis: it begins just before and ends
        // as soon as the outcome is back.
        self->drives_.watchDriveOf(taken.id, path);
        // The local shared_ptr keeps the pipeline alive during the wait even if the view model
        // goes away. The outcome holds either an analysis or an exception, and applyAnalysis
        // receives the matching one.
        const DarkroomAnalysisOutcome outcome = co_await pipeline->analyzeFrame(taken.request);
        if (!self) co_return;
        self->drives_.endDriveWatch();
        if (const auto* analysis = std::get_if<NegativeFramePipeline::Analysis>(&outcome))
            self->applyAnalysis(taken, analysis, nullptr);
        else
            self->applyAnalysis(taken, nullptr, std::get<std::exception_ptr>(outcome));
    }
    // Cancelling, a memory pause and an empty queue all leave the loop and arrive here, so the
    // closing work is the same for each.
    self->endRun(runID);
}

void DarkroomViewModel::endRun(std::uint64_t runID) {
    // A run stopped by a memory pause may end after a newer run started: the newer one's state stays.
    if (runID == activeRunID_) setIsRunning(false);
    if (edgePrint_.edgeAutoFillRestored()) edgePrint_.updateEdgePrintSummary();
    // The derivation is started before auto export is asked for its next frame, since auto export
    // waits for a running derivation before it picks.
    rollMatch_.rederiveRoll();
    saveSession();
    exportRuns_.autoExportNext();
}

// A null analysis means failure, and error is read only then. The method first checks that the
// frame still wants the result, then stores thumbnails, finishes the queue item, starts its
// history and refreshes what is on screen.
void DarkroomViewModel::applyAnalysis(const TakenFrame& taken, const NegativeFramePipeline::Analysis* analysis,
                                      std::exception_ptr error) {
    const NegativeBatchItem* now = queue_.find(taken.id);
    // Removed, reset or finished meanwhile: the result is no longer wanted.
    if (!now || now->state.kind != NegativeBatchItem::State::Kind::processing) return;
    const QUuid id = taken.id;

    if (!analysis) {
        // The kept profile goes too, so a later successful analysis of this frame uses its own
        // profile.
        keptProfiles_.remove(id);
        const std::string message = runFailureText(error).toStdString();
        modifyQueue([&](NegativeBatchQueue& q) { q.markFailed(id, message); });
        if (selectedID_ == id) {
            preview_.clearPreviewImage();
            preview_.setPreviewIsStale(false);
        }
        emit frameFailed(taken.request.path);
        return;
    }

    edgePrint_.noteStrips(taken.key, taken.request.wantsEdgeStrips, analysis->edgeStrips);
    const QImage negativeThumb = thumbnailImage(analysis->negativeThumb);
    // The first two maps announce their change, and their observers can run code that alters the
    // roll. The oriented thumbnail is stored silently; refreshThumbnail develops from it when the
    // film edge is off.
    setThumbnail(thumbnails_, id, thumbnailImage(analysis->positiveThumb), &DarkroomViewModel::thumbnailsChanged);
    setThumbnail(negativeThumbnails_, id, negativeThumb, &DarkroomViewModel::negativeThumbnailsChanged);
    setThumbnail(orientedThumbs_, id, thumbnailImage(analysis->orientedThumb), nullptr);

    // A kept analysis is used once: it is copied out and erased here, its profile wins over the
    // new one in markDone, and its presence stops the detected base from being applied.
    std::optional<KeptAnalysis> kept;
    if (const auto it = keptProfiles_.find(id); it != keptProfiles_.end()) {
        kept = *it;
        keptProfiles_.erase(it);
    }
    // Observers of the thumbnails may have changed the roll: look at the frame as it is now.
    const NegativeBatchItem* current = queue_.find(id);
    const auto allowed = baseLedger_.autoAllowed.find(id);
    // The detected base fills a gap and never replaces a sampled one. A frame without an entry in
    // autoAllowed counts as allowed; only an explicit false forbids it.
    const bool applyBase = current && !kept && analysis->detectedBase && !current->sampledBase &&
                           (allowed == baseLedger_.autoAllowed.end() || allowed->second);
    modifyQueue([&](NegativeBatchQueue& q) {
        q.setFrameCrop(usableFrameCrop(analysis->frameCrop), id);
        q.markDone(id, kept ? kept->profile : analysis->profile);
        // Only the base: edits made while the frame was analysed stay.
        if (applyBase)
            if (NegativeBatchItem* item = q.find(id)) item->sampledBase = analysis->detectedBase;
    });
    // Keeps the ledger in step with the queue: the base just written came from detection, so the
    // frame no longer counts as manual.
    if (applyBase) {
        baseLedger_.manual.erase(id);
        baseLedger_.autoAllowed[id] = true;
    }

    history_.beginHistory(id, taken.adjustments);

    // Shown once while slideHint_ is set, however many frames look like slides. An error already
    // in the banner is kept and the hint is appended to it.
    if (analysis->looksLikeSlide && filmType_ == FilmType::colorNegative && !slideHint_) {
        const QString hint = localized(
            "这卷像是反转片(片边是黑的)—— 在右侧「胶片」选「反转片修复」,否则会被当负片反相",
            "This roll looks like slide / reversal film (black film edges) — pick Slide restore under Film on the right, "
            "or it will be inverted as a negative",
            "這卷像是反轉片(片邊是黑的)—— 在右側「膠片」選「反轉片修復」,否則會被當負片反相",
            "このロールはリバーサルフィルムのようです(フィルムの縁が黒い)。右側の「フィルム」で「リバーサル補正」を選んでください。"
            "選ばないとネガとして反転されます");
        slideHint_ = hint;
        setErrorBanner(errorBanner_ ? *errorBanner_ + QStringLiteral(" · ") + hint : hint);
    }

    // With the film edge kept, the positive thumbnail stored above is replaced by one developed
    // from the negative, under the film type the request was made with.
    if (taken.adjustments.keepFilmEdge)
        if (const NegativeBatchItem* current = queue_.find(id))
            developThumbnailFrom(*current, negativeThumb, taken.request.filmType);
    // The analysis made its thumbnail alongside its own profile, but the frame was finished with
    // the kept one, so the thumbnail is developed again to match.
    if (kept)
        if (const NegativeBatchItem* current = queue_.find(id)) refreshThumbnail(*current);
    if (selectedID_ == id) preview_.refreshPreview();
    // On a unified roll the export is not asked for after each frame; endRun does that once the
    // shared base has been asked for.
    if (!queue_.rollUnified) exportRuns_.autoExportNext();
}

// Needs a finished frame and a stored source thumbnail. Without them it returns and the present
// thumbnail stays.
void DarkroomViewModel::refreshThumbnail(const NegativeBatchItem& item) {
    const DarkroomImageMap& sources = item.adjustments.keepFilmEdge ? negativeThumbnails_ : orientedThumbs_;
    if (item.state.kind != NegativeBatchItem::State::Kind::done) return;
    const auto source = sources.constFind(item.id);
    if (source == sources.cend() || source->isNull()) return;
    developThumbnailFrom(item, *source, filmType_);
}

// Develops with the effective item, so roll-wide values count and not just the frame's own. If
// there is no profile or developing yields nothing, the old thumbnail remains.
void DarkroomViewModel::developThumbnailFrom(const NegativeBatchItem& item, const QImage& source, FilmType filmType) {
    const NegativeBatchItem effective = queue_.effectiveItem(item);
    if (!effective.profile || source.isNull()) return;
    if (std::optional<QImage> image = services_.pipeline->developThumbnail(
            source, filmType, *effective.profile, effective.sampledBase, renderableAdjustments(effective.adjustments)))
        setThumbnail(thumbnails_, item.id, std::move(*image), &DarkroomViewModel::thumbnailsChanged);
}

} // namespace morv
