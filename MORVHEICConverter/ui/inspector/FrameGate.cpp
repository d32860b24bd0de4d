#include "ui/inspector/FrameGate.hpp"

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace morv::FrameGate {

void apply(QWidget& content, bool enabled) {
    // setEnabled(true) lifts only this widget's own disabling; a disabled parent keeps it disabled.
    content.setEnabled(enabled);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(content.graphicsEffect());
    if (enabled) {
        // No effect at all when open: an opacity effect renders through an offscreen pixmap.
        if (effect) content.setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(&content);
        content.setGraphicsEffect(effect);
    }
    effect->setOpacity(kClosedOpacity);
}

double opacity(const QWidget& content) {
    if (const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(content.graphicsEffect())) return effect->opacity();
    return 1.0;
}

} // namespace morv::FrameGate
