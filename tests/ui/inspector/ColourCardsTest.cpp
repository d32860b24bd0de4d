// The COLOR, LEVELS and CURVES contents on the real view model (every service faked), offscreen: what
// they show per film type, clicks and typed values end to end, and stored values that are only shown.
#include "darkroom/DarkroomTestFixture.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/ColorDialView.hpp"
#include "ui/inspector/ColourCards.hpp"
#include "ui/inspector/DropperButton.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorSliderRow.hpp"
#include "ui/inspector/InspectorWidgets.hpp"
#include "ui/inspector/ToneCurveEditor.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace morv {
namespace {

// Drives the colour, levels and curves contents with real mouse and key events on a one-frame
// roll. Input goes from the widget through the shared context into the view model, and the tests
// read the result back from the frame's adjustments, the widget's own texts and states, and the
// number of history entries. The context has to exist before a card is built on it and has to
// outlive that card. Undo counts are compared with a count taken inside the test, so entries left
// by the setup do not matter.
class ColourCards : public test::DarkroomFixture {
protected:
    void SetUp() override {
        DarkroomFixture::SetUp();
        // The tests compare English texts, and the language manager is shared by the whole
        // process, so the locale is set here and put back in TearDown.
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        analysedRoll(rollNames(1));
        vm->select(item(0).id);
        context = std::make_unique<InspectorContext>(*vm, nullptr, defaults);
    }
    void TearDown() override {
        // The card was built on *context and the context on *vm, so they go in that order, before
        // the base fixture is torn down.
        host.reset();
        context.reset();
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        DarkroomFixture::TearDown();
    }
    template <class W>
    W* show(W* content) {
        // The host takes ownership and deletes the content shown before, so a pointer from an
        // earlier call dangles after a second one.
        host.reset(content);
        content->resize(276, content->sizeHint().height());
        content->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(content));
        return content;
    }
    // Assumes the frame already has a history.
    std::size_t entries() const { return vm->history().histories().find(item(0).id).value().entries.size(); }
    NegativeAdjustments adjustments() const { return item(0).adjustments; }
    // Updates the frame without closing the edit; a test that counts entries afterwards calls
    // vm->commitEdit() first.
    void setAdjustments(const NegativeAdjustments& a) { vm->updateSelectedFrame(a); }

    std::unique_ptr<InspectorContext> context;
    std::unique_ptr<QWidget> host;
};

TEST_F(ColourCards, TheColourCardFollowsTheFilmType) {
    auto* card = show(new ColourCardContent(*context));
    const struct {
        FilmType type;
        bool note, controls, fade;
    } cases[] = {
        {FilmType::blackAndWhite, true, false, false},
        {FilmType::colorNegative, false, true, false},
        {FilmType::positive, false, true, true},
    };
    // One card goes through all three types, so this checks that it follows a change and not only
    // how it is first built.
    for (const auto& c : cases) {
        switchFilmType(c.type);
        EXPECT_EQ(card->blackAndWhiteNote()->isVisible(), c.note) << int(c.type);
        EXPECT_EQ(card->controls()->isVisible(), c.controls) << int(c.type);
        EXPECT_EQ(card->fadeRestoreBlock()->isVisible(), c.fade) << int(c.type);
    }
    switchFilmType(FilmType::blackAndWhite);
    EXPECT_EQ(card->blackAndWhiteNote()->text(), "B&W has no color axis");
}

TEST_F(ColourCards, NudgeClicksAndTheReadoutEndToEnd) {
    auto* card = show(new ColourCardContent(*context));
    const std::size_t before = entries();
    auto* up = card->findChild<QAbstractButton*>(QStringLiteral("nudgeUp0"));
    auto* down = card->findChild<QAbstractButton*>(QStringLiteral("nudgeDown2"));
    ASSERT_TRUE(up && down);

    QTest::mouseClick(up, Qt::LeftButton);
    // One click multiplies gamma by the square root of 1.05, about 1.0247, which reads as half a
    // step; the second click reaches 1.05, "C 1".
    EXPECT_NEAR(adjustments().gamma[0], 1.0247, 1e-4);
    EXPECT_EQ(card->readout(0)->text(), "C 0.5");
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(card->readout(0)->text(), "C 1");
    QTest::mouseClick(down, Qt::LeftButton, Qt::ShiftModifier);
    // With Shift, one click moves two whole steps: 1 / 1.05² is about 0.907, and it still makes a
    // single entry.
    EXPECT_NEAR(adjustments().gamma[2], 0.907, 1e-3);
    EXPECT_EQ(card->readout(2)->text(), "B 2");
    EXPECT_EQ(entries(), before + 3);

    QTest::mouseClick(card->readout(2), Qt::LeftButton);
    // Zeroing writes exactly 1.0, hence the exact comparison where the nudges need a tolerance.
    EXPECT_EQ(adjustments().gamma[2], 1.0);
    EXPECT_EQ(card->readout(2)->text(), "0");
    EXPECT_EQ(entries(), before + 4);
}

