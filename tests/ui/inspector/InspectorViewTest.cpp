// The inspector over the real view model: the empty state, the cards per film type and frame state with their
// gates, pins and stored open flags, and the look card.
#include "InspectorFixture.hpp"
#include "ui/inspector/FrameGate.hpp"
#include "ui/inspector/InspectorSection.hpp"
#include "ui/inspector/LookButton.hpp"

#include <QLabel>
#include <QTest>

namespace morv {
namespace {

using test::InspectorFixture;
using C = InspectorRules::Card;

// isVisibleTo asks whether the card would show if the column did, so the answer doesn't depend on
// the window being on screen.
bool shown(InspectorView& v, C card) { return v.cardWidget(card)->isVisibleTo(v.column()); }
// A Qt widget also counts as disabled when a parent is, so this covers a gate set on a whole
// group.
bool usable(InspectorView& v, C card) { return v.cardWidget(card)->isEnabled(); }
// Cards of the adjustment group are dimmed together through the group's widget, so their opacity
// has to be read there and not on the card.
double dim(InspectorView& v, C card) {
    QWidget* w = InspectorRules::inAdjustmentGroup(card) ? v.adjustmentGroup() : v.cardWidget(card);
    return FrameGate::opacity(*w);
}

TEST_F(InspectorFixture, WithoutASelectionEveryCardIsShownDisabled) {
    InspectorView& v = makeView();
    EXPECT_EQ(v.width(), 300);
    EXPECT_TRUE(v.emptyState()->isVisibleTo(v.column()));
    EXPECT_EQ(v.emptyState()->text(), "Select a frame to start");
    for (C card : InspectorRules::allCards) {
        EXPECT_TRUE(shown(v, card)) << int(card);
        EXPECT_FALSE(usable(v, card)) << int(card);
        EXPECT_DOUBLE_EQ(dim(v, card), 0.72) << int(card);
    }
    EXPECT_EQ(v.currentLook(), std::nullopt);
}

// The FILM card needs only a selected frame; the others checked here wait for a finished one. A
// failed analysis therefore changes nothing for the cards.
TEST_F(InspectorFixture, FilmCardIsUsableWhileTheFrameIsNotReady) {
    vm->importURLs(touch({"r/1.tif"}));
    ASSERT_TRUE(waitForAnalyses(1));
    vm->select(item(0).id);
    InspectorView& v = makeView();
    EXPECT_FALSE(v.emptyState()->isVisibleTo(v.column()));
    EXPECT_TRUE(usable(v, C::film));
    EXPECT_DOUBLE_EQ(dim(v, C::film), 1.0);
    for (C card : {C::finishing, C::filmBase, C::tone, C::curves}) EXPECT_FALSE(usable(v, card)) << int(card);

    // The analysis fails: still only the FILM card.
    pipeline->fail(0, std::runtime_error("unreadable"));
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(stateOf(0), NegativeBatchItem::State::Kind::failed);
    EXPECT_TRUE(usable(v, C::film));
    EXPECT_FALSE(usable(v, C::tone));
}

// One view is kept through both switches, so cards and rows must hide and return in place.
TEST_F(InspectorFixture, CardsFollowTheFilmType) {
    doneRoll();
    InspectorView& v = makeView();
    for (C card : InspectorRules::allCards) {
        EXPECT_TRUE(shown(v, card)) << int(card);
        EXPECT_TRUE(usable(v, card)) << int(card);
        EXPECT_DOUBLE_EQ(dim(v, card), 1.0) << int(card);
    }
    switchFilmType(FilmType::blackAndWhite);
    EXPECT_FALSE(shown(v, C::look));
    EXPECT_TRUE(shown(v, C::filmBase));
    EXPECT_TRUE(shown(v, C::inversion));
    // The saturation row follows the film type by itself: it goes for black-and-white and is back
    // for a positive, where three whole cards disappear.
    EXPECT_FALSE(v.findChild<QWidget*>("saturationRow")->isVisibleTo(v.column()));
    switchFilmType(FilmType::positive);
    for (C card : {C::filmBase, C::inversion, C::look}) EXPECT_FALSE(shown(v, card)) << int(card);
    EXPECT_TRUE(v.findChild<QWidget*>("saturationRow")->isVisibleTo(v.column()));
}

TEST_F(InspectorFixture, OpenFlagsPersistAndPinsLeaveThemAlone) {
    doneRoll();
    InspectorView& v = makeView();
    // With nothing stored yet, LEVELS starts open and the cards in the next line start closed.
    EXPECT_TRUE(v.card(C::levels)->isShownOpen());
    for (C card : {C::finishing, C::curves, C::exif, C::presets}) EXPECT_FALSE(v.card(card)->isShownOpen()) << int(card);
    v.card(C::exif)->header()->click();
    // Dropping the view and making another shows that the flag comes from storage and not from the
    // old widgets. The reference v is dead from here on; use again.
    view.reset();
    InspectorView& again = makeView();
    EXPECT_TRUE(again.card(C::exif)->isShownOpen());

    // Crop editing pins FINISHING open; leaving it closes the card again without touching the flag.
    vm->tools().setCropEditingID(item(0).id);
    ASSERT_TRUE(vm->tools().cropEditingActive());
    EXPECT_TRUE(again.card(C::finishing)->isShownOpen());
    // A pinned card's header is disabled, so a click can't change the stored flag while the pin
    // holds.
    EXPECT_FALSE(again.card(C::finishing)->header()->isEnabled());
    EXPECT_EQ(again.card(C::finishing)->header()->chevron(), "chevron.down");
    vm->tools().setCropEditingID(std::nullopt);
    EXPECT_FALSE(again.card(C::finishing)->isShownOpen());
    // No value at all, not even false: the pin opened and closed the card without writing the
    // flag.
    EXPECT_FALSE(defaults.boolValue("morv.darkroom.inspector.open.finishing").has_value());

    // An eyedropper pins CURVES; the film-base picker does not.
    vm->tools().setPicker(DarkroomPickerMode::eyedropper(NegativeEyedropper::grayPoint));
    EXPECT_TRUE(again.card(C::curves)->isShownOpen());
    vm->tools().setPicker(DarkroomPickerMode::filmBase());
    EXPECT_FALSE(again.card(C::curves)->isShownOpen());
}

TEST_F(InspectorFixture, TitlesInEnglishAndJapanese) {
    doneRoll();
    InspectorView& v = makeView();
    EXPECT_EQ(v.card(C::tone)->titleLabel()->text(), "Basic");
    EXPECT_EQ(v.card(C::levels)->header()->titleText(), "Per-channel levels");
    // The existing view must retitle itself when the locale changes. The tag then appears after
    // the Japanese titles, while "EXIF" is plain ASCII and stays bare.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_EQ(v.card(C::finishing)->header()->titleText(), QStringLiteral("仕上げ · FINISHING"));
    EXPECT_EQ(v.card(C::filmBase)->titleLabel()->text(), QStringLiteral("ベース · FILM BASE"));
    EXPECT_EQ(v.card(C::exif)->header()->titleText(), "EXIF");
}

TEST_F(InspectorFixture, LookButtonsApplyOneUndoEntryAndShowTheCurrentLook) {
    doneRoll();
    InspectorView& v = makeView();
    EXPECT_EQ(v.currentLook(), NegativeLook::standard);
    // The buttons are found by object name, made of "look-" and the look's enum value.
    auto* bright = v.findChild<LookButton*>(QStringLiteral("look-%1").arg(int(NegativeLook::bright)));
    auto* standard = v.findChild<LookButton*>(QStringLiteral("look-%1").arg(int(NegativeLook::standard)));
    ASSERT_TRUE(bright && standard);
    EXPECT_TRUE(standard->isSelected());
    EXPECT_EQ(bright->text(), "Bright");
    // Counted just before the click, so that the check below sees only the save the click causes.
    const int saves = overridden.saveSession;
    bright->click();
    EXPECT_EQ(v.currentLook(), NegativeLook::bright);
    EXPECT_TRUE(bright->isSelected());
    EXPECT_FALSE(standard->isSelected());
    EXPECT_TRUE(vm->history().canUndo());
    EXPECT_EQ(overridden.saveSession, saves + 1);
    EXPECT_EQ(item(0).adjustments.gamma, (Vec3{0.66, 0.66, 0.66}));
    vm->undo();
    EXPECT_EQ(v.currentLook(), NegativeLook::standard);
    // One undo brought the standard look back and emptied the history, so the click had left
    // exactly one entry, however many fields it changed.
    EXPECT_FALSE(vm->history().canUndo());
}

} // namespace
} // namespace morv
