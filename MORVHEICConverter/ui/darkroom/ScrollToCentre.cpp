/*
 * Drives the area's vertical scroll bar from its present value to a clamped target through one
 * self-deleting animation owned by the area.
 */
#include "ui/darkroom/ScrollToCentre.hpp"

#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>

namespace morv {

void scrollToCentre(QAbstractScrollArea& area, double top, double bottom, QPointer<QVariantAnimation>& running) {
    // A little above the rows, so that what is drawn round their edge shows with them.
    constexpr double kAbove = 8;
    QScrollBar* bar = area.verticalScrollBar();
    const double centred = (top + bottom - area.viewport()->height()) / 2.0;
    // Rows 1000 to 1200 in a view 600 high give 800; rows 1000 to 1800 would centre at 1100 and
    // hide their top, so 992 wins.
    const int target = std::clamp(int(std::min(centred, top - kAbove)), 0, bar->maximum());
    // Otherwise two animations would both write the bar.
    if (running) running->stop();
    auto* animation = new QVariantAnimation(&area);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    QObject::connect(animation, &QVariantAnimation::valueChanged, bar, [bar](const QVariant& v) { bar->setValue(v.toInt()); });
    running = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace morv
