/*
 * Paints the roll as a scrolling grid of tiles on one viewport, with no widget per frame.
 * Painting, hit testing, tooltips and the scroll range take their geometry from layoutFor, so a
 * change there moves them together. A queue change goes through followQueue, which notes the
 * frames that have just finished, renews the scroll range and calls tick; tick keeps the timer
 * running while a tile turns or a spinner spins. Mouse input is mapped to a queue index by
 * indexAt, then selects, drags, opens the menu or asks for the detail view.
 */
#include "ui/darkroom/LightTableGrid.hpp"

#include "app/Theme.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/UserDefaults.hpp"
#include "app/Controls.hpp"
#include "ui/darkroom/FrameCell.hpp"
#include "ui/darkroom/FrameMenu.hpp"
#include "ui/darkroom/ScrollToCentre.hpp"
#include "ui/darkroom/WholeRollDropTarget.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QDrag>
#include <QEasingCurve>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>

namespace morv {

namespace C = DarkroomScreenController;

namespace {
const QString kThumbWidthKey = QStringLiteral("morv.darkroom.thumbWidth");
constexpr int kTurnMs = 350;
constexpr double kRulePitch = 44, kControlInset = 20;
constexpr int kControlGap = 8;

// The two step buttons in one capsule; the left steps down, the right up.
class ThumbSizeControl : public QWidget {
public:
    explicit ThumbSizeControl(LightTableGrid* grid) : QWidget(grid), grid_(grid) {
        setObjectName(QStringLiteral("thumbSizeControl"));
        // This gives 58 by 30. The same numbers are written out in downBox and upBox, where the
        // right button starts at 10 + 18 + 2 = 30, so they have to change together.
        setFixedSize(10 + 18 + 2 + 18 + 10, 6 + 18 + 6);
        setCursor(Qt::ArrowCursor);
        setToolTip(localized(QStringLiteral("缩略图大小"), QStringLiteral("Thumbnail size"), QStringLiteral("縮圖大小"),
                             QStringLiteral("サムネイルの大きさ")));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the one-pixel outline inside the widget instead of cutting it
        // off at the edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Theme::hairline(), 1));
        p.setBrush(Theme::withOpacity(Theme::barFill(), 0.92));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const double t = grid_->thumbWidth();
        const auto paintButton = [&](const QRectF& box, const QString& symbol, bool enabled) {
            Symbols::paint(p, symbol, box.adjusted(2, 2, -2, -2),
                                   enabled ? Theme::darkroomText() : Theme::withOpacity(Theme::darkroomText(), 0.35));
        };
        // A button is dimmed when there is no further step in its direction, the same test on
        // which stepThumbWidth returns without a change.
        paintButton(downBox(), QStringLiteral("minus.magnifyingglass"), C::thumbWidthStepDown(t).has_value());
        paintButton(upBox(), QStringLiteral("plus.magnifyingglass"), C::thumbWidthStepUp(t).has_value());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (downBox().contains(e->position())) grid_->stepThumbWidth(false);
        else if (upBox().contains(e->position())) grid_->stepThumbWidth(true);
        update();
    }

private:
    QRectF downBox() const { return {10, 6, 18, 18}; }
    QRectF upBox() const { return {30, 6, 18, 18}; }
    LightTableGrid* grid_;
};
} // namespace

LightTableGrid::LightTableGrid(DarkroomViewModel& vm, UserDefaults& defaults, QWidget* parent)
    : QAbstractScrollArea(parent), vm_(vm), defaults_(defaults) {
    setObjectName(QStringLiteral("lightTableGrid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    sizeControl_ = new ThumbSizeControl(this);
    wholeRoll_ = new WholeRollDropTarget(vm_, this);
    // The two controls stand in bands above and below the scrolled tiles, so they never cover a frame's
    // picture at any scroll position.
    const auto band = [](int controlHeight) { return int(kControlInset) + controlHeight + kControlGap; };
    // The bands use the controls' heights, so both controls must exist by now. For the size
    // control the band is 20 + 30 + 8 = 58 pixels.
    setViewportMargins(0, band(wholeRoll_->height()), 0, band(sizeControl_->height()));
    Theme::fillBackground(*this, Theme::darkroomBackground());
    animationTimer_ = new QTimer(this);
    animationTimer_->setInterval(16);
    connect(animationTimer_, &QTimer::timeout, this, &LightTableGrid::tick);
    clock_.start();

    const auto repaint = [this] { viewport()->update(); };
    connect(&vm_, &DarkroomViewModel::queueChanged, this, &LightTableGrid::followQueue);
    connect(&vm_, &DarkroomViewModel::thumbnailsChanged, this, repaint);
    connect(&vm_, &DarkroomViewModel::negativeThumbnailsChanged, this, repaint);
    connect(&vm_.drives(), &DarkroomDrives::framesWaitingForDriveChanged, this, repaint);
    connect(&vm_.preview(), &DarkroomPreview::previewImageChanged, this, repaint);
    connect(&vm_, &DarkroomViewModel::selectedIDChanged, this, [this] {
        viewport()->update();
        scrollToSelection();
    });
    // Frames already done when the grid appears show their positive face without turning.
    for (const auto& item : vm_.queue().items) lastKind_.insert(item.id, int(item.state.kind));
    followQueue();
}

// The stored setting is read on each call and no copy is kept. A missing value becomes the
// default, and a stored one still passes through usableThumbWidth before the layout sees it.
double LightTableGrid::thumbWidth() const {
    return C::usableThumbWidth(defaults_.doubleValue(kThumbWidthKey).value_or(C::kThumbWidthDefault));
}

void LightTableGrid::stepThumbWidth(bool up) {
    const auto next = up ? C::thumbWidthStepUp(thumbWidth()) : C::thumbWidthStepDown(thumbWidth());
    if (!next) return;
    // Stored before the range is updated, because updateScrollRange reads the width back through
    // thumbWidth.
    defaults_.setDouble(kThumbWidthKey, *next);
    updateScrollRange();
    viewport()->update();
    sizeControl_->update();
}

LightTableGrid::Layout LightTableGrid::layoutFor(int n) const {
    Layout l;
    // The tiles are laid out across the whole view, whether the scroll bar shows or not: the bar stands in the
    // right padding. Were they laid out beside it, a row about as high as the view would show the bar, narrow and
    // shorten the tiles, hide the bar, and so on for good.
    const int bar = verticalScrollBar()->sizeHint().width();
    // The part of the bar that is wider than the padding is taken off the width. A bar of 17
    // beside a padding of 12 would cost 5 pixels, and a bar of 10 nothing.
    const double across = contentsRect().width() - std::max(0.0, bar - C::kGridPadding);
    const auto table = C::lightTableLayout(across, thumbWidth(), n);
    l.tile = table.tile;
    l.columns = table.columns.count;
    l.column = table.columns.columnWidth;
    l.leading = table.columns.leading;
    l.rowHeight = FrameCell::height(l.tile);
    // Division rounded up: 10 frames in 4 columns make (10 + 3) / 4 = 3 rows, and an empty roll
    // makes 0. The column count must be at least 1, here and in tileRect, which divides by it too.
    l.rows = (n + l.columns - 1) / l.columns;
    return l;
}

double LightTableGrid::tileWidth() const { return layoutFor(int(vm_.queue().items.size())).tile; }

// The rectangle is in content coordinates, before scrolling: indexAt adds the scroll offset to its
// point, and paintEvent translates the painter. With 4 columns, index 5 lies in row 1, column 1.
// The index is not checked against the roll.
QRectF LightTableGrid::tileRect(int index) const {
    const Layout l = layoutFor(int(vm_.queue().items.size()));
    const int row = index / l.columns, col = index % l.columns;
    return {C::kGridPadding + l.leading + col * (l.column + C::kGridGap), C::kGridPadding + row * (l.rowHeight + C::kGridGap),
            l.column, l.rowHeight};
}

std::optional<int> LightTableGrid::indexAt(QPoint p) const {
    const QPointF content(p.x(), p.y() + verticalScrollBar()->value());
    const int n = int(vm_.queue().items.size());
    const Layout l = layoutFor(n);
    // Floor, not a plain cast: a point just above the first row gives -0.1, which a cast would
    // turn into row 0 but floor makes -1, rejected below.
    const int row = int(std::floor((content.y() - C::kGridPadding) / (l.rowHeight + C::kGridGap)));
    const int col = int(std::floor((content.x() - C::kGridPadding - l.leading) / (l.column + C::kGridGap)));
    if (row < 0 || col < 0 || col >= l.columns) return std::nullopt;
    const int index = row * l.columns + col;
    // A point in the gap after a tile still yields that tile's row and column, so the rectangle
    // has the last word. The index check comes first and covers the empty places in the last row.
    if (index >= n || !tileRect(index).contains(content)) return std::nullopt;
    return index;
}

void LightTableGrid::updateScrollRange() {
    const Layout l = layoutFor(int(vm_.queue().items.size()));
    const double content = 2 * C::kGridPadding + l.rows * l.rowHeight + std::max(0, l.rows - 1) * C::kGridGap;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    // Rounded up so that the last fraction of a pixel can be reached: content of 1000.2 in a
    // viewport of 600 gives a maximum of 401. Content that fits gives 0, and the bar hides.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(content)) - viewport()->height()));
}

// Compares each frame's state with the one seen at the previous call. A frame seen for the first
// time has no earlier state, so it does not turn even if it is already done.
void LightTableGrid::followQueue() {
    QHash<QUuid, int> kinds;
    for (const auto& item : vm_.queue().items) {
        const int kind = int(item.state.kind);
        const auto before = lastKind_.constFind(item.id);
        // A frame that finishes while its tile exists turns over.
        if (kind == int(NegativeBatchItem::State::Kind::done) && before != lastKind_.cend() && *before != kind)
            turnStarted_.insert(item.id, now_());
        kinds.insert(item.id, kind);
    }
    // Replaced after the loop, which still reads the old states. As the map is built afresh,
    // frames that left the roll drop out of it.
    lastKind_ = std::move(kinds);
    updateScrollRange();
    tick();
}

// Runs on each timer beat and after each queue change. It drops finished turns first, so that the
// last one to end lets the timer stop, and then repaints once more to show the settled tile.
void LightTableGrid::tick() {
    for (auto it = turnStarted_.begin(); it != turnStarted_.end();)
        it = now_() - it.value() >= kTurnMs ? turnStarted_.erase(it) : std::next(it);
    const bool spinning = std::any_of(vm_.queue().items.begin(), vm_.queue().items.end(), [](const auto& item) {
        return item.state.kind == NegativeBatchItem::State::Kind::processing;
    });
    // A hidden grid stops its timer even when frames are still processing.
    if ((spinning || !turnStarted_.isEmpty()) && isVisible()) animationTimer_->start();
    else animationTimer_->stop();
    viewport()->update();
}

void LightTableGrid::scrollToSelection() {
    const auto id = vm_.selectedID();
    // No scrolling while hidden; the selection can change when another view is showing.
    if (!id || !isVisible()) return;
    const auto& items = vm_.queue().items;
    const auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == *id; });
    if (it == items.end()) return;
    const QRectF tile = tileRect(int(it - items.begin()));
    scrollToCentre(*this, tile.top(), tile.bottom(), scrollAnimation_);
}

void LightTableGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The viewport's width decides the columns and so the rows, which makes the range depend on
    // each resize.
    updateScrollRange();
    // The controls are children of the scroll area, not of the viewport, so they are placed in its
    // coordinates and stay put while the tiles scroll.
    sizeControl_->move(width() - int(kControlInset) - sizeControl_->width(), height() - int(kControlInset) - sizeControl_->height());
    sizeControl_->raise();
    wholeRoll_->move(width() - int(kControlInset) - wholeRoll_->width(), int(kControlInset));
    wholeRoll_->raise();
}

