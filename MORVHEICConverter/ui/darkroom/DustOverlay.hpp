#pragma once
// Dust marks, the suspect spots (the current one ringed), the stroke being brushed and the brush ring over
// the single frame. A press that never moves more than 4 points is a click at the press; further, it is a
// stroke. Healing, the mark limit and the suspects belong to the view model.
#include "darkroom/DarkroomScreenController.hpp"

#include <QRectF>
#include <QWidget>

#include <optional>

namespace morv {

class DarkroomViewModel;

class DustOverlay : public QWidget {
    Q_OBJECT
public:
    DustOverlay(DarkroomViewModel& vm, QWidget* parent = nullptr);
    // The picture's rectangle in this widget's coordinates; over a zoomed picture it may reach beyond it.
    void setPicture(const QRectF& picture);
    QRectF picture() const { return picture_; }
    std::optional<QPointF> hover() const { return hover_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    DarkroomViewModel& vm_;
    QRectF picture_;
    DarkroomScreenController::DustPress press_;
    std::optional<QPointF> pressAt_;
    std::optional<QPointF> hover_;
};

} // namespace morv
