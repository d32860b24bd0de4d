#include "ui/inspector/DarkroomBorderPreview.hpp"

#include "darkroom/DarkroomViewModel.hpp"
#include "export/DarkroomExporter.hpp"
#include "ui/inspector/ExportSettingsRules.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>


namespace morv {

BorderPreviewKey borderPreviewKey(const OutputSettingsModel& s, const std::optional<DarkroomBorderPreviewInput>& input) {
    BorderPreviewKey k{s.borderStyle(),     s.borderEvenPct(), s.borderBottomPct(), s.signatureSizePct(),
                       s.borderMetaLine(),  s.signatureSource(), s.signatureText(), s.signatureFont(),
                       s.signatureTone(),   s.signaturePosition(), s.signatureVersion(), {}, {}, {}, {}};
    if (input) {
        if (!input->photo.isNull()) k.photoID = input->photo.cacheKey();
        k.metaLine = input->metaLine;
        k.filmType = input->filmType;
        k.filmStock = input->filmStock;
    }
    return k;
}

std::optional<DarkroomBorderPreviewInput> darkroomBorderPreviewInput(const DarkroomViewModel& vm) {
    if (!vm.selectedID()) return std::nullopt;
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

namespace {

class QtDebounceTimer : public DebounceTimer {
public:
    QtDebounceTimer() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (fire_) fire_();
        });
    }
    void start(int ms, std::function<void()> fire) override {
        fire_ = std::move(fire);
        timer_.start(ms);
    }
    void stop() override { timer_.stop(); }

private:
    QTimer timer_;
    std::function<void()> fire_;
};

} // namespace

std::unique_ptr<DebounceTimer> makeQtDebounceTimer() { return std::make_unique<QtDebounceTimer>(); }

BorderPreviewController::Runner BorderPreviewController::concurrentRunner() {
    return [](QObject* context, std::function<Outcome()> work, std::function<void(Outcome)> done) {
        auto* watcher = new QFutureWatcher<Outcome>(context);
        QObject::connect(watcher, &QFutureWatcher<Outcome>::finished, context, [watcher, done = std::move(done)] {
            done(watcher->result());
            watcher->deleteLater();
        });
        watcher->setFuture(QtConcurrent::run(std::move(work)));
    };
}

BorderPreviewController::BorderPreviewController(OutputSettingsModel& settings, QObject* parent,
                                                 std::unique_ptr<DebounceTimer> timer, Runner runner, Renderer renderer)
    : QObject(parent), settings_(settings), timer_(std::move(timer)), runner_(std::move(runner)), renderer_(std::move(renderer)) {
    connect(&settings_, &OutputSettingsModel::changed, this, [this] { keyMayHaveChanged(); });
}

BorderPreviewController::~BorderPreviewController() { timer_->stop(); }

void BorderPreviewController::setInput(std::optional<DarkroomBorderPreviewInput> input) {
    input_ = std::move(input);
    keyMayHaveChanged();
}

void BorderPreviewController::start() {
    running_ = true;
    key_.reset();
    keyMayHaveChanged();
}

void BorderPreviewController::stop() {
    running_ = false;
    ++generation_;
    timer_->stop();
}

void BorderPreviewController::keyMayHaveChanged() {
    if (!running_) return;
    BorderPreviewKey key = borderPreviewKey(settings_, input_);
    if (key_ == key) return;
    key_ = std::move(key);
    ++generation_;
    timer_->stop();
    if (!hasPhoto()) {
        const bool had = !image_.isNull() || error_;
        image_ = {};
        error_.reset();
        if (had) emit changed();
        return;
    }
    timer_->start(kBorderPreviewDebounceMs, [this] { refresh(); });
}

void BorderPreviewController::refresh() {
    if (!hasPhoto()) return;
    const FilmBorderResolution resolution = settings_.resolveFilmBorder();
    std::optional<FilmBorderSettings> border;
    if (const FilmBorderSettings* s = resolution.settings()) border = *s;
    const std::optional<QString> message =
        resolution.isUnavailable() ? std::optional(exportWillFailMessage(resolution.reason())) : std::nullopt;
    const BrandBand band =
        borderPreviewBand(input_->filmStock, input_->filmType, border && border->style != FilmBorderStyle::none);
    const qint64 generation = generation_;
    auto work = [renderer = renderer_, photo = input_->photo, border, metaLine = input_->metaLine, band]() -> Outcome {
        try {
            return {renderer(photo, border, metaLine, band), std::nullopt};
        } catch (const LocalizedError& e) {
            return {QImage(), e.errorDescription()};
        } catch (const std::exception& e) {
            return {QImage(), QString::fromLocal8Bit(e.what())};
        }
    };
    runner_(this, std::move(work), [this, generation, message](Outcome outcome) {
        if (generation != generation_) return;  // a newer key, or the view has gone
        image_ = outcome.image;
        error_ = outcome.error ? outcome.error : message;
        emit changed();
    });
}

} // namespace morv
