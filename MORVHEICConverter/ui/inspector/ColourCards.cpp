// The COLOR card, the LEVELS channel blocks and the CURVES card: thin widgets over their controllers,
// re-read from the view model whenever what they show changes.
#include "ui/inspector/ColourCards.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/ColorDialView.hpp"
#include "ui/inspector/ColourSectionController.hpp"
#include "ui/inspector/CurvesSectionController.hpp"
#include "ui/inspector/DropperButton.hpp"
#include "ui/inspector/InspectorCards.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorSliderRow.hpp"
#include "ui/inspector/InspectorWidgets.hpp"
#include "ui/inspector/LevelsChannelController.hpp"
#include "ui/inspector/ToneCurveEditor.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace morv {

namespace Nudge = NegativeColorNudge;

namespace {

// The fixed width and centring keep the chips and readouts of the nudge rows in line, whatever the
// letter's own width.
QLabel* letter(const QString& text, QWidget* parent) {
    QLabel* l = makeLabel(text, Theme::monoFont(11, Theme::Weight::medium), Theme::textSecondary(), parent);
    l->setFixedWidth(14);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A nudge chevron that remembers whether Shift was held when the click landed (the release event's
// modifiers; the application's current ones for a click from the keyboard).
class NudgeChip : public MorvGlassChip {
public:
    using MorvGlassChip::MorvGlassChip;
    // Reading the state uses it up, so call it once per click. During a mouse release it returns
    // the value stored for that release: Shift held at the press but let go before the button
    // counts as not held.
    bool shiftHeld() {
        const bool held = releaseShift_.value_or(QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
        releaseShift_.reset();
        return held;
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Must be stored before the base handler runs, because the click is emitted from inside it
        // and the slot asks shiftHeld() there. The reset afterwards covers a release that made no
        // click, such as one outside the chip; otherwise its value would leak into a later
        // keyboard click.
        releaseShift_ = e->modifiers().testFlag(Qt::ShiftModifier);
        MorvGlassChip::mouseReleaseEvent(e);
        releaseShift_.reset();
    }

private:
    std::optional<bool> releaseShift_;
};

// Both tables are indexed by int(axis) and must stay in step with each other: row 1 shows M on the
// left and G on the right.
const char* const kFirstLetters[] = {"C", "M", "Y"};
const char* const kSecondLetters[] = {"R", "G", "B"};

} // namespace

// The controller is built on *port_, so the port has to be initialised first. Values and most
// texts start out empty or zero here and are filled in by the refresh() at the end.
ColourCardContent::ColourCardContent(InspectorContext& context, QWidget* parent)
    : QWidget(parent), port_(std::make_unique<ContextColourPort>(context)),
      controller_(std::make_unique<ColourSectionController>(*port_)) {
    setObjectName(QStringLiteral("colorContent"));
    auto* col = makeColumn(this, 0);

    note_ = makeLabel(QString(), Theme::systemFont(11), Theme::textTertiary(), this);
    note_->setObjectName(QStringLiteral("colorBWNote"));
    note_->setWordWrap(true);
    col->addWidget(note_);

    controls_ = new QWidget(this);
    auto* c = makeColumn(controls_, 0);
    col->addWidget(controls_);

    // The handlers below borrow this raw pointer; controller_ keeps ownership, so it must not be
    // replaced while the child widgets can still call them.
    ColourSectionController* rules = controller_.get();
    // The dial keeps no edit of its own: a drag calls setDial() repeatedly and commit() once at
    // the end, and the knob follows when refresh() passes the controller's value back.
    dial_ = new ColorDialView(0, 0, [rules](double a, double r) { rules->setDial(a, r); }, [rules] { rules->commit(); }, controls_);
    // Matches the wheel's fixed height of 200, so its side is min(200, 200) and the circle fills
    // the dial's width.
    dial_->setFixedWidth(200);
    c->addWidget(dial_, 0, Qt::AlignHCenter);

    fade_ = new QWidget(controls_);
    fade_->setObjectName(QStringLiteral("fadeRestoreBlock"));
    auto* f = makeColumn(fade_, 4, 6);
    // This row gets the context, the adjustment's member and a function for its label, so
    // refresh() leaves its value and text alone. The temperature and tint rows below are set up
    // the same way.
    fadeRow_ = InspectorSliderRow::forAdjustment(
        context, [] { return localized(QStringLiteral("褪色修复"), QStringLiteral("Fade restore"), QStringLiteral("褪色修復"), QStringLiteral("退色補正")); },
        &NegativeAdjustments::fadeRestore, controls::field::fadeRestore, fade_);
    fadeRow_->setObjectName(QStringLiteral("fadeRestoreRow"));
    fadeCaption_ = makeNoteLabel(QString(), fade_);
    f->addWidget(fadeRow_);
    f->addWidget(fadeCaption_);
    c->addWidget(fade_);

    auto* nudges = new QWidget(controls_);
    auto* n = makeColumn(nudges, 6, 4);
    for (Nudge::Axis axis : Nudge::allAxes) {
        // The axis value doubles as an index into the letter tables and readouts_ and as the
        // suffix of the object names, so the axes have to be numbered 0, 1 and 2.
        const int i = int(axis);
        auto* row = new QWidget(nudges);
        row->setObjectName(QStringLiteral("nudgeRow%1").arg(i));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(Theme::Metric::regular);
        auto* left = new NudgeChip(QStringLiteral("‹"), row);
        auto* right = new NudgeChip(QStringLiteral("›"), row);
        for (auto* chip : {left, right}) {
            // Both chips expand with equal stretch around a readout of fixed width, so the number
            // stays in the middle of the row and does not shift as its text changes.
            chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            chip->setMinimumWidth(24);
        }
        left->setObjectName(QStringLiteral("nudgeUp%1").arg(i));
        right->setObjectName(QStringLiteral("nudgeDown%1").arg(i));
        auto* readout = new QPushButton(row);
        readout->setObjectName(QStringLiteral("nudgeReadout%1").arg(i));
        readout->setFlat(true);
        readout->setFixedWidth(44);
        readout->setFont(Theme::monoFont(11));
        readout->setCursor(Qt::PointingHandCursor);
        readout->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
        h->addWidget(letter(QString::fromLatin1(kFirstLetters[i]), row));
        h->addWidget(left, 1);
        h->addWidget(readout);
        h->addWidget(right, 1);
        h->addWidget(letter(QString::fromLatin1(kSecondLetters[i]), row));
        // The chip beside C, M or Y passes true for the direction, the one beside R, G or B passes
        // false. The Shift state is read inside the slot, while the value from the mouse release
        // is still stored.
        connect(left, &QAbstractButton::clicked, this, [rules, axis, left] { rules->nudge(axis, true, left->shiftHeld()); });
        connect(right, &QAbstractButton::clicked, this, [rules, axis, right] { rules->nudge(axis, false, right->shiftHeld()); });
        connect(readout, &QAbstractButton::clicked, this, [rules, axis] { rules->zeroNudge(axis); });
        readouts_[std::size_t(i)] = readout;
        n->addWidget(row);
    }
    nudgeHint_ = makeNoteLabel(QString(), nudges);
    n->addWidget(nudgeHint_);
    c->addWidget(nudges);

    auto* balance = new QWidget(controls_);
    auto* b = makeColumn(balance, 6, 6);
    temperatureRow_ = InspectorSliderRow::forAdjustment(
        context, [] { return localized(QStringLiteral("色温"), QStringLiteral("Temperature"), QStringLiteral("色溫"), QStringLiteral("色温度")); },
        &NegativeAdjustments::temperature, controls::field::temperature, balance);
    tintRow_ = InspectorSliderRow::forAdjustment(
        context, [] { return localized(QStringLiteral("色调"), QStringLiteral("Tint"), QStringLiteral("色調"), QStringLiteral("色かぶり補正")); },
        &NegativeAdjustments::tint, controls::field::tint, balance);
    temperatureRow_->setObjectName(QStringLiteral("temperatureRow"));
    tintRow_->setObjectName(QStringLiteral("tintRow"));
    b->addWidget(temperatureRow_);
    b->addWidget(tintRow_);
    c->addWidget(balance);

    using S = InspectorContext::Shown;
    // Film is part of the mask because the layout depends on more than the frame's values. The
    // direct refresh() gives the card its first contents and must come after the widgets it
    // dereferences have been created.
    context.follow(this, S::frame | S::film | S::language, [this] { refresh(); });
    refresh();
}

// Defined here, where the port and controller types are complete, as std::unique_ptr needs that to
// delete them.
ColourCardContent::~ColourCardContent() = default;

// Rebuilds what is shown from the controller and writes nothing back. The black-and-white layout
// leaves just the note, the slide layout shows the controls with the fade block, and other layouts
// show the controls without it.
void ColourCardContent::refresh() {
    using Layout = ColourSectionController::Layout;
    const Layout layout = controller_->layout();
    note_->setText(localized(QStringLiteral("黑白没有色温 / 色调自由度"), QStringLiteral("B&W has no color axis"),
                             QStringLiteral("黑白沒有色溫 / 色調自由度"), QStringLiteral("モノクロに色相の自由度はありません")));
    note_->setVisible(layout == Layout::blackAndWhiteNote);
    controls_->setVisible(layout != Layout::blackAndWhiteNote);
    fade_->setVisible(layout == Layout::slide);
    fadeCaption_->setText(localized(
        QStringLiteral("按每个颜色通道重新找回黑白点、把中间灰拉回中性;拉到 0 就是原片。"),
        QStringLiteral("Re-finds black and white points per color channel and pulls mid-grey back to neutral; 0 is the original."),
        QStringLiteral("按每個顏色通道重新找回黑白點、把中間灰拉回中性;拉到 0 就是原片。"),
        QStringLiteral("色チャンネルごとに黒点・白点を取り直し、中間グレーを中立に戻します。0 で元のまま。")));
    // The key's name is put in after the language is chosen, so each translation has to keep its
    // %1 placeholder.
    nudgeHint_->setText(localized(QStringLiteral("点一下走半档,按住 %1 一次走两档;点中间的数字这一轴回零。"),
                                  QStringLiteral("One click = half a step, %1-click = two steps. Click the number to zero that axis."),
                                  QStringLiteral("點一下走半檔,按住 %1 一次走兩檔;點中間的數字這一軸歸零。"),
                                  QStringLiteral("クリックで 0.5 段、%1 クリックで 2 段。中央の数字をクリックでその軸をリセット。"))
                            .arg(QKeySequence(Qt::Key_Shift).toString(QKeySequence::NativeText)));
    // setValue() calls no handler, so this refresh cannot be mistaken for an edit by the user.
    dial_->setValue(controller_->dialAngle(), controller_->dialRadius());
    for (Nudge::Axis axis : Nudge::allAxes) {
        QPushButton* readout = readouts_[std::size_t(axis)];
        readout->setText(controller_->readout(axis));
        // The readout's style sheet sets no text colour, so the ink is given through the palette:
        // muted at zero, accent once the axis has been moved.
        QPalette pal = readout->palette();
        const QColor ink = controller_->readoutIsZero(axis) ? Theme::textTertiary() : Theme::accent();
        pal.setColor(QPalette::ButtonText, ink);
        pal.setColor(QPalette::WindowText, ink);
        readout->setPalette(pal);
    }
}

// Builds one channel's rows, with a port and a controller of its own bound to that channel number.
// The caption is set once here and is not renewed by refresh(), unlike the row labels.
LevelsChannelBlock::LevelsChannelBlock(InspectorContext& context, const QString& caption, int channel, QWidget* parent)
    : QWidget(parent), port_(std::make_unique<ContextColourPort>(context)),
      controller_(std::make_unique<LevelsChannelController>(*port_, channel)) {
    setObjectName(QStringLiteral("levelsChannel%1").arg(channel));
    auto* col = makeColumn(this, 4);
    caption_ = makeLabel(caption, Theme::monoFont(11, Theme::Weight::medium), Theme::textSecondary(), this);
    col->addWidget(caption_);
    LevelsChannelController* rules = controller_.get();
    for (const LevelsChannelController::Row row : LevelsChannelController::rows) {
        // Slider values go to set() together with the row they belong to, while commit() takes no
        // row and ends the edit for the controller as a whole.
        auto* r = new InspectorSliderRow(LevelsChannelController::title(row), LevelsChannelController::spec(row),
                                         [rules, row](double v) { rules->set(row, v); }, [rules] { rules->commit(); }, this);
        // The first number is the row and the second the channel: row 2 of channel 1 is named
        // levels2Row1.
        r->setObjectName(QStringLiteral("levels%1Row%2").arg(int(row)).arg(channel));
        rows_[std::size_t(row)] = r;
        col->addWidget(r);
    }
    using S = InspectorContext::Shown;
    context.follow(this, S::frame | S::language, [this] { refresh(); });
    refresh();
}

LevelsChannelBlock::~LevelsChannelBlock() = default;

void LevelsChannelBlock::refresh() {
    // Labels are set again along with the values, since a change of language arrives through this
    // same call.
    for (const LevelsChannelController::Row row : LevelsChannelController::rows) {
        InspectorSliderRow* r = rows_[std::size_t(row)];
        r->setLabel(LevelsChannelController::title(row));
        // Shown as stored, out of range or not: setValue never writes back.
        r->setValue(controller_->value(row));
    }
}

// Stacks the droppers, their hint, the curve editor and a footer, all driven by one controller.
// Edits go out through its methods and come back through refresh().
CurvesCardContent::CurvesCardContent(InspectorContext& context, QWidget* parent)
    : QWidget(parent), port_(std::make_unique<ContextColourPort>(context)),
      controller_(std::make_unique<CurvesSectionController>(*port_)) {
    setObjectName(QStringLiteral("curvesContent"));
    auto* col = makeColumn(this, 8);
    CurvesSectionController* rules = controller_.get();

    auto* droppers = new QWidget(this);
    auto* d = new QHBoxLayout(droppers);
    d->setContentsMargins(0, 0, 0, 0);
    d->setSpacing(Theme::Metric::small);
    for (std::size_t i = 0; i < 3; ++i) {
        const NegativeEyedropper point = CurvesSectionController::droppers[i];
        auto* button = new DropperButton(point, droppers);
        button->setObjectName(QStringLiteral("dropper-%1").arg(QString::fromLatin1(rawValue(point).data())));
        // The armed state as the row was last built decides: a press on the armed dropper disarms it.
        connect(button, &QAbstractButton::clicked, this, [rules, button] { rules->toggleDropper(button->point(), button->isActive()); });
        d->addWidget(button, 1);
        droppers_[i] = button;
    }
    col->addWidget(droppers);

    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("dropperHint"));
    hint_->setWordWrap(true);
    col->addWidget(hint_);

    // The editor starts with the controller's curve and reports each edit to applyCurve(), with
    // commit() as a separate call. refresh() later hands it the curve the controller shows.
    editor_ = new ToneCurveEditor(controller_->shownCurve(), [rules](const NegativeCurve& c) { rules->applyCurve(c); },
                                  [rules] { rules->commit(); }, this);
    editor_->setFixedHeight(248);
    col->addWidget(editor_);

    auto* footer = new QWidget(this);
    auto* h = new QHBoxLayout(footer);
    h->setContentsMargins(0, 0, 0, 0);
    curveHint_ = makeNoteLabel(QString(), footer);
    curveHint_->setObjectName(QStringLiteral("curveHint"));
    reset_ = makeLinkButton(QString(), 11, footer);
    reset_->setObjectName(QStringLiteral("curveReset"));
    // A single controller call with no commit() from the card, unlike the colour dial's reset,
    // which sends a change and then a commit.
    connect(reset_, &QPushButton::clicked, this, [rules] { rules->resetCurve(); });
    h->addWidget(curveHint_, 1);
    h->addWidget(reset_, 0, Qt::AlignVCenter);
    col->addWidget(footer);

    using S = InspectorContext::Shown;
    // Tools are followed here as well, because refresh() shows which dropper is armed.
    context.follow(this, S::frame | S::tools | S::language, [this] { refresh(); });
    refresh();
}

CurvesCardContent::~CurvesCardContent() = default;

// One armed flag picks the hint's text, weight and colour, so the three change together.
void CurvesCardContent::refresh() {
    const bool armed = controller_->eyedropperArmed();
    for (DropperButton* b : droppers_) {
        b->setText(CurvesSectionController::dropperTitle(b->point()));
        // More than decoration: the click handler passes this flag to toggleDropper(), so a stale
        // one would make a press arm or disarm wrongly.
        b->setActive(controller_->isActive(b->point()));
    }
    hint_->setText(CurvesSectionController::dropperHint(armed));
    hint_->setFont(Theme::systemFont(10, armed ? Theme::Weight::medium : Theme::Weight::regular));
    QPalette pal = hint_->palette();
    pal.setColor(QPalette::WindowText, armed ? Theme::accent() : Theme::textTertiary());
    hint_->setPalette(pal);
    editor_->setCurve(controller_->shownCurve());
    curveHint_->setText(CurvesSectionController::curveHint());
    reset_->setText(CurvesSectionController::resetTitle());
    reset_->setEnabled(controller_->resetEnabled());
}

// As with the two functions below, the new widget belongs to its parent; with a null parent the
// caller has to delete it.
QWidget* makeColorContent(InspectorContext& context, QWidget* parent) { return new ColourCardContent(context, parent); }

// value() returns an empty string for an index outside the list, so three names and channel 3 give
// a block with a blank caption instead of a failed lookup.
QWidget* makeLevelsChannelRow(InspectorContext& context, const QStringList& names, int channel, QWidget* parent) {
    return new LevelsChannelBlock(context, names.value(channel), channel, parent);
}

QWidget* makeCurvesContent(InspectorContext& context, QWidget* parent) { return new CurvesCardContent(context, parent); }

} // namespace morv

#include "moc_ColourCards.cpp"
