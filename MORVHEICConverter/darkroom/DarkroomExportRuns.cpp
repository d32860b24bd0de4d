/*
 * Runs the roll's exports and keeps what the screens show of them. startExport publishes the
 * starting state and begins a task; runExport waits for a cancelled run to the same drive and for
 * the roll's base, calls the export service and hands the result to finishExport, which updates
 * notes and banner and picks the next automatic export. A generation counter, raised on start and
 * on cancel, keeps late reports and results of an old run from touching the state of a newer one.
 * The exporter reads the view model through the bridge at the end.
 */
#include "darkroom/DarkroomExportRuns.hpp"

#include "darkroom/DarkroomDrives.hpp"
#include "darkroom/DarkroomPublish.hpp"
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

// Carries a finished run from runExport to finishExport. It is passed for cancelled runs too,
// whose result may be empty or partial.
struct DarkroomExportRuns::ExportRunEnd {
    std::uint64_t generation = 0;
    DarkroomExporter::RunResult result;
    std::vector<NegativeBatchItem> frames;
    bool autoRun = false;
    bool cancelled = false;
};

DarkroomExportRuns::DarkroomExportRuns(DarkroomViewModel& vm) : vm_(vm) {}
DarkroomExportRuns::~DarkroomExportRuns() = default;

// Created on first need. The member keeps it alive between runs, as the standard service only
// points to it.
DarkroomExportBridge& DarkroomExportRuns::exportBridge() {
    if (!exportBridge_) exportBridge_ = std::make_shared<DarkroomExportBridge>(vm_);
    return *exportBridge_;
}

// Accepts a run only when none is active, and a refused call leaves no trace. The order matters:
// screen state first, then the generation, the drive and the predecessor, which the task captures
// when it is created.
void DarkroomExportRuns::startExport(std::vector<NegativeBatchItem> frames, const DarkroomExportSettings& settings,
                                    bool autoRun) {
    if (exportTask_ || frames.empty()) return;
    // Exporting a file by hand also settles its waiting automatic plan, so it is not exported a
    // second time. Keys are built with sourceKey, as in runAutoExportNext.
    for (const NegativeBatchItem& frame : frames)
        if (frame.sourceIndex >= 0 && frame.sourceIndex < vm_.sourceURLs().size())
            autoExportPending_.erase(vm_.sourceKey(vm_.sourceURLs()[qsizetype(frame.sourceIndex)]));
    publishField(this, exportProgress_, std::optional(ExportProgress{0, int(frames.size())}), &DarkroomExportRuns::exportProgressChanged);
    publishField(this, isAutoExporting_, autoRun, &DarkroomExportRuns::isAutoExportingChanged);
    // Manual runs begin with empty banners; automatic runs keep them, as their notes are merged at
    // the end.
    if (!autoRun) {
        publishField(this, exportDone_, std::optional<ExportDone>(), &DarkroomExportRuns::exportDoneChanged);
        publishField(this, exportNotes_, QStringList(), &DarkroomExportRuns::exportNotesChanged);
    }
    // Captured by the task and compared later in reportExportProgress and finishExport.
    const std::uint64_t generation = ++exportGeneration_;
    std::shared_ptr<DarkroomExportService> service = vm_.services().exporter;
    // A service set in the view model's services takes precedence over the standard one.
    if (!service) service = std::make_shared<StandardDarkroomExportService>(exportBridge());
    // A cancelled run may still wait on its drive (a card that hangs): only a run to the same drive waits for it.
    exportDrive_ = DarkroomExporter::outputDrive(settings.outputMode);
    // Held for as long as the run is active; finishExport and cancelExport let it go.
    exportDriveHeld_ = vm_.drives().holdExportDrive(exportDrive_);
    DarkroomTask::Handle predecessor;
    // After a cancelled run to drive A, a run to drive B finds no entry and does not wait, while
    // A's entry stays for the next run there. An entry that is found is removed, as this run now
    // does the waiting.
    if (const auto finishing = finishingExports_.find(exportDrive_); finishing != finishingExports_.end()) {
        predecessor = std::move(finishing->second);
        finishingExports_.erase(finishing);
    }
    auto shared = std::make_shared<const DarkroomExportSettings>(settings);
    // Two guards, since the task can outlive both objects: this one for the way back to
    // finishExport, the owner for the wait on the roll's base.
    const QPointer<DarkroomExportRuns> self(this);
    const QPointer<DarkroomViewModel> owner(&vm_);
    exportTask_ = DarkroomTask::start([=, frames = std::move(frames)](DarkroomTask::Handle task) -> QCoro::Task<void> {
        co_await runExport(self, owner, task, predecessor, service, frames, shared, generation, autoRun);
    });
}

