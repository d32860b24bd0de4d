// The levels rows' and the curves card's rules over a recording view model, and the curves card's edits
// on the real view model: the reset's exact flag and one history entry per gesture.
#include "FakeColourPort.hpp"
#include "darkroom/DarkroomTestFixture.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/ColourEditPort.hpp"
#include "ui/inspector/CurvesSectionController.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/LevelsChannelController.hpp"
#include "ui/inspector/ToneCurveEditing.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace morv {
namespace {

using Row = LevelsChannelController::Row;
using test::FakeColourPort;
using Mode = std::optional<DarkroomPickerMode>;

// One levels row as the slider row runs it: the kit's row rules over this row's spec and writer.
struct LevelsRow {
    FakeColourPort& port;
    LevelsChannelController levels;
    Row row;
    InspectorRules::SliderRowController rules;
    LevelsRow(FakeColourPort& p, int channel, Row r)
        : port(p), levels(p, channel), row(r),
          rules(LevelsChannelController::spec(r), [this](double v) { levels.set(row, v); }, [this] { levels.commit(); }) {}
};

TEST(LevelsChannel, TypedValuesAreClampedIntoTheRowsRange) {
    const struct {
        Row row;
        const char* typed;
        double stored;
        const char* shown;
    } cases[] = {
        {Row::gamma, "5", 3.0000000000000004, "3.00"},
        {Row::gamma, "0.1", 0.3, "0.30"},
        {Row::gamma, "-2", 0.3, "0.30"},
        {Row::gamma, "nan", 0.3, "0.30"},
        {Row::gamma, "1.25", 1.25, "1.25"},
        {Row::black, "1.5", 1, "1.00"},
        {Row::white, "-3", -1, "-1.00"},
        {Row::black, " nan ", -1, "-1.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        FakeColourPort port;
        LevelsRow blue(port, 2, c.row);
        ASSERT_TRUE(blue.rules.typed(QString::fromLatin1(c.typed), QLocale::c()));
        EXPECT_EQ(blue.levels.value(c.row), c.stored);
        EXPECT_EQ(InspectorRules::SliderRow::format(blue.levels.value(c.row), QLocale::c()), QString::fromLatin1(c.shown));
        EXPECT_EQ(port.updates, 1);
        EXPECT_EQ(port.commits, 1);
        // Only the blue component of that one field changed: putting it back gives the defaults.
        blue.levels.set(c.row, LevelsChannelController::spec(c.row).defaultValue);
        EXPECT_EQ(*port.adjustments, NegativeAdjustments{});
    }
}

TEST(LevelsChannel, TextIsReadInTheLocaleAndNonNumbersChangeNothing) {
    FakeColourPort port;
    LevelsRow gamma(port, 0, Row::gamma);
    EXPECT_TRUE(gamma.rules.typed(QStringLiteral(" 0,5 "), QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_EQ(gamma.levels.value(Row::gamma), 0.5);
    EXPECT_EQ(InspectorRules::SliderRow::format(0, QLocale(QLocale::German)), "0,00");
    EXPECT_FALSE(gamma.rules.typed(QStringLiteral("abc"), QLocale::c()));
    EXPECT_EQ(port.updates, 1);
    EXPECT_EQ(port.commits, 1);
}

TEST(LevelsChannel, TheGammaSliderIsLogarithmicAndResetStoresTheDefault) {
    FakeColourPort port;
    port.adjustments->gamma = {0, 1, 7};
    port.adjustments->black = {-2, 0, 0};
    LevelsRow red(port, 0, Row::gamma);
    // Stored outliers are read as they are.
    EXPECT_EQ(red.levels.value(Row::gamma), 0);
    EXPECT_EQ(LevelsChannelController(port, 0).value(Row::black), -2);
    EXPECT_EQ(LevelsChannelController(port, 2).value(Row::gamma), 7);
    // A gamma of 0 still has a slider position, below the track.
    EXPECT_NEAR(red.rules.sliderPosition(0), std::log(0.000001), 1e-12);
    EXPECT_EQ(red.rules.sliderPosition(1), 0);

    // Both ends of the track, dragged to.
    const auto& spec = red.rules.spec();
    red.rules.dragMoved(spec.upper);
    EXPECT_EQ(port.adjustments->gamma[0], 3.0000000000000004);
    red.rules.dragMoved(spec.lower);
    EXPECT_NEAR(port.adjustments->gamma[0], 0.3, 1e-15);
    red.rules.dragEnded();
    EXPECT_EQ(port.commits, 1);
    red.rules.reset();
    EXPECT_EQ(port.adjustments->gamma[0], 1);
    EXPECT_EQ(port.commits, 2);
    EXPECT_EQ(port.adjustments->gamma[2], 7);

    LevelsRow black(port, 0, Row::black);
    black.rules.reset();
    EXPECT_EQ(port.adjustments->black[0], 0);

    FakeColourPort none;
    none.adjustments.reset();
    LevelsRow idle(none, 1, Row::gamma);
    EXPECT_EQ(idle.levels.value(Row::gamma), 1);
    idle.rules.dragMoved(0.5);
    idle.rules.reset();
    EXPECT_EQ(none.updates, 0);
}

TEST(CurvesSection, DropperToggleTable) {
    using E = NegativeEyedropper;
    const Mode black = DarkroomPickerMode::eyedropper(E::blackPoint), gray = DarkroomPickerMode::eyedropper(E::grayPoint),
               white = DarkroomPickerMode::eyedropper(E::whitePoint), base = DarkroomPickerMode::filmBase();
    const struct {
        Mode before;
        Mode afterBlack, afterGray, afterWhite;
    } rows[] = {
        {std::nullopt, black, gray, white},
        {black, std::nullopt, gray, white},
        {gray, black, std::nullopt, white},
        {white, black, gray, std::nullopt},
        {base, black, gray, white},
    };
    for (const auto& r : rows) {
        const Mode expected[] = {r.afterBlack, r.afterGray, r.afterWhite};
        for (int d = 0; d < 3; ++d) {
            FakeColourPort port;
            port.pickerMode = r.before;
            CurvesSectionController curves(port);
            const E pressed = CurvesSectionController::droppers[d];
            curves.toggleDropper(pressed, curves.isActive(pressed));
            // One assignment, straight to the new state.
            ASSERT_EQ(port.pickerWrites.size(), 1u);
            EXPECT_EQ(port.pickerMode, expected[d]) << "row " << int(&r - rows) << " dropper " << d;
        }
    }
    // The film-base picker arms no dropper and shows the idle hint.
    FakeColourPort port;
    port.pickerMode = base;
    CurvesSectionController curves(port);
    EXPECT_FALSE(curves.eyedropperArmed());
    for (E e : CurvesSectionController::droppers) EXPECT_FALSE(curves.isActive(e));
    port.pickerMode = gray;
    EXPECT_TRUE(curves.eyedropperArmed());
    EXPECT_TRUE(curves.isActive(E::grayPoint));
    EXPECT_FALSE(curves.isActive(E::whitePoint));
}

TEST(CurvesSection, ResetIsEnabledOnlyOffTheIdentity) {
    const struct {
        const char* name;
        std::vector<PointD> points;
        bool enabled;
    } cases[] = {
        {"identity", {{0, 0}, {1, 1}}, false},
        {"within 1e-6", {{0.0000009, -0.0000009}, {0.9999991, 1}}, false},
        {"1e-6 away", {{0.000001, 0}, {1, 1}}, true},
        {"a point on the diagonal", {{0, 0}, {0.5, 0.5}, {1, 1}}, true},
        {"flat", {{0, 0.2}, {1, 0.2}}, true},
    };
    for (const auto& c : cases) {
        FakeColourPort port;
        port.adjustments->curve.points = c.points;
        EXPECT_EQ(CurvesSectionController(port).resetEnabled(), c.enabled) << c.name;
    }
    FakeColourPort none;
    none.adjustments.reset();
    CurvesSectionController idle(none);
    EXPECT_FALSE(idle.resetEnabled());
    EXPECT_EQ(idle.shownCurve(), NegativeCurve::identity());
}

TEST(CurvesSection, TheCurveHintNamesFourteenPoints) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    EXPECT_EQ(CurvesSectionController::curveHint(),
              "Press empty space to add · up to 14 (plus ends) · drag an end sideways to clip black / white · Delete "
              "key or drag out to remove");
}

// The curves card's edits on the darkroom view model itself.
class CurvesOnTheViewModel : public test::DarkroomFixture {
protected:
    void SetUp() override {
        DarkroomFixture::SetUp();
        analysedRoll(rollNames(1));
        vm->select(item(0).id);
        context = std::make_unique<InspectorContext>(*vm, nullptr, defaults);
        port = std::make_unique<ContextColourPort>(*context);
    }
    std::size_t entries() const { return vm->history().histories().find(item(0).id).value().entries.size(); }
    void TearDown() override {
        port.reset();
        context.reset();
        DarkroomFixture::TearDown();
    }
    // A committed curve on the frame whose exact flag is off (as an older session may hold it).
    void committedLooseCurve(std::vector<PointD> points) {
        NegativeAdjustments a = item(0).adjustments;
        a.curve.points = std::move(points);
        a.curveExact = false;
        vm->updateSelectedFrame(a);
        vm->commitEdit();
    }
    std::unique_ptr<InspectorContext> context;
    std::unique_ptr<ContextColourPort> port;
};

TEST_F(CurvesOnTheViewModel, ResetLeavesTheIdentityWithTheExactFlagAndOneHistoryEntry) {
    committedLooseCurve({{0, 0.1}, {0.4, 0.6}, {1, 0.9}});
    const std::size_t before = entries();

    CurvesSectionController curves(*port);
    ASSERT_TRUE(curves.resetEnabled());
    curves.resetCurve();
    EXPECT_EQ(item(0).adjustments.curve, NegativeCurve::identity());
    EXPECT_TRUE(item(0).adjustments.curveExact);
    EXPECT_EQ(entries(), before + 1);
    EXPECT_FALSE(curves.resetEnabled());
}

TEST_F(CurvesOnTheViewModel, ALongDragIsOneHistoryEntryAndAnUnchangedClickKeepsTheExactFlag) {
    committedLooseCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
    const std::size_t before = entries();

    CurvesSectionController curves(*port);
    std::unique_ptr<ToneCurveEditing> editor;
    editor = std::make_unique<ToneCurveEditing>(
        curves.shownCurve(),
        [&](const NegativeCurve& c) {
            curves.applyCurve(c);
            editor->setCurve(curves.shownCurve());
        },
        [&] { curves.commit(); });

    // A click on the inner point that leaves it where it is: no change of points, flag untouched, no entry.
    editor->dragChanged({124, 124}, {124, 124}, 248);
    editor->dragEnded();
    EXPECT_FALSE(item(0).adjustments.curveExact);
    EXPECT_EQ(entries(), before);

    // Forty steps of a drag: the flag goes on with the first change, one entry at the release.
    for (int step = 0; step <= 40; ++step) editor->dragChanged({124, 124}, {124, 124.0 - step * 2}, 248);
    EXPECT_TRUE(item(0).adjustments.curveExact);
    EXPECT_EQ(entries(), before);
    editor->dragEnded();
    EXPECT_EQ(entries(), before + 1);
    EXPECT_NEAR(item(0).adjustments.curve.points[1].y, 1 - 44.0 / 248, 1e-12);
    // The selection survived every echo.
    EXPECT_EQ(editor->selected(), 1);
}

} // namespace
} // namespace morv
