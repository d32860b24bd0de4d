/*
 * Measures an image's histogram in the background and shows it as a graph with two clip lines.
 * setImage numbers each request and starts the job; when the job finishes, show stores the result,
 * rewrites the labels and asks the graph to repaint. Graph keeps no data of its own but reads
 * hist_ from its owner. A result whose number is no longer the newest is dropped, so finishing
 * order does not matter.
 */
#include "ui/inspector/NegativeHistogramView.hpp"

#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/WorkPools.hpp"

#include <QFutureWatcher>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace morv {

namespace C = DarkroomScreenController;

namespace {
const QColor kClipColour(197, 169, 125);
}

class NegativeHistogramView::Graph : public QWidget {
public:
    explicit Graph(NegativeHistogramView* owner) : QWidget(owner), owner_(owner) { setFixedHeight(72); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withOpacity(Theme::textPrimary(), 0.04));
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        const auto& hist = owner_->hist_;
        if (!hist) return;
        const double W = width(), H = height(), peak = hist->peak();
        // Bin 0 lies at the left edge and bin 255 at the right. A count of half the peak reaches
        // half the height, and a count above the peak is capped at the top edge. The path is
        // closed along the bottom so that it can be filled as well as outlined.
        const auto curve = [&](const std::array<int, 256>& counts) {
            QPainterPath path(QPointF(0, H));
            for (int i = 0; i < 256; ++i) path.lineTo(i * W / 255, (1 - std::min(counts[i] / peak, 1.0)) * H);
            path.lineTo(W, H);
            path.closeSubpath();
            return path;
        };
        // The luminance area goes first so that the channel outlines stay visible over it.
        p.fillPath(curve(hist->luma), Theme::withOpacity(Theme::textTertiary(), 0.35));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgbF(0.8f, 0.32f, 0.3f), 1));
        p.drawPath(curve(hist->r));
        p.setPen(QPen(QColor::fromRgbF(0.3f, 0.62f, 0.36f), 1));
        p.drawPath(curve(hist->g));
        p.setPen(QPen(QColor::fromRgbF(0.3f, 0.45f, 0.8f), 1));
        p.drawPath(curve(hist->b));
        const auto largest = [](const std::array<double, 3>& f) { return std::max({f[0], f[1], f[2]}); };
        // One channel is enough for a mark: fractions of 0.0005, 0.002 and 0 give a largest of
        // 0.002, which is above 0.001.
        if (largest(hist->shadowClipFractions()) > 0.001) p.fillRect(QRectF(0, 0, 2, H), kClipColour);
        if (largest(hist->highlightClipFractions()) > 0.001) p.fillRect(QRectF(W - 2, 0, 2, H), kClipColour);
    }

private:
    NegativeHistogramView* owner_;
};

NegativeHistogramView::NegativeHistogramView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("histogram"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Metric::tight);
    graph_ = new Graph(this);
    column->addWidget(graph_);
    for (QLabel** line : {&shadow_, &highlight_}) {
        *line = new QLabel(this);
        (*line)->setFont(Theme::monoFont(10));
        // Three channels at 100.0 % are wider than the column in every language: the line wraps at its spaces.
        (*line)->setWordWrap(true);
        // The clip figures share the clip marks' colour.
        QPalette pal = (*line)->palette();
        pal.setColor(QPalette::WindowText, kClipColour);
        (*line)->setPalette(pal);
        (*line)->hide();
        column->addWidget(*line);
    }
}

void NegativeHistogramView::setImage(const QImage& image) {
    // Counted up before the null check, so clearing the view also invalidates a measurement still
    // running.
    const quint64 generation = ++generation_;
    if (image.isNull()) {
        show(std::nullopt);
        return;
    }
    auto* watcher = new QFutureWatcher<std::optional<C::NegativeHistogram>>(this);
    // Counts jobs, not images shown: an overtaken job still lowers it when it finishes, so
    // measuring() turns false only after the last one.
    ++measuring_;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        --measuring_;
        // A result overtaken by a newer image is not shown.
        if (generation == generation_) show(watcher->result());
    });
    // The future is set after the connection so that a job finishing at once still reaches the
    // handler.
    watcher->setFuture(runInBackground([image] { return C::computeHistogram(image); }));
}

namespace {
// A wrapped line breaks between channels, never between a channel's letter and its figure.
const QChar kKeepTogether(0x00A0);
// Turns the no-break spaces put in by show back into plain ones, so callers get ordinary text.
QString shownLine(const QLabel* label) { return QString(label->text()).replace(kKeepTogether, u' '); }
} // namespace

// isVisibleTo asks whether the line would show along with this view, so the answer does not depend
// on the window being open.
QString NegativeHistogramView::shadowLine() const { return shadow_->isVisibleTo(this) ? shownLine(shadow_) : QString(); }
QString NegativeHistogramView::highlightLine() const {
    return highlight_->isVisibleTo(this) ? shownLine(highlight_) : QString();
}

void NegativeHistogramView::show(std::optional<C::NegativeHistogram> hist) {
    hist_ = std::move(hist);
    const auto setLine = [](QLabel* label, const std::optional<QString>& text) {
        // Matches a channel letter followed by a space and a digit; in "R 1.2" that space becomes
        // a no-break space, while other spaces can still wrap.
        static const QRegularExpression channel(QStringLiteral("\\b([RGB]) (?=\\d)"));
        label->setText(QString(text.value_or(QString())).replace(channel, QStringLiteral("\\1") + kKeepTogether));
        label->setVisible(text.has_value());
    };
    setLine(shadow_, hist_ ? C::clipLine(localized(QStringLiteral("暗部裁切"), QStringLiteral("Shadows clipped"),
                                                   QStringLiteral("暗部裁切"), QStringLiteral("シャドウ側クリップ")),
                                         hist_->shadowClipFractions())
                           : std::nullopt);
    setLine(highlight_, hist_ ? C::clipLine(localized(QStringLiteral("高光裁切"), QStringLiteral("Highlights clipped"),
                                                      QStringLiteral("高光裁切"), QStringLiteral("ハイライト側クリップ")),
                                            hist_->highlightClipFractions())
                              : std::nullopt);
    graph_->update();
    // Emitted last, when the histogram and both lines already hold the new state for listeners to
    // read.
    emit histogramChanged();
}

} // namespace morv

#include "moc_NegativeHistogramView.cpp"
