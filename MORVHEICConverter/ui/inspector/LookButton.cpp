/*
 * Paints a look's title in a rounded outline and keeps it readable in whatever width the layout
 * grants. fittedPointSize picks the font size from the current width, and paintEvent elides what
 * still does not fit. The weight follows the selection, so measuring and drawing both go through
 * titleFont.
 */
#include "ui/inspector/LookButton.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"

#include <QPainter>

namespace morv {

namespace {
constexpr double kTitleSize = 11.5;
constexpr double kMinScale = 0.8;
constexpr int kLookPadY = 6;
constexpr int kLookPadX = 4;
} // namespace

LookButton::LookButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LookButton::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

QFont LookButton::titleFont(double size) const {
    return Theme::systemFont(size, selected_ ? Theme::Weight::semibold : Theme::Weight::regular);
}

double LookButton::fittedPointSize() const {
    const int room = width() - 2 * kLookPadX;
    // Tries 11.5, 11.4 and so on down to 9.2; the 1e-9 keeps accumulated rounding error from
    // skipping the last step.
    for (double size = kTitleSize; size >= kTitleSize * kMinScale - 1e-9; size -= 0.1)
        if (QFontMetricsF(titleFont(size)).horizontalAdvance(text()) <= room) return size;
    // Even the smallest size is too wide here, and the caller has to truncate.
    return kTitleSize * kMinScale;
}

QSize LookButton::sizeHint() const {
    const QFontMetrics fm(titleFont(kTitleSize));
    return {fm.horizontalAdvance(text()) + 2 * kLookPadX, fm.height() + 2 * kLookPadY};
}

// Only the padding is demanded in width, so a narrow row can squeeze the button below its title
// and the shrinking takes over.
QSize LookButton::minimumSizeHint() const { return {2 * kLookPadX, sizeHint().height()}; }

void LookButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is drawn inside the shape's edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = roundedCornerShape(shape, 9);
    if (selected_) p.fillPath(path, Theme::withOpacity(Theme::accent(), 0.1));
    p.setPen(QPen(selected_ ? Theme::accent() : Theme::hairline(), 1));
    p.drawPath(path);
    const QFont f = titleFont(fittedPointSize());
    p.setFont(f);
    p.setPen(selected_ ? Theme::accentBright() : Theme::textSecondary());
    const QRect box = rect().adjusted(kLookPadX, 0, -kLookPadX, 0);
    p.drawText(box, Qt::AlignCenter, QFontMetrics(f).elidedText(text(), Qt::ElideRight, box.width()));
}

} // namespace morv

#include "moc_LookButton.cpp"