// Nothing is shifted here; paintEvent reads the bar's value and draws the tiles at the new offset.
void LightTableGrid::scrollContentsBy(int, int) { viewport()->update(); }

// A failed tile's tooltip is its whole failure message, which the tile shortens to two lines.
bool LightTableGrid::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto index = indexAt(help->pos());
        const auto* item = index ? &vm_.queue().items[std::size_t(*index)] : nullptr;
        if (item && item->state.kind == NegativeBatchItem::State::Kind::failed)
            QToolTip::showText(help->globalPos(), QString::fromStdString(item->state.reason), viewport());
        else
            QToolTip::hideText();
        // The event is reported as handled on both branches, so the base class does not process
        // the tooltip as well.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void LightTableGrid::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const QSize size = viewport()->size();
    p.fillRect(QRect(QPoint(0, 0), size), Theme::darkroomBackground());
    // The rules stay in place while the tiles scroll over them.
    p.setPen(QPen(Theme::gridLine(), 1));
    QPainterPath rules;
    for (double x = 0; x < size.width(); x += kRulePitch) {
        rules.moveTo(x + 0.5, 0);
        rules.lineTo(x + 0.5, size.height());
    }
    for (double y = 0; y < size.height(); y += kRulePitch) {
        rules.moveTo(0, y + 0.5);
        rules.lineTo(size.width(), y + 0.5);
    }
    p.drawPath(rules);

    const auto& items = vm_.queue().items;
    const int n = int(items.size());
    const Layout l = layoutFor(n);
    const int offset = verticalScrollBar()->value();
    const double pitch = l.rowHeight + C::kGridGap;
    // Rows outside the viewport are skipped. With a pitch of 110, a padding of 10, an offset of
    // 230 and a height of 400, the first row is 220 / 110 = 2 and the last is 620 / 110 rounded
    // down, 5. An empty roll gives a last row of -1, and the loop does not run.
    const int firstRow = std::max(0, int(std::floor((offset - C::kGridPadding) / pitch)));
    const int lastRow = std::min(l.rows - 1, int(std::floor((offset + size.height() - C::kGridPadding) / pitch)));
    // Comes after the background and the rules, which must not move with the offset.
    p.translate(0, -offset);
    lastPainted_ = 0;
    const auto selected = vm_.selectedID();
    // Runs from 0 up to 1 once a second: at 2250 ms it is 0.25. The tiles share this value, so
    // their spinners keep step.
    const double phase = std::fmod(now_() / 1000.0, 1.0);
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int col = 0; col < l.columns; ++col) {
            const int index = row * l.columns + col;
            if (index >= n) break;
            const auto& item = items[std::size_t(index)];
            FrameCell cell;
            cell.item = item;
            cell.width = l.tile;
            cell.frameNumber = index + 1;
            cell.name = C::sourceName(vm_.sourceURLs(), item.sourceIndex);
            cell.selected = selected && *selected == item.id;
            cell.negative = vm_.negativeThumbnails().value(item.id);
            // The selected tile shows the sharper preview once it is wide enough to gain from it.
            cell.positive = cell.selected && l.tile > 220 && !vm_.preview().previewImage().isNull() ? vm_.preview().previewImage()
                                                                                          : vm_.thumbnails().value(item.id);
            const auto turning = turnStarted_.constFind(item.id);
            // A tile without a turn under way gets 1, the end position. Otherwise the elapsed
            // share is eased: a quarter of the 350 ms gives 0.125. The cap at 1 matters when a
            // paint comes after the time is up but before tick has removed the entry.
            cell.turn = turning == turnStarted_.cend()
                            ? 1.0
                            : QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(
                                  std::min(1.0, (now_() - *turning) / double(kTurnMs)));
            cell.spinnerPhase = phase;
            cell.waitingForDrive = vm_.drives().framesWaitingForDrive().contains(item.id);
            const QRectF column = tileRect(index);
            // The tile keeps its width in the column; the picture takes the column's width.
            cell.paint(p, column);
            ++lastPainted_;
        }
    }
}

