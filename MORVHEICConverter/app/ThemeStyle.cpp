/*
 * Draws check boxes in the theme's colours and passes other primitives on to Fusion. drawPrimitive
 * picks out the check box indicator and hands it to drawCheckBox, which turns Qt's state flags
 * into a CheckBoxState, gets colours and outline width from checkBoxLook and paints them.
 * checkBoxLook depends on its argument and the theme alone, so the look can be worked out without
 * a painter or widget.
 */
#include "app/ThemeStyle.hpp"

#include "app/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace morv {

ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

ThemeStyle::CheckBoxLook ThemeStyle::checkBoxLook(const CheckBoxState& state) {
    CheckBoxLook look;
    look.fill = state.enabled && state.pressed ? Theme::raisedFill() : Theme::surface();
    // The outline reads at 3:1 or more on every ground the theme has, a disabled one at 2:1: dimmer, still there.
    look.outline = state.enabled ? Theme::textTertiary() : Theme::disabledOutline();
    // Focus replaces the outline chosen above, so this must come after it; a disabled box keeps
    // its dim outline even when focused.
    if (state.focused && state.enabled) {
        look.outline = Theme::accent();
        look.outlineWidth = 2;
    }
    // Without a mark colour the optional stays empty, which drawCheckBox takes as "draw no tick or
    // dash".
    if (state.checked) look.mark = state.enabled ? Theme::textPrimary() : Theme::textTertiary();
    return look;
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    // An indicator under 8 pixels either way is left to Fusion, as is a call without option or
    // painter, since drawCheckBox takes both by reference.
    if (element == PE_IndicatorCheckBox && option && painter && option->rect.width() >= 8 && option->rect.height() >= 8) {
        drawCheckBox(*option, *painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int ThemeStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returnData) const {
    if (hint == SH_EtchDisabledText) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void ThemeStyle::drawCheckBox(const QStyleOption& option, QPainter& painter) {
    const State s = option.state;
    const CheckBoxLook look = checkBoxLook({.enabled = bool(s & State_Enabled),
                                            .checked = bool(s & (State_On | State_NoChange)),
                                            // Qt shows focus only once the keyboard moved it, as Fusion does.
                                            .focused = (s & State_HasFocus) && (s & State_KeyboardFocusChange),
                                            .pressed = bool(s & State_Sunken)});
    const qreal side = std::min(option.rect.width(), option.rect.height());
    const QRectF box(QPointF(option.rect.x() + (option.rect.width() - side) / 2, option.rect.y() + (option.rect.height() - side) / 2),
                     QSizeF(side, side));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke lies on whole pixels inside the box, so the outline is as crisp as the fill beside it.
    const qreal w = look.outlineWidth;
    // A pen is centred on its path, so the inset is half its width: 0.5 for the plain outline, 1
    // for the focus ring, which therefore grows inwards.
    const QRectF edge = box.adjusted(w / 2, w / 2, -w / 2, -w / 2);
    painter.setPen(QPen(look.outline, w));
    painter.setBrush(look.fill);
    painter.drawRoundedRect(edge, 2.5, 2.5);
    if (look.mark) {
        // The mark scales with the box: a side of 16 gives a width of 2, a side of 8 the minimum
        // of 1.5.
        QPen pen(*look.mark, std::max<qreal>(1.5, side / 8));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const auto at = [&box, side](qreal x, qreal y) { return QPointF(box.x() + x * side, box.y() + y * side); };
        // A partly checked box counted as checked for its colours; only here does it part from the
        // tick.
        if (s & State_NoChange) {
            painter.drawLine(at(0.28, 0.5), at(0.72, 0.5));
        } else {
            QPainterPath tick(at(0.26, 0.52));
            tick.lineTo(at(0.43, 0.70));
            tick.lineTo(at(0.75, 0.32));
            painter.drawPath(tick);
        }
    }
    painter.restore();
}

} // namespace morv

#include "moc_ThemeStyle.cpp"
