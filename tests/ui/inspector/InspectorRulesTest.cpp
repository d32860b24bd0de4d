// The inspector's rules as tables: title lines, the current look, the card column per film type and frame
// state, the slider row's value rules and gestures, and the flow row's arrangement.
#include "RecordingFrameEdits.hpp"
#include "ui/inspector/FlowRow.hpp"
#include "ui/inspector/InspectorRules.hpp"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morv {
namespace {

namespace IR = InspectorRules;
using IR::Card;

// The tag joins the title after " · " only when a tag exists and the title holds a non-ASCII
// character; the single é in "Café" is enough. An empty title stays empty even when a tag is
// given, so a tag never stands alone.
TEST(InspectorRules, TitleLineShowsTheTagOnlyAfterANonAsciiTitle) {
    struct Case {
        QString title;
        std::optional<QString> tag;
        QString expected;
    };
    const Case cases[] = {
        {"Presets", QStringLiteral("PRESETS"), "Presets"},
        {QStringLiteral("預設"), QStringLiteral("PRESETS"), QStringLiteral("預設 · PRESETS")},
        {QStringLiteral("Caf\u00E9"), QStringLiteral("TONE"), QStringLiteral("Caf\u00E9 · TONE")},
        {QStringLiteral("基础"), std::nullopt, QStringLiteral("基础")},
        {"EXIF", std::nullopt, "EXIF"},
        {"", QStringLiteral("TONE"), ""},
        // A scalar outside the basic plane (two UTF-16 units).
        {QStringLiteral("Film \U0001F39E"), QStringLiteral("FILM"), QStringLiteral("Film \U0001F39E · FILM")},
    };
    for (const Case& c : cases) EXPECT_EQ(IR::sectionTitleText(c.title, c.tag), c.expected) << c.title.toStdString();
    // The edges of the check: a null string holds nothing outside ASCII, and 0x7F is the last
    // ASCII code, so it still counts as ASCII.
    EXPECT_FALSE(IR::containsNonASCII(QString()));
    EXPECT_FALSE(IR::containsNonASCII(QStringLiteral("\x7F")));
}

// Mixes values a look overwrites (exposure, gamma, black) with values it must leave alone
// (saturation, temperature, curve). The tests below need both kinds to tell a look that replaces
// its own fields from one that resets everything.
NegativeAdjustments messy() {
    NegativeAdjustments a;
    a.exposure = 0.3;
    a.gamma = {1.2, 1.2, 1.2};
    a.black = {0.1, 0, 0};
    a.saturation = 0.4;
    a.temperature = -0.2;
    a.curve.points = {{0, 0}, {0.5, 0.6}, {1, 1}};
    return a;
}

// A look is worked out from the adjustments alone, by comparing values. The result is nullopt both
// without a frame and when the values fit no look.
TEST(InspectorRules, CurrentLookFollowsTheToneFieldsExactly) {
    EXPECT_EQ(IR::currentLook(std::nullopt), std::nullopt);
    EXPECT_EQ(IR::currentLook(NegativeAdjustments{}), NegativeLook::standard);
    // Each look is laid over messy values, so this holds only if apply replaces every field that
    // currentLook compares; a leftover exposure of 0.3 would give nullopt.
    for (NegativeLook look : allNegativeLooks) EXPECT_EQ(IR::currentLook(apply(look, messy())), look);
    EXPECT_EQ(IR::currentLook(messy()), std::nullopt);

    // Bright gives exposure 0, contrast 0.5, gamma 0.66 and black 0 here, so the 0.51 and 0.67
    // below are a hundredth away from a match.
    const NegativeAdjustments bright = apply(NegativeLook::bright, messy());
    struct Change {
        const char* what;
        // A plain function pointer, so the lambdas in the table can't capture anything.
        void (*change)(NegativeAdjustments&);
        bool keepsLook;
    };
    // The first five rows touch one tone value each, down to 0.001 in a single channel, and each
    // loses the look. The last three change values outside the look, by any amount, and keep it.
    const Change changes[] = {
        {"exposure", [](NegativeAdjustments& a) { a.exposure = 0.01; }, false},
        {"contrast", [](NegativeAdjustments& a) { a.contrast = 0.51; }, false},
        {"one gamma channel", [](NegativeAdjustments& a) { a.gamma[2] = 0.67; }, false},
        {"one black channel", [](NegativeAdjustments& a) { a.black[1] = 0.001; }, false},
        {"one white channel", [](NegativeAdjustments& a) { a.white[0] = -0.001; }, false},
        {"saturation", [](NegativeAdjustments& a) { a.saturation = -1; }, true},
        {"colour", [](NegativeAdjustments& a) { a.dialRadius = 0.5; a.tint = 0.3; }, true},
        {"curve", [](NegativeAdjustments& a) { a.curve.points.push_back({0.2, 0.1}); }, true},
    };
    for (const Change& c : changes) {
        NegativeAdjustments a = bright;
        c.change(a);
        EXPECT_EQ(IR::currentLook(a), c.keepsLook ? std::optional(NegativeLook::bright) : std::nullopt) << c.what;
    }
    // Back to exactly the look's values: the look again.
    NegativeAdjustments a = bright;
    // Nothing remembers that the exposure was once moved: currentLook sees only the final values.
    a.exposure = 0.4;
    a.exposure = 0;
    EXPECT_EQ(IR::currentLook(a), NegativeLook::bright);
}

// applyLook takes the frame's adjustments, sends the changed set as one update and then commits
// once, so that a click on a look is a single edit.
TEST(InspectorRules, ApplyLookUpdatesOnceAndCommitsOnce) {
    test::RecordingFrameEdits edits;
    edits.frame = messy();
    IR::applyLook(edits, NegativeLook::bright);
    // Stops the test here when the count is wrong, because updates[0] is read next.
    ASSERT_EQ(edits.updates.size(), 1u);
    EXPECT_EQ(edits.commits, 1);
    const NegativeAdjustments& a = edits.updates[0];
    EXPECT_EQ(a.exposure, 0);
    EXPECT_EQ(a.contrast, 0.5);
    EXPECT_EQ(a.gamma, (Vec3{0.66, 0.66, 0.66}));
    EXPECT_EQ(a.black, (Vec3{0, 0, 0}));
    // These three come from messy() unchanged: a look carries over what isn't its own.
    EXPECT_EQ(a.saturation, 0.4);
    EXPECT_EQ(a.temperature, -0.2);
    EXPECT_EQ(a.curve, messy().curve);

    test::RecordingFrameEdits none;
    // Without a frame there are no adjustments to start from, so neither an update nor a commit
    // may go out.
    none.frame.reset();
    IR::applyLook(none, NegativeLook::rich);
    EXPECT_TRUE(none.updates.empty());
    EXPECT_EQ(none.commits, 0);
}

// The column for one film type and frame state: which cards exist, which are usable, which are pinned.
TEST(InspectorRules, ColumnPerFilmTypeAndFrameState) {
    // The rules see a frame only as two flags, selected and ready. Pending and failed both become
    // selected but not ready, which is why their rows expect the same cards.
    enum class Frame { none, pending, failed, done };
    struct Case {
        FilmType type;
        Frame frame;
        std::vector<Card> absent;
        std::vector<Card> enabled;
    };
    const std::vector<Card> all(std::begin(IR::allCards), std::end(IR::allCards));
    const std::vector<Card> negativeOnly{Card::filmBase, Card::inversion};
    // Absent and enabled are judged separately. A finished positive lists all cards as enabled,
    // although three of them don't exist for that film type: the enabled flag follows the frame
    // state only.
    const Case cases[] = {
        {FilmType::colorNegative, Frame::none, {}, {}},
        {FilmType::colorNegative, Frame::pending, {}, {Card::film}},
        {FilmType::colorNegative, Frame::failed, {}, {Card::film}},
        {FilmType::colorNegative, Frame::done, {}, all},
        {FilmType::blackAndWhite, Frame::none, {Card::look}, {}},
        {FilmType::blackAndWhite, Frame::done, {Card::look}, all},
        {FilmType::positive, Frame::none, {Card::filmBase, Card::inversion, Card::look}, {}},
        {FilmType::positive, Frame::failed, {Card::filmBase, Card::inversion, Card::look}, {Card::film}},
        {FilmType::positive, Frame::done, {Card::filmBase, Card::inversion, Card::look}, all},
    };
    const auto has = [](const std::vector<Card>& list, Card c) { return std::find(list.begin(), list.end(), c) != list.end(); };
    for (const Case& c : cases) {
        IR::ColumnInput in;
        in.filmType = c.type;
        in.frameSelected = c.frame != Frame::none;
        in.frameReady = c.frame == Frame::done;
        const std::vector<IR::CardState> column = IR::column(in);
        // The column holds one state per card, in the order of allCards; a card the film type
        // lacks is marked as not existing instead of being left out. The size must match before
        // all[i] is read.
        ASSERT_EQ(column.size(), all.size());
        for (std::size_t i = 0; i < column.size(); ++i) {
            const IR::CardState& s = column[i];
            SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " frame " << int(c.frame) << " card " << int(s.card));
            EXPECT_EQ(s.card, all[i]);
            EXPECT_EQ(s.exists, !has(c.absent, s.card));
            EXPECT_EQ(s.enabled, has(c.enabled, s.card));
            // Neither crop, dust nor a picker is set in this input, so no card may be pinned.
            EXPECT_FALSE(s.pinnedOpen);
        }
    }
}