// Does the waiting and the export outside of any one object's lifetime. It is static and takes
// what it needs by value, so nothing it reads between two waits depends on the object still being
// there.
QCoro::Task<void> DarkroomExportRuns::runExport(QPointer<DarkroomExportRuns> self, QPointer<DarkroomViewModel> owner,
                                                DarkroomTask::Handle task, DarkroomTask::Handle predecessor,
                                               std::shared_ptr<DarkroomExportService> service,
                                               std::vector<NegativeBatchItem> frames,
                                               std::shared_ptr<const DarkroomExportSettings> settings,
                                               std::uint64_t generation, bool autoRun) {
    // Two runs never write to one drive at once: a cancelled run to it returns before this one starts.
    if (predecessor) co_await predecessor->finished();
    // The exporter develops with the roll's shared base: a run asked for while it is derived (shown as started)
    // waits for it.
    co_await DarkroomViewModel::rollBaseDerived(owner);
    ExportRunEnd end;
    end.generation = generation;
    // A copy, because the frames are moved into the service below.
    end.frames = frames;
    end.autoRun = autoRun;
    // The waits above can take long, and a cancel during them means nothing should be written. The
    // end is reported all the same.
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
        end.result = co_await service->exportItems(std::move(frames), *settings, std::move(progress), task->stopToken());
    }
    // Taken once the service has returned, so it covers the whole run.
    end.cancelled = task->isCancelled();
    if (self) self->finishExport(end);
}

// Both tests are needed. The generation turns away reports of older runs; the missing task turns
// away those of the current run that arrive after finishExport, which leaves the counter as it is.
void DarkroomExportRuns::reportExportProgress(std::uint64_t generation, int done, int total) {
    // A report of a cancelled or older run would bring the bar back.
    if (generation != exportGeneration_ || !exportTask_) return;
    publishField(this, exportProgress_, std::optional(ExportProgress{done, total}), &DarkroomExportRuns::exportProgressChanged);
}

