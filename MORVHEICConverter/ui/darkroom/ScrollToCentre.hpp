#pragma once
// The light table and the filmstrip bring the selected frame to the middle of the view in 0.2 s.
#include <QPointer>

class QAbstractScrollArea;
class QVariantAnimation;

namespace morv {

// Scrolls so that the content rows `top` to `bottom` sit at the centre of the view, easing out; rows higher than
// the view show from their top. A running scroll of the same view (kept in `running`) is replaced.
void scrollToCentre(QAbstractScrollArea& area, double top, double bottom, QPointer<QVariantAnimation>& running);

} // namespace morv
