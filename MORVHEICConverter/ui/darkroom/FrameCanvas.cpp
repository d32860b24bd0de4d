/*
 * Shows one image in the middle of the single frame and forwards mouse and trackpad input to the
 * view that holds zoom and pan. setContent() decides which overlay is visible; pictureRect() then
 * gives the one rectangle that painting, the picker and both overlays share. Input flows the other
 * way: a drag or pinch calls the view, which changes its zoom state and calls relayout() to move
 * the overlays and repaint. Plain content ignores zoom and pan and is drawn from a scaled copy
 * kept between paints.
 */
#include "ui/darkroom/FrameCanvas.hpp"

#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "ui/darkroom/CropOverlay.hpp"
#include "ui/darkroom/DustOverlay.hpp"
#include "ui/darkroom/FrameDetailView.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace morv {

namespace C = DarkroomScreenController;

FrameCanvas::FrameCanvas(DarkroomViewModel& vm, FrameDetailView& view, QWidget* parent)
    : QWidget(parent), vm_(vm), view_(view) {
    setObjectName(QStringLiteral("frameCanvas"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    crop_ = new CropOverlay(vm_, this);
    dust_ = new DustOverlay(vm_, this);
    crop_->hide();
    dust_->hide();
    connect(&vm_.preview(), &DarkroomPreview::zoomImageChanged, this, qOverload<>(&QWidget::update));
    connect(&vm_.tools(), &DarkroomTools::pickerChanged, this, qOverload<>(&QWidget::update));
}

void FrameCanvas::setContent(Content content) {
    content_ = std::move(content);
    // The crop overlay appears on plain content alone. The dust overlay has two ways in: reserve
    // while the content is zoomable, dustOverlay while it is not.
    crop_->setVisible(!content_.zoomable && content_.cropOverlay);
    dust_->setVisible(content_.zoomable ? content_.reserve : content_.dustOverlay);
    relayout();
    update();
}

// The fit is measured on the content's image even while the full-resolution render is shown, so
// the picture doesn't jump when the render arrives.
QSizeF FrameCanvas::fitted() const { return C::fittedSize(QSizeF(content_.image.size()), QSizeF(size())); }

QRectF FrameCanvas::pictureRect() const {
    if (!content_.zoomable) return C::pictureRect(QSizeF(size()), fitted());
    const C::ZoomState z = view_.zoomState();
    return C::pictureRect(QSizeF(size()), fitted(), z.zoom, z.pan);
}

void FrameCanvas::relayout() {
    const QRectF picture = pictureRect();
    for (QWidget* overlay : {static_cast<QWidget*>(crop_), static_cast<QWidget*>(dust_)}) overlay->setGeometry(rect());
    crop_->setPicture(picture);
    dust_->setPicture(picture);
    // While the space bar pans, drags reach the canvas's pan instead of the brush.
    dust_->setAttribute(Qt::WA_TransparentForMouseEvents, content_.zoomable && view_.spaceHand());
    update();
}

void FrameCanvas::resizeEvent(QResizeEvent*) { relayout(); }

const QImage& FrameCanvas::shownImage() const {
    // Above the zoom threshold the sharper render is used once it exists; until then the content's
    // image is stretched to the same rectangle.
    if (content_.zoomable && view_.zoomState().zoom > C::kZoomedAbove && !vm_.preview().zoomImage().isNull()) return vm_.preview().zoomImage();
    return content_.image;
}

void FrameCanvas::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRectF picture = pictureRect();
    if (!picture.isEmpty()) {
        if (!content_.zoomable) {
            const QSize target = picture.size().toSize();
            // Smooth scaling is costly, so it is redone when the image or the target size changes
            // and not on each paint. At a device pixel ratio of 2 a 600 x 400 target is scaled to
            // 1200 x 800 pixels, and setting the ratio on the pixmap makes it draw at 600 x 400
            // again.
            if (scaledKey_ != content_.image.cacheKey() || scaledSize_ != target) {
                scaled_ = QPixmap::fromImage(
                    content_.image.scaled(target * devicePixelRatioF(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                scaled_.setDevicePixelRatio(devicePixelRatioF());
                scaledKey_ = content_.image.cacheKey();
                scaledSize_ = target;
            }
            p.drawPixmap(picture.topLeft(), scaled_);
        } else {
            // Only the part in view is read: a pan step costs what the canvas shows, not the render's size.
            const QImage& image = shownImage();
            const QRectF visible = picture.intersected(QRectF(event->rect()));
            if (!visible.isEmpty() && !image.isNull()) {
                // These factors turn canvas lengths into image pixels. An image 6000 wide in a
                // picture 1200 wide gives sx = 5; with the picture's left edge at -300, a visible
                // part starting at 0 is read from pixel 1500.
                const double sx = image.width() / picture.width(), sy = image.height() / picture.height();
                const QRectF source((visible.left() - picture.left()) * sx, (visible.top() - picture.top()) * sy,
                                    visible.width() * sx, visible.height() * sy);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawImage(visible, image, source);
            }
        }
    }
    if (vm_.tools().picker()) {
        p.setPen(QPen(Theme::accent(), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        // Pulling the rectangle in by half the pen's width keeps the whole 2 point border inside
        // the canvas.
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    if (content_.chip != C::StatusChip::none) {
        const QString text = C::statusChipText(content_.chip);
        const QFont font = Theme::systemFont(10);
        const QFontMetricsF m(font);
        const QSizeF chip(m.horizontalAdvance(text) + 16, m.height() + 8);
        const QRectF box(width() - 12 - chip.width(), 12, chip.width(), chip.height());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withOpacity(Theme::raisedFill(), 0.85));
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setFont(font);
        p.setPen(Theme::darkroomText());
        p.drawText(box, Qt::AlignCenter, text);
    }
}

void FrameCanvas::mousePressEvent(QMouseEvent* event) {
    // Ignoring the other buttons lets their presses travel on to the parent widget.
    if (event->button() != Qt::LeftButton) return event->ignore();
    pressAt_ = event->position();
    panning_ = false;
    if (!content_.zoomable && vm_.tools().picker())
        if (const auto uv = C::pickerPoint(pictureRect(), event->position())) vm_.tools().sampleColor(uv->x(), uv->y());
}

void FrameCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_ || !content_.zoomable) return;
    // The translation is counted from the press and not from the last move, as dragPan() expects.
    // Moves under 2 points don't start a pan.
    const QPointF t = event->position() - *pressAt_;
    if (!panning_ && std::hypot(t.x(), t.y()) < 2) return;
    // dragPan() must stand first: with panning_ in front, the short circuit would skip the call
    // after the first step and the picture would stop following.
    panning_ = view_.dragPan(t, QSizeF(size()), fitted(), content_.reserve) || panning_;
}

void FrameCanvas::mouseReleaseEvent(QMouseEvent*) {
    if (panning_) view_.dragPanEnded();
    pressAt_.reset();
    panning_ = false;
}

void FrameCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!content_.zoomable || event->button() != Qt::LeftButton) return;
    view_.doubleClickZoom(event->position(), QSizeF(size()), fitted(), content_.reserve);
}

bool FrameCanvas::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture && content_.zoomable) {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        switch (g->gestureType()) {
        case Qt::BeginNativeGesture:
            pinch_ = 1;
            pinchAnchor_ = g->position();
            return true;
        case Qt::ZoomNativeGesture:
            // Each step reports a relative change, so the steps multiply: two of 0.1 make 1.1 and
            // then 1.21. The view gets this total since the gesture began, with the anchor held
            // where it began.
            pinch_ *= 1 + g->value();
            view_.pinchZoom(pinch_, pinchAnchor_, QSizeF(size()), fitted());
            return true;
        case Qt::EndNativeGesture:
            view_.pinchEnded();
            return true;
        default: break;
        }
    }
    return QWidget::event(event);
}

} // namespace morv

#include "moc_FrameCanvas.cpp"
