/*
 * Computes what the inspector shows and what a slider row does, without touching a widget.
 * column() derives each card's state from the film type, the frame's state and the active tool,
 * and currentLook() works backwards from adjustment values to a look. SliderRowController turns
 * drags, steps, typed text and resets into a change callback and a commit callback, using the
 * parsing and clamping helpers of SliderRow. Stored values and slider positions are separate
 * scales, joined by the optional mappings in the controller's Spec.
 */
#include "ui/inspector/InspectorRules.hpp"

#include "ui/inspector/FrameEdits.hpp"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace morv::InspectorRules {

bool containsNonASCII(const QString& text) {
    // A UTF-16 unit above 0x7F belongs to a scalar above U+007F (surrogates included).
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7F; });
}

QString sectionTitleText(const QString& title, const std::optional<QString>& tag) {
    // The test looks at the characters, not the language: "Histogramm" is plain ASCII and stays
    // without its tag, while a title with an umlaut gets it.
    if (tag && containsNonASCII(title)) return title + QStringLiteral(" \u00B7 ") + *tag;
    return title;
}

namespace {
// One row per look. currentLook() compares these numbers with ==, so a change to what apply()
// writes has to be made here too, or the look is no longer recognised.
struct LookValues {
    NegativeLook look;
    double contrast;
    double gamma;
};
// The values NegativeLook's apply writes, in the order the looks are tried.
constexpr LookValues kLooks[] = {
    {NegativeLook::standard, 0, 1.0},
    {NegativeLook::bright, 0.5, 0.66},
    {NegativeLook::soft, -0.5, 0.75},
    {NegativeLook::rich, 1.0, 0.95},
};
bool all(const Vec3& v, double x) { return v[0] == x && v[1] == x && v[2] == x; }
} // namespace

std::optional<NegativeLook> currentLook(const std::optional<NegativeAdjustments>& adjustments) {
    if (!adjustments) return std::nullopt;
    const NegativeAdjustments& a = *adjustments;
    // A look needs these neutral, so an exposure of 0.1 already means no look, whatever contrast
    // and gamma say.
    if (a.exposure != 0 || !all(a.black, 0) || !all(a.white, 0)) return std::nullopt;
    // Contrast 0.5 with gamma 0.66 on all three channels gives bright; gamma 0.66 on only two
    // gives none. The contrasts in the table all differ, so at most one row can match.
    for (const LookValues& l : kLooks)
        if (a.contrast == l.contrast && all(a.gamma, l.gamma)) return l.look;
    return std::nullopt;
}

void applyLook(FrameEdits& edits, NegativeLook look) {
    // A false result means there was nothing to edit, and returning here avoids a commit without a
    // change.
    if (!edits.edit([look](NegativeAdjustments& a) { a = apply(look, a); })) return;
    edits.commitEdit();
}

bool inAdjustmentGroup(Card card) {
    return card != Card::finishing && card != Card::filmBase && card != Card::film;
}

std::optional<QString> tag(Card card) {
    switch (card) {
    case Card::finishing: return QStringLiteral("FINISHING");
    case Card::filmBase: return QStringLiteral("FILM BASE");
    case Card::film: return QStringLiteral("FILM");
    case Card::look: return QStringLiteral("LOOK");
    case Card::tone: return QStringLiteral("TONE");
    case Card::histogram: return QStringLiteral("HISTOGRAM");
    case Card::color: return QStringLiteral("COLOR");
    case Card::levels: return QStringLiteral("LEVELS");
    case Card::curves: return QStringLiteral("CURVES");
    case Card::presets: return QStringLiteral("PRESETS");
    case Card::inversion:
    case Card::exif: return std::nullopt;
    }
    return std::nullopt;
}

