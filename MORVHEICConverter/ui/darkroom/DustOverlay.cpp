/*
 * Draws the dust marks, the suspects, the stroke in progress and the brush ring over the picture,
 * and turns mouse presses into edits. Marks and suspects come from the view model's tools in
 * fractions of the picture, while the mouse works in widget coordinates; picture_ links the two,
 * so setPicture has to supply a rectangle before anything is painted. Press, move and release feed
 * press_, whose outcome is either a stroke to heal or a click that adds a mark. Changes in the
 * tools come back as repaints.
 */
#include "ui/darkroom/DustOverlay.hpp"

#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace morv {

namespace C = DarkroomScreenController;

namespace {
// Maps fractions to widget coordinates. In a 600 by 400 picture at (10, 20), the point (0.5, 0.25)
// lands at (310, 120), and a radius of 0.01 becomes 4, measured on the shorter side. One point
// gives a circle, several an open line, none an empty path.
QPainterPath markPath(const NegativeDustMark& m, const QRectF& r) {
    const double scale = std::min(r.width(), r.height());
    const auto at = [&](const PointD& p) { return QPointF(r.left() + p.x * r.width(), r.top() + p.y * r.height()); };
    QPainterPath path;
    if (m.points.size() == 1) {
        const double radius = m.radius * scale;
        path.addEllipse(at(m.points.front()), radius, radius);
    } else if (m.points.size() > 1) {
        path.moveTo(at(m.points.front()));
        for (std::size_t i = 1; i < m.points.size(); ++i) path.lineTo(at(m.points[i]));
    }
    return path;
}

// Takes the pens by value, so the caps and joins are set on copies; the first pen must be drawn
// first to lie beneath the other.
void strokeTwice(QPainter& p, const QPainterPath& path, QPen under, QPen over) {
    for (QPen* pen : {&under, &over}) {
        pen->setCapStyle(Qt::RoundCap);
        pen->setJoinStyle(Qt::RoundJoin);
        p.strokePath(path, *pen);
    }
}

void brushRing(QPainter& p, QPointF centre, double radius) {
    QPainterPath ring;
    ring.addEllipse(centre, radius, radius);
    // The dark pen is 1.5 wider, leaving a 0.75 edge on each side of the white line, so the ring
    // shows on light and dark pictures.
    strokeTwice(p, ring, QPen(QColor(0, 0, 0, 128), 3), QPen(Qt::white, 1.5));
}
} // namespace

