/*
 * Draws the roll as a vertical list of picture cells and turns clicks on it into selections. The
 * cells are not widgets: cellRect() works out a cell's place from its index, and painting, hit
 * testing and scrolling to the selection use it, so they agree on one layout. The scroll bar's
 * value links content coordinates to the viewport, and updateScrollRange() keeps its range in step
 * with the queue and the viewport's height. The view model owns the queue and the selection: a
 * click asks it to select, and its change signal then repaints the strip and scrolls.
 */
#include "ui/darkroom/FilmstripBar.hpp"

#include "app/Theme.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "app/Controls.hpp"
#include "ui/darkroom/FrameMenu.hpp"
#include "ui/darkroom/ScrollToCentre.hpp"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace morv {

namespace C = DarkroomScreenController;

namespace {
// kPad is the inset at both sides and also the room left under the last cell. kStripSpacing lies
// between cells; the first one starts right at the viewport's top.
constexpr double kPad = 12, kStripSpacing = 12, kCaptionGap = 5, kHeaderSide = 14, kHeaderTop = 14, kHeaderBottom = 8;

QFont trackedMono(double tracking) {
    QFont f = Theme::monoFont(10);
    f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}
// A strip 176 wide with 12 of padding on both sides gives a box 152 wide, and so a 3:2 picture
// area about 101.3 high.
double boxWidth() { return FilmstripBar::kWidth - 2 * kPad; }
} // namespace

// The tracked font is tried first, then the untracked one; an empty mark fits at once and keeps
// the tracking. The result was measured with the returned font, so numbers and mark must both be
// drawn with it. If neither font fits, the mark gets what the numbers leave: in a width of 152
// with numbers 20 wide, 152 - 20 - 4 = 128.
FilmstripBar::Caption FilmstripBar::caption(const QString& numbers, const QString& mark, double width) {
    constexpr double kMarkGap = 4;
    const auto fits = [&](const QFont& font) {
        const QFontMetricsF fm(font);
        return mark.isEmpty() || fm.horizontalAdvance(numbers) + kMarkGap + fm.horizontalAdvance(mark) <= width;
    };
    QFont font = trackedMono(0.8);
    if (!fits(font)) font = trackedMono(0);
    const QFontMetricsF fm(font);
    const double room = width - fm.horizontalAdvance(numbers) - kMarkGap;
    return {font, fits(font) ? mark : fm.elidedText(mark, Qt::ElideRight, room)};
}

double FilmstripBar::captionWidth() { return boxWidth(); }

FilmstripBar::FilmstripBar(DarkroomViewModel& vm, QWidget* parent) : QAbstractScrollArea(parent), vm_(vm) {
    setObjectName(QStringLiteral("filmstrip"));
    setFixedWidth(kWidth);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The top margin reserves the header's band outside the viewport, so scrolled cells can't run
    // into it. Rounding up keeps the viewport from cutting into the header's last fraction of a
    // pixel.
    setViewportMargins(0, int(std::ceil(headerHeight())), 0, 0);
    // The range is recomputed before the repaint, because a changed queue can hold a different
    // number of cells.
    const auto repaint = [this] {
        updateScrollRange();
        viewport()->update();
    };
    connect(&vm_, &DarkroomViewModel::queueChanged, this, repaint);
    connect(&vm_, &DarkroomViewModel::thumbnailsChanged, this, repaint);
    connect(&vm_.drives(), &DarkroomDrives::framesWaitingForDriveChanged, this, repaint);
    connect(&vm_, &DarkroomViewModel::selectedIDChanged, this, [this] {
        viewport()->update();
        scrollToSelection();
    });
}

QSize FilmstripBar::sizeHint() const { return {kWidth, 400}; }

double FilmstripBar::headerHeight() const { return kHeaderTop + QFontMetricsF(trackedMono(1.6)).height() + kHeaderBottom; }

double FilmstripBar::cellHeight() const {
    return boxWidth() / 1.5 + kCaptionGap + std::ceil(QFontMetricsF(trackedMono(0.8)).height());
}

