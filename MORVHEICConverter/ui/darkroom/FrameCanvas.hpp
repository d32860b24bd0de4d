#pragma once
// The picture of the single frame: an image fitted into the canvas (with the picker's click and border and
// the crop and dust overlays), or scaled by the view's zoom and shifted by its pan, showing the
// full-resolution render once it is there. Zoom and pan belong to the single-frame view; the canvas only
// turns presses, drags and pinches into its gestures.
#include "darkroom/DarkroomScreenController.hpp"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace morv {

class CropOverlay;
class DarkroomViewModel;
class DustOverlay;
class FrameDetailView;

class FrameCanvas : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QImage image;
        bool zoomable = false;
        bool reserve = false; // zoomable over the dust canvas: plain presses belong to the dust overlay
        bool cropOverlay = false;
        bool dustOverlay = false;
        DarkroomScreenController::StatusChip chip = DarkroomScreenController::StatusChip::none;
    };
    FrameCanvas(DarkroomViewModel& vm, FrameDetailView& view, QWidget* parent = nullptr);
    void setContent(Content content);
    const Content& content() const { return content_; }

    QSizeF fitted() const;
    // The rectangle the picture is drawn in, in this widget's coordinates.
    QRectF pictureRect() const;
    CropOverlay* cropOverlay() const { return crop_; }
    DustOverlay* dustOverlay() const { return dust_; }
    // Places the overlays on the picture again after a zoom, a pan or a resize.
    void relayout();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    const QImage& shownImage() const;

    DarkroomViewModel& vm_;
    FrameDetailView& view_;
    Content content_;
    CropOverlay* crop_ = nullptr;
    DustOverlay* dust_ = nullptr;
    // The plain picture, scaled once per image and size.
    QPixmap scaled_;
    qint64 scaledKey_ = 0;
    QSize scaledSize_;
    std::optional<QPointF> pressAt_;
    bool panning_ = false;
    double pinch_ = 1; // the pinch's magnification so far
    QPointF pinchAnchor_;
};

} // namespace morv
