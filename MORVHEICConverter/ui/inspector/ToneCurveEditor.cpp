/*
 * Draws the curve and translates mouse, keyboard and menu events into calls on editing_, which
 * holds the curve and the selection. Positions are converted to the square's coordinates first, so
 * editing_ knows nothing of the widget's margins. A left press inside the square sets pressStart_,
 * moves pass it along with the current position, and release clears it and ends the gesture.
 * Painting reads its state from editing_, so handlers call update() after changing it.
 */
#include "ui/inspector/ToneCurveEditor.hpp"

#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace morv {

namespace {
const QColor kField = Theme::darkroomBackground();
const QColor kGrid = Theme::border();
const QColor kOutline = Theme::hairline();
const QColor kCurve = Theme::accent();
// Also sets the reach of the context menu, which opens within half this distance of a point's
// centre.
constexpr double kHandleDiameter = 11;
constexpr int kSamples = 96;

// Qt's default square cap would lengthen each dash by half the pen width at both ends, turning 3
// on and 3 off at width 1 into 4 on and 2 off.
QPen flatPen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}
} // namespace

ToneCurveEditor::ToneCurveEditor(const NegativeCurve& curve, ToneCurveEditing::ChangeHandler onChange,
                                 ToneCurveEditing::CommitHandler onCommit, QWidget* parent)
    : QWidget(parent), editing_(curve, std::move(onChange), std::move(onCommit)) {
    setObjectName(QStringLiteral("toneCurveEditor"));
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ToneCurveEditor::setCurve(const NegativeCurve& curve) {
    editing_.setCurve(curve);
    update();
}

double ToneCurveEditor::side() const { return std::min(width(), height()); }

// Centred across the width but flush with the top: a widget of 300 by 248 has a side of 248 and
// its origin at (26, 0).
QPointF ToneCurveEditor::squareOrigin() const { return {(width() - side()) / 2, 0}; }

// The result is not clamped. Positions outside the square stay negative or larger than the side,
// which the drag-out deletion depends on.
PointD ToneCurveEditor::toSquare(const QPointF& p) const {
    const QPointF o = squareOrigin();
    return {p.x() - o.x(), p.y() - o.y()};
}

void ToneCurveEditor::paintEvent(QPaintEvent*) {
    const double s = side();
    if (s <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(squareOrigin());
    p.fillRect(QRectF(0, 0, s, s), kField);

    p.setPen(flatPen(kGrid, 0.5));
    for (int k = 1; k < 4; ++k) {
        const double at = s * k / 4;
        p.drawLine(QPointF(at, 0), QPointF(at, s));
        p.drawLine(QPointF(0, at), QPointF(s, at));
    }
    // Inside stroke: the 1-unit outline lies wholly within the square.
    p.setPen(flatPen(kOutline, 1));
    p.drawRect(QRectF(0.5, 0.5, s - 1, s - 1));

    QPen dashed = flatPen(kGrid, 1);
    // Dash lengths count in pen widths, so at width 1 they equal view units.
    dashed.setDashPattern({3, 3});
    dashed.setDashOffset(0);
    p.setPen(dashed);
    p.drawLine(QPointF(0, s), QPointF(s, 0));

    // The sanitised points and their tangents once, then 97 samples of the curve's value.
    const std::vector<PointD> points = editing_.points();
    // Computed once per repaint because they are the same for all the samples in the loop below.
    const auto tangents = NegativeCurve::segmentTangents(points);
    QPolygonF line;
    line.reserve(kSamples + 1);
    for (int i = 0; i <= kSamples; ++i) {
        const double x = double(i) / kSamples;
        const PointD v = ToneCurveEditing::viewPoint({x, NegativeCurve::evaluate(points, tangents, x)}, s);
        line.append(QPointF(v.x, v.y));
    }
    p.setPen(flatPen(kCurve, 1.8));
    p.drawPolyline(line);

    const double r = kHandleDiameter / 2;
    for (int i = 0; i < int(points.size()); ++i) {
        const PointD v = ToneCurveEditing::viewPoint(points[std::size_t(i)], s);
        // An empty dragging() equals no index, so without a drag no handle fades.
        const bool fading = editing_.dragging() == i && editing_.pendingDelete();
        // Set on every pass, otherwise the handles after a fading one would be drawn faint too.
        p.setOpacity(fading ? 0.3 : 1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(editing_.selected() == i ? kCurve : kField);
        p.drawEllipse(QPointF(v.x, v.y), r, r);
        // The 2-unit ring inside the handle's outline.
        p.setBrush(Qt::NoBrush);
        p.setPen(flatPen(kCurve, 2));
        // The pen straddles its path: radius 4.5 with a width of 2 covers 3.5 to 5.5, ending
        // exactly at the edge of the filled disc.
        p.drawEllipse(QPointF(v.x, v.y), r - 1, r - 1);
    }
}

void ToneCurveEditor::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    // Only the square takes presses, not the margins beside it.
    const PointD at = toSquare(e->position());
    if (at.x < 0 || at.x > side() || at.y < 0 || at.y > side()) return QWidget::mousePressEvent(e);
    pressStart_ = at;
    // Start and position are the same here, so a plain click already grabs or adds a point without
    // any movement.
    editing_.dragChanged(*pressStart_, *pressStart_, side());
    afterEvent();
}

void ToneCurveEditor::mouseMoveEvent(QMouseEvent* e) {
    // Without a press that began inside the square there is no gesture to continue.
    if (!pressStart_ || !(e->buttons() & Qt::LeftButton)) return;
    editing_.dragChanged(*pressStart_, toSquare(e->position()), side());
    afterEvent();
}

void ToneCurveEditor::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !pressStart_) return QWidget::mouseReleaseEvent(e);
    pressStart_.reset();
    editing_.dragEnded();
    afterEvent();
}

