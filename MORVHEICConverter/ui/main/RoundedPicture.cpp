/*
 * Keeps one image and paints it centred in a rounded shape, or hands the painter to a placeholder
 * hook when the image is null.
 */
#include "ui/main/RoundedPicture.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"

#include <QPainter>

namespace morv {

RoundedPicture::RoundedPicture(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void RoundedPicture::setImage(QImage image) {
    image_ = std::move(image);
    update();
}

void RoundedPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = roundedCornerShape(QRectF(rect()), radius_);
    p.fillPath(shape, Theme::surface());
    if (image_.isNull()) {
        paintPlaceholder(p);
        return;
    }
    p.setClipPath(shape);
    // A 400x300 image in a 100x100 widget scales to about 133x100 and starts near x = -16.7, so
    // both sides lose the same.
    const QSizeF filled = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(QPointF((width() - filled.width()) / 2, (height() - filled.height()) / 2), filled), image_);
}

} // namespace morv