// Crop or dust editing pins FINISHING and an eyedropper pins CURVES, independently of each other:
// the last case has both at once. The film-base picker is a picker mode too, but pins nothing.
TEST(InspectorRules, PinsFollowCropDustAndTheEyedropper) {
    struct Case {
        bool crop, dust;
        std::optional<DarkroomPickerMode> picker;
        bool finishing, curves;
    };
    const Case cases[] = {
        {true, false, std::nullopt, true, false},
        {false, true, std::nullopt, true, false},
        {false, false, DarkroomPickerMode::filmBase(), false, false},
        {false, false, DarkroomPickerMode::eyedropper(NegativeEyedropper::blackPoint), false, true},
        {false, false, DarkroomPickerMode::eyedropper(NegativeEyedropper::grayPoint), false, true},
        {false, true, DarkroomPickerMode::eyedropper(NegativeEyedropper::whitePoint), true, true},
    };
    for (const Case& c : cases) {
        IR::ColumnInput in;
        in.frameSelected = in.frameReady = true;
        in.cropEditing = c.crop;
        in.dustEditing = c.dust;
        in.picker = c.picker;
        for (const IR::CardState& s : IR::column(in)) {
            // Cards other than these two must stay unpinned in every case.
            const bool expected = s.card == Card::finishing ? c.finishing : s.card == Card::curves ? c.curves : false;
            EXPECT_EQ(s.pinnedOpen, expected) << int(s.card);
        }
    }
}

