/*
 * Paints the crop draft and turns mouse drags into changes of it. A press fixes the starting
 * rectangle, the corner and the pointer position; moves pass through dragTo() to the tools, and
 * the release clears the drag. The tools' cropDraftChanged signal triggers the repaint, so the
 * drawing follows the draft and not the pointer.
 */
#include "ui/darkroom/CropOverlay.hpp"

#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomViewModel.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace morv {

namespace C = DarkroomScreenController;

CropOverlay::CropOverlay(DarkroomViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("cropOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    connect(&vm_.tools(), &DarkroomTools::cropDraftChanged, this, qOverload<>(&QWidget::update));
}

void CropOverlay::setPicture(const QRectF& picture) {
    if (picture_ == picture) return;
    picture_ = picture;
    update();
}

QRectF CropOverlay::cropRect() const { return C::cropRect(picture_, vm_.tools().cropDraft()); }

void CropOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF crop = cropRect();
    QPainterPath dim;
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(rect()));
    // Odd-even filling counts the crop area twice, which leaves it clear while the rest is
    // darkened.
    dim.addRect(crop);
    p.fillPath(dim, QColor(0, 0, 0, 128));

    QPen grid(QColor(255, 255, 255, 89), 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setPen(grid);
    for (int i = 1; i <= 2; ++i) {
        const double x = crop.left() + i * crop.width() / 3, y = crop.top() + i * crop.height() / 3;
        p.drawLine(QPointF(x, crop.top()), QPointF(x, crop.bottom()));
        p.drawLine(QPointF(crop.left(), y), QPointF(crop.right(), y));
    }
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(crop);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (const QPointF& c : {crop.topLeft(), crop.topRight(), crop.bottomLeft(), crop.bottomRight()})
        p.drawRect(QRectF(c.x() - kHandle / 2, c.y() - kHandle / 2, kHandle, kHandle));
}

void CropOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    const C::CropPress press = C::cropPress(cropRect(), event->position());
    if (press.hit == C::CropHit::none) return event->ignore(); // falls through to the picture under it
    const NegativeManualCrop& d = vm_.tools().cropDraft();
    // Holding a value is what marks a drag as under way; moves and releases without one are
    // ignored.
    dragStart_ = NegativeManualCrop::Rect{d.x, d.y, d.w, d.h};
    corner_ = press.corner;
    pressAt_ = event->position();
    moving_ = false;
    // A handle follows the pointer from the press itself.
    if (corner_ >= 0) dragTo(event->position());
}

void CropOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (!dragStart_) return event->ignore();
    dragTo(event->position());
}

void CropOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragStart_) return event->ignore();
    dragStart_.reset();
    corner_ = -1;
    moving_ = false;
}

void CropOverlay::dragTo(QPointF location) {
    // Corner drags send the pointer's own position, with the starting rectangle as reference; an
    // empty result leaves the draft as it was.
    if (corner_ >= 0) {
        if (const auto p = C::cropHandlePoint(picture_, location)) vm_.tools().dragCropHandle(corner_, *dragStart_, p->x(), p->y());
        return;
    }
    const QPointF t = location - pressAt_;
    // A shift of (0.6, 0.6) is about 0.85 long and does nothing; (3, 4) is 5 and starts the move.
    // After that even a return to the press point is followed, so the draft can go back to its
    // start.
    if (!moving_ && std::hypot(t.x(), t.y()) < 1) return;
    moving_ = true;
    if (const auto d = C::cropMoveDelta(picture_, t)) vm_.tools().moveCropDraft(*dragStart_, d->x(), d->y());
}

} // namespace morv

#include "moc_CropOverlay.cpp"