// Cells repeat at a pitch of cell height plus spacing. indexAt() and paintEvent() divide by that
// same pitch to get back to an index, so a change here must be made there too.
QRectF FilmstripBar::cellRect(int index) const {
    return {kPad, index * (cellHeight() + kStripSpacing), boxWidth(), cellHeight()};
}

std::optional<int> FilmstripBar::indexAt(QPoint p) const {
    // The scroll offset turns the viewport point into a content point. With a pitch of 128 and an
    // offset of 200, y = 100 becomes 300 and gives index 2. The pitch includes the gap below a
    // cell, and the division ignores the side padding, so cellRect() must still contain the point.
    const double y = p.y() + verticalScrollBar()->value();
    const int index = int(std::floor(y / (cellHeight() + kStripSpacing)));
    if (index < 0 || index >= int(vm_.queue().items.size()) || !cellRect(index).contains(QPointF(p.x(), y))) return std::nullopt;
    return index;
}

void FilmstripBar::updateScrollRange() {
    const int n = int(vm_.queue().items.size());
    // n cells have n - 1 gaps between them; the max keeps an empty roll from counting a negative
    // gap. When the content fits the viewport the range is 0 to 0 and nothing scrolls.
    const double content = n * cellHeight() + std::max(0, n - 1) * kStripSpacing + kPad;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(content)) - viewport()->height()));
}

void FilmstripBar::scrollToSelection() {
    const auto id = vm_.selectedID();
    // Without a selection, or with a selected id the queue doesn't hold, the strip stays where it
    // is.
    if (!id) return;
    const auto& items = vm_.queue().items;
    const auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == *id; });
    if (it == items.end()) return;
    const QRectF cell = cellRect(int(it - items.begin()));
    scrollToCentre(*this, cell.top(), cell.bottom(), scrollAnimation_);
}

void FilmstripBar::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

// paintEvent() places the cells by the scroll bar's value, so a repaint is what makes a scroll
// visible.
void FilmstripBar::scrollContentsBy(int, int) { viewport()->update(); }

void FilmstripBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (const auto index = indexAt(event->position().toPoint())) vm_.select(vm_.queue().items[std::size_t(*index)].id);
}

// The header and the divider above the viewport are drawn on the strip itself: its own paint events never
// reach paintEvent(), which paints the viewport.
bool FilmstripBar::event(QEvent* event) {
    if (event->type() != QEvent::Paint) return QAbstractScrollArea::event(event);
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::darkroomBarFill());
        p.setFont(trackedMono(1.6));
        p.setPen(Theme::textTertiary());
        p.drawText(QRectF(kHeaderSide, kHeaderTop, width() - 2 * kHeaderSide, headerHeight() - kHeaderTop - kHeaderBottom),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   localized(QStringLiteral("本卷"), QStringLiteral("Roll"), QStringLiteral("本卷"), QStringLiteral("ロール")));
        // paintEvent() draws the same one pixel line at the viewport's right edge, so the divider
        // runs unbroken from the header to the bottom.
        p.fillRect(QRectF(width() - 1, 0, 1, height()), Theme::charcoalColor());
    }
    return true;
}