// Runs once the exporter has returned. Clearing the run's state comes first and the next automatic
// export last, so that the new run finds the object idle and the session already saved.
void DarkroomExportRuns::finishExport(const ExportRunEnd& end) {
    // By now the task, the drive hold and the progress may be those of a newer run, so a run that
    // is out of date must not reset them. It only saves the session, as some of its frames may be
    // marked as exported.
    if (end.generation != exportGeneration_) {
        vm_.saveSession();
        return;
    }
    // Without this the autoExportNext call at the end would be refused by startExport.
    exportTask_.reset();
    exportDriveHeld_.reset();
    publishField(this, exportProgress_, std::optional<ExportProgress>(), &DarkroomExportRuns::exportProgressChanged);
    publishField(this, isAutoExporting_, false, &DarkroomExportRuns::isAutoExportingChanged);

    const DarkroomExporter::RunResult& r = end.result;
    // Exported frames come first, then failed ones with their reason; frames the run did not get
    // to are not listed.
    std::vector<std::pair<std::string, BatchItemOutcome>> outcomes;
    for (const QUuid& id : r.exported) outcomes.emplace_back(id.toString(QUuid::WithoutBraces).toStdString(), BatchItemOutcome::succeeded());
    for (const auto& f : r.failed)
        outcomes.emplace_back(f.id.toString(QUuid::WithoutBraces).toStdString(), BatchItemOutcome::failure(f.reason.toStdString()));
    lastResult_ = BatchOperationResult(outcomes);
    emit lastResultChanged();

    // Only counts and the first reason of each kind go into the report, which keeps the line short
    // however many frames failed.
    DarkroomExportReport report;
    report.failed = int(r.failed.size());
    if (!r.failed.empty()) report.firstFailure = r.failed.front().reason;
    report.noHeadroom = int(r.noHeadroom.size());
    report.sidecarFailed = int(r.sidecarFailed.size());
    if (!r.sidecarFailed.empty()) report.firstSidecarFailure = r.sidecarFailed.front().reason;
    if (const std::optional<QString> line = exportNoteLine(report)) {
        // For an automatic run the newest differing note is kept beside the new line; a manual run
        // shows its own line alone.
        publishField(this, exportNotes_, end.autoRun ? mergeAutoExportNotes(exportNotes_, *line) : QStringList{*line},
                &DarkroomExportRuns::exportNotesChanged);
    }
    const std::vector<QString> files = distinctExportFiles(r.urls);
    // The count is taken after repeats are dropped, so it matches the list of files. Automatic
    // runs stay without a banner.
    if (!end.autoRun && !files.empty())
        publishField(this, exportDone_, std::optional(ExportDone{int(files.size()), files, std::nullopt}), &DarkroomExportRuns::exportDoneChanged);
    std::vector<NegativeBatchItem> exported;
    // Uses the frames as they were at the start of the run, so the samples describe what was
    // exported and not later edits.
    for (const NegativeBatchItem& frame : end.frames)
        if (std::find(r.exported.begin(), r.exported.end(), frame.id) != r.exported.end()) exported.push_back(frame);
    captureParamSamples(exported);
    vm_.saveSession();
    // Automatic exports follow one another through this call; a cancelled task ends the chain.
    if (!end.cancelled) autoExportNext();
}

// One parameter sample per exported frame not sampled before with the same values; the values are copied
// here and the samples made on the capture runner.
void DarkroomExportRuns::captureParamSamples(const std::vector<NegativeBatchItem>& exported) {
    const DarkroomToolServices& services = vm_.tools().toolServices();
    // Nothing is gathered unless consent, sink and runner are each provided.
    if (!services.sampleConsent || !services.sampleSink || !services.runSampleCapture || exported.empty()) return;
    std::vector<DarkroomSampleHooks::ExportedFrame> frames;
    for (const NegativeBatchItem& item : exported) {
        DarkroomSampleHooks::ExportedFrame f;
        // Larger indexes than an int can hold turn into -1 instead of being cut to a wrong index.
        f.sourceIndex = item.sourceIndex <= std::numeric_limits<int>::max() ? int(item.sourceIndex) : -1;
        f.thumbnail = vm_.thumbnails().value(item.id);
        f.filmBase = vm_.queue().effectiveBase(item);
        // Fallback for frames without an effective base: the upper value of their profile, if they
        // have one.
        if (!f.filmBase && item.profile) f.filmBase = item.profile->hi;
        const NegativeAdjustments& a = item.adjustments;
        // Seven values in a fixed order, with the three gammas between tint and exposure.
        f.finalValues = {a.temperature, a.tint, a.gamma[0], a.gamma[1], a.gamma[2], a.exposure, a.contrast};
        frames.push_back(std::move(f));
    }
    const auto& catalog = FilmStock::catalog();
    // A stock outside the catalog is left out of the sample.
    const bool listed = std::find(catalog.begin(), catalog.end(), vm_.filmStock()) != catalog.end();
    const std::optional<QString> stock = listed ? std::optional(QString::fromStdString(vm_.filmStock().id)) : std::nullopt;
    const std::vector<QString> paths(vm_.sourceURLs().begin(), vm_.sourceURLs().end());
    // The set of keys outlives the run, which is how a frame exported again with the same values
    // is passed over. The closures own their job and sink and do not touch this object.
    for (auto& job : DarkroomSampleHooks::paramSampleJobs(services.sampleConsent(), frames, paths, vm_.filmType(), stock, paramSampleKeys_))
        services.runSampleCapture([job = std::move(job), sink = services.sampleSink] { DarkroomSampleHooks::captureParamSample(job, sink); });
}