TEST(InspectorSliderRules, AtDefaultClampParseAndFormat) {
    // Being at the default is a matter of tolerance, not equality: 1e-10 away still counts, 1e-8
    // away doesn't.
    EXPECT_TRUE(IR::SliderRow::isAtDefault(1e-10, 0));
    EXPECT_FALSE(IR::SliderRow::isAtDefault(1e-8, 0));
    EXPECT_TRUE(IR::SliderRow::isAtDefault(1.0, 1.0));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Clamp {
        double x, lower, upper, expected;
    };
    // NaN compares false with every number, so it needs a rule of its own: it goes to the lower
    // end. Infinities go to the end on their side.
    for (const Clamp& c : {Clamp{5, -1, 1, 1}, Clamp{-3, -1, 1, -1}, Clamp{3, -1, 2, 2}, Clamp{-2, -1, 2, -1},
                           Clamp{0.25, -1, 1, 0.25}, Clamp{nan, -1, 1, -1}, Clamp{inf, -1, 1, 1}, Clamp{-inf, 0, 1, 0}})
        EXPECT_EQ(IR::SliderRow::clamp(c.x, c.lower, c.upper), c.expected) << c.x;

    // Language and territory are both fixed, so the results don't depend on the machine's own
    // locale.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Parse {
        QLocale locale;
        QString text;
        std::optional<double> expected;
    };
    // Spaces around the number are ignored, but the whole text must be a number: "1.5x" is
    // refused, not read as 1.5. Parsing knows no range, so 5 comes back as 5 and limiting it is a
    // separate step.
    const Parse parses[] = {
        {english, "5", 5.0},       {english, "  -0.35 ", -0.35}, {english, "abc", std::nullopt},
        {english, "", std::nullopt}, {english, "1.5x", std::nullopt}, {german, "0,50", 0.5},
        {german, " -1,25", -1.25},
    };
    for (const Parse& p : parses) EXPECT_EQ(IR::SliderRow::parse(p.text, p.locale), p.expected) << p.text.toStdString();

    EXPECT_EQ(IR::SliderRow::format(0, english), "0.00");
    EXPECT_EQ(IR::SliderRow::format(-0.35, english), "-0.35");
    EXPECT_EQ(IR::SliderRow::format(1.5, english), "1.50");
    // Rounded to two decimals this is zero, and it must show without a minus sign.
    EXPECT_EQ(IR::SliderRow::format(-0.004, english), "0.00");
    EXPECT_EQ(IR::SliderRow::format(0.5, german), "0,50");

    // Ticks spread the range evenly from 0 to kTicks: 0 lies halfway through -1 to 1, and a
    // quarter of the ticks is -1 + 2 / 4 = -0.5. NaN and values out of range land where clamp puts
    // them.
    EXPECT_EQ(IR::SliderRow::toTicks(0, -1, 1), IR::SliderRow::kTicks / 2);
    EXPECT_EQ(IR::SliderRow::toTicks(nan, -1, 1), 0);
    EXPECT_EQ(IR::SliderRow::toTicks(7, -1, 1), IR::SliderRow::kTicks);
    EXPECT_DOUBLE_EQ(IR::SliderRow::fromTicks(IR::SliderRow::kTicks / 4, -1, 1), -0.5);
}

