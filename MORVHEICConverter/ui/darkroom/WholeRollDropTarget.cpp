/*
 * Turns a dropped frame id into a selection followed by an apply to the whole roll. The view
 * model's queue decides whether the widget shows, and the same wholeRollDrop check runs on entry
 * and again on the drop. Between the two, targeted_ holds the highlight that paintEvent reads;
 * leaving or dropping clears it.
 */
#include "ui/darkroom/WholeRollDropTarget.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace morv {

namespace C = DarkroomScreenController;

namespace {
const QColor kAccent(197, 169, 125), kIdle(150, 144, 136), kDark(26, 24, 20);

QStringList texts(const QMimeData* mime) {
    // No text gives an empty list, and blank lines are dropped, so a trailing newline adds no
    // entry.
    if (!mime || !mime->hasText()) return {};
    return mime->text().split(u'\n', Qt::SkipEmptyParts);
}
} // namespace

WholeRollDropTarget::WholeRollDropTarget(DarkroomViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("wholeRollDropTarget"));
    setFixedSize(92, 62);
    setAcceptDrops(true);
    setToolTip(localized(QStringLiteral("把一张拖到这里,它的参数应用到全卷"),
                         QStringLiteral("Drag a frame here to apply its settings to the whole roll"),
                         QStringLiteral("把一張拖到這裡,它的參數套用到全卷"),
                         QStringLiteral("フレームをここにドラッグすると設定がロール全体に適用されます")));
    connect(&vm_, &DarkroomViewModel::queueChanged, this, &WholeRollDropTarget::follow);
    // The signal reports only later changes, so the present queue is read once here.
    follow();
}

// Shown from the second frame on; hidden, it takes no drop.
void WholeRollDropTarget::follow() { setVisible(vm_.queue().items.size() >= 2); }

void WholeRollDropTarget::setTargeted(bool targeted) {
    if (targeted_ == targeted) return;
    targeted_ = targeted;
    update();
}

void WholeRollDropTarget::dragEnterEvent(QDragEnterEvent* event) {
    // A running export is passed in as a flag, so it can refuse the drag as the roll's state can.
    if (!C::wholeRollDrop(texts(event->mimeData()), vm_.queue(), vm_.exportRuns().exportProgress().has_value())) return event->ignore();
    setTargeted(true);
    event->acceptProposedAction();
}

// Qt sends moves only after an accepted enter, so the roll isn't checked for each one.
void WholeRollDropTarget::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void WholeRollDropTarget::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void WholeRollDropTarget::dropEvent(QDropEvent* event) {
    // Cleared before the check, so a refused drop loses the highlight too.
    setTargeted(false);
    // Checked again: the roll may have changed while the drag hovered.
    const auto id = C::wholeRollDrop(texts(event->mimeData()), vm_.queue(), vm_.exportRuns().exportProgress().has_value());
    if (!id) return event->ignore();
    event->acceptProposedAction();
    // applyToAll() is given no id, so the dropped frame must be selected first.
    vm_.select(*id);
    vm_.applyToAll();
}

void WholeRollDropTarget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 1.5 pen, so the outline isn't cut at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    const QPainterPath shape = roundedCornerShape(r, 10);
    if (targeted_) p.fillPath(shape, kAccent);
    QPen dash(targeted_ ? kAccent : Theme::withOpacity(kIdle, 0.5), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt counts dashes in pen widths: dividing by 1.5 gives 5 drawn and 4 blank.
    dash.setDashPattern({5 / 1.5, 4 / 1.5});
    p.setPen(dash);
    p.drawPath(shape);
    const QColor ink = targeted_ ? kDark : kIdle;
    const QFont label = Theme::systemFont(11, Theme::Weight::medium);
    const QFontMetricsF fm(label);
    // Symbol, gap and label are centred as one block; the label's top + 20 below is this same 16 +
    // 4.
    const double total = 16 + 4 + fm.height();
    const double top = (height() - total) / 2;
    Symbols::paint(p, QStringLiteral("square.stack.3d.down.right"), QRectF(width() / 2.0 - 8, top, 16, 16), ink);
    p.setFont(label);
    p.setPen(ink);
    p.drawText(QRectF(0, top + 20, width(), fm.height()), Qt::AlignCenter,
               localized(QStringLiteral("全卷"), QStringLiteral("Whole roll"), QStringLiteral("全卷"), QStringLiteral("ロール全体")));
}

} // namespace morv

#include "moc_WholeRollDropTarget.cpp"
