#pragma once
// A picture clipped to a rounded rectangle, scaled to fill it (the middle kept, the rest cropped); the panel
// surface while there is none.
#include <QImage>
#include <QWidget>

namespace morv {

class RoundedPicture : public QWidget {
public:
    RoundedPicture(double radius, QWidget* parent = nullptr);
    void setImage(QImage image);
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;
    // Drawn over the surface while there is no picture.
    virtual void paintPlaceholder(QPainter&) {}

private:
    double radius_;
    QImage image_;
};

} // namespace morv
