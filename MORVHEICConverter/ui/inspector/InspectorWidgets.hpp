#pragma once
// Small shared pieces of the inspector's rows: the reset glyph and its button, the line edit that keeps
// Return, Enter and Esc from the window's shortcuts, and the labelled text field.
#include <QAbstractButton>
#include <QLineEdit>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace morv {

// The "arrow.counterclockwise" glyph (9 pt, semibold) drawn in the box.
void paintResetGlyph(QPainter& p, const QRectF& box, const QColor& color);

// A plain button showing the reset glyph: at default it is drawn in 58/54/50 and disabled, otherwise in
// the accent. The caller sets the help text and connects clicked().
class ResetGlyphButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ResetGlyphButton(QWidget* parent = nullptr);
    void setAtDefault(bool atDefault);
    bool isAtDefault() const { return atDefault_; }
    QColor glyphColor() const;
    QSize sizeHint() const override { return {12, 12}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool atDefault_ = true;
};

// A line edit that takes Return, Enter and Esc before any window shortcut (a Done or Cancel key), so a
// typed value is never lost to them. Return and Enter finish editing as usual; Esc emits escapePressed().
class InspectorLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit InspectorLineEdit(QWidget* parent = nullptr);

signals:
    void escapePressed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// A label (system 11 pt, 207/200/189) over a single-line field (rounded border, system 12 pt, no
// placeholder). The caller stacks the two (2 points apart in the EXIF card) and reads textEdited().
struct LabelledField {
    QLabel* label = nullptr;
    InspectorLineEdit* field = nullptr;
};
LabelledField makeLabelledField(const QString& label, QWidget* parent);

// A button drawn as a link: text only, in the accent, system font at `pointSize`.
QPushButton* makeLinkButton(const QString& text, double pointSize, QWidget* parent);

// A note under a control: system 10 pt in the muted colour, wrapping to its full height, never cut.
QLabel* makeNoteLabel(const QString& text, QWidget* parent);

// A vertical layout on `w` without margins (but `top`), its items `spacing` apart.
QVBoxLayout* makeColumn(QWidget* w, int spacing, int top = 0);

} // namespace morv