TEST_F(ColourCards, TheDialMovesTheFrameAndCommitsOncePerDrag) {
    auto* card = show(new ColourCardContent(*context));
    const std::size_t before = entries();
    QWidget* wheel = card->dial()->findChild<QWidget*>(QStringLiteral("colorDialWheel"));
    ASSERT_TRUE(wheel);
    // The press is at the wheel's centre, radius 0; the moves pass radius 0.5 and end at the top
    // rim, angle 90 and radius 1. Only the release adds an entry.
    QTest::mousePress(wheel, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(wheel, QPoint(100, 50));
    QTest::mouseMove(wheel, QPoint(100, 0));
    QTest::mouseRelease(wheel, Qt::LeftButton, {}, QPoint(100, 0));
    EXPECT_DOUBLE_EQ(adjustments().dialAngle, 90);
    EXPECT_DOUBLE_EQ(adjustments().dialRadius, 1);
    EXPECT_EQ(entries(), before + 1);
    // The knob follows what the frame holds.
    EXPECT_DOUBLE_EQ(card->dial()->radius(), 1);
    ASSERT_TRUE(card->dial()->resetButton()->isEnabled());
    card->dial()->resetButton()->click();
    EXPECT_EQ(adjustments().dialRadius, 0);
    EXPECT_EQ(entries(), before + 2);
}

TEST_F(ColourCards, LevelsRowsShowStoredOutliersWithoutWritingThemBack) {
    NegativeAdjustments a = adjustments();
    // Red and blue gamma and red black lie outside what the sliders can show.
    a.gamma = {0.1, 1, 7};
    a.black = {-2, 0, 0};
    setAdjustments(a);
    vm->commitEdit();
    const std::size_t before = entries();
    auto* red = show(new LevelsChannelBlock(*context, QStringLiteral("R"), 0));
    // Parented to red instead of passed to show(), which would delete red; it is destroyed
    // together with red.
    auto* blue = new LevelsChannelBlock(*context, QStringLiteral("B"), 2, red);
    // Row 0 is black and row 1 is gamma; the fields show the stored number, not the clamped slider
    // position.
    EXPECT_EQ(red->row(1)->field()->text(), "0.10");
    EXPECT_EQ(red->row(0)->field()->text(), "-2.00");
    EXPECT_EQ(blue->row(1)->field()->text(), "7.00");
    // Showing clamped slider positions, also when read again, wrote nothing.
    emit vm->queueChanged();
    EXPECT_EQ(adjustments(), a);
    EXPECT_EQ(entries(), before);

    // Typed 5 into blue gamma: the upper bound, shown as 3.00, one entry; only that component moved.
    QLineEdit* field = blue->row(1)->field();
    // Selecting first makes the typed 5 replace "7.00" instead of being added to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("5"));
    QTest::keyClick(field, Qt::Key_Return);
    // This literal is the next double above 3.0, so the exact comparison fails if the bound is
    // changed to a plain 3.0.
    EXPECT_EQ(adjustments().gamma[2], 3.0000000000000004);
    EXPECT_EQ(blue->row(1)->field()->text(), "3.00");
    // Red's outlier survives an edit to blue, though both sit in the same gamma value.
    EXPECT_EQ(adjustments().gamma[0], 0.1);
    EXPECT_EQ(entries(), before + 1);
    red->row(1)->resetButton()->click();
    EXPECT_EQ(adjustments().gamma[0], 1);
    EXPECT_EQ(entries(), before + 2);
}

TEST_F(ColourCards, DroppersArmAndDisarmThePickerAndTheHintFollows) {
    auto* card = show(new CurvesCardContent(*context));
    EXPECT_EQ(card->hint()->text(), "Pick a dropper, then click the spot that should be black / neutral gray / white.");
    DropperButton* gray = card->dropper(1);
    QTest::mouseClick(gray, Qt::LeftButton);
    EXPECT_EQ(vm->tools().picker(), DarkroomPickerMode::eyedropper(NegativeEyedropper::grayPoint));
    EXPECT_TRUE(gray->isActive());
    EXPECT_EQ(card->hint()->text(), "Now click in the preview · press the button again or Esc to cancel");
    // Arming another dropper replaces the picker directly; a click on the one already armed clears
    // it.
    QTest::mouseClick(card->dropper(2), Qt::LeftButton);
    EXPECT_EQ(vm->tools().picker(), DarkroomPickerMode::eyedropper(NegativeEyedropper::whitePoint));
    EXPECT_FALSE(gray->isActive());
    QTest::mouseClick(card->dropper(2), Qt::LeftButton);
    EXPECT_EQ(vm->tools().picker(), std::nullopt);
    // The film-base picker shows no armed dropper.
    vm->tools().setPicker(DarkroomPickerMode::filmBase());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(card->dropper(i)->isActive());
}

TEST_F(ColourCards, TheCurveEditorAndResetWorkOnTheFrame) {
    auto* card = show(new CurvesCardContent(*context));
    EXPECT_FALSE(card->resetButton()->isEnabled());
    const std::size_t before = entries();
    ToneCurveEditor* editor = card->editor();
    const QPointF o = editor->squareOrigin();
    const double s = editor->side();
    // A quarter across and halfway up is well off the identity diagonal and away from both end
    // points, so the click adds a point between them, at index 1. The origin is added because the
    // square's position is given in the editor's coordinates.
    QTest::mouseClick(editor, Qt::LeftButton, {}, (o + QPointF(s * 0.25, s * 0.5)).toPoint());
    EXPECT_EQ(adjustments().curve.points.size(), 3u);
    EXPECT_EQ(entries(), before + 1);
    EXPECT_EQ(editor->editing().selected(), 1);
    ASSERT_TRUE(card->resetButton()->isEnabled());
    card->resetButton()->click();
    EXPECT_EQ(adjustments().curve, NegativeCurve::identity());
    EXPECT_EQ(entries(), before + 2);
    // The button is enabled only while the curve differs from the identity, so it goes back to its
    // state at the start.
    EXPECT_FALSE(card->resetButton()->isEnabled());
    // The reset is a new curve from outside: the selection is gone.
    EXPECT_EQ(editor->editing().selected(), std::nullopt);
}

} // namespace
} // namespace morv
