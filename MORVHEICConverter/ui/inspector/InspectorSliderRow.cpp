/*
 * Turns slider ticks, typed text and reset clicks into calls on one controller, and shows the
 * value handed back in the field, the slider and the reset glyph. The widgets' handlers don't
 * write value_: it changes through setValue(). In a row made by forAdjustment() the edit goes to
 * the selected frame, and the context's notification then runs a sync that calls setValue().
 * showValue() brings the three widgets in line, with the signals of field and slider blocked so
 * that showing a value isn't taken for an edit.
 */
#include "ui/inspector/InspectorSliderRow.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/FrameEdits.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorWidgets.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace morv {

namespace R = InspectorRules::SliderRow;

InspectorSlider::InspectorSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, R::kTicks);
    // A hundredth of the track per arrow key, until the row replaces it with the step from its
    // spec.
    setSingleStep(R::kTicks / 100);
    setPageStep(R::kTicks / 10);
    setTickPosition(QSlider::NoTicks);
    setAttribute(Qt::WA_MacSmallSize);
    // StrongFocus accepts Tab and clicks but not the wheel, so scrolling over a slider doesn't
    // give it the focus.
    setFocusPolicy(Qt::StrongFocus);
}

InspectorSliderRow::InspectorSliderRow(const QString& label, Spec spec, std::function<void(double)> onChange,
                                       std::function<void()> commit, QWidget* parent)
    : QWidget(parent), controller_(std::move(spec), std::move(onChange), std::move(commit)) {
    // The parameter has been moved into the controller, so the spec has to be read back from
    // there.
    const Spec& s = controller_.spec();
    value_ = s.defaultValue;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Metric::tiny);
    auto* title = new QHBoxLayout;
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(Theme::Metric::small);
    label_ = makeLabel(label, Theme::systemFont(12), Theme::textSecondary(), this);
    field_ = new InspectorLineEdit(this);
    field_->setFont(Theme::monoFont(10.5));
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field_->setFrame(false);
    field_->setFixedWidth(44);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    reset_ = new ResetGlyphButton(this);
    const auto retranslate = [this] {
        reset_->setToolTip(localized("这一条回到初始值", "Reset this slider", "這一條回到初始值", "このスライダーを初期値に戻す"));
        showValue();  // the number format follows the locale
    };
    title->addWidget(label_);
    title->addStretch(1);
    title->addWidget(field_);
    title->addWidget(reset_);
    column->addLayout(title);
    slider_ = new InspectorSlider(this);
    // keyStep is a share of the whole track, not an amount in the value's own unit: 0.01 moves the
    // knob by a hundredth of kTicks.
    slider_->setSingleStep(int(std::lround(s.keyStep * R::kTicks)));
    column->addWidget(slider_);

    connect(slider_, &QSlider::sliderMoved, this, [this](int ticks) {
        const Spec& s = controller_.spec();
        controller_.dragMoved(R::fromTicks(ticks, s.lower, s.upper));
    });
    connect(slider_, &QSlider::sliderReleased, this, [this] { controller_.dragEnded(); });
    // Changes while the knob is not held come from the keyboard or the track: each one is an edit of its own.
    connect(slider_, &QSlider::valueChanged, this, [this](int ticks) {
        // A drag raises valueChanged as well as sliderMoved; without this check a move would count
        // as a drag and as a separate step.
        if (slider_->isSliderDown()) return;
        const Spec& s = controller_.spec();
        controller_.stepped(R::fromTicks(ticks, s.lower, s.upper));
    });
    connect(field_, &QLineEdit::editingFinished, this, &InspectorSliderRow::finishTyping);
    connect(field_, &InspectorLineEdit::escapePressed, this, [this] {
        // Cleared first, because showValue() leaves a modified field alone and the typed text
        // would stay.
        field_->setModified(false);
        showValue();
    });
    connect(reset_, &QAbstractButton::clicked, this, [this] { controller_.reset(); });
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, retranslate);
    // Runs last: showValue() touches the field, the reset button and the slider, so they must all
    // exist.
    retranslate();
}

InspectorSliderRow* InspectorSliderRow::forAdjustment(InspectorContext& context, std::function<QString()> label,
                                                      double NegativeAdjustments::*field,
                                                      const controls::AdjustmentControl& control, QWidget* parent) {
    // The lambdas keep this pointer as long as the row lives, so the context must stay alive while
    // the row can still be used.
    InspectorContext* ctx = &context;
    const Spec spec = InspectorRules::SliderRowController::of(control);
    const double defaultValue = control.defaultValue;
    auto* row = new InspectorSliderRow(
        label(), spec, [ctx, field](double v) { ctx->edits().edit([&](NegativeAdjustments& a) { a.*field = v; }); },
        [ctx] { ctx->edits().commitEdit(); }, parent);
    const auto sync = [row, ctx, field, label, defaultValue] {
        row->setLabel(label());
        const std::optional<NegativeAdjustments> a = ctx->edits().selectedAdjustments();
        // Without a selected frame the row shows the default, which also disables its reset
        // button.
        row->setValue(a ? (*a).*field : defaultValue);
    };
    using S = InspectorContext::Shown;
    ctx->follow(row, S::frame | S::language, sync);
    sync();
    return row;
}

void InspectorSliderRow::setLabel(const QString& label) {
    if (label_->text() != label) label_->setText(label);
}

bool InspectorSliderRow::isAtDefault() const { return R::isAtDefault(value_, controller_.spec().defaultValue); }

void InspectorSliderRow::setValue(double value) {
    // Stored even while a drag or typing keeps showValue() from updating that widget.
    value_ = value;
    showValue();
}

void InspectorSliderRow::showValue() {
    const Spec& s = controller_.spec();
    const bool atDefault = isAtDefault();
    // While the user is typing, the field keeps the typed text.
    if (!field_->isModified()) {
        const QSignalBlocker block(field_);
        const QString text = R::format(value_, QLocale());
        // setText() moves the cursor and clears the selection and undo history, so an equal text
        // is not set again.
        if (field_->text() != text) field_->setText(text);
    }
    QPalette pal = field_->palette();
    const QColor color = atDefault ? Theme::textTertiary() : Theme::accentBright();
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::Disabled, QPalette::Text, color);
    field_->setPalette(pal);
    reset_->setAtDefault(atDefault);
    if (!slider_->isSliderDown()) {
        // The knob is not held here, so an unblocked valueChanged would reach stepped(), and
        // merely selecting another frame would edit it.
        const QSignalBlocker block(slider_);
        slider_->setValue(R::toTicks(controller_.sliderPosition(value_), s.lower, s.upper));
    }
}

void InspectorSliderRow::finishTyping() {
    // editingFinished also comes when an untouched field loses the focus; that must not count as
    // typing.
    if (!field_->isModified()) return;
    const QString text = field_->text();
    // Cleared before the controller runs, since its change may come back through setValue() and
    // must be able to replace the text.
    field_->setModified(false);
    controller_.typed(text, QLocale());
    // The stored value again: the clamped one, or the old one when the text was no number.
    showValue();
}

} // namespace morv

#include "moc_InspectorSliderRow.cpp"
