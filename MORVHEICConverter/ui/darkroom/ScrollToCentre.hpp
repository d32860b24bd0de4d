#pragma once
// The light table and the filmstrip bring the selected frame to the middle of the view in 0.2 s.
#include <QPointer>

class QAbstractScrollArea;
class QVariantAnimation;

namespace morv {

// Scrolls so that content coordinate `y` sits at the centre of the view, easing out; a running scroll of
// the same view (kept in `running`) is replaced.
void scrollToCentre(QAbstractScrollArea& area, double y, QPointer<QVariantAnimation>& running);

} // namespace morv
