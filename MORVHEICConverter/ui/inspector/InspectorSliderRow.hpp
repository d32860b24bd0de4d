#pragma once
// The one control for a single number of the selected frame: a title line (label, the value as an
// editable number, the reset glyph) over a small continuous slider.
// - A drag changes the value live (onChange on every move) and commits once on release; a click that does
//   not move still commits. Arrow keys and clicks on the track change and commit at once.
// - A typed value commits on Return or when the field loses the focus: parsed in the current locale,
//   clamped into the range (NaN to the lower bound), one change and one commit; text that is no number
//   changes nothing. Esc puts the shown value back.
// - The mouse wheel moves the slider only while it has the focus (the widget kit's scroll wheel guard).
// - setValue() shows the model's value with the widgets' signals blocked; it never writes to a frame, and
//   leaves a field the user is typing in alone.
#include "ui/inspector/InspectorRules.hpp"

#include <QSlider>
#include <QWidget>

#include <functional>

class QLabel;

namespace morv {

class InspectorContext;
class InspectorLineEdit;
class ResetGlyphButton;

// The row's slider: the row's tick range and steps, focus by click or Tab.
class InspectorSlider : public QSlider {
    Q_OBJECT
public:
    explicit InspectorSlider(QWidget* parent = nullptr);
};

class InspectorSliderRow : public QWidget {
    Q_OBJECT
public:
    using Spec = InspectorRules::SliderRowController::Spec;
    InspectorSliderRow(const QString& label, Spec spec, std::function<void(double)> onChange,
                       std::function<void()> commit, QWidget* parent = nullptr);

    // A row over one Double field of the selected frame's adjustments: changes go through the context's
    // edits(), and the row follows the selected frame and the language by itself (label re-read, value of
    // the selected frame or the default without one).
    static InspectorSliderRow* forAdjustment(InspectorContext& context, std::function<QString()> label,
                                             double NegativeAdjustments::*field, const controls::AdjustmentControl& control,
                                             QWidget* parent);

    void setLabel(const QString& label);
    void setValue(double value);
    double value() const { return value_; }
    bool isAtDefault() const;

    QLabel* label() const { return label_; }
    InspectorLineEdit* field() const { return field_; }
    InspectorSlider* slider() const { return slider_; }
    ResetGlyphButton* resetButton() const { return reset_; }
    InspectorRules::SliderRowController& controller() { return controller_; }

private:
    void showValue();
    void finishTyping();

    InspectorRules::SliderRowController controller_;
    double value_ = 0;
    QLabel* label_ = nullptr;
    InspectorLineEdit* field_ = nullptr;
    InspectorSlider* slider_ = nullptr;
    ResetGlyphButton* reset_ = nullptr;
};

} // namespace morv
