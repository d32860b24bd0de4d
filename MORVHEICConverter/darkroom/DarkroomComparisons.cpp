/*
 * Runs the selected frame's comparisons as coroutine tasks and its post render on a background
 * worker. A comparison starts from a copy of the frame, waits for the roll's base, exports, then
 * reports through ended, which tells a run still shown from one cancelled earlier. Cancelling
 * moves the task to cancelled_ and empties its slot at once, while the task itself winds down
 * later. Until then canStartOn refuses the same drive. The view model and this object can vanish
 * during any wait, so the coroutines hold them by QPointer and check after resuming.
 */
#include "darkroom/DarkroomComparisons.hpp"

#include "darkroom/DarkroomDrives.hpp"
#include "darkroom/DarkroomExportService.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "export/LiveComparisonExport.hpp"
#include "negative/NegativeFramePipeline.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/WorkPools.hpp"
#include "writer/HEICConverter.hpp"

#include <QFutureWatcher>

#include <algorithm>
#include <variant>

namespace morv {

namespace C = DarkroomScreenController;

namespace {

// The comparison and the post report only that they failed; the live comparison also says why.
QString comparisonFailedText() {
    return localized(QStringLiteral("对比图导出失败"), QStringLiteral("Couldn't export the comparison"), QStringLiteral("對比圖匯出失敗"),
                     QStringLiteral("比較画像を書き出せませんでした"));
}
QString renderFailedText() {
    return localized(QStringLiteral("这张出不了图,发不了"), QStringLiteral("Couldn't render this frame"),
                     QStringLiteral("這張出不了圖,發不了"), QStringLiteral("このフレームを書き出せません"));
}

// A derivation under way lands first. False when the frame has left the roll meanwhile (the roll was closed).
QCoro::Task<bool> rollBaseSettled(QPointer<DarkroomViewModel> vm, QUuid frame) {
    // The view model can be destroyed during this wait, hence the null check before the queue is
    // read.
    co_await DarkroomViewModel::rollBaseDerived(vm);
    co_return vm && std::any_of(vm->queue().items.begin(), vm->queue().items.end(),
                                [&](const NegativeBatchItem& i) { return i.id == frame; });
}

// A comparison cancelled meanwhile says nothing: the screens were told at the Cancel.
QCoro::Task<void> runComparison(DarkroomTask::Handle task, QPointer<DarkroomViewModel> vm, DarkroomExporter::Steps steps,
                                DarkroomComparisons::Reveal reveal, NegativeBatchItem item, OutputMode mode) {
    // The order matters: the wait comes first, then cancellation is checked, since a Cancel may
    // arrive while the base is being derived. Past this line vm is known to be alive up to the
    // next co_await.
    if (!co_await rollBaseSettled(vm, item.id) || task->isCancelled()) co_return;
    try {
        DarkroomExporter exporter(vm->exportRuns().exportBridge(), std::move(steps));
        const QString written = co_await exporter.exportComparison(item, mode, task->stopToken());
        if (!task->isCancelled() && reveal) reveal({written});
    } catch (const HEICConverter::ConversionError& e) {
        // A drive that is out is the user's to plug in: the banner says which.
        const bool driveGone = e.kind() == HEICConverter::ConversionError::Kind::driveGone;
        // The export was awaited, so vm may be null by now and is checked again.
        if (vm && !task->isCancelled())
            vm->setErrorBanner(driveGone ? comparisonFailedText() + QStringLiteral(" · ") + e.errorDescription() : comparisonFailedText());
    } catch (...) {
        if (vm && !task->isCancelled()) vm->setErrorBanner(comparisonFailedText());
    }
}

QCoro::Task<void> runLive(DarkroomTask::Handle task, QPointer<DarkroomViewModel> vm, DarkroomExporter::Steps steps,
                          DarkroomComparisons::Reveal reveal, NegativeBatchItem item, OutputMode mode, bool alsoMP4) {
    try {
        // Thrown rather than returned so that every early end leaves through the one handler
        // below, where failureMessage gives it no text.
        if (!co_await rollBaseSettled(vm, item.id) || task->isCancelled()) throw CancellationError();
        DarkroomExporter exporter(vm->exportRuns().exportBridge(), std::move(steps));
        const NegativeCompareLiveWriter::Output out =
            co_await exporter.exportLiveComparison(item, mode, alsoMP4, task->stopToken());
        // A Cancel can land after the files are made; the screens were already told, so neither
        // banner nor reveal may follow.
        if (task->isCancelled()) co_return;
        std::vector<QString> files{out.still, out.video};
        if (out.mp4) files.push_back(*out.mp4);
        if (vm) vm->exportRuns().showExportDone({1, files, C::liveComparisonTip()});
        if (reveal) reveal(QStringList(files.begin(), files.end()));
    } catch (...) {
        // A cancellation, or a frame that left the roll, has no message.
        const QString message = LiveComparisonExport::failureMessage(std::current_exception());
        if (vm && !message.isEmpty() && !task->isCancelled()) vm->setErrorBanner(message);
    }
}

} // namespace

DarkroomComparisons::DarkroomComparisons(DarkroomViewModel& vm) : vm_(vm) {}

// The drive is held before the task starts, so the hold is in place when its body first runs. The
// hold lives in Running and goes when that is reset.
DarkroomComparisons::Running DarkroomComparisons::start(const OutputMode& mode, DarkroomTask::Body body) {
    Running running;
    running.drive = DarkroomExporter::outputDrive(mode);
    running.held = vm_.drives().holdExportDrive(running.drive);
    running.task = DarkroomTask::start(std::move(body));
    return running;
}

// Called by each task as its last step. If the slot still holds this task, it is emptied, which
// also releases the drive, and the caller signals the change. Otherwise the task was cancelled:
// say A was cancelled and B now fills the slot; A's end leaves B alone and only removes A from
// cancelled_.
bool DarkroomComparisons::ended(Running& running, const DarkroomTask::Handle& task) {
    if (running.task == task) {
        running = {};
        return true;
    }
    if (std::erase_if(cancelled_, [&](const auto& c) { return c.first == task; }) > 0) emit cancelledEnded();
    return false;
}

void DarkroomComparisons::cancel(Running& running) {
    if (!running.task) return;
    running.task->cancel();
    // Recorded before the slot is reset, as the reset clears both the task handle and the drive
    // name. The hold is not carried over, so a cancelled run keeps the name of its drive but no
    // longer holds it.
    cancelled_.emplace_back(running.task, running.drive);
    running = {};
}

bool DarkroomComparisons::canStartOn(const OutputMode& mode) const {
    // With nothing cancelled the output drive need not be looked up at all.
    if (cancelled_.empty()) return true;
    const QString drive = DarkroomExporter::outputDrive(mode);
    return std::none_of(cancelled_.begin(), cancelled_.end(), [&](const auto& c) { return c.second == drive; });
}

void DarkroomComparisons::exportComparison(const OutputMode& mode, Reveal reveal) {
    const auto item = C::selectedDoneFrame(vm_);
    // One run of a kind at a time; the other kind has its own slot and may run alongside.
    if (!item || comparison_.task || !canStartOn(mode)) return;
    const QPointer<DarkroomComparisons> self(this);
    // The frame, mode and steps are captured by value, so later edits, another selection or a
    // setSteps call do not reach a run already started.
    comparison_ = start(mode, [self, vm = QPointer<DarkroomViewModel>(&vm_), steps = steps_, reveal = std::move(reveal), item = *item,
                               mode](DarkroomTask::Handle task) -> QCoro::Task<void> {
        co_await runComparison(task, vm, steps, reveal, item, mode);
        if (self && self->ended(self->comparison_, task)) emit self->comparisonRunningChanged();
    });
    emit comparisonRunningChanged();
}

void DarkroomComparisons::startLiveComparison(const OutputMode& mode, bool alsoMP4, Reveal reveal) {
    const auto item = C::selectedDoneFrame(vm_);
    if (!item || live_.task || !canStartOn(mode)) return;
    // Cleared only after the checks above, so a refused start leaves the earlier banners standing.
    vm_.exportRuns().dismissExportDone();
    vm_.exportRuns().dismissExportNotes();
    const QPointer<DarkroomComparisons> self(this);
    live_ = start(mode, [self, vm = QPointer<DarkroomViewModel>(&vm_), steps = steps_, reveal = std::move(reveal), item = *item,
                         mode, alsoMP4](DarkroomTask::Handle task) -> QCoro::Task<void> {
        co_await runLive(task, vm, steps, reveal, item, mode, alsoMP4);
        if (self && self->ended(self->live_, task)) emit self->liveRunningChanged();
    });
    emit liveRunningChanged();
}

void DarkroomComparisons::cancelComparison() {
    if (!comparison_.task) return;
    cancel(comparison_);
    emit comparisonRunningChanged();
}

void DarkroomComparisons::cancelLiveComparison() {
    if (!live_.task) return;
    cancel(live_);
    vm_.exportRuns().showExportNote(C::liveComparisonCancelled());
    emit liveRunningChanged();
}

// Only the live slot is cancelled here. An image comparison still waiting for the base ends by
// itself, as rollBaseSettled no longer finds its frame.
void DarkroomComparisons::rollClosed() {
    if (!live_.task) return;
    cancel(live_);
    emit liveRunningChanged();
}

void DarkroomComparisons::renderForPost(Posted posted) {
    const auto item = C::selectedDoneFrame(vm_);
    if (!item) return;
    const QStringList& sources = vm_.sourceURLs();
    if (item->sourceIndex < 0 || item->sourceIndex >= sources.size()) return;
    const QString url = sources[qsizetype(item->sourceIndex)];
    // Everything the worker needs is read here, before it starts, so the background thread never
    // touches the view model or the queue.
    const NegativeBatchItem developed = vm_.queue().effectiveItem(*item);
    const FilmType filmType = vm_.filmType();
    const QString filmStock = C::postFilmStock(vm_.filmStock());
    const QPointer<DarkroomViewModel> vm(&vm_);

    using Rendered = std::variant<cv::Mat, std::exception_ptr>;
    auto* watcher = new QFutureWatcher<Rendered>(this);
    QObject::connect(watcher, &QFutureWatcher<Rendered>::finished, watcher, [watcher, vm, posted = std::move(posted), filmStock] {
        watcher->deleteLater();
        const Rendered rendered = watcher->result();
        const cv::Mat* pixels = std::get_if<cv::Mat>(&rendered);
        // An exception and an empty picture are treated alike: the same banner, and posted is not
        // called.
        if (!pixels || pixels->empty()) {
            if (vm) vm->setErrorBanner(renderFailedText());
            return;
        }
        DecodedImage image;
        // Copying a cv::Mat shares its pixel buffer, so this costs no image copy.
        image.pixels = *pixels;
        image.bitDepth = 8;
        if (posted) posted(image, filmStock);
    });
    watcher->setFuture(runInBackground([render = steps_.render, url, developed, filmType]() -> Rendered {
        try {
            return render(url, developed, filmType, NegativeFramePipeline::kPreviewMaxPixel);
        } catch (...) {
            return std::current_exception();
        }
    }));
}

} // namespace morv

#include "moc_DarkroomComparisons.cpp"
