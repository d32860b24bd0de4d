// Export runs: one at a time, a cancelled run wound down before the next one writes, and the automatic export
// of frames that came from the watched folder, one frame per run.
#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomExportNotes.hpp"
#include "darkroom/DarkroomExportService.hpp"
#include "darkroom/DarkroomToolServices.hpp"
#include "samples/DarkroomSample.hpp"
#include "samples/DarkroomSampleCapture.hpp"

#include <QMetaObject>

#include <algorithm>
#include <limits>

namespace morv {

// What runExport hands to finishExport. The generation tells whether the run is still the current
// one, and the frames are the copy taken before the exporter gets its own, so they carry the
// adjustments the run was started with.
struct DarkroomViewModel::ExportRunEnd {
    std::uint64_t generation = 0;
    DarkroomExporter::RunResult result;
    std::vector<NegativeBatchItem> frames;
    bool autoRun = false;
    bool cancelled = false;
};

// Made on first use and then kept by the view model, because StandardDarkroomExportService stores
// only a pointer to it.
DarkroomExportBridge& DarkroomViewModel::exportBridge() {
    if (!exportBridge_) exportBridge_ = std::make_shared<DarkroomExportBridge>(*this);
    return *exportBridge_;
}

// Sets the state the screens show, then hands the work to a task that goes through runExport and
// ends in finishExport. A call during an active run or without frames is dropped, not queued.
void DarkroomViewModel::startExport(std::vector<NegativeBatchItem> frames, const DarkroomExportSettings& settings,
                                    bool autoRun) {
    if (exportTask_ || frames.empty()) return;
    // A frame exported now needs no automatic export later, so a plan waiting for its file is
    // dropped, for manual runs as well. An index outside the source list has no file to look up
    // and is skipped.
    for (const NegativeBatchItem& frame : frames)
        if (frame.sourceIndex >= 0 && frame.sourceIndex < sourceURLs_.size())
            autoExportPending_.erase(canonicalPath(sourceURLs_[qsizetype(frame.sourceIndex)]));
    // The bar shows at once, at 0 of 3 for three frames, even when the task first has to wait for
    // a cancelled run or for the roll's base.
    publish(exportProgress_, std::optional(ExportProgress{0, int(frames.size())}), &DarkroomViewModel::exportProgressChanged);
    publish(isAutoExporting_, autoRun, &DarkroomViewModel::isAutoExportingChanged);
    // Only a manual run clears the banner and the notes. An automatic one leaves them, so that
    // finishExport can merge its line with the earlier notes.
    if (!autoRun) {
        publish(exportDone_, std::optional<ExportDone>(), &DarkroomViewModel::exportDoneChanged);
        publish(exportNotes_, QStringList(), &DarkroomViewModel::exportNotesChanged);
    }
    // Reports and results carry this number. Once cancelExport or a newer run has raised the
    // counter, they no longer match and are turned away.
    const std::uint64_t generation = ++exportGeneration_;
    std::shared_ptr<DarkroomExportService> service = services_.exporter;
    if (!service) service = std::make_shared<StandardDarkroomExportService>(exportBridge());
    // Takes the wind-down of the cancelled run over and leaves the member empty. If this run is
    // cancelled in turn, waiting for it also covers the predecessor, since runExport awaits that
    // first.
    const DarkroomTask::Handle predecessor = std::exchange(finishingExport_, nullptr);
    // The caller's settings are a reference that may be gone while the task still runs, so the
    // task shares its own copy.
    auto shared = std::make_shared<const DarkroomExportSettings>(settings);
    const QPointer<DarkroomViewModel> self(this);
    exportTask_ = DarkroomTask::start([=, frames = std::move(frames)](DarkroomTask::Handle task) -> QCoro::Task<void> {
        co_await runExport(self, task, predecessor, service, frames, shared, generation, autoRun);
    });
}

// One run from start to end: wait for the predecessor, wait for the roll's base, export, report
// back. The view model may be destroyed during each wait, so it is held by QPointer and tested
// again before use.
QCoro::Task<void> DarkroomViewModel::runExport(QPointer<DarkroomViewModel> self, DarkroomTask::Handle task,
                                               DarkroomTask::Handle predecessor,
                                               std::shared_ptr<DarkroomExportService> service,
                                               std::vector<NegativeBatchItem> frames,
                                               std::shared_ptr<const DarkroomExportSettings> settings,
                                               std::uint64_t generation, bool autoRun) {
    // Two runs never write at once: a cancelled run returns before this one starts.
    if (predecessor) co_await predecessor->finished();
    // The exporter develops with the roll's shared base: a run asked for while it is derived (shown as started)
    // waits for it.
    co_await rollBaseDerived(self);
    // Filled in before the export, because the frames are moved into the exporter below and
    // finishExport needs them afterwards.
    ExportRunEnd end;
    end.generation = generation;
    end.frames = frames;
    end.autoRun = autoRun;
    // A run cancelled while it was still waiting skips the exporter. Its result stays empty, but
    // it still reaches finishExport.
    if (!task->isCancelled()) {
        // Reports may come from any thread; each is posted to the main thread and carries the run's generation.
        DarkroomExporter::Progress progress = [self, generation](int done, int total) {
            if (!self) return;
            QMetaObject::invokeMethod(
                self.data(), [self, generation, done, total] {
                    if (self) self->reportExportProgress(generation, done, total);
                },
                Qt::QueuedConnection);
        };
        // The stop token carries a cancel into the running export, and this await lasts until the
        // exporter has returned, which is what a successor waits for.
        end.result = co_await service->exportItems(std::move(frames), *settings, std::move(progress), task->stopToken());
    }
    // Read after the export, so that a cancel that came during it counts too.
    end.cancelled = task->isCancelled();
    if (self) self->finishExport(end);
}

// Applies a posted report. The task is tested besides the generation because finishExport clears
// the task without raising the counter: a report still queued at that point has the right number
// and would otherwise show the bar again.
void DarkroomViewModel::reportExportProgress(std::uint64_t generation, int done, int total) {
    // A report of a cancelled or older run would bring the bar back.
    if (generation != exportGeneration_ || !exportTask_) return;
    publish(exportProgress_, std::optional(ExportProgress{done, total}), &DarkroomViewModel::exportProgressChanged);
}

// Takes a run's result into the view model: the state of the bar, the outcomes, the notes, the
// banner, the samples, the saved session, then the next automatic export.
void DarkroomViewModel::finishExport(const ExportRunEnd& end) {
    // A cancelled run has already been taken off the screens, and the task and progress members
    // may belong to a newer run by now, so they stay untouched. The session is still saved, since
    // frames can have been marked as exported before the cancel.
    if (end.generation != exportGeneration_) {
        saveSession();
        return;
    }
    // Has to come before autoExportNext below, because startExport refuses while a task is set.
    // The ending coroutine still holds its own handle.
    exportTask_.reset();
    publish(exportProgress_, std::optional<ExportProgress>(), &DarkroomViewModel::exportProgressChanged);
    publish(isAutoExporting_, false, &DarkroomViewModel::isAutoExportingChanged);

    const DarkroomExporter::RunResult& r = end.result;
    // Frames are keyed by their id as text without braces. A frame the exporter lists neither as
    // exported nor as failed gets no outcome.
    std::vector<std::pair<std::string, BatchItemOutcome>> outcomes;
    for (const QUuid& id : r.exported) outcomes.emplace_back(id.toString(QUuid::WithoutBraces).toStdString(), BatchItemOutcome::succeeded());
    for (const auto& f : r.failed)
        outcomes.emplace_back(f.id.toString(QUuid::WithoutBraces).toStdString(), BatchItemOutcome::failure(f.reason.toStdString()));
    lastResult_ = BatchOperationResult(outcomes);
    emit lastResultChanged();

    DarkroomExportReport report;
    report.failed = int(r.failed.size());
    // The first reason stands for all failures: three failed frames give a count of 3 and one
    // text.
    if (!r.failed.empty()) report.firstFailure = r.failed.front().reason;
    report.noHeadroom = int(r.noHeadroom.size());
    report.sidecarFailed = int(r.sidecarFailed.size());
    if (!r.sidecarFailed.empty()) report.firstSidecarFailure = r.sidecarFailed.front().reason;
    // Without a line the notes are left as they are, so a smooth automatic run does not wipe what
    // an earlier one reported.
    if (const std::optional<QString> line = exportNoteLine(report)) {
        publish(exportNotes_, end.autoRun ? mergeAutoExportNotes(exportNotes_, *line) : QStringList{*line},
                &DarkroomViewModel::exportNotesChanged);
    }
    // The banner counts files, not reports: "/out/a.heic" and "/out/./a.heic" make a count of 1.
    // Automatic runs and runs that wrote nothing show no banner.
    const std::vector<QString> files = distinctExportFiles(r.urls);
    if (!end.autoRun && !files.empty())
        publish(exportDone_, std::optional(ExportDone{int(files.size()), files, std::nullopt}), &DarkroomViewModel::exportDoneChanged);
    // Picked from the run's own copies rather than from the queue, whose frames may have been
    // edited while the export ran.
    std::vector<NegativeBatchItem> exported;
    for (const NegativeBatchItem& frame : end.frames)
        if (std::find(r.exported.begin(), r.exported.end(), frame.id) != r.exported.end()) exported.push_back(frame);
    captureParamSamples(exported);
    saveSession();
    // Keeps automatic exports going one after another. A cancel through cancelExport has already
    // left at the generation test; this covers a task cancelled while its generation is still
    // current.
    if (!end.cancelled) autoExportNext();
}

// One parameter sample per exported frame not sampled before with the same values; the values are copied
// here and the samples made on the capture runner.
void DarkroomViewModel::captureParamSamples(const std::vector<NegativeBatchItem>& exported) {
    const DarkroomToolServices& services = toolServices();
    // Each of the three hooks has to be set, or no sample is prepared. What the consent hook
    // answers is passed on to paramSampleJobs below.
    if (!services.sampleConsent || !services.sampleSink || !services.runSampleCapture || exported.empty()) return;
    std::vector<DarkroomSampleHooks::ExportedFrame> frames;
    for (const NegativeBatchItem& item : exported) {
        DarkroomSampleHooks::ExportedFrame f;
        // The hook takes an int, so an index too large for it becomes -1 instead of wrapping to
        // some other frame's index.
        f.sourceIndex = item.sourceIndex <= std::numeric_limits<int>::max() ? int(item.sourceIndex) : -1;
        f.thumbnail = thumbnails_.value(item.id);
        f.filmBase = queue_.effectiveBase(item);
        // Without an effective base in the queue the profile's upper value stands in; without a
        // profile the base stays empty.
        if (!f.filmBase && item.profile) f.filmBase = item.profile->hi;
        const NegativeAdjustments& a = item.adjustments;
        // The order is positional: temperature, tint, the three gammas, exposure, contrast.
        f.finalValues = {a.temperature, a.tint, a.gamma[0], a.gamma[1], a.gamma[2], a.exposure, a.contrast};
        frames.push_back(std::move(f));
    }
    const auto& catalog = FilmStock::catalog();
    // The stock's id is passed on only when the stock is in the catalog; otherwise the sample goes
    // without one.
    const bool listed = std::find(catalog.begin(), catalog.end(), filmStock_) != catalog.end();
    const std::optional<QString> stock = listed ? std::optional(QString::fromStdString(filmStock_.id)) : std::nullopt;
    const std::vector<QString> paths(sourceURLs_.begin(), sourceURLs_.end());
    // The keys kept in the view model are what lets repeats be recognized across runs. Each job is
    // moved into its closure with a copy of the sink, so the closure does not refer back to the
    // view model.
    for (auto& job : DarkroomSampleHooks::paramSampleJobs(services.sampleConsent(), frames, paths, filmType_, stock, paramSampleKeys_))
        services.runSampleCapture([job = std::move(job), sink = services.sampleSink] { DarkroomSampleHooks::captureParamSample(job, sink); });
}

// Frees the view model for a new run at once, while the cancelled one winds down behind
// finishingExport_.
void DarkroomViewModel::cancelExport() {
    // Raised even without an active task, and before the cancel, so whatever the old run still
    // delivers is already out of date.
    ++exportGeneration_;
    if (exportTask_) {
        const DarkroomTask::Handle cancelled = std::exchange(exportTask_, nullptr);
        cancelled->cancel();
        const DarkroomTask::Handle earlier = finishingExport_;
        // Ends when the cancelled run, and an earlier wind-down if there is one, has returned. The
        // next startExport takes it as its predecessor.
        finishingExport_ = DarkroomTask::start([earlier, cancelled](DarkroomTask::Handle) -> QCoro::Task<void> {
            if (earlier) co_await earlier->finished();
            co_await cancelled->finished();
        });
    }
    publish(exportProgress_, std::optional<ExportProgress>(), &DarkroomViewModel::exportProgressChanged);
    publish(isAutoExporting_, false, &DarkroomViewModel::isAutoExportingChanged);
}

void DarkroomViewModel::dismissExportDone() {
    publish(exportDone_, std::optional<ExportDone>(), &DarkroomViewModel::exportDoneChanged);
}

void DarkroomViewModel::showExportDone(ExportDone done) {
    publish(exportDone_, std::optional(std::move(done)), &DarkroomViewModel::exportDoneChanged);
}

void DarkroomViewModel::dismissExportNotes() { publish(exportNotes_, QStringList(), &DarkroomViewModel::exportNotesChanged); }

// Notes are stored oldest first and shown in reverse: A then B reads "B · A".
std::optional<QString> DarkroomViewModel::exportNotesText() const {
    if (exportNotes_.isEmpty()) return std::nullopt;
    QStringList newestFirst(exportNotes_.crbegin(), exportNotes_.crend());
    return newestFirst.join(QStringLiteral(" · "));
}

// Starts at most one automatic run, for the first finished frame in queue order that has a waiting
// plan. The other plans wait for the autoExportNext call in finishExport.
void DarkroomViewModel::runAutoExportNext() {
    if (exportTask_ || autoExportPending_.empty()) return;
    // The exporter develops with the roll's shared base: auto export picks its frame once the running derivation
    // has landed.
    if (rollDerivationTask_) {
        // Records that a pick was put off; the waiting plans stay in place.
        autoExportHeld_ = true;
        return;
    }
    QSet<QString> present;
    for (const QString& url : sourceURLs_) present.insert(canonicalPath(url));
    // Drops plans whose file is not in the roll, so a file has to be among the sources before this
    // runs or its plan is lost.
    std::erase_if(autoExportPending_, [&](const auto& entry) { return !present.contains(entry.first); });
    for (const NegativeBatchItem& frame : queue_.items) {
        // A frame that is not developed yet keeps its plan for a later call.
        if (frame.state.kind != NegativeBatchItem::State::Kind::done) continue;
        if (frame.sourceIndex < 0 || frame.sourceIndex >= sourceURLs_.size()) continue;
        const auto it = autoExportPending_.find(canonicalPath(sourceURLs_[qsizetype(frame.sourceIndex)]));
        if (it == autoExportPending_.end()) continue;
        const std::shared_ptr<const DarkroomExportPlan> plan = it->second;
        // The plan is used up before the checks below, so a frame already exported does not come
        // up again. The local pointer keeps the settings alive for startExport.
        autoExportPending_.erase(it);
        if (frame.exported || !plan) continue;
        startExport({frame}, plan->settings, true);
        return;
    }
}

// --- The bridge the exporter sees ---

QObject* DarkroomExportBridge::exportLifetime() { return &vm_; }
// Returned by value, so the exporter works on a snapshot that later edits to the roll do not
// change.
NegativeBatchQueue DarkroomExportBridge::queue() const { return vm_.queue(); }
std::vector<QString> DarkroomExportBridge::sourceURLs() const {
    return std::vector<QString>(vm_.sourceURLs().cbegin(), vm_.sourceURLs().cend());
}
FilmType DarkroomExportBridge::filmType() const { return vm_.filmType(); }
FilmStock DarkroomExportBridge::filmStock() const { return vm_.filmStock(); }
NegativeSidecar::ExifDTO DarkroomExportBridge::exif() const { return vm_.exif(); }

// Collects the settings of one frame: geometry, base and adjustments come from the item passed in,
// film type, stock and EXIF from the view model as it is at the time of the call.
NegativeSidecar DarkroomExportBridge::sidecar(const NegativeBatchItem& item, const QString& sourceSHA256,
                                              std::optional<NegativeSidecar::BaseOrigin> baseOrigin) const {
    NegativeSidecar::Contents c;
    c.filmType = vm_.filmType();
    c.geometry = {item.flipVertical, item.orientation, item.mirrorHorizontal};
    c.sampledBase = item.sampledBase;
    // An origin given by the caller wins; otherwise the ledger decides from the frame's id and
    // whether it has a sampled base.
    c.baseOrigin = baseOrigin.value_or(vm_.baseLedger().decision(item.id, item.sampledBase.has_value()));
    c.adjustments = item.adjustments;
    c.filmStock = {vm_.filmStock().id, vm_.filmStock().displayName};
    c.exif = vm_.exif();
    c.sourceSHA256 = sourceSHA256.toStdString();
    return NegativeSidecar::make(c);
}

// The frame goes along as it was queued, and the view model decides whether to mark it.
void DarkroomExportBridge::markExported(const QString& url, const NegativeBatchItem& queued) {
    vm_.markExportedIfUnchanged(url, queued);
}

StandardDarkroomExportService::StandardDarkroomExportService(DarkroomExportViewModel& vm, DarkroomExporter::Steps steps)
    : lifetime_(vm.exportLifetime()), vm_(&vm), steps_(std::move(steps)) {}

QCoro::Task<DarkroomExporter::RunResult> StandardDarkroomExportService::exportItems(std::vector<NegativeBatchItem> items,
                                                                                    DarkroomExporter::Settings settings,
                                                                                    DarkroomExporter::Progress progress,
                                                                                    std::stop_token stop) {
    // The view model is reached through a plain pointer, so the guard object is tested before it
    // is followed. If it is gone, the run ends with an empty result, not with failures.
    if (!lifetime_) co_return DarkroomExporter::RunResult{};
    // The exporter lives in this frame for the whole run.
    DarkroomExporter exporter(*vm_, steps_);
    co_return co_await exporter.exportItems(std::move(items), std::move(settings), std::move(progress), std::move(stop));
}

} // namespace morv
