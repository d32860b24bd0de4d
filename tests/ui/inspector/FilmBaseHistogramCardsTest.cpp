// The FILM BASE and HISTOGRAM cards in the inspector over the real view model: what they show for the
// selected frame and that their buttons reach the view model.
#include "RestCardsFixture.hpp"
#include "darkroom/DarkroomSamplingRules.hpp"
#include "ui/inspector/NegativeHistogramView.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QTest>

namespace morv {
namespace {

using test::Seam;

class RestCards : public test::RestCardsFixture {
protected:
    // Changes a copy of the queue and hands it back through setQueue, so the cards follow the view
    // model's own notification. Item 0 must exist, so the roll is made first.
    void setBase(std::optional<Vec3> base) {
        NegativeBatchQueue q = vm->queue();
        q.items[0].sampledBase = base;
        vm->setQueue(q);
    }
};

// Each step acts either through the view model or through a button and then checks the other side,
// so both directions of the connection are covered.
TEST_F(RestCards, FilmBaseRowsAndButtons) {
    doneRoll();
    makeView();
    setBase(std::nullopt);
    EXPECT_TRUE(visible(C::filmBase, "noBaseNote"));
    EXPECT_FALSE(visible(C::filmBase, "clearFilmBase"));
    EXPECT_FALSE(visible(C::filmBase, "filmBaseSwatch"));

    const QLocale before;
    // German writes a decimal comma. The values are formatted while this locale is the default, so
    // the expected points show that the text doesn't follow it. The three decimals round 0.8127 to
    // 0.813 and pad 0.53 to 0.530. The old default is put back before the checks, so a failure
    // can't leave German set.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    setBase(Vec3{0.8127, 0.53, 0.3});
    QLocale::setDefault(before);
    EXPECT_EQ(part<QLabel>(C::filmBase, "filmBaseValues")->text(), "0.813  0.530  0.300");
    EXPECT_TRUE(visible(C::filmBase, "filmBaseSwatch"));
    EXPECT_EQ(part(C::filmBase, "filmBaseSwatch")->size(), QSize(20, 20));
    EXPECT_TRUE(visible(C::filmBase, "clearFilmBase"));
    EXPECT_FALSE(visible(C::filmBase, "noBaseNote"));

    auto* pick = part<QAbstractButton>(C::filmBase, "pickFilmBase");
    EXPECT_EQ(pick->text(), "Pick film base");
    // Another picker being active must not turn this button into Cancel; only the film base mode
    // does. The click then replaces the black point picker, and a second click leaves no picker at
    // all.
    vm->tools().setPicker(DarkroomPickerMode::eyedropper(NegativeEyedropper::blackPoint));
    EXPECT_EQ(pick->text(), "Pick film base");
    QTest::mouseClick(pick, Qt::LeftButton);
    EXPECT_EQ(vm->tools().picker(), DarkroomPickerMode::filmBase());
    EXPECT_EQ(pick->text(), "Cancel");
    QTest::mouseClick(pick, Qt::LeftButton);
    EXPECT_EQ(vm->tools().picker(), std::nullopt);
    EXPECT_EQ(pick->text(), "Pick film base");

    QTest::mouseClick(part<QAbstractButton>(C::filmBase, "clearFilmBase"), Qt::LeftButton);
    EXPECT_FALSE(vm->selectedItem()->sampledBase);
    EXPECT_TRUE(visible(C::filmBase, "noBaseNote"));
    EXPECT_FALSE(visible(C::filmBase, "clearFilmBase"));

    // The button already exists, so this checks that a language change rewrites its text in place.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_EQ(pick->text(), QStringLiteral("ベースを取得"));
}

TEST_F(RestCards, HistogramInputAndClipRecoveryButtons) {
    doneRoll();
    makeView();
    auto* histogram = part<NegativeHistogramView>(C::histogram, "histogram");
    QImage preview(32, 16, QImage::Format_RGB32);
    preview.fill(Qt::white);
    selectDecoded(0);
    vm->tools().beginCropEditing();
    ASSERT_TRUE(renderPreview(preview));
    // Nothing should happen here, so there is no condition to wait for: the pause gives a wrongly
    // started measurement time to show up.
    test::pumpFor(100);
    EXPECT_FALSE(histogram->histogram());  // the crop canvas is not measured
    vm->tools().finishCropEditing();
    ASSERT_TRUE(renderPreview(preview));
    ASSERT_TRUE(test::waitUntil([&] { return histogram->histogram().has_value(); }));
    // All 32 × 16 = 512 pixels are white, so the whole count falls into the last red bin.
    EXPECT_EQ(histogram->histogram()->r[255], 32 * 16);

    EXPECT_FALSE(visible(C::histogram, "filmEdgeNote"));
    EXPECT_TRUE(visible(C::histogram, "clipExplanation"));
    auto* recover = part<QAbstractButton>(C::histogram, "recoverClipping");
    auto* undo = part<QAbstractButton>(C::histogram, "undoRecovery");
    EXPECT_TRUE(visible(recover));
    EXPECT_FALSE(visible(undo));
    EXPECT_EQ(recover->text(), "Recover clipping");
    // The test frame's plain scan clips nothing: the view model says so.
    QTest::mouseClick(recover, Qt::LeftButton);
    // A refused recovery shows as a note and leaves the points alone.
    EXPECT_EQ(vm->tools().pickerNote(), DarkroomSamplingRules::notClippingNote());

    // A stored recovery that still describes the frame offers its undo, which puts the points back.
    NegativeAdjustments a = item(0).adjustments;
    const Vec3 beforeBlack = a.black, beforeWhite = a.white;
    a.black = {0.02, 0.03, 0.04};
    a.white = {0.9, 0.91, 0.92};
    vm->updateSelectedFrame(a);
    // The record holds the points before the recovery, then those after it. The last two equal
    // what was just written to the frame, which is why the undo is offered in place of the recover
    // button.
    Seam::recordClipRecovery(*vm, item(0).id, {beforeBlack, beforeWhite, a.black, a.white});
    EXPECT_TRUE(visible(undo));
    EXPECT_FALSE(visible(recover));
    EXPECT_EQ(undo->text(), "Undo recovery");
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_EQ(vm->selectedItem()->adjustments.black, beforeBlack);
    EXPECT_EQ(vm->selectedItem()->adjustments.white, beforeWhite);
    EXPECT_TRUE(visible(recover));
    EXPECT_FALSE(visible(undo));
    EXPECT_TRUE(visible(C::histogram, "clipExplanation"));

    // Read again after the undo: the old copy still holds the recovered points, and writing it
    // would bring them back.
    a = vm->selectedItem()->adjustments;
    a.keepFilmEdge = true;
    vm->updateSelectedFrame(a);
    EXPECT_TRUE(visible(C::histogram, "filmEdgeNote"));
}

} // namespace
} // namespace morv