DustOverlay::DustOverlay(DarkroomViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("dustOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, moves arrive only while a button is held and the ring wouldn't follow a
    // hovering pointer.
    setMouseTracking(true);
    connect(&vm_, &DarkroomViewModel::queueChanged, this, qOverload<>(&QWidget::update));
    for (auto signal : {&DarkroomTools::suspectDustChanged, &DarkroomTools::selectedSuspectChanged,
                        &DarkroomTools::dustShowBeforeChanged, &DarkroomTools::dustBrushChanged,
                        &DarkroomTools::dustBrushPreviewChanged, &DarkroomTools::dustEditingIDChanged})
        connect(&vm_.tools(), signal, this, qOverload<>(&QWidget::update));
}

void DustOverlay::setPicture(const QRectF& picture) {
    if (picture_ == picture) return;
    picture_ = picture;
    update();
}

void DustOverlay::paintEvent(QPaintEvent*) {
    const QRectF r = picture_;
    // Written as a negation so that a NaN size stops here as well as an empty picture.
    if (!(r.width() > 0 && r.height() > 0)) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double scale = std::min(r.width(), r.height());

    if (!vm_.tools().dustShowBefore()) {
        for (const NegativeDustMark& m : vm_.tools().dustMarksForDrawing()) {
            const QPainterPath path = markPath(m, r);
            // A single point is outlined as a circle. A stroke gets a pale band as wide as the
            // brush that made it, twice the radius, with a thin line along its middle.
            if (m.points.size() == 1)
                strokeTwice(p, path, QPen(QColor(0, 0, 0, 115), 2.5), QPen(QColor(255, 255, 255, 230), 1));
            else
                strokeTwice(p, path, QPen(QColor(255, 255, 255, 46), 2 * m.radius * scale),
                            QPen(QColor(255, 255, 255, 230), 1));
        }
    }

    const std::vector<NegativeDustMark> listed = vm_.tools().selectedFrameSuspects();
    std::optional<std::size_t> current;
    if (const auto c = vm_.tools().currentSuspect()) {
        const auto it = std::find(listed.begin(), listed.end(), *c);
        // A current suspect that isn't in the list leaves the index unset, and no suspect is
        // highlighted.
        if (it != listed.end()) current = static_cast<std::size_t>(it - listed.begin());
    }
    // The index found in the list above is used on this one, so both must hold the same suspects
    // in the same order.
    const std::vector<NegativeDustMark> suspects = vm_.tools().suspectMarksForDrawing();
    for (std::size_t i = 0; i < suspects.size(); ++i) {
        const NegativeDustMark& s = suspects[i];
        // The middle point is read by index further down, which needs at least one point.
        if (s.points.empty()) continue;
        const bool isCurrent = current && *current == i;
        const double w = isCurrent ? 2 : 1;
        const QPainterPath path = markPath(s, r);
        QPen under(QColor(0, 0, 0, 115), w + 1.5);
        QPen dashed(Theme::accentBright(), w);
        // Qt counts dashes in pen widths, so dividing by the width keeps them 3 long: at width 2,
        // 1.5 times 2.
        dashed.setDashPattern({3 / w, 3 / w});
        strokeTwice(p, path, under, dashed);
        if (isCurrent) {
            const PointD mid = s.points[s.points.size() / 2];
            const QPointF centre(r.left() + mid.x * r.width(), r.top() + mid.y * r.height());
            // Tiny suspects still get a visible ring: a scaled radius of 0.8 is raised to 4, plus
            // 5 makes 9.
            const double ring = std::max(4.0, s.radius * scale) + 5;
            p.setPen(QPen(Theme::withOpacity(Theme::accentBright(), 0.8), 1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(centre, ring, ring);
        }
    }

    // The brush size is a radius given as a fraction of the shorter side: 0.02 of 400 is 8, so the
    // stroke below is 16 wide.
    const double brush = scale * vm_.tools().dustBrush();
    if (press_.dragging() && press_.stroke().size() >= 2) {
        QPainterPath path;
        path.moveTo(press_.stroke().front());
        for (std::size_t i = 1; i < press_.stroke().size(); ++i) path.lineTo(press_.stroke()[i]);
        QPen pen(Theme::withOpacity(Theme::accent(), 0.35), 2 * brush, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.strokePath(path, pen);
    }
    if (hover_) brushRing(p, *hover_, brush);
    if (vm_.tools().dustBrushPreview()) {
        // Centres the preview on the part of the picture inside the widget, as a zoomed picture's
        // own centre may lie outside; with no part visible, the widget's centre serves.
        const QRectF visible = r.intersected(QRectF(rect()));
        brushRing(p, visible.isEmpty() ? QRectF(rect()).center() : visible.center(), brush);
    }
}

void DustOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    pressAt_ = event->position();
    // Start and current position are the same here, so the press begins without any movement.
    press_.change(picture_, *pressAt_, *pressAt_);
    hover_ = event->position();
    update();
}

void DustOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (pressAt_) {
        // While dragging, the ring follows the pointer even beyond the picture; when merely
        // hovering it disappears there.
        press_.change(picture_, *pressAt_, event->position());
        hover_ = event->position();
    } else {
        hover_ = picture_.contains(event->position()) ? std::optional<QPointF>(event->position()) : std::nullopt;
    }
    update();
}

void DustOverlay::mouseReleaseEvent(QMouseEvent* event) {
    // Another button's release doesn't end the press, and a release without a press begun here is
    // passed on.
    if (!pressAt_ || event->button() != Qt::LeftButton) return event->ignore();
    pressAt_.reset();
    const C::DustPress::Outcome out = press_.end(picture_);
    // Only one result is acted on: a stroke takes precedence over a click, and with neither the
    // marks stay as they are.
    if (out.stroke) {
        std::vector<PointD> points;
        points.reserve(out.stroke->points.size());
        for (const QPointF& q : out.stroke->points) points.push_back({q.x(), q.y()});
        vm_.tools().healDust(points);
    } else if (out.click) {
        vm_.tools().addDustMark(out.click->point.x(), out.click->point.y(), out.click->tolerance);
    }
    update();
}

void DustOverlay::leaveEvent(QEvent*) {
    if (pressAt_) return; // during a drag the ring follows the drag
    hover_.reset();
    update();
}

} // namespace morv

#include "moc_DustOverlay.cpp"
