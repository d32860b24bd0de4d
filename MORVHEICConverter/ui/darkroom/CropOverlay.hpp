#pragma once
// The crop rectangle over the single frame: darkens what falls outside the draft, draws thirds and a border,
// and moves or reshapes the draft through the view model. It keeps no crop of its own: each step of a drag
// sends the rectangle as it was at the press together with the whole displacement, so a clamped step never
// accumulates.
#include "negative/NegativeManualCrop.hpp"

#include <QRectF>
#include <QWidget>

#include <optional>

namespace morv {

class DarkroomViewModel;

class CropOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHandle = 12;
    CropOverlay(DarkroomViewModel& vm, QWidget* parent = nullptr);
    // The picture's rectangle in this widget's coordinates.
    void setPicture(const QRectF& picture);
    QRectF picture() const { return picture_; }
    QRectF cropRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void dragTo(QPointF location);

    DarkroomViewModel& vm_;
    QRectF picture_;
    std::optional<NegativeManualCrop::Rect> dragStart_;
    int corner_ = -1; // the handle dragged; −1 for the move
    QPointF pressAt_;
    bool moving_ = false; // the move drag has passed its 1-point start
};

} // namespace morv