void FilmstripBar::paintEvent(QPaintEvent*) {
    using Kind = NegativeBatchItem::State::Kind;
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(QRectF(0, 0, viewport()->width() - 1, viewport()->height()), Theme::darkroomBarFill());
    p.fillRect(QRectF(viewport()->width() - 1, 0, 1, viewport()->height()), Theme::charcoalColor());
    const auto& items = vm_.queue().items;
    const int offset = verticalScrollBar()->value();
    const double pitch = cellHeight() + kStripSpacing;
    // With a pitch of 128, an offset of 300 and a viewport 400 high, cells 2 (300 / 128) to 5 (700
    // / 128) are painted. For an empty roll last is -1 and the loop doesn't run.
    const int first = std::max(0, int(std::floor(offset / pitch)));
    const int last = std::min(int(items.size()) - 1, int(std::floor((offset + viewport()->height()) / pitch)));
    // From here on the painter works in the content coordinates of cellRect(); the background and
    // divider are filled before the shift because they stay put.
    p.translate(0, -offset);
    const auto selected = vm_.selectedID();
    const QFont captionFont = trackedMono(0.8);
    const QFontMetricsF fm(captionFont);
    lastPainted_ = 0;
    for (int i = first; i <= last; ++i) {
        const auto& item = items[std::size_t(i)];
        const bool isSelected = selected && *selected == item.id;
        const bool failed = item.state.kind == Kind::failed;
        const QRectF cell = cellRect(i);
        const QRectF box(cell.left(), cell.top(), boxWidth(), boxWidth() / 1.5);
        p.setOpacity(isSelected ? 1.0 : 0.62);
        p.fillRect(box, Theme::darkroomBackground());
        const QImage thumb = vm_.thumbnails().value(item.id);
        // A thumbnail wins over the state: a failed frame that has one still shows its picture,
        // while the caption marks it as failed.
        if (!thumb.isNull()) {
            const double s = std::min(box.width() / thumb.width(), box.height() / thumb.height());
            const QSizeF size(thumb.width() * s, thumb.height() * s);
            p.drawImage(QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                               size.height()),
                        thumb);
        } else if (failed) {
            Symbols::paint(p, QStringLiteral("exclamationmark.triangle"),
                                   QRectF(box.center().x() - 8, box.center().y() - 8, 16, 16), Theme::danger());
        } else if (vm_.drives().framesWaitingForDrive().contains(item.id)) {
            // Its drive doesn't answer: the light table's tile says so in words.
            Symbols::paint(p, QStringLiteral("pause.circle"), QRectF(box.center().x() - 8, box.center().y() - 8, 16, 16),
                           Theme::darkroomTextMuted());
        } else {
            QPen pen(Theme::darkroomTextMuted(), 2);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            // Arc angles are sixteenths of a degree, counter-clockwise from three o'clock: this
            // one starts at the top and runs 270 degrees, leaving the upper right quarter open.
            p.drawArc(QRectF(box.center().x() - 7, box.center().y() - 7, 14, 14), 90 * 16, 270 * 16);
        }
        if (isSelected) {
            p.setPen(QPen(Theme::accent(), 1.5));
            p.setBrush(Qt::NoBrush);
            // The pen is centred on the rectangle's edge, so moving it in by half the pen's 1.5
            // puts the ring's outer edge exactly 3 points outside the box.
            p.drawRect(box.adjusted(-3 + 0.75, -3 + 0.75, 3 - 0.75, 3 - 0.75));
        }
        const QRectF row(box.left(), box.bottom() + kCaptionGap, box.width(), fm.height());
        QString mark;
        QColor markColor;
        // Failure goes before the export mark, so a frame that was exported and has now failed
        // carries the one mark "Failed".
        if (failed) {
            mark = localized(QStringLiteral("失败"), QStringLiteral("Failed"), QStringLiteral("失敗"), QStringLiteral("失敗"));
            markColor = Theme::danger();
        } else if (item.exported) {
            mark = localized(QStringLiteral("导出过"), QStringLiteral("Exported before"), QStringLiteral("匯出過"),
                             QStringLiteral("書き出し履歴あり"));
            markColor = Theme::success();
        }
        const QString numbers = C::filmstripCaption(i + 1);
        const Caption line = caption(numbers, mark, row.width());
        p.setFont(line.font);
        p.setPen(isSelected ? Theme::accentBright() : Theme::frameNumber());
        p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, numbers);
        if (!line.mark.isEmpty()) {
            p.setPen(markColor);
            p.drawText(row, Qt::AlignRight | Qt::AlignVCenter, line.mark);
        }
        p.setOpacity(1.0);
        ++lastPainted_;
    }
}

QMenu* FilmstripBar::frameMenuAt(QPoint p) {
    const auto index = indexAt(p);
    if (!index) return nullptr;
    return makeFrameMenu(vm_, vm_.queue().items[std::size_t(*index)].id, FrameMenuPlace::filmstrip, {}, this);
}

void FilmstripBar::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = frameMenuAt(event->pos());
    if (!menu) return;
    // popup() returns while the menu is still open, so it can't be deleted here; the attribute
    // deletes it once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace morv

#include "moc_FilmstripBar.cpp"
