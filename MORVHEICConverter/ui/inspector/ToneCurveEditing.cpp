/*
 * Turns presses, drags and deletions in the square into new point lists. A gesture is a run of
 * dragChanged() calls closed by dragEnded(); the first call grabs or inserts a point, and later
 * ones move that same index. Edits are made on a copy of the sanitised points and sent out through
 * onChange_, while curve_ stays as it is until the creator hands the result back through
 * setCurve(). The next drag event starts from curve_, so that return trip has to happen between
 * events.
 */
#include "ui/inspector/ToneCurveEditing.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

namespace {
// A view coordinate as a curve coordinate: held inside the square.
double unit(double v, double side) { return std::max(std::min(v, side), 0.0) / side; }
} // namespace

ToneCurveEditing::ToneCurveEditing(NegativeCurve curve, ChangeHandler onChange, CommitHandler onCommit)
    : curve_(std::move(curve)), onChange_(std::move(onChange)), onCommit_(std::move(onCommit)) {}

void ToneCurveEditing::setCurve(const NegativeCurve& curve) {
    if (curve == curve_) return;
    curve_ = curve;
    // The editor's own edit coming back keeps the selection; anything else (undo, another frame) drops it.
    if (!lastEmitted_ || lastEmitted_->points != curve.points) selected_.reset();
}

// Curve y grows upwards and view y downwards, hence the flip: with a side of 200, (0.25, 0.75)
// lands at (50, 50).
PointD ToneCurveEditing::viewPoint(const PointD& p, double side) { return {p.x * side, (1 - p.y) * side}; }

std::optional<int> ToneCurveEditing::nearestPoint(const std::vector<PointD>& points, const PointD& location,
                                                  double side, std::optional<double> within) {
    std::optional<int> best;
    double bestDistance = 0;
    for (int i = 0; i < int(points.size()); ++i) {
        const PointD v = viewPoint(points[std::size_t(i)], side);
        const double d = std::hypot(v.x - location.x, v.y - location.y);
        // The strict comparison keeps the lower index when two points are equally far.
        if (!best || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    if (best && within && bestDistance > *within) return std::nullopt;
    return best;
}

std::optional<int> ToneCurveEditing::insertPoint(const PointD& location, double side, std::vector<PointD>& points) {
    const double x = unit(location.x, side);
    for (const PointD& p : points)
        if (std::abs(p.x - x) < minGap) return std::nullopt;
    // Relies on points being in ascending x. With points at x 0 and 1 and a side of 200, a press
    // at (50, 50) gives x 0.25 and y 0.75 and is inserted at index 1.
    const auto after = std::find_if(points.begin(), points.end(), [x](const PointD& p) { return p.x > x; });
    const int index = int(after - points.begin());
    points.insert(after, PointD{x, 1 - unit(location.y, side)});
    return index;
}

void ToneCurveEditing::dragChanged(const PointD& start, const PointD& location, double side) {
    if (!(side > 0)) return;
    std::vector<PointD> p = points();
    std::optional<int> index = dragging_;
    if (!index) {
        index = nearestPoint(p, start, side, grabRadius);
        // Insertion stops once there are 16 points.
        if (!index && p.size() <= 15) index = insertPoint(start, side, p);
        // A refused insertion takes hold of the nearest point, however far.
        if (!index) index = nearestPoint(points(), start, side, std::nullopt);
    }
    dragging_ = index;
    selected_ = index;
    focused_ = true;
    const int i = index.value_or(-1);
    const int count = int(p.size());
    // The index is kept across events while the points are read afresh, so a curve that became
    // shorter during the drag could leave it out of range.
    if (i < 0 || i >= count) return;

    const bool inner = i > 0 && i < count - 1;
    // Worked out anew on each move, so dragging back cancels the deletion. With a side of 200, an
    // inner point is marked above -24 or below 224; until release it rests on the edge because its
    // y is clamped.
    pendingDelete_ = inner && (location.y < -dragOutDistance || location.y > side + dragOutDistance);
    const double lo = i > 0 ? p[std::size_t(i - 1)].x + minGap : 0.0;
    const double hi = i < count - 1 ? p[std::size_t(i + 1)].x - minGap : 1.0;
    // With neighbours closer than two gaps the lower limit wins.
    const double x = std::max(lo, std::min(unit(location.x, side), hi));
    p[std::size_t(i)] = {x, 1 - unit(location.y, side)};
    emitChange(std::move(p));
}

void ToneCurveEditing::dragEnded() {
    if (!dragging_) return;
    const int i = *dragging_;
    dragging_.reset();
    if (pendingDelete_) {
        pendingDelete_ = false;
        // deletePoint() has already sent its own commit, so returning here keeps the gesture to a
        // single one.
        if (deletePoint(i)) return;
    }
    if (onCommit_) onCommit_();
}

bool ToneCurveEditing::deletePoint(int index) {
    std::vector<PointD> p = points();
    if (index <= 0 || index >= int(p.size()) - 1) return false;
    p.erase(p.begin() + index);
    // Cleared before the change goes out, because setCurve() keeps the selection for the editor's
    // own edit and the old index would then mean another point.
    selected_.reset();
    emitChange(std::move(p));
    if (onCommit_) onCommit_();
    return true;
}

bool ToneCurveEditing::deleteSelected() { return selected_ && deletePoint(*selected_); }

void ToneCurveEditing::setFocused(bool focused) {
    focused_ = focused;
    if (!focused) selected_.reset();
}

void ToneCurveEditing::emitChange(std::vector<PointD> points) {
    NegativeCurve next{std::move(points)};
    // Recorded before the callback, since the handler may call setCurve() at once and that
    // compares against it.
    lastEmitted_ = next;
    if (onChange_) onChange_(next);
}

} // namespace morv