// Collects what a controller reports. The callbacks hold a pointer to the recorder, so it must
// outlive the controller and stay in place; each block below declares it first.
struct Recorder {
    std::vector<double> changes;
    int commits = 0;
    IR::SliderRowController controller(double lower, double upper, double def) {
        // The last field is the slider's mapping. Left empty, a drag position arrives as the value
        // itself.
        return IR::SliderRowController({lower, upper, def, {}, {}}, [this](double v) { changes.push_back(v); },
                                      [this] { ++commits; });
    }
};

// A drag reports each move and commits only on release, while typing, a reset and a keyboard step
// each report one change and commit at once.
TEST(InspectorSliderRules, GesturesUpdateAndCommitAsTheyShould) {
    {  // A drag of ten moves: ten live changes and one commit on release.
        Recorder r;
        auto row = r.controller(-1, 1, 0);
        for (int i = 1; i <= 10; ++i) row.dragMoved(i * 0.05);
        EXPECT_EQ(r.commits, 0);
        row.dragEnded();
        EXPECT_EQ(r.changes.size(), 10u);
        EXPECT_DOUBLE_EQ(r.changes.back(), 0.5);
        EXPECT_EQ(r.commits, 1);
    }
    struct Typed {
        QString text;
        std::optional<double> stored;
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // A number out of range is accepted and clamped, so "5" stores 1. The text "nan" counts as a
    // number and ends at the lower bound, -1. Text that isn't a number makes typed return false
    // and leaves the value alone, with no change and no commit.
    for (const Typed& t : {Typed{"5", 1.0}, Typed{"-3", -1.0}, Typed{"abc", std::nullopt}, Typed{" 0.25 ", 0.25},
                           Typed{"nan", -1.0}, Typed{"", std::nullopt}}) {
        Recorder r;
        auto row = r.controller(-1, 1, 0);
        EXPECT_EQ(row.typed(t.text, english), t.stored.has_value()) << t.text.toStdString();
        if (t.stored) {
            EXPECT_EQ(r.changes, std::vector<double>{*t.stored}) << t.text.toStdString();
            EXPECT_EQ(r.commits, 1);
        } else {
            EXPECT_TRUE(r.changes.empty());
            EXPECT_EQ(r.commits, 0);
        }
    }
    {  // A comma locale reads "0,50".
        Recorder r;
        auto row = r.controller(-1, 1, 0);
        EXPECT_TRUE(row.typed("0,50", QLocale(QLocale::German, QLocale::Germany)));
        EXPECT_EQ(r.changes, std::vector<double>{0.5});
    }
    {  // Reset, a keyboard step, and a slider mapping that yields NaN.
        Recorder r;
        // The range is 0 to 1 with the default at 1, and the mapping turns a negative position
        // into NaN.
        IR::SliderRowController row({0, 1, 1.0, {}, [](double p) { return p < 0 ? std::nan("") : p; }},
                                   [&](double v) { r.changes.push_back(v); }, [&] { ++r.commits; });
        row.reset();
        // The argument is the new position, not a distance: after the reset to 1.0 this reports
        // 0.25.
        row.stepped(0.25);
        row.dragMoved(-1);
        row.stepped(-1);
        // The drag and the step to -1 both map to NaN and are dropped, with neither a change nor a
        // commit, unlike a typed "nan", which is clamped.
        EXPECT_EQ(r.changes, (std::vector<double>{1.0, 0.25}));
        EXPECT_EQ(r.commits, 2);
    }
}

TEST(FlowRowLayout, RowsFillGreedily) {
    using A = FlowRowLayout::Arrangement;
    // Keeps only each frame's top left corner; widths are checked apart where they matter.
    const auto xs = [](const A& a) {
        std::vector<std::pair<double, double>> out;
        for (const QRectF& r : a.frames) out.emplace_back(r.x(), r.y());
        return out;
    };
    // When no width is offered the layout takes 280, and without children its height is 0.
    const A empty = FlowRowLayout::arrange({}, std::nullopt, 6);
    EXPECT_EQ(empty.size, QSizeF(280, 0));
    EXPECT_EQ(FlowRowLayout::arrange({}, 150, 6).size, QSizeF(150, 0));

    // Two children need 100 + 6 + 100 = 206 of 280; a third would need 312, so it wraps to y = 20
    // + 6 = 26, which makes the height 46.
    const A three = FlowRowLayout::arrange({{100, 20}, {100, 20}, {100, 20}}, std::nullopt, 6);
    EXPECT_EQ(xs(three), (std::vector<std::pair<double, double>>{{0, 0}, {106, 0}, {0, 26}}));
    EXPECT_EQ(three.size, QSizeF(280, 46));

    // 100 + 6 + 106 is exactly 212: a row filled to the last unit doesn't wrap.
    const A exact = FlowRowLayout::arrange({{100, 20}, {106, 20}}, 212, 6);
    EXPECT_EQ(xs(exact), (std::vector<std::pair<double, double>>{{0, 0}, {106, 0}}));

    // A child wider than the row goes alone on its row, as wide as the row; the next starts a new row.
    const A wide = FlowRowLayout::arrange({{50, 10}, {300, 30}, {40, 10}}, 200, 6);
    EXPECT_EQ(xs(wide), (std::vector<std::pair<double, double>>{{0, 0}, {0, 16}, {0, 52}}));
    EXPECT_EQ(wide.frames[1].width(), 200);
    // The rows start at 0, 10 + 6 = 16 and 16 + 30 + 6 = 52, and the last one adds 10.
    EXPECT_EQ(wide.size, QSizeF(200, 62));

    // Rows are as tall as their tallest child; the shorter one sits at the top.
    const A tall = FlowRowLayout::arrange({{50, 20}, {50, 30}, {150, 10}}, 120, 6);
    EXPECT_EQ(xs(tall), (std::vector<std::pair<double, double>>{{0, 0}, {56, 0}, {0, 36}}));
    EXPECT_EQ(tall.size.height(), 46);
}

// A child aligned right ends its row at the right edge, with what follows it on that row; alone on the next
// row when both don't fit. A child centred vertically sits in the middle of its row.
TEST(FlowRowLayout, AlignedChildrenMoveRightAndToTheMiddle) {
    const auto frames = [](const std::vector<QSizeF>& sizes, double width, const std::vector<Qt::Alignment>& alignments) {
        return FlowRowLayout::arrange(sizes, width, 6, alignments).frames;
    };
    // In the first case 80 + 6 + 100 fits into 250, so the actions start at 250 - 100 = 150, and
    // the stepper, 2 shorter than its row, sits 1 down. In the third case the second row takes 102
    // of 150, and the 48 left over move the right-aligned child from 46 to 94.
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter, left = Qt::AlignLeft | Qt::AlignVCenter;
    // A stepper and its actions: one row when they fit, the actions at its end.
    EXPECT_EQ(frames({{80, 22}, {100, 24}}, 250, {left, right}),
              (std::vector<QRectF>{{0, 1, 80, 22}, {150, 0, 100, 24}}));
    // Too narrow: the actions go under, still at the right.
    EXPECT_EQ(frames({{80, 22}, {100, 24}}, 150, {left, right}),
              (std::vector<QRectF>{{0, 0, 80, 22}, {50, 28, 100, 24}}));
    // What follows a right-aligned child on its row moves with it; the row before stays where it was.
    EXPECT_EQ(frames({{120, 10}, {40, 10}, {30, 10}, {20, 10}}, 150, {{}, {}, Qt::AlignRight, {}}),
              (std::vector<QRectF>{{0, 0, 120, 10}, {0, 16, 40, 10}, {94, 16, 30, 10}, {130, 16, 20, 10}}));
    // Without alignments, top left as before.
    EXPECT_EQ(frames({{80, 22}, {100, 24}}, 250, {}), (std::vector<QRectF>{{0, 0, 80, 22}, {86, 0, 100, 24}}));
}

} // namespace
} // namespace morv
