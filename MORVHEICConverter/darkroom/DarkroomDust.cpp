// Dust marks while dust editing: a click picks a listed spot, removes the mark under it or sets a spot; a
// stroke becomes one mark. Each new mark waits for the one before it, gets its heal source off the main
// thread and is stored as one undoable edit.
#include "darkroom/DarkroomDustRules.hpp"
#include "darkroom/DarkroomToolCanvas.hpp"
#include "darkroom/DarkroomToolServices.hpp"
#include "samples/DarkroomSampleCapture.hpp"

#include <algorithm>

namespace morv {

// Maps the selected frame's stored marks into the current canvas view, in that canvas's pixel
// size. The list is empty outside dust editing, without a selection or when the canvas is smaller
// than a pixel.
std::vector<NegativeDustMark> DarkroomTools::dustMarksForDrawing() const {
    if (!dustEditingActive()) return {};
    const auto item = vm_.selectedItem();
    if (!item || item->adjustments.dust.empty()) return {};
    const auto c = toolCanvas(*item);
    if (!c || c->width < 1 || c->height < 1) return {};
    return DarkroomDustRules::toView(item->adjustments.dust, c->canvas.view, c->width, c->height).marks;
}

// x and y are fractions of the canvas and tolerance is a fraction of its shorter side: on 3000 ×
// 2000, x = 0.5 is pixel 1500 and a tolerance of 0.01 is 20 pixels.
void DarkroomTools::addDustMark(double x, double y, double tolerance) {
    if (!dustEditingActive() || !vm_.preview().previewIsDustCanvas()) return;
    const auto item = vm_.selectedItem();
    if (!item) return;
    const auto c = toolCanvas(*item);
    if (!c || c->width < 1 || c->height < 1) return;
    const int W = c->width, H = c->height;
    const PointD p{x * W, y * H};
    const double t = tolerance * std::min(W, H);

    // Suspects and marks are hit-tested separately in view space, then clickTarget chooses between
    // them by their gaps to the click; a list without a hit passes no gap.
    const std::vector<NegativeDustMark> suspects = selectedFrameSuspects();
    const auto suspectView = DarkroomDustRules::toView(suspects, c->canvas.view, W, H);
    const auto markView = DarkroomDustRules::toView(item->adjustments.dust, c->canvas.view, W, H);
    const auto suspectHit = DarkroomDustRules::lastHit(suspectView.marks, p, t, W, H);
    const auto markHit = DarkroomDustRules::lastHit(markView.marks, p, t, W, H);
    const auto gapOf = [&](const DarkroomDustRules::MappedMarks& m, std::optional<int> hit) -> std::optional<double> {
        if (!hit) return std::nullopt;
        return DarkroomDustRules::gap(m.marks[std::size_t(*hit)], p, W, H);
    };
    switch (DarkroomDustRules::clickTarget(gapOf(suspectView, suspectHit), gapOf(markView, markHit))) {
    case DarkroomDustRules::ClickTarget::suspect:
        // The hit counts in the mapped list, so sourceIndex has to translate it back before the
        // original list is indexed; the mark case below does the same.
        setSelectedSuspect(suspects[std::size_t(suspectView.sourceIndex[std::size_t(*suspectHit)])]);
        return;
    case DarkroomDustRules::ClickTarget::mark: {
        // Removal doesn't wait for a heal still running. That job reads the marks afresh before it
        // appends its own, so it can't bring the removed one back.
        NegativeAdjustments adjustments = item->adjustments;
        adjustments.dust.erase(adjustments.dust.begin() + markView.sourceIndex[std::size_t(*markHit)]);
        setDustNote(std::nullopt);
        writeToolAdjustments(item->id, adjustments);
        commitToolEdit(item->id);
        return;
    }
    case DarkroomDustRules::ClickTarget::none:
        // Passes on the fractions, not the pixel point p, because healDust scales by the canvas
        // size itself. A click is a stroke of one point.
        healDust({PointD{x, y}});
        return;
    }
}

void DarkroomTools::healDust(const std::vector<PointD>& points) {
    if (!dustEditingActive() || !vm_.preview().previewIsDustCanvas() || points.empty()) return;
    const auto item = vm_.selectedItem();
    if (!item) return;
    const auto c = toolCanvas(*item);
    if (!c || c->width < 1 || c->height < 1) return;
    // Checked before the search so that a full list costs no work, and again in runDustJob, since
    // jobs queued ahead may fill the last places in the meantime.
    if (item->adjustments.dust.size() >= std::size_t(DarkroomDustRules::kMarkLimit)) {
        setDustNote(DarkroomDustRules::dustMarkLimitText());
        return;
    }
    const NegativeDustMark view{resampledStroke(points, c->width, c->height, dustBrush_), dustBrush_, std::nullopt,
                                NegativeDustMark::Origin::manual};
    // The stroke is resampled in view pixels but stored independently of the view; a stroke that
    // can't be mapped back is dropped without a note.
    const auto stored = DarkroomDustRules::fromView(view, c->canvas.view, c->width, c->height);
    if (!stored) return;
    DustJob job;
    job.frame = vm_.holdFrame(item->id);
    job.canvas = c->canvas;
    job.mark = *stored;
    job.width = c->width;
    job.height = c->height;
    job.sourcePath = sourcePath(*item);
    const NegativeViewGeometry geometry = c->canvas.view;
    const int W = c->width, H = c->height;
    // Runs after the search, when the canvas on screen may be another one, so it carries its own
    // copies of the canvas, size and path. The tools object comes in as an argument instead of a
    // captured this.
    job.onStored = [W, H, geometry, canvas = c->canvas, healed = job.sourcePath](DarkroomTools& vm, const QUuid& frame,
                                                                               const NegativeDustMark& stored) {
        if (const auto& hook = vm.toolServices().manualMarkStored) hook(frame, stored);
        vm.captureDustSamples(canvas, W, H, healed, stored);
        vm.dropCoveredSuspects(frame, W, H, geometry);
    };
    startDustJob(std::move(job));
}

void DarkroomTools::startDustJob(DustJob job) {
    // The old handle is taken before dustTask_ is overwritten, which links the jobs into a chain:
    // marks are stored in the order they were made, and each search sees those stored before it.
    const DarkroomTask::Handle previous = dustTask_;
    const QPointer<DarkroomTools> self(this);
    dustTask_ = DarkroomTask::start([self, job = std::move(job), previous](DarkroomTask::Handle) -> QCoro::Task<void> {
        co_await runDustJob(self, job, previous);
    });
}

// Waits for its predecessor, checks the frame, searches for a heal source, checks again and only
// then stores the mark. Every co_await lets other code run, so self and the selection must be
// looked up anew after each one. If the tools are gone it ends without calling onDropped.
QCoro::Task<void> DarkroomTools::runDustJob(QPointer<DarkroomTools> self, DustJob job, DarkroomTask::Handle previous) {
    const auto dropped = [&] {
        if (self && job.onDropped) job.onDropped(*self, *job.frame);
    };
    if (previous) co_await previous->finished();
    if (!self) co_return;
    // The frame is compared by its held id, which follows it through a rebuild of the roll.
    const auto item = self->vm_.selectedItem();
    if (!item || item->id != *job.frame) {
        dropped();
        co_return;
    }
    // Copied before the search suspends: the marks are its input, while the geometry and crop are
    // compared afterwards to tell whether the canvas still matches the frame.
    const std::vector<NegativeDustMark> marks = item->adjustments.dust;
    const NegativeGeometry geometry = item->geometry();
    const std::optional<NegativeCrop> frameCrop = item->frameCrop;
    const auto search = self->toolServices().healSource;
    const std::optional<NegativeDustMark> result = co_await search(job.canvas, job.mark, marks);
    if (!self) co_return;
    const auto now = self->vm_.selectedItem();
    // A result found for another file, geometry or crop would land in the wrong place, so it is
    // dropped. Changed marks alone don't drop it.
    if (!now || now->id != *job.frame || self->sourcePath(*now) != job.sourcePath || !(now->geometry() == geometry) ||
        now->frameCrop != frameCrop) {
        dropped();
        co_return;
    }
    if (!result) {
        self->setDustNote(DarkroomDustRules::healSourceFailedText());
        dropped();
        co_return;
    }
    if (now->adjustments.dust.size() >= std::size_t(DarkroomDustRules::kMarkLimit)) {
        self->setDustNote(DarkroomDustRules::dustMarkLimitText());
        dropped();
        co_return;
    }
    const QUuid frame = now->id;
    // Starts from the adjustments as they are now, not from the earlier copy, so edits made during
    // the search survive: with three marks before it and one removed meanwhile, the list ends at
    // three, not four.
    NegativeAdjustments adjustments = now->adjustments;
    adjustments.dust.push_back(*result);
    self->setDustNote(std::nullopt);
    self->writeToolAdjustments(frame, adjustments);
    self->commitToolEdit(frame);
    // Comes after the write and commit because healDust's callback looks up the frame's marks
    // again to drop the suspects they cover.
    if (job.onStored) job.onStored(*self, frame, *result);
}

void DarkroomTools::setDustShowBefore(bool before) {
    // An unchanged value stops here, so no signal goes out and the preview isn't refreshed for
    // nothing.
    if (dustShowBefore_ == before) return;
    publishField(this, dustShowBefore_, before, &DarkroomTools::dustShowBeforeChanged);
    vm_.preview().dropZoom();
    vm_.preview().refreshPreview();
}

// Finds the frame by id in the roll, so it need not be the selected one. Without a canvas its
// suspects stay as they are.
void DarkroomTools::dropSuspectsCoveredByMarks(const QUuid& frame) {
    const NegativeBatchItem* item = vm_.queue().find(frame);
    if (!item || !suspectDust_.contains(frame)) return;
    if (const auto c = toolCanvas(*item)) dropCoveredSuspects(frame, c->width, c->height, c->canvas.view);
}

void DarkroomTools::dropCoveredSuspects(const QUuid& frame, int width, int height, const NegativeViewGeometry& geometry) {
    const auto it = suspectDust_.constFind(frame);
    if (it == suspectDust_.constEnd() || it->empty()) return;
    const NegativeBatchItem* item = vm_.queue().find(frame);
    const std::vector<NegativeDustMark> marks = item ? item->adjustments.dust : std::vector<NegativeDustMark>{};
    std::vector<NegativeDustMark> kept = DarkroomDustRules::suspectsNotCovered(*it, marks, width, height, geometry);
    // Equal sizes are taken to mean that nothing was covered, which holds only while
    // suspectsNotCovered does no more than leave entries out.
    if (kept.size() == it->size()) return;
    // The selected suspect belongs to the selected frame, so it is passed on only when that
    // frame's list is being replaced.
    const std::optional<NegativeDustMark> preferring =
        vm_.selectedID() == frame ? selectedSuspect_ : std::optional<NegativeDustMark>();
    setSuspects(std::move(kept), frame, preferring);
}

// The sample capture after a hand-made mark was healed: the values are copied here, the patches are cut on the
// capture runner.
void DarkroomTools::captureDustSamples(const NegativeDust::Canvas& canvas, int width, int height, const QString& healedPath,
                                           const NegativeDustMark& stored) {
    const DarkroomToolServices& services = toolServices();
    // All three services must be set; if one is missing, consent isn't even asked for.
    if (!services.sampleConsent || !services.sampleSink || !services.runSampleCapture) return;
    const auto selected = vm_.selectedItem();
    const std::optional<QString> selectedPath = selected ? std::optional(sourcePath(*selected)) : std::nullopt;
    const auto decision =
        DarkroomSampleHooks::decideDustCapture(services.sampleConsent(), healedPath, selectedPath, vm_.preview().previewIsDustCanvas(),
                                               !vm_.preview().previewImage().isNull(), cleanSampledPaths_);
    if (!decision.capture) return;
    const auto mark = DarkroomDustRules::toView(stored, canvas.view, width, height);
    if (!mark) return;
    DarkroomSampleHooks::DustPatchJob job{healedPath, vm_.filmType(), canvas.image, mark->points, mark->radius,
                                          DarkroomDustRules::toView(selected->adjustments.dust, canvas.view, width, height).marks,
                                          std::nullopt};
    // The preview image is added only when clean patches will be cut as well.
    if (decision.cleanPatches) job.faceCheckImage = vm_.preview().previewImage();
    // The closure owns the job and a copy of the sink and captures no this, so it can run after
    // the tools are gone.
    services.runSampleCapture([job = std::move(job), sink = services.sampleSink] { DarkroomSampleHooks::captureDustPatchSamples(job, sink); });
}

} // namespace morv
