#include "darkroom/DarkroomComparisons.hpp"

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
    co_await DarkroomViewModel::rollBaseDerived(vm);
    co_return vm && std::any_of(vm->queue().items.begin(), vm->queue().items.end(),
                                [&](const NegativeBatchItem& i) { return i.id == frame; });
}

QCoro::Task<void> runComparison(QPointer<DarkroomViewModel> vm, DarkroomExporter::Steps steps, DarkroomComparisons::Reveal reveal,
                                NegativeBatchItem item, OutputMode mode) {
    if (!co_await rollBaseSettled(vm, item.id)) co_return;
    try {
        DarkroomExporter exporter(vm->exportRuns().exportBridge(), std::move(steps));
        const QString written = co_await exporter.exportComparison(item, mode);
        if (reveal) reveal({written});
    } catch (const HEICConverter::ConversionError& e) {
        // A drive that is out is the user's to plug in: the banner says which.
        const bool driveGone = e.kind() == HEICConverter::ConversionError::Kind::driveGone;
        if (vm)
            vm->setErrorBanner(driveGone ? comparisonFailedText() + QStringLiteral(" · ") + e.errorDescription() : comparisonFailedText());
    } catch (...) {
        if (vm) vm->setErrorBanner(comparisonFailedText());
    }
}

// True when the comparison stopped without a failure to show (cancelled, or its frame left the roll).
QCoro::Task<bool> runLive(DarkroomTask::Handle task, QPointer<DarkroomViewModel> vm, DarkroomExporter::Steps steps,
                          DarkroomComparisons::Reveal reveal, NegativeBatchItem item, OutputMode mode, bool alsoMP4) {
    try {
        if (!co_await rollBaseSettled(vm, item.id) || task->isCancelled()) throw CancellationError();
        DarkroomExporter exporter(vm->exportRuns().exportBridge(), std::move(steps));
        const NegativeCompareLiveWriter::Output out =
            co_await exporter.exportLiveComparison(item, mode, alsoMP4, task->stopToken());
        std::vector<QString> files{out.still, out.video};
        if (out.mp4) files.push_back(*out.mp4);
        if (vm) vm->exportRuns().showExportDone({1, files, C::liveComparisonTip()});
        if (reveal) reveal(QStringList(files.begin(), files.end()));
    } catch (...) {
        // A cancellation has no message here: the caller knows whether to say so.
        const QString message = LiveComparisonExport::failureMessage(std::current_exception());
        if (message.isEmpty()) co_return true;
        if (vm) vm->setErrorBanner(message);
    }
    co_return false;
}

} // namespace

DarkroomComparisons::DarkroomComparisons(DarkroomViewModel& vm) : vm_(vm) {}

void DarkroomComparisons::exportComparison(const OutputMode& mode, Reveal reveal) {
    const auto item = C::selectedDoneFrame(vm_);
    if (!item) return;
    DarkroomTask::start([vm = QPointer<DarkroomViewModel>(&vm_), steps = steps_, reveal = std::move(reveal), item = *item,
                         mode](DarkroomTask::Handle) -> QCoro::Task<void> { co_await runComparison(vm, steps, reveal, item, mode); });
}

void DarkroomComparisons::startLiveComparison(const OutputMode& mode, bool alsoMP4, Reveal reveal) {
    const auto item = C::selectedDoneFrame(vm_);
    if (!item || liveTask_) return;
    vm_.exportRuns().dismissExportDone();
    vm_.exportRuns().dismissExportNotes();
    liveCancelQuiet_ = false;
    const QPointer<DarkroomComparisons> self(this);
    liveTask_ = DarkroomTask::start([self, vm = QPointer<DarkroomViewModel>(&vm_), steps = steps_, reveal = std::move(reveal),
                                     item = *item, mode, alsoMP4](DarkroomTask::Handle task) -> QCoro::Task<void> {
        const bool stopped = co_await runLive(task, vm, steps, reveal, item, mode, alsoMP4);
        if (self) self->liveEnded(task, stopped);
    });
    emit liveRunningChanged();
}

void DarkroomComparisons::liveEnded(const DarkroomTask::Handle& task, bool stopped) {
    if (liveTask_ != task) return;
    liveTask_.reset();
    // Only the user's Cancel is told; a frame that left the roll meanwhile stops it too.
    if (stopped && task->isCancelled() && !liveCancelQuiet_) vm_.exportRuns().showExportNote(C::liveComparisonCancelled());
    liveCancelQuiet_ = false;
    emit liveRunningChanged();
}

void DarkroomComparisons::cancelLiveComparison() {
    if (liveTask_) liveTask_->cancel();
}

void DarkroomComparisons::rollClosed() {
    if (liveTask_) liveCancelQuiet_ = true;
    cancelLiveComparison();
}

void DarkroomComparisons::renderForPost(Posted posted) {
    const auto item = C::selectedDoneFrame(vm_);
    if (!item) return;
    const QStringList& sources = vm_.sourceURLs();
    if (item->sourceIndex < 0 || item->sourceIndex >= sources.size()) return;
    const QString url = sources[qsizetype(item->sourceIndex)];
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
        if (!pixels || pixels->empty()) {
            if (vm) vm->setErrorBanner(renderFailedText());
            return;
        }
        DecodedImage image;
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