void LightTableGrid::mousePressEvent(QMouseEvent* event) {
    // Cleared before the button is checked, so a right click or a press between tiles leaves no
    // old press from which a drag could start.
    pressAt_.reset();
    pressedID_.reset();
    if (event->button() != Qt::LeftButton) return;
    if (const auto index = indexAt(event->position().toPoint())) {
        const QUuid id = vm_.queue().items[std::size_t(*index)].id;
        pressAt_ = event->position().toPoint();
        // The id is kept rather than the index, so the drag still carries the pressed frame if the
        // queue changes meanwhile.
        pressedID_ = id;
        vm_.select(id);
    }
}

void LightTableGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_ || !pressedID_ || !(event->buttons() & Qt::LeftButton)) return;
    // Small movements stay a click. The distance is the sum of both axes, so 6 across and 4 down
    // count as 10.
    if ((event->position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    auto* mime = new QMimeData;
    // The drag carries the frame's id as plain text, upper case and without braces; a drop target
    // has to expect that form.
    mime->setText(pressedID_->toString(QUuid::WithoutBraces).toUpper());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // Cleared before exec, which blocks until the drop while events keep being handled; a further
    // move then cannot start a second drag.
    pressAt_.reset();
    drag->exec(Qt::CopyAction);
}

// Takes a point in the viewport and returns null when no tile is there. The grid is the menu's
// parent, so an unshown menu lives as long as the grid unless the caller deletes it.
QMenu* LightTableGrid::frameMenuAt(QPoint p) {
    const auto index = indexAt(p);
    if (!index) return nullptr;
    return makeFrameMenu(vm_, vm_.queue().items[std::size_t(*index)].id, FrameMenuPlace::lightTable, revealFiles_, this);
}

void LightTableGrid::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = frameMenuAt(event->pos());
    if (!menu) return;
    // popup returns at once, so the menu has to outlive this method. Without the attribute, each
    // right click would leave another menu behind as a child of the grid.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void LightTableGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The press that began the double click has already selected this frame through
    // mousePressEvent.
    if (const auto index = indexAt(event->position().toPoint())) emit openDetail(vm_.queue().items[std::size_t(*index)].id);
}

} // namespace morv

#include "moc_LightTableGrid.cpp"
