/*
 * Captures mouse strokes as timed points and turns them into ink of varying width. Mouse events
 * append to strokes_, and the release hands the whole drawing to onChange, whose owner may send a
 * changed one back through setStrokes. Both the widget's painting and renderInkImage go through
 * drawInk and inkSegments, so the saved image has the same line shapes as the screen.
 */
#include "ui/export/SignatureCanvasView.hpp"

#include "app/Theme.hpp"
#include "settings/SignatureStore.hpp"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace morv {

void to_json(nlohmann::json& j, const SignatureStrokePoint& p) { j = nlohmann::json{{"x", p.x}, {"y", p.y}, {"t", p.t}}; }

void from_json(const nlohmann::json& j, SignatureStrokePoint& p) {
    p.x = j.at("x").get<double>();
    p.y = j.at("y").get<double>();
    p.t = j.at("t").get<double>();
}

SignatureCanvasView::SignatureCanvasView(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole rectangle itself, so Qt needn't clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void SignatureCanvasView::setStrokes(const SignatureDrawing& strokes) {
    // An owner that answers onChange by setting the same drawing ends here, without a repaint.
    if (strokes == strokes_) return;
    strokes_ = strokes;
    update();
}

std::vector<SignatureCanvasView::InkSegment> SignatureCanvasView::inkSegments(const SignatureDrawing& strokes) {
    constexpr double kDot = 3.84, kBase = 3.2;
    std::vector<InkSegment> out;
    for (const SignatureStroke& stroke : strokes) {
        if (stroke.empty()) continue;
        if (stroke.size() == 1) {
            QPainterPath dot;
            dot.addEllipse(QRectF(stroke[0].x - kDot / 2, stroke[0].y - kDot / 2, kDot, kDot));
            out.push_back({dot, 0});
            continue;
        }
        double w = kBase;
        QPointF s(stroke[0].x, stroke[0].y);
        for (std::size_t i = 1; i < stroke.size(); ++i) {
            const SignatureStrokePoint& a = stroke[i - 1];
            const SignatureStrokePoint& b = stroke[i];
            const double d = std::hypot(b.x - a.x, b.y - a.y);
            // Points with equal or nearly equal time stamps would otherwise divide by zero or give
            // a huge speed.
            const double dt = std::max(b.t - a.t, 0.004);
            const double f = std::clamp(1.4 - (d / dt) / 1500, 0.45, 1.4);
            // 15 points in 0.02 s is 750 per second, so f is 0.9 and the first width is 0.6 * 3.2
            // + 0.4 * 2.88 = 3.072. The clamp keeps widths between 1.44 and 4.48, so 0 is free to
            // mark a dot.
            w = 0.6 * w + 0.4 * (kBase * f);
            const QPointF control(b.x, b.y);
            // Curves meet at midpoints with the captured point as control, so the direction
            // carries on across each join: (0,0), (10,0), (20,10) ends its first curve at (15,5).
            // The last one ends on the point itself.
            const QPointF e = i + 1 == stroke.size() ? control
                                                     : QPointF((b.x + stroke[i + 1].x) / 2, (b.y + stroke[i + 1].y) / 2);
            QPainterPath path(s);
            path.quadTo(control, e);
            out.push_back({path, w});
            s = e;
        }
    }
    return out;
}

void SignatureCanvasView::drawInk(const SignatureDrawing& strokes, QPainter& painter, const QColor& color) {
    painter.save();
    // Each segment stroked alone with round caps, so neighbours of different widths join smoothly.
    QPen pen(color);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    for (const InkSegment& segment : inkSegments(strokes)) {
        if (segment.width == 0) {
            painter.fillPath(segment.path, color);
        } else {
            pen.setWidthF(segment.width);
            painter.strokePath(segment.path, pen);
        }
    }
    painter.restore();
}

std::optional<cv::Mat> SignatureCanvasView::renderInkImage(const SignatureDrawing& strokes, QSizeF size) {
    // Written as a negated test so that NaN is refused too.
    if (!(size.width() > 0) || !(size.height() > 0)) return std::nullopt;
    // A 1024 by 512 canvas scales by 2 to 2048 by 1024; 400 by 200 would scale by 5.12 and is held
    // to 4.
    const double s = std::min(2048.0 / std::max(size.width(), size.height()), 4.0);
    const int w = int(size.width() * s), h = int(size.height() * s);
    if (w <= 0 || h <= 0) return std::nullopt;
    QImage bitmap(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) return std::nullopt;
    bitmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the bitmap is converted.
        QPainter p(&bitmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(s, s);  // canvas points, y down, land upright in the bitmap
        drawInk(strokes, p, Qt::white);
    }
    const QImage straight = bitmap.convertToFormat(QImage::Format_RGBA8888);
    // The Mat borrows the pixels of straight without copying, so straight must outlive its use;
    // the row stride is passed because rows may be padded.
    const cv::Mat view(h, w, CV_8UC4, const_cast<uchar*>(straight.constBits()), std::size_t(straight.bytesPerLine()));
    return SignatureStore::trimToInk(view, 8);
}

void SignatureCanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!p.isActive()) return;
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillRect(r, Theme::darkroomBarFill());
    p.setPen(QPen(Theme::border(), 1));
    const double y = r.height() * 0.72;
    p.drawLine(QPointF(r.width() * 0.08, y), QPointF(r.width() * 0.92, y));
    drawInk(strokes_, p, QColor(250, 246, 236));
}

void SignatureCanvasView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    strokeStart_ = event->timestamp();
    pressed_ = true;
    const QPointF pos = event->position();
    // The first point's time is 0. A click without movement leaves this single point, which is
    // drawn as a dot.
    strokes_.push_back({{pos.x(), pos.y(), double(event->timestamp() - strokeStart_) / 1000.0}});
    update();
}

void SignatureCanvasView::mouseMoveEvent(QMouseEvent* event) {
    // The last stroke grows only while a press that began here is still held.
    if (!pressed_ || !(event->buttons() & Qt::LeftButton) || strokes_.empty()) return;
    const QPointF pos = event->position();
    strokes_.back().push_back({pos.x(), pos.y(), double(event->timestamp() - strokeStart_) / 1000.0});
    update();
}

void SignatureCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    // Moves aren't reported, so until the release the owner's copy lacks the current stroke.
    if (onChange) onChange(strokes_);
}

} // namespace morv

#include "moc_SignatureCanvasView.cpp"