// Absent cards are pushed too, so the result lines up index by index with allCards. For positive
// film, film base, inversion and look get exists false, leaving nine of the twelve.
std::vector<CardState> column(const ColumnInput& in) {
    const bool slides = in.filmType == FilmType::positive;
    const bool eyedropper = in.picker && in.picker->kind == DarkroomPickerMode::Kind::eyedropper;
    std::vector<CardState> out;
    for (Card card : allCards) {
        CardState s;
        s.card = card;
        // The film card needs only a selection, so it is usable before the frame's analysis is
        // done; every other card waits for frameReady.
        s.enabled = card == Card::film ? in.frameSelected : in.frameReady;
        switch (card) {
        case Card::filmBase:
        case Card::inversion: s.exists = !slides; break;
        case Card::look: s.exists = in.filmType == FilmType::colorNegative; break;
        case Card::finishing: s.pinnedOpen = in.cropEditing || in.dustEditing; break;
        case Card::curves: s.pinnedOpen = eyedropper; break;
        default: break;
        }
        out.push_back(s);
    }
    return out;
}

namespace SliderRow {

// The tolerance absorbs rounding: 0.1 + 0.2 differs slightly from 0.3 but still counts as being at
// a default of 0.3.
bool isAtDefault(double value, double defaultValue) { return std::abs(value - defaultValue) < 1e-9; }

double clamp(double x, double lower, double upper) {
    // std::max(NaN, lower) keeps NaN; the comparison written out gives the lower bound instead.
    const double low = (x >= lower) ? x : lower;
    // With crossed bounds (lower above upper) the result is the upper bound.
    return low <= upper ? low : upper;
}

std::optional<double> parse(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double v = locale.toDouble(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return v;
}

QString format(double value, const QLocale& locale) {
    // −0.004 shows as 0.00, never "-0.00".
    const double shown = std::round(value * 100) / 100;
    return locale.toString(shown == 0 ? 0.0 : shown, 'f', 2);
}

// On a range of −1 to 1, position 0.5 gives t = 0.75 and tick 7500. An empty range or a NaN
// position gives 0, which avoids a division by zero and rounding a NaN to an integer.
int toTicks(double position, double lower, double upper) {
    if (!(upper > lower) || std::isnan(position)) return 0;
    const double t = std::clamp((position - lower) / (upper - lower), 0.0, 1.0);
    return int(std::lround(t * kTicks));
}

// The inverse of toTicks: tick 7500 on −1 to 1 gives −1 + 2 × 0.75 = 0.5. Ticks outside 0 to
// kTicks land on the nearer end.
double fromTicks(int ticks, double lower, double upper) {
    return lower + (upper - lower) * double(std::clamp(ticks, 0, kTicks)) / kTicks;
}

} // namespace SliderRow

// Both callbacks are called without a check, so neither may be empty.
SliderRowController::SliderRowController(Spec spec, std::function<void(double)> onChange, std::function<void()> commit)
    : spec_(std::move(spec)), onChange_(std::move(onChange)), commit_(std::move(commit)) {}

double SliderRowController::sliderPosition(double value) const { return spec_.toSlider ? spec_.toSlider(value) : value; }

void SliderRowController::dragMoved(double position) {
    const double v = spec_.fromSlider ? spec_.fromSlider(position) : position;
    // Tested after the mapping, so a NaN produced by fromSlider is dropped as well as a NaN
    // position.
    if (std::isnan(v)) return;
    onChange_(v);
}

void SliderRowController::dragEnded() { commit_(); }

void SliderRowController::stepped(double position) {
    const double v = spec_.fromSlider ? spec_.fromSlider(position) : position;
    if (std::isnan(v)) return;
    onChange_(v);
    commit_();
}

// The text is a stored value, not a slider position, so only the bounds are mapped. If fromSlider
// were 2^p on −1 to 1, the limits would be 0.5 and 2, and a typed 3 would become 2. This relies on
// fromSlider rising with the position: a falling one would cross the bounds, and every entry would
// end at the upper one.
bool SliderRowController::typed(const QString& text, const QLocale& locale) {
    const std::optional<double> x = SliderRow::parse(text, locale);
    if (!x) return false;
    // The range is the slider's: a typed value is clamped into the stored values at its two ends.
    const auto stored = [this](double p) { return spec_.fromSlider ? spec_.fromSlider(p) : p; };
    onChange_(SliderRow::clamp(*x, stored(spec_.lower), stored(spec_.upper)));
    commit_();
    return true;
}

void SliderRowController::reset() {
    // The default is already a stored value, so it goes out without fromSlider or clamping.
    onChange_(spec_.defaultValue);
    commit_();
}

} // namespace morv::InspectorRules
