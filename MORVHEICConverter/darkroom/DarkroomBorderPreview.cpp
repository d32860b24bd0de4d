/*
 * Gathers what the border preview shows and renders it in the background. Each render takes a new
 * generation number, hands the work to the runner, and emits the outcome only if that number is
 * still current when it comes back. Cancelling just moves the number on, so no thread is ever
 * interrupted.
 */
#include "darkroom/DarkroomBorderPreview.hpp"

#include "darkroom/DarkroomViewModel.hpp"
#include "export/DarkroomExporter.hpp"
#include "platform/LocalizedError.hpp"
#include "platform/WorkPools.hpp"

#include <QFutureWatcher>

namespace morv {

std::optional<DarkroomBorderPreviewInput> darkroomBorderPreviewInput(const DarkroomViewModel& vm) {
    if (!vm.selectedID()) return std::nullopt;
    // The exporter's own line parts are used, so preview and written file cannot disagree; a frame
    // without a details line gets an empty string.
    const std::optional<QString> line = filmBorderMetaLine(DarkroomExporter::metaLineParts(vm.filmStock(), vm.exif()));
    // The developed frame, never the crop or dust tool's canvas shown in its place.
    return DarkroomBorderPreviewInput{vm.preview().developedPreviewImage(), vm.filmType(), vm.filmStock(), line.value_or(QString())};
}

BrandBand borderPreviewBand(const FilmStock& stock, FilmType filmType, bool dark) {
    BrandBand band;
    if (stock.id != "unknown" && !stock.displayName.empty()) band.filmName = QString::fromStdString(stock.displayName);
    band.filmTypeLabel = localizedLabel(filmType);
    band.dark = dark;
    return band;
}

DarkroomBorderPreviewRender::Runner DarkroomBorderPreviewRender::concurrentRunner() {
    return [](QObject* context, std::function<Outcome()> work, std::function<void(Outcome)> done) {
        auto* watcher = new QFutureWatcher<Outcome>(context);
        // With context as receiver, destroying it drops the connection, and as the watcher's
        // parent it frees the watcher too. Connecting before setFuture keeps a quick finish from
        // being missed.
        QObject::connect(watcher, &QFutureWatcher<Outcome>::finished, context, [watcher, done = std::move(done)] {
            done(watcher->result());
            watcher->deleteLater();
        });
        watcher->setFuture(runInBackground(std::move(work)));
    };
}

DarkroomBorderPreviewRender::DarkroomBorderPreviewRender(QObject* parent, Runner runner, Renderer renderer)
    : QObject(parent), runner_(std::move(runner)), renderer_(std::move(renderer)) {}

void DarkroomBorderPreviewRender::render(Request request) {
    // Taken before the runner is called, so even a runner that calls done at once finds its number
    // current. Example: request A gets 1, B gets 2; A's late outcome compares 1 with 2 and is
    // dropped.
    const qint64 generation = ++generation_;
    // The work owns copies of the renderer and the request and never touches this object, which
    // may be gone while it runs.
    auto work = [renderer = renderer_, request = std::move(request)]() -> Outcome {
        try {
            return {renderer(request.photo, request.border, request.metaLine, request.band), std::nullopt};
        } catch (const LocalizedError& e) {
            return {QImage(), e.errorDescription()};
        } catch (const std::exception& e) {
            return {QImage(), QString::fromLocal8Bit(e.what())};
        }
    };
    runner_(this, std::move(work), [this, generation](Outcome outcome) {
        if (generation != generation_) return;  // a newer request, or cancelled
        emit rendered(outcome);
    });
}

} // namespace morv

#include "moc_DarkroomBorderPreview.cpp"
