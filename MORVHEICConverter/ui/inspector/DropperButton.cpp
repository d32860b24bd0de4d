/*
 * Draws a small button by hand: a rounded outline around a mark and a title that are centred as
 * one group. The active flag drives what changes: idle, the mark depends on the button's point;
 * active, the shape is filled, the title turns semibold and every point shows the same pipette.
 * Size hints and painting take their font from one helper, so the measured and the drawn title
 * agree. The flag changes only through setActive; a click does not set it here.
 */
#include "ui/inspector/DropperButton.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace morv {

namespace {
constexpr double kMark = 10, kDropperSpacing = 4, kDropperPadY = 4, kRadius = 3;

QFont titleFont(bool active) { return Theme::systemFont(11, active ? Theme::Weight::semibold : Theme::Weight::regular); }

// The idle marks: an open ring (black point), a half-filled ring (grey), a disc (white).
void paintMark(QPainter& p, NegativeEyedropper point, const QRectF& box, const QColor& color) {
    const QRectF c = box.adjusted(1, 1, -1, -1);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.2));
    p.setBrush(Qt::NoBrush);
    switch (point) {
    case NegativeEyedropper::blackPoint: p.drawEllipse(c); break;
    case NegativeEyedropper::grayPoint: {
        p.drawEllipse(c);
        // Starts at the centre, goes to the top (90 degrees) and sweeps 180 degrees
        // counter-clockwise, so closing the path encloses the left half of the ring.
        QPainterPath left;
        left.moveTo(c.center());
        left.arcTo(c, 90, 180);
        left.closeSubpath();
        p.fillPath(left, color);
        break;
    }
    case NegativeEyedropper::whitePoint:
        p.setBrush(color);
        p.drawEllipse(c);
        break;
    }
    p.restore();
}

// The armed mark: a pipette, its bulb filled and its glass tube drawn half full.
void paintPipette(QPainter& p, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // With the origin at the box centre the rotation tilts the pipette in place: the bulb, at
    // negative y, ends up top right and the tip bottom left. In a 10-pixel box the bulb spans -5.5
    // to -2.5 along the axis, the tube -2.5 to 3, its filling 0.2 to 3 and the tip 3 to 5.
    p.translate(box.center());
    p.rotate(45);
    const double s = box.width();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(-s * 0.16, -s * 0.55, s * 0.32, s * 0.3), 1.5, 1.5);
    p.setPen(QPen(color, 1.1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(-s * 0.1, -s * 0.25, s * 0.2, s * 0.55));
    p.fillRect(QRectF(-s * 0.1, s * 0.02, s * 0.2, s * 0.28), color);
    p.drawLine(QPointF(0, s * 0.3), QPointF(0, s * 0.5));
    p.restore();
}
} // namespace

DropperButton::DropperButton(NegativeEyedropper point, QWidget* parent) : QAbstractButton(parent), point_(point) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void DropperButton::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    // The title's weight changes the size hint, so the layout must be told as well as the repaint
    // requested.
    updateGeometry();
    update();
}

QSize DropperButton::sizeHint() const {
    const QFontMetricsF fm(titleFont(active_));
    return QSize(int(std::ceil(kMark + kDropperSpacing + fm.horizontalAdvance(text()))) + 8,
                 int(std::ceil(std::max(fm.height(), kMark) + 2 * kDropperPadY)));
}

// The three faces share the row equally, whatever their titles' lengths.
QSize DropperButton::minimumSizeHint() const { return {24, sizeHint().height()}; }

void DropperButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedCornerShape(r, kRadius);
    if (active_) p.fillPath(shape, Theme::accent());
    p.setPen(QPen(active_ ? Theme::accent() : Theme::withOpacity(Theme::textTertiary(), 0.5), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);

    const QFont font = titleFont(active_);
    const QFontMetricsF fm(font);
    // A long title gets only what is left beside the mark: 100 pixels of text in an 80-pixel
    // button are cut to 80 - 10 - 4 - 4 = 62, and the group then starts at x = 2.
    const double textWidth = std::min(fm.horizontalAdvance(text()), width() - kMark - kDropperSpacing - 4);
    const double x0 = (width() - (kMark + kDropperSpacing + textWidth)) / 2;
    const QRectF mark(x0, (height() - kMark) / 2, kMark, kMark);
    const QColor ink = Theme::onHighlight();
    if (active_) {
        paintPipette(p, mark, ink);
    } else {
        const QColor colour = point_ == NegativeEyedropper::blackPoint  ? Theme::textSecondary()
                              : point_ == NegativeEyedropper::grayPoint ? Theme::textTertiary()
                                                                         : Theme::textPrimary();
        paintMark(p, point_, mark, colour);
    }
    p.setFont(font);
    p.setPen(active_ ? ink : Theme::textPrimary());
    const QRectF textBox(mark.right() + kDropperSpacing, 0, textWidth, height());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(text(), Qt::ElideRight, textWidth + 0.5));
}

} // namespace morv

#include "moc_DropperButton.cpp"
