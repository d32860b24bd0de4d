#pragma once
// The inspector's rules, free of widgets: which cards the column holds for a roll and frame, their gates and
// pins, the title line's text, the look the selected frame carries, and the value rules of a slider row.
// The widgets (InspectorView, InspectorSliderRow) only apply what these return.
#include "negative/FilmType.hpp"
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeEyedropper.hpp"
#include "roll/ControlRanges.hpp"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLocale;

namespace morv {
class FrameEdits;
}

namespace morv::InspectorRules {

// True when the text holds a character above U+007F (an empty text holds none).
bool containsNonASCII(const QString& text);

// The title line's text before upper-casing: the title, then " · " and the tag when a tag is given and the
// title is not plain ASCII (so an English title never shows its tag); else the title alone.
QString sectionTitleText(const QString& title, const std::optional<QString>& tag);

// The look whose values the adjustments carry exactly (exposure 0, the look's contrast, its gamma on every
// channel, black and white 0 on every channel), tried standard, bright, soft, rich; none without a frame.
std::optional<NegativeLook> currentLook(const std::optional<NegativeAdjustments>& adjustments);

// A look button: the look applied to the selected frame's adjustments, then one commit (one undo entry).
// Nothing without a selected frame.
void applyLook(FrameEdits& edits, NegativeLook look);

// The cards of the column, in column order. The inversion block is not a card but is listed with them.
enum class Card { finishing, filmBase, film, inversion, look, tone, histogram, color, levels, curves, exif, presets };
inline constexpr Card allCards[] = {Card::finishing, Card::filmBase, Card::film,   Card::inversion,
                                    Card::look,      Card::tone,     Card::histogram, Card::color,
                                    Card::levels,    Card::curves,   Card::exif,   Card::presets};

// What the column is built from.
struct ColumnInput {
    FilmType filmType = FilmType::colorNegative;
    bool frameSelected = false;
    bool frameReady = false;  // selected and done
    bool cropEditing = false;
    bool dustEditing = false;
    std::optional<DarkroomPickerMode> picker;
};

struct CardState {
    Card card = Card::finishing;
    bool exists = true;
    bool enabled = true;     // the gate that applies to the card (the adjustment group's for the cards in it)
    bool pinnedOpen = false;
    bool operator==(const CardState&) const = default;
};

// Every card in column order (absent ones with exists false).
std::vector<CardState> column(const ColumnInput& input);
// Whether the card sits in the adjustment group, under the group's one gate.
bool inAdjustmentGroup(Card card);
// The tag of the card's title line (the EXIF card and the inversion block have none).
std::optional<QString> tag(Card card);

// --- Slider row ---
namespace SliderRow {
// |value − default| < 1e−9.
bool isAtDefault(double value, double defaultValue);
// min(max(x, lower), upper), the lower bound first: NaN becomes the lower bound.
double clamp(double x, double lower, double upper);
// A typed number in the locale, surrounding white space ignored; none when the text is not a number.
std::optional<double> parse(const QString& text, const QLocale& locale);
// Two fraction digits in the locale (0.00, −0.35, 1.50).
QString format(double value, const QLocale& locale);

// The slider's integer steps over its range: a drag reads as a continuous value.
inline constexpr int kTicks = 10000;
int toTicks(double position, double lower, double upper);
double fromTicks(int ticks, double lower, double upper);
} // namespace SliderRow

// What a slider row does with the user's input: every change goes through `onChange`, each finished
// gesture through `commit` (one undo entry). Plain callbacks so the rules are tested with a recording fake.
class SliderRowController {
public:
    struct Spec {
        double lower = 0, upper = 1;
        double defaultValue = 0;
        std::function<double(double)> toSlider;    // stored value → slider position; identity when empty
        std::function<double(double)> fromSlider;  // slider position → stored value; identity when empty
        double keyStep = 0.01;                     // one arrow key, as a share of the track
    };
    // The row of one adjustment field, as its control descriptor gives it.
    static Spec of(const controls::AdjustmentControl& control) {
        return {control.range.lo, control.range.hi, control.defaultValue, {}, {}, control.keyStep};
    }
    SliderRowController(Spec spec, std::function<void(double)> onChange, std::function<void()> commit);

    const Spec& spec() const { return spec_; }
    double sliderPosition(double value) const;

    // A drag step: a live change, no commit. A NaN position changes nothing.
    void dragMoved(double position);
    // The drag ended (also a click that did not move): one commit.
    void dragEnded();
    // A step from the keyboard or a click on the track: a change and a commit at once.
    void stepped(double position);
    // A typed text: parsed in the locale, clamped into [fromSlider(lower), fromSlider(upper)], one change and
    // one commit. False (nothing done) when the text is not a number.
    bool typed(const QString& text, const QLocale& locale);
    // The reset button: the default and a commit.
    void reset();

private:
    Spec spec_;
    std::function<void(double)> onChange_;
    std::function<void()> commit_;
};

} // namespace morv::InspectorRules
