#pragma once
// The square tone-curve graph: a dark field with a quarter grid, the identity diagonal, the curve and one
// handle per point. A press on empty space adds a point, a drag moves one, an inner point dragged far above
// or below the square (or the Delete key, or its menu) deletes it. The rules live in ToneCurveEditing.
#include "ui/inspector/ToneCurveEditing.hpp"

#include <QWidget>

namespace morv {

class ToneCurveEditor : public QWidget {
    Q_OBJECT
public:
    ToneCurveEditor(const NegativeCurve& curve, ToneCurveEditing::ChangeHandler onChange,
                    ToneCurveEditing::CommitHandler onCommit, QWidget* parent = nullptr);

    void setCurve(const NegativeCurve& curve);
    const ToneCurveEditing& editing() const { return editing_; }
    // The square's side and its top-left corner in the widget.
    double side() const;
    QPointF squareOrigin() const;

    QSize sizeHint() const override { return {248, 248}; }
    QSize minimumSizeHint() const override { return {64, 64}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    PointD toSquare(const QPointF& widgetPoint) const;
    void afterEvent();

    ToneCurveEditing editing_;
    std::optional<PointD> pressStart_;
};

} // namespace morv