void ToneCurveEditor::afterEvent() {
    // Key presses reach the widget only while it has the focus, and losing the focus is what later
    // clears the selection.
    if (editing_.focused() && !hasFocus()) setFocus(Qt::MouseFocusReason);
    update();
}

void ToneCurveEditor::keyPressEvent(QKeyEvent* e) {
    // The key is tested first, so other keys never trigger the deletion. When nothing could be
    // deleted, as with an end point selected, the event is ignored and passes on to the parent.
    if ((e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) && editing_.deleteSelected()) {
        e->accept();
        update();
        return;
    }
    e->ignore();
}

void ToneCurveEditor::focusOutEvent(QFocusEvent* e) {
    // A context menu borrows the focus for a moment; the selection stays for its action.
    if (e->reason() != Qt::PopupFocusReason) editing_.setFocused(false);
    update();
    QWidget::focusOutEvent(e);
}

void ToneCurveEditor::contextMenuEvent(QContextMenuEvent* e) {
    const double s = side();
    const PointD at = toSquare(e->pos());
    const std::vector<PointD> points = editing_.points();
    // The reach is 5.5 units, the visible handle, and much tighter than the 16 units of a left
    // press.
    const auto index = ToneCurveEditing::nearestPoint(points, at, s, kHandleDiameter / 2);
    // deletePoint() refuses the two end points, so no menu is offered for them.
    if (!index || *index == 0 || *index == int(points.size()) - 1) return;
    QMenu menu(this);
    const int i = *index;
    QAction* remove = menu.addAction(LanguageManager::shared().localized(
        QStringLiteral("删除这个点"), QStringLiteral("Delete point"), QStringLiteral("刪除這個點"), QStringLiteral("この点を削除")));
    connect(remove, &QAction::triggered, this, [this, i] {
        editing_.deletePoint(i);
        update();
    });
    // Blocks until the menu closes, so the menu on the stack lives long enough for its action to
    // run.
    menu.exec(e->globalPos());
}

} // namespace morv

#include "moc_ToneCurveEditor.cpp"
