/*
 * Decides when the border preview has to be rendered again and publishes the outcome. A settings
 * change or a new input builds a fresh key; if it differs from the last one, running work is
 * cancelled and the debounce timer restarted. When the timer fires, refresh() resolves the border
 * and hands the job to the render object, whose result comes back through show().
 */
#include "ui/inspector/DarkroomBorderPreview.hpp"

#include "settings/OutputSettingsModel.hpp"
#include "ui/inspector/ExportSettingsRules.hpp"

#include <QTimer>

namespace morv {

BorderPreviewKey borderPreviewKey(const OutputSettingsModel& s, const std::optional<DarkroomBorderPreviewInput>& input) {
    // The values are matched to the key's fields by position. Width, bottom and size are all
    // doubles, so swapping two of them would still compile.
    BorderPreviewKey k{s.borderStyle(),     s.borderEvenPct(), s.borderBottomPct(), s.signatureSizePct(),
                       s.borderMetaLine(),  s.signatureSource(), s.signatureText(), s.signatureFont(),
                       s.signatureTone(),   s.signaturePosition(), s.signatureVersion(), {}, {}, {}, {}};
    if (input) {
        // A null photo leaves the identity empty, as if there were no input photo.
        if (!input->photo.isNull()) k.photoID = input->photo.cacheKey();
        k.metaLine = input->metaLine;
        k.filmType = input->filmType;
        k.filmStock = input->filmStock;
    }
    return k;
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
        // The callback is replaced before the timer restarts, so a pending start can no longer
        // fire the old one.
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

BorderPreviewController::BorderPreviewController(OutputSettingsModel& settings, QObject* parent,
                                                 std::unique_ptr<DebounceTimer> timer, Runner runner, Renderer renderer)
    : QObject(parent), settings_(settings), timer_(std::move(timer)), render_(nullptr, std::move(runner), std::move(renderer)) {
    connect(&settings_, &OutputSettingsModel::changed, this, [this] { keyMayHaveChanged(); });
    connect(&render_, &DarkroomBorderPreviewRender::rendered, this, &BorderPreviewController::show);
}

// The timer's callback captures this, so it must not fire once destruction has begun.
BorderPreviewController::~BorderPreviewController() { timer_->stop(); }

void BorderPreviewController::setInput(std::optional<DarkroomBorderPreviewInput> input) {
    input_ = std::move(input);
    keyMayHaveChanged();
}

void BorderPreviewController::start() {
    running_ = true;
    // Forgetting the key makes the next comparison fail, so a restart renders even when nothing
    // has changed since stop().
    key_.reset();
    keyMayHaveChanged();
}

void BorderPreviewController::stop() {
    running_ = false;
    render_.cancel();
    timer_->stop();
}

void BorderPreviewController::keyMayHaveChanged() {
    if (!running_) return;
    BorderPreviewKey key = borderPreviewKey(settings_, input_);
    if (key_ == key) return;
    key_ = std::move(key);
    render_.cancel();
    timer_->stop();
    // Without a photo the old picture is cleared at once, with no debounce, and changed() is
    // emitted only if there was something to clear.
    if (!hasPhoto()) {
        const bool had = !image_.isNull() || error_;
        image_ = {};
        error_.reset();
        if (had) emit changed();
        return;
    }
    // Each new key restarts the wait: changes at 0 and 100 ms lead to one render at about 250 ms.
    timer_->start(kBorderPreviewDebounceMs, [this] { refresh(); });
}

void BorderPreviewController::refresh() {
    if (!hasPhoto()) return;
    const FilmBorderResolution resolution = settings_.resolveFilmBorder();
    std::optional<FilmBorderSettings> border;
    if (const FilmBorderSettings* s = resolution.settings()) border = *s;
    // Kept until the result arrives in show(). A later key cancels this render before refresh()
    // can overwrite the message.
    renderMessage_ = resolution.isUnavailable() ? std::optional(exportWillFailMessage(resolution.reason())) : std::nullopt;
    const BrandBand band =
        borderPreviewBand(input_->filmStock, input_->filmType, border && border->style != FilmBorderStyle::none);
    render_.render({input_->photo, border, input_->metaLine, band});
}

void BorderPreviewController::show(const Outcome& outcome) {
    image_ = outcome.image;
    // The render's own error comes first; the settings message is shown only when the render
    // reports none.
    error_ = outcome.error ? outcome.error : renderMessage_;
    emit changed();
}

} // namespace morv

#include "moc_DarkroomBorderPreview.cpp"