// Splits the cancel in two: the screens are done with the run immediately, while its real end is
// awaited by the next run to the same drive.
void DarkroomExportRuns::cancelExport() {
    // Comes first, so that a report or result arriving from here on is already out of date.
    ++exportGeneration_;
    if (exportTask_) {
        // Emptying the member lets startExport accept a new run before the old one has returned.
        const DarkroomTask::Handle cancelled = std::exchange(exportTask_, nullptr);
        cancelled->cancel();
        exportDriveHeld_.reset();
        // A reference into the map, which gains an empty handle when the drive has none. The
        // capture below copies the old handle before the new task replaces it, so an earlier
        // wind-down stays in the chain.
        DarkroomTask::Handle& finishing = finishingExports_[exportDrive_];
        finishing = DarkroomTask::start([earlier = finishing, cancelled](DarkroomTask::Handle) -> QCoro::Task<void> {
            if (earlier) co_await earlier->finished();
            co_await cancelled->finished();
        });
    }
    publishField(this, exportProgress_, std::optional<ExportProgress>(), &DarkroomExportRuns::exportProgressChanged);
    publishField(this, isAutoExporting_, false, &DarkroomExportRuns::isAutoExportingChanged);
}

void DarkroomExportRuns::dismissExportDone() {
    publishField(this, exportDone_, std::optional<ExportDone>(), &DarkroomExportRuns::exportDoneChanged);
}

void DarkroomExportRuns::showExportDone(ExportDone done) {
    publishField(this, exportDone_, std::optional(std::move(done)), &DarkroomExportRuns::exportDoneChanged);
}

void DarkroomExportRuns::dismissExportNotes() { publishField(this, exportNotes_, QStringList(), &DarkroomExportRuns::exportNotesChanged); }

// Replaces the whole list, unlike the merge after an automatic run.
void DarkroomExportRuns::showExportNote(const QString& note) {
    publishField(this, exportNotes_, QStringList{note}, &DarkroomExportRuns::exportNotesChanged);
}

// The list runs from oldest to newest, so it is reversed for display: A, B becomes "B · A".
std::optional<QString> DarkroomExportRuns::exportNotesText() const {
    if (exportNotes_.isEmpty()) return std::nullopt;
    QStringList newestFirst(exportNotes_.crbegin(), exportNotes_.crend());
    return newestFirst.join(QStringLiteral(" · "));
}

// Looks for one frame to export automatically and stops at the first. It can be called at any
// time: with a run active or no plans waiting it does nothing.
void DarkroomExportRuns::runAutoExportNext() {
    if (exportTask_ || autoExportPending_.empty()) return;
    // The exporter develops with the roll's shared base: auto export picks its frame once the running derivation
    // has landed.
    if (vm_.rollMatch().holdAutoExport()) return;
    QSet<QString> present;
    for (const QString& url : vm_.sourceURLs()) present.insert(vm_.sourceKey(url));
    // Plans for files that are not in the roll are removed here, so entries do not pile up for
    // files that were taken out.
    std::erase_if(autoExportPending_, [&](const auto& entry) { return !present.contains(entry.first); });
    for (const NegativeBatchItem& frame : vm_.queue().items) {
        // Frames still in work are passed over with their plan untouched, so a later call can pick
        // them up.
        if (frame.state.kind != NegativeBatchItem::State::Kind::done) continue;
        if (frame.sourceIndex < 0 || frame.sourceIndex >= vm_.sourceURLs().size()) continue;
        const auto it = autoExportPending_.find(vm_.sourceKey(vm_.sourceURLs()[qsizetype(frame.sourceIndex)]));
        if (it == autoExportPending_.end()) continue;
        const std::shared_ptr<const DarkroomExportPlan> plan = it->second;
        // Removed before the test that follows, so a plan that is empty or belongs to an exported
        // frame is used up without a run and the search goes on.
        autoExportPending_.erase(it);
        if (frame.exported || !plan) continue;
        // The settings are read through the local pointer, which stays valid although the map
        // entry is gone.
        startExport({frame}, plan->settings, true);
        return;
    }
}

