#pragma once
// The application's widget style: Qt's Fusion with the few elements the dark palette leaves unreadable
// painted from the theme. Fusion outlines a check box in a shade of the window colour, which on a dark
// window nearly disappears; here every check box (a QCheckBox, a checkable menu entry) takes its colours from
// `checkBoxLook`, whatever palette or style sheet the widget carries. Disabled text is drawn once, in the
// palette's disabled colour: Fusion's etched copy under it (one pixel down and right, in the light colour) reads
// on a dark window as a blurred double.
#include <QColor>
#include <QProxyStyle>

#include <optional>

namespace morv {

class ThemeStyle : public QProxyStyle {
    Q_OBJECT
public:
    ThemeStyle();

    struct CheckBoxState {
        bool enabled = true;
        bool checked = false;   // on, or partly on
        bool focused = false;   // keyboard focus: the ring shows
        bool pressed = false;
    };
    struct CheckBoxLook {
        QColor fill;
        QColor outline;
        qreal outlineWidth = 1;
        std::optional<QColor> mark;  // the tick, or the dash of a partly checked box
    };
    static CheckBoxLook checkBoxLook(const CheckBoxState& state);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    static void drawCheckBox(const QStyleOption& option, QPainter& painter);
};

} // namespace morv
