/*
 * Paints the reset glyph and supplies small widgets and layout helpers for the inspector's rows.
 * ResetGlyphButton turns one at-default flag into its colour and enabled state, then leaves the
 * drawing to paintResetGlyph(). InspectorLineEdit claims its keys in two steps: event() accepts
 * the shortcut override, and the key then arrives as an ordinary press in keyPressEvent(). The
 * make functions set fonts, colours or spacing and leave connecting signals to the caller.
 */
#include "ui/inspector/InspectorWidgets.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace morv {

void paintResetGlyph(QPainter& p, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    // The stroke grows with the glyph but never drops below 1.2: a side of 10 gives 1.4, a side of
    // 8 gives 1.2 instead of 1.12.
    const double pen = std::max(1.2, side * 0.14);
    const QRectF ring = square.adjusted(pen, pen, -pen, -pen);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. The arc
    // therefore starts at 90 degrees, the top, and runs 300 degrees clockwise to 150.
    p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    // An open circle from the top round to the upper left, with the arrow head at its start pointing left.
    p.drawArc(ring, 90 * 16, -300 * 16);
    const QPointF tip(ring.center().x(), ring.top());
    const double a = side * 0.28;
    QPainterPath head;
    head.moveTo(tip + QPointF(a * 0.9, -a * 0.6));
    head.lineTo(tip + QPointF(-a * 0.2, 0));
    head.lineTo(tip + QPointF(a * 0.9, a * 0.6));
    p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(head);
    p.restore();
}

ResetGlyphButton::ResetGlyphButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    // Goes through the setter because the flag's initial value alone would leave the button
    // enabled.
    setAtDefault(true);
}

void ResetGlyphButton::setAtDefault(bool atDefault) {
    atDefault_ = atDefault;
    setEnabled(!atDefault);
    update();
}

QColor ResetGlyphButton::glyphColor() const { return atDefault_ ? Theme::border() : Theme::accent(); }

void ResetGlyphButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor c = glyphColor();
    if (isDown()) c = c.lighter(130);
    // The 12-point button leaves a box of 10. The arrow head and its stroke reach 0.98 above that
    // box (1.68 + 0.7 - 1.4), just inside the 1-point margin.
    paintResetGlyph(p, QRectF(rect()).adjusted(1, 1, -1, -1), c);
}

InspectorLineEdit::InspectorLineEdit(QWidget* parent) : QLineEdit(parent) {}

bool InspectorLineEdit::event(QEvent* event) {
    // Qt sends this event before it looks for shortcuts; accepting it makes the key come as a
    // normal press instead.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void InspectorLineEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        emit escapePressed();
        // Esc ends here: passed up to a QDialog, it would close the dialog.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
    // A dialog's default button must not see the Return that finished the edit.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
}

LabelledField makeLabelledField(const QString& label, QWidget* parent) {
    LabelledField out;
    out.label = makeLabel(label, Theme::systemFont(11), Theme::textSecondary(), parent);
    out.field = new InspectorLineEdit(parent);
    out.field->setFont(Theme::systemFont(12));
    out.field->setFrame(true);
    return out;
}

QPushButton* makeLinkButton(const QString& text, double pointSize, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::systemFont(pointSize));
    // Fixed in both directions, so a wide column doesn't stretch the clickable area past the text.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(Theme::accent().name(), Theme::textTertiary().name()));
    return button;
}

QLabel* makeNoteLabel(const QString& text, QWidget* parent) {
    QLabel* note = makeLabel(text, Theme::systemFont(10), Theme::textTertiary(), parent);
    note->setWordWrap(true);
    // Without this QLabel guesses the format, and text that looks like markup would be rendered as
    // such.
    note->setTextFormat(Qt::PlainText);
    note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return note;
}

// The widget must not have a layout yet, as Qt refuses to install a second one.
QVBoxLayout* makeColumn(QWidget* w, int spacing, int top) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, top, 0, 0);
    l->setSpacing(spacing);
    return l;
}

} // namespace morv

#include "moc_InspectorWidgets.cpp"