// A second plan for the same key replaces the first. The key has to be the one sourceKey gives for
// a file in the roll, or runAutoExportNext removes the plan as not present.
void DarkroomExportRuns::planAutoExport(const QString& key, std::shared_ptr<const DarkroomExportPlan> plan) {
    autoExportPending_[key] = std::move(plan);
}

// finishExport goes through here as well, so an override sees each follow-up pick and then takes
// the place of the normal one.
void DarkroomExportRuns::autoExportNext() {
    const auto& override = vm_.operationOverrides().autoExportNext;
    override ? override() : runAutoExportNext();
}

// Does not stop an active run, which is the task of cancelExport; the last result and the sample
// keys stay too.
void DarkroomExportRuns::clear() {
    publishField(this, exportDone_, std::optional<ExportDone>(), &DarkroomExportRuns::exportDoneChanged);
    publishField(this, exportNotes_, QStringList(), &DarkroomExportRuns::exportNotesChanged);
    autoExportPending_.clear();
}

// --- The bridge the exporter sees ---

QObject* DarkroomExportBridge::exportLifetime() { return &vm_; }
// A copy, so changes to the queue during the export do not reach the exporter through it.
NegativeBatchQueue DarkroomExportBridge::queue() const { return vm_.queue(); }
std::vector<QString> DarkroomExportBridge::sourceURLs() const {
    return std::vector<QString>(vm_.sourceURLs().cbegin(), vm_.sourceURLs().cend());
}
FilmType DarkroomExportBridge::filmType() const { return vm_.filmType(); }
FilmStock DarkroomExportBridge::filmStock() const { return vm_.filmStock(); }
NegativeSidecar::ExifDTO DarkroomExportBridge::exif() const { return vm_.exif(); }

// Mixes two sources: the item as passed in for geometry, base and adjustments, and the view
// model's present state for film type, stock and EXIF.
NegativeSidecar DarkroomExportBridge::sidecar(const NegativeBatchItem& item, const QString& sourceSHA256,
                                              std::optional<NegativeSidecar::BaseOrigin> baseOrigin) const {
    NegativeSidecar::Contents c;
    c.filmType = vm_.filmType();
    c.geometry = item.geometry();
    c.sampledBase = item.sampledBase;
    // The caller's origin comes first; without one the ledger answers for this frame.
    c.baseOrigin = baseOrigin.value_or(vm_.baseLedger().decision(item.id, item.sampledBase.has_value()));
    c.adjustments = item.adjustments;
    c.filmStock = {vm_.filmStock().id, vm_.filmStock().displayName};
    c.exif = vm_.exif();
    c.sourceSHA256 = sourceSHA256.toStdString();
    return NegativeSidecar::make(c);
}

// Passes the queued state along with the path, leaving the decision to mark to the view model.
void DarkroomExportBridge::markExported(const QString& url, const NegativeBatchItem& queued) {
    vm_.markExportedIfUnchanged(url, queued);
}

// Keeps a guard object beside the plain pointer, so that exportItems can tell whether the view
// model still exists.
StandardDarkroomExportService::StandardDarkroomExportService(DarkroomExportViewModel& vm, DarkroomExporter::Steps steps)
    : lifetime_(vm.exportLifetime()), vm_(&vm), steps_(std::move(steps)) {}

QCoro::Task<DarkroomExporter::RunResult> StandardDarkroomExportService::exportItems(std::vector<NegativeBatchItem> items,
                                                                                    DarkroomExporter::Settings settings,
                                                                                    DarkroomExporter::Progress progress,
                                                                                    std::stop_token stop) {
    // Tested before the pointer is followed; a view model that is gone gives an empty result and
    // no error.
    if (!lifetime_) co_return DarkroomExporter::RunResult{};
    // The exporter lives in this frame for the whole run.
    DarkroomExporter exporter(*vm_, steps_);
    co_return co_await exporter.exportItems(std::move(items), std::move(settings), std::move(progress), std::move(stop));
}

} // namespace morv

#include "moc_DarkroomExportRuns.cpp"
