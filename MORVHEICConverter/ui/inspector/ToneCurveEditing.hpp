#pragma once
// The tone-curve editor's rules, apart from any drawing: mapping between the curve and the square it is
// drawn in, grabbing, adding, dragging and deleting points, and the selection. It owns no curve: it reads
// the one its creator hands in and reports every new curve and the end of every edit through callbacks.
#include "negative/NegativeCurve.hpp"
#include "platform/Image.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace morv {

class ToneCurveEditing {
public:
    static constexpr double dragOutDistance = 24;  // view units beyond the top or bottom edge to delete
    static constexpr double minGap = 0.02;         // curve units kept between neighbouring points
    static constexpr double grabRadius = 16;       // view units within which a press grabs a point

    using ChangeHandler = std::function<void(const NegativeCurve&)>;
    using CommitHandler = std::function<void()>;

    ToneCurveEditing(NegativeCurve curve, ChangeHandler onChange, CommitHandler onCommit);

    // The creator hands in its curve; a curve other than the editor's own last edit clears the selection.
    void setCurve(const NegativeCurve& curve);
    const NegativeCurve& curve() const { return curve_; }
    std::vector<PointD> points() const { return curve_.sanitizedPoints(); }

    // View locations: origin at the square's top-left corner, y down, `side` units across.
    static PointD viewPoint(const PointD& curvePoint, double side);
    // The index of the point nearest to `location` (the lower index on a tie); none beyond `within`.
    static std::optional<int> nearestPoint(const std::vector<PointD>& points, const PointD& location, double side,
                                           std::optional<double> within);
    // Inserts the point under `location` into `points`; none when it lies within minGap in x of a point.
    static std::optional<int> insertPoint(const PointD& location, double side, std::vector<PointD>& points);

    // One change event of a press-drag gesture (a click gives one, then the end).
    void dragChanged(const PointD& start, const PointD& location, double side);
    void dragEnded();
    // Deletes an inner point and reports it (one change, one commit); false for an end point or a bad index.
    bool deletePoint(int index);
    // The Delete and Forward Delete keys: true when they deleted the selected point.
    bool deleteSelected();
    void setFocused(bool focused);

    std::optional<int> dragging() const { return dragging_; }
    std::optional<int> selected() const { return selected_; }
    bool pendingDelete() const { return pendingDelete_; }
    bool focused() const { return focused_; }

private:
    void emitChange(std::vector<PointD> points);

    NegativeCurve curve_;
    ChangeHandler onChange_;
    CommitHandler onCommit_;
    std::optional<int> dragging_;
    std::optional<int> selected_;
    bool pendingDelete_ = false;
    bool focused_ = false;
    std::optional<NegativeCurve> lastEmitted_;
};

} // namespace morv
