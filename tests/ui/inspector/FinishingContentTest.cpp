// The FINISHING card and the inversion block on the real view model with generated done frames (every
// service faked), and the edits that go through the inspector's FrameEdits with a recording fake.
#include "InspectorFixture.hpp"
#include "RecordingFrameEdits.hpp"

#include "darkroom/DarkroomToolServices.hpp"
#include "platform/Image.hpp"
#include "ui/inspector/FinishingContent.hpp"
#include "ui/inspector/FinishingWidgets.hpp"
#include "ui/inspector/InspectorWidgets.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace morv::test {
namespace {

using O = NegativeOrientation;

// An even 16-bit grey standing in for the decoded source of every frame.
Image greyScan(int w = 300, int h = 200) { return Image(cv::Mat(h, w, CV_16UC4, cv::Scalar(30000, 30000, 30000, 65535))); }

// A mark of a single point with an automatic origin. Tests that only count or compare marks leave
// the radius at its default.
NegativeDustMark spot(double x, double y, double r = 0.01) {
    return {{{x, y}}, r, std::nullopt, NegativeDustMark::Origin::automatic};
}

// Puts the card on the fixture's view model with faked tool services. Tests of the controller
// alone need only the context. Those that touch widgets must call show() first, because content
// and field are null until then and parts() reads through content.
class FinishingTest : public InspectorFixture {
protected:
    std::vector<double> checks;  // the sensitivity of every likely-dust check asked for

    // The base SetUp comes first because it provides the view model used here. The services are
    // filled in completely before they are handed over, and the context is built last.
    void SetUp() override {
        InspectorFixture::SetUp();
        DarkroomToolServices tools;
        tools.previewSource = [](const NegativeBatchItem&) { return std::optional<Image>(greyScan()); };
        // Stands in for the dust detector: it notes the sensitivity it was asked for and finishes
        // with an empty outcome. There is no co_await in it, so the request is recorded and
        // answered in one go, and the tests can read the order and number of checks from the list.
        tools.detectSuspects = [this](NegativeDust::Canvas, std::vector<NegativeDustMark>, std::vector<NegativeDustMark>,
                                      FilmType, double sensitivity, DarkroomWorkPriority) -> QCoro::Task<DarkroomSuspectSearch> {
            checks.push_back(sensitivity);
            co_return DarkroomSuspectSearch(NegativeFramePipeline::SuspectDustOutcome{});
        };
        useFakeSamples(tools);
        vm->tools().setToolServices(tools);
        context = std::make_unique<InspectorContext>(*vm, nullptr, defaults);
    }
    // Taken down in the reverse order of building: the content refers to the context, and the
    // context to the view model of the base fixture. Another order would leave a reference to
    // something already destroyed.
    void TearDown() override {
        window.reset();
        context.reset();
        InspectorFixture::TearDown();
    }

    // The content in a window beside an inspector line edit, shown and active.
    FinishingContent& show() {
        // The window owns both widgets, so content and field are plain pointers that go with it.
        // The line edit gives the key tests a second place for the focus.
        window = std::make_unique<QWidget>();
        auto* l = new QVBoxLayout(window.get());
        content = new FinishingContent(*context, window.get());
        field = new InspectorLineEdit(window.get());
        l->addWidget(content);
        l->addWidget(field);
        window->resize(268, 1000);
        window->show();
        // Keyboard focus works only in the active window. Without this the setFocus calls in the
        // tests would not take effect.
        QApplication::setActiveWindow(window.get());
        return *content;
    }
    const FinishingContent::Parts& parts() const { return content->parts(); }
    // Needs a selected frame, as do current() and the helpers built on them: the optional is read
    // without a check.
    QUuid selected() const { return *vm->selectedID(); }
    std::size_t historySize() const { return vm->history().histories().value(selected()).entries.size(); }
    NegativeBatchItem current() const { return *vm->selectedItem(); }
    // A committed edit of the selected frame.
    void commit(const std::function<void(NegativeAdjustments&)>& change) {
        // Changes a copy, hands it to the view model and then commits, so several changes made in
        // one call become one step of the history.
        NegativeAdjustments a = current().adjustments;
        change(a);
        vm->updateSelectedFrame(a);
        vm->commitEdit();
    }
    // Puts likely spots on the selected frame directly, as if a check had found them. The faked
    // detector is not called, so the list of checks stays as it was.
    void listSpots(std::vector<NegativeDustMark> spots) {
        vm->tools().setSuspects(std::move(spots), selected(), std::nullopt);
    }

    std::unique_ptr<InspectorContext> context;
    std::unique_ptr<QWidget> window;
    FinishingContent* content = nullptr;
    InspectorLineEdit* field = nullptr;
};

// --- Orientation ---

TEST_F(FinishingTest, RotationClearsTheCropAndRestartsTheHistory) {
    doneRoll(1);
    FinishingController c(*context);
    commit([](NegativeAdjustments& a) { a.crop.w = 0.5, a.exposure = 0.3; });
    ASSERT_TRUE(vm->history().canUndo());

    // A rotation drops the crop and the older undo steps together. The history then holds one
    // entry, the new starting state, so undo cannot bring back a crop made for the other
    // orientation.
    c.rotate(+1);
    EXPECT_EQ(current().orientation, O::rotate90);
    EXPECT_EQ(current().adjustments.crop, NegativeManualCrop::identity());
    EXPECT_DOUBLE_EQ(current().adjustments.exposure, 0.3);  // the other edits stay
    EXPECT_FALSE(vm->history().canUndo());                            // but can no longer be undone
    EXPECT_EQ(historySize(), 1u);
    for (const O want : {O::rotate180, O::rotate270, O::upright}) {
        c.rotate(+1);
        EXPECT_EQ(current().orientation, want);
    }
    EXPECT_EQ(current().adjustments.crop, NegativeManualCrop::identity());  // the crop does not come back
    // Turning back from upright wraps round to rotate270, just as the third step of the loop went
    // from rotate270 to upright.
    c.rotate(-1);
    EXPECT_EQ(current().orientation, O::rotate270);
}

TEST_F(FinishingTest, MirrorAndFlipActOnWhatTheUserSees) {
    doneRoll(1);
    show();
    FinishingController c(*context);
    c.toggleMirror();
    EXPECT_TRUE(current().mirrorHorizontal);
    EXPECT_TRUE(parts().mirror->isLit());
    EXPECT_FALSE(parts().flip->isLit());

    // After a quarter turn the picture's horizontal axis on screen is the vertical one of the
    // stored frame. The stored value does not change, only the button that lights up for it.
    c.rotate(+1);  // sideways: the stored mirror now reads as a flip
    EXPECT_TRUE(current().mirrorHorizontal);
    EXPECT_FALSE(parts().mirror->isLit());
    EXPECT_TRUE(parts().flip->isLit());

    QTest::mouseClick(parts().mirror, Qt::LeftButton);  // on rotate90 Mirror inverts the stored flip
    EXPECT_TRUE(current().flipVertical);
    EXPECT_TRUE(current().mirrorHorizontal);
    // The same exchange the other way: on the turned frame Flip inverts the stored horizontal
    // mirror, which was true and becomes false.
    c.toggleFlip();
    EXPECT_FALSE(current().mirrorHorizontal);
    EXPECT_NE(current().state.kind, NegativeBatchItem::State::Kind::done);  // analysed again
}

// --- Crop ---

TEST_F(FinishingTest, CropDoneAndCancelHistoryCounts) {
    doneRoll(1);
    show();
    // One editing session: begin, make the edit, then finish with Done or Cancel. The last field
    // is the number of history entries the whole session may add.
    struct Row {
        const char* name;
        std::function<void()> edit;
        bool done;
        std::size_t added;
    };
    // The rows run in order on one frame. The second leaves an angle of 3, so the cancelled third
    // row starts from a real crop and has to restore that, not the identity. Done without a change
    // must add no empty undo step.
    const Row rows[] = {
        {"done without change", [] {}, true, 0},
        {"done after straightening", [&] { vm->tools().setCropAngle(3); }, true, 1},
        {"cancel after aspect and angle", [&] { vm->tools().setCropAspect(NegativeCropAspect::square, false), vm->tools().setCropAngle(-2); }, false, 0},
    };
    // The crop, badge and entry count are read before the editor opens, because they are the state
    // that Cancel must bring back.
    for (const Row& r : rows) {
        const NegativeManualCrop before = current().adjustments.crop;
        const bool badgeBefore = !parts().croppedBadge->isHidden();
        const std::size_t entries = historySize();
        QTest::mouseClick(parts().cropBegin, Qt::LeftButton);
        ASSERT_TRUE(vm->tools().cropEditingActive()) << r.name;
        EXPECT_FALSE(parts().cropEditor->isHidden()) << r.name;
        EXPECT_TRUE(parts().croppedBadge->isHidden()) << r.name;  // never while editing
        r.edit();
        QTest::mouseClick(r.done ? parts().cropDone : parts().cropCancel, Qt::LeftButton);
        EXPECT_FALSE(vm->tools().cropEditingActive()) << r.name;
        EXPECT_EQ(historySize(), entries + r.added) << r.name;
        if (!r.done) {
            EXPECT_EQ(current().adjustments.crop, before) << r.name;
            EXPECT_EQ(!parts().croppedBadge->isHidden(), badgeBefore) << r.name;
        }
    }
    // Still the 3 of the second row: the -2 and the square of the cancelled one are gone.
    EXPECT_DOUBLE_EQ(current().adjustments.crop.angle, 3);
    EXPECT_FALSE(parts().croppedBadge->isHidden());
    vm->undo();  // one step takes the straightening back
    EXPECT_EQ(current().adjustments.crop, NegativeManualCrop::identity());
    EXPECT_TRUE(parts().croppedBadge->isHidden());
}

TEST_F(FinishingTest, CropEditorControls) {
    doneRoll(1);
    show();
    vm->tools().beginCropEditing();
    EXPECT_EQ(parts().angleValue->text(), QStringLiteral("+0.0°"));
    // The right end of the slider is +10 degrees, whatever integer range the slider uses inside.
    parts().angle->setValue(parts().angle->maximum());  // the slider's right end
    EXPECT_DOUBLE_EQ(vm->tools().cropDraft().angle, 10);
    EXPECT_EQ(parts().angleValue->text(), QStringLiteral("+10.0°"));

    EXPECT_TRUE(parts().portrait->isHidden());  // free
    parts().aspect->setCurrentIndex(2);
    // Emitted by hand because QComboBox does not send activated when the index is set from code.
    emit parts().aspect->activated(2);  // 1:1
    EXPECT_EQ(vm->tools().cropDraft().aspect, NegativeCropAspect::square);
    EXPECT_TRUE(parts().portrait->isHidden());
    const NegativeManualCrop square = vm->tools().cropDraft();
    // Free lifts the constraint and does not restore a larger crop, so width and height stay those
    // of the square.
    emit parts().aspect->activated(0);  // Free keeps the square
    EXPECT_EQ(vm->tools().cropDraft().w, square.w);
    EXPECT_EQ(vm->tools().cropDraft().h, square.h);

    emit parts().aspect->activated(3);  // 3:2, then portrait
    EXPECT_FALSE(parts().portrait->isHidden());
    parts().portrait->click();
    EXPECT_TRUE(vm->tools().cropDraft().portrait);
    EXPECT_EQ(vm->tools().cropDraft().aspect, NegativeCropAspect::r3x2);
    const double frameAspect = *vm->tools().selectedFrameAspect();
    // Width and height are fractions of the frame, so the frame's aspect is needed to get the
    // ratio on screen. With an aspect of 1.5, for example, a portrait 3:2 crop has w / h = 4/9,
    // and 4/9 × 1.5 = 2/3.
    EXPECT_NEAR(vm->tools().cropDraft().w * frameAspect / vm->tools().cropDraft().h, 2.0 / 3.0, 1e-6);
    const NegativeManualCrop::Rect start{vm->tools().cropDraft().x, vm->tools().cropDraft().y, vm->tools().cropDraft().w, vm->tools().cropDraft().h};
    vm->tools().moveCropDraft(start, 0.1, 0);
    const NegativeManualCrop moved = vm->tools().cropDraft();
    // Fatal, because if the rectangle had not moved, the next check could not tell a kept
    // rectangle from one that was fitted again.
    ASSERT_NE(moved.x, start.x);
    // Choosing the entry already shown must not fit the rectangle afresh, or the user's move would
    // be lost.
    emit parts().aspect->activated(3);  // the shown aspect again: the moved rectangle stays
    EXPECT_EQ(vm->tools().cropDraft(), moved);

    // Reset clears the angle, aspect and portrait flag along with the rectangle, and the angle
    // label follows.
    QTest::mouseClick(parts().cropReset, Qt::LeftButton);
    EXPECT_EQ(vm->tools().cropDraft(), NegativeManualCrop::identity());
    EXPECT_EQ(parts().angleValue->text(), QStringLiteral("+0.0°"));
}

// Return and Enter finish, Esc cancels, unless an inspector line edit has the focus.
TEST_F(FinishingTest, EditorKeysLeaveTypedValuesToLineEdits) {
    doneRoll(1);
    show();
    vm->tools().beginCropEditing();
    vm->tools().setCropAngle(2);
    // With the focus in a line edit the three keys belong to the typed value. The editor stays
    // open with its draft angle of 2.
    field->setFocus();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(field, key);
    EXPECT_TRUE(vm->tools().cropEditingActive());

    parts().angle->setFocus();
    // From the slider, Esc closes the editor and throws the draft away, so the 2 degrees never
    // reach the frame.
    QTest::keyClick(parts().angle, Qt::Key_Escape);
    EXPECT_FALSE(vm->tools().cropEditingActive());
    EXPECT_EQ(current().adjustments.crop, NegativeManualCrop::identity());

    vm->tools().beginCropEditing();
    vm->tools().setCropAngle(2);
    // Enter from the same slider closes the editor and keeps the draft.
    QTest::keyClick(parts().angle, Qt::Key_Enter);
    EXPECT_FALSE(vm->tools().cropEditingActive());
    EXPECT_DOUBLE_EQ(current().adjustments.crop.angle, 2);

    // Dust editing follows the same rule: Return in the line edit leaves it open, Return on the
    // brush slider ends it.
    vm->tools().beginDustEditing();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(vm->tools().dustEditingActive());
    parts().brush->setFocus();
    QTest::keyClick(parts().brush, Qt::Key_Return);
    EXPECT_FALSE(vm->tools().dustEditingActive());
}

// --- Dust ---

TEST_F(FinishingTest, DustSectionFollowsTheFrame) {
    // Shown before there is a roll, so the card has to cope with no selection and then follow the
    // frames as they arrive.
    show();
    EXPECT_FALSE(parts().dustBegin->isEnabled());  // nothing selected
    EXPECT_TRUE(parts().healed->isHidden());
    EXPECT_TRUE(parts().toReview->isHidden());
    EXPECT_FALSE(parts().cropBegin->isEnabled());

    doneRoll(2);
    EXPECT_TRUE(parts().dustBegin->isEnabled());
    // Twelve equal marks still count as twelve: the label counts list entries and does not merge
    // marks at the same place.
    commit([](NegativeAdjustments& a) { a.dust = std::vector<NegativeDustMark>(12, spot(0.4, 0.4)); });
    listSpots({spot(0.3, 0.3), spot(0.5, 0.5), spot(0.6, 0.6)});
    EXPECT_EQ(parts().healed->text(), QStringLiteral("12 healed"));
    EXPECT_EQ(parts().toReview->text(), QStringLiteral("3 to review"));

    QTest::mouseClick(parts().dustBegin, Qt::LeftButton);
    EXPECT_FALSE(parts().dustEditor->isHidden());
    EXPECT_TRUE(parts().dustBegin->isHidden());

    // The brush slider keeps its range and shows the ring only while dragged.
    parts().brush->setValue(parts().brush->minimum());
    EXPECT_DOUBLE_EQ(vm->tools().dustBrush(), 0.004);
    EXPECT_EQ(parts().brushValue->text(), QStringLiteral("0.4%"));
    // setSliderDown sends the slider's pressed and released signals, so this stands for a drag.
    // The earlier setValue without it is a plain change.
    parts().brush->setSliderDown(true);
    parts().brush->setValue(parts().brush->maximum());
    EXPECT_TRUE(vm->tools().dustBrushPreview());
    parts().brush->setSliderDown(false);
    EXPECT_FALSE(vm->tools().dustBrushPreview());
    EXPECT_DOUBLE_EQ(vm->tools().dustBrush(), 0.05);
    EXPECT_EQ(parts().brushValue->text(), QStringLiteral("5.0%"));
    // One entry is the starting state and one is the commit of the twelve marks.
    EXPECT_EQ(historySize(), 2u);  // the brush records nothing

    // Hold for before: on while pressed on a frame with marks, off on release and when the editor closes.
    EXPECT_TRUE(parts().holdBefore->isAccent());
    QTest::mousePress(parts().holdBefore, Qt::LeftButton);
    EXPECT_TRUE(vm->tools().dustShowBefore());
    QTest::mouseRelease(parts().holdBefore, Qt::LeftButton);
    EXPECT_FALSE(vm->tools().dustShowBefore());
    // Pressed and not released: closing the editor has to end the before view itself, since the
    // label is hidden while the button is still down.
    QTest::mousePress(parts().holdBefore, Qt::LeftButton);
    QTest::mouseClick(parts().dustDone, Qt::LeftButton);
    EXPECT_FALSE(vm->tools().dustShowBefore());
    EXPECT_FALSE(vm->tools().dustEditingActive());
    // Dust editing ended by the model while held (the film-edge switch leaves the before flag as it is): the
    // label leaving the screen turns the before view off.
    vm->tools().beginDustEditing();
    QTest::mousePress(parts().holdBefore, Qt::LeftButton);
    ASSERT_TRUE(vm->tools().dustShowBefore());
    vm->setKeepFilmEdge(true);
    EXPECT_TRUE(parts().dustEditor->isHidden());
    EXPECT_FALSE(vm->tools().dustShowBefore());

    vm->select(item(1).id);  // a frame without marks: muted, and pressing shows nothing
    vm->tools().beginDustEditing();
    EXPECT_FALSE(parts().holdBefore->isAccent());
    EXPECT_FALSE(parts().clearAll->isEnabled());
    QTest::mousePress(parts().holdBefore, Qt::LeftButton);
    EXPECT_FALSE(vm->tools().dustShowBefore());
    QTest::mouseRelease(parts().holdBefore, Qt::LeftButton);
}

// Clearing passes through the confirmation handler, and only a yes reaches the frame. Declined,
// the marks stay; accepted, marks and dust note go in one history step.
TEST_F(FinishingTest, ClearAllAskedThenUndoneInOneStep) {
    doneRoll(1);
    show();
    const std::vector<NegativeDustMark> marks{spot(0.2, 0.2), spot(0.5, 0.5), spot(0.7, 0.3)};
    commit([&](NegativeAdjustments& a) { a.dust = marks; });
    vm->tools().beginDustEditing();
    std::vector<QString> asked;
    bool answer = false;
    bool flagWhileAsking = false;
    // Notes the texts and reads the context's flag during the call. The flag must be up while the
    // question is open and down again once it is answered.
    context->setConfirmHandler([&](const InspectorContext::Confirmation& c) {
        asked.push_back(c.title + " | " + c.message + " | " + c.confirmLabel);
        flagWhileAsking = context->confirmClearDust();
        return answer;
    });

    QTest::mouseClick(parts().clearAll, Qt::LeftButton);  // declined
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QStringLiteral("Clear all 3 marks? | You can bring them back with Undo | Clear"));
    EXPECT_TRUE(flagWhileAsking);
    EXPECT_FALSE(context->confirmClearDust());
    EXPECT_EQ(current().adjustments.dust, marks);

    // Runs a check only to leave a dust note behind, so that the accepted clearing has a note to
    // remove.
    QTest::mouseClick(parts().findOne, Qt::LeftButton);  // leaves its result as the dust note
    ASSERT_TRUE(waitUntil([&] { return !vm->tools().suspectBusy(); }));
    ASSERT_TRUE(vm->tools().dustNote().has_value());
    answer = true;
    // Counted after the check, so the one added entry can come only from the clearing.
    const std::size_t entries = historySize();
    QTest::mouseClick(parts().clearAll, Qt::LeftButton);
    EXPECT_TRUE(current().adjustments.dust.empty());
    EXPECT_FALSE(vm->tools().dustNote().has_value());
    EXPECT_EQ(historySize(), entries + 1);
    EXPECT_FALSE(parts().clearAll->isEnabled());
    QTest::mouseClick(parts().undo, Qt::LeftButton);
    EXPECT_EQ(current().adjustments.dust, marks);  // every mark back in one step
    EXPECT_TRUE(parts().redo->isEnabled());
}

// The edits through FrameEdits, counted by a recording fake.
TEST_F(FinishingTest, InversionAndClearingEditOnceOrNotAtAll) {
    // Shared by the test and the context, so the test can swap the frame and read back what the
    // controller did to it.
    auto edits = std::make_shared<RecordingFrameEdits>();
    context->setEdits(edits);
    FinishingController c(*context);
    struct Row {
        const char* name;
        std::optional<NegativeAdjustments> frame;
        std::function<void()> act;
        std::size_t updates;
        int commits;
    };
    // Both flags start false, so a mode change that also sets the aligned flag can be told from
    // one that only switches the mode.
    NegativeAdjustments classic;
    classic.densityInversion = false;
    classic.densityBrightnessAligned = false;
    NegativeAdjustments density = classic;
    density.densityInversion = true;
    NegativeAdjustments marked;
    marked.dust = {spot(0.1, 0.1), spot(0.2, 0.2)};
    // A real change costs exactly one update and one commit. Choosing the mode the frame already
    // has, clearing a frame without marks and acting without a frame do neither, so no empty undo
    // step appears.
    const Row rows[] = {
        {"classic to density", classic, [&] { c.setInversionMode(true); }, 1, 1},
        {"density again", density, [&] { c.setInversionMode(true); }, 0, 0},
        {"density to classic", density, [&] { c.setInversionMode(false); }, 1, 1},
        {"no frame", std::nullopt, [&] { c.setInversionMode(true); }, 0, 0},
        {"clear marks", marked, [&] { c.clearAllDust(); }, 1, 1},
        {"clear without marks", NegativeAdjustments{}, [&] { c.clearAllDust(); }, 0, 0},
        {"clear without a frame", std::nullopt, [&] { c.clearAllDust(); }, 0, 0},
    };
    for (const Row& r : rows) {
        // The rows share one fake, so the frame and both counters are set afresh before each
        // action.
        edits->frame = r.frame;
        edits->updates.clear();
        edits->commits = 0;
        r.act();
        EXPECT_EQ(edits->updates.size(), r.updates) << r.name;
        EXPECT_EQ(edits->commits, r.commits) << r.name;
    }
    // The mode change sets the aligned flag whichever way it goes; clearing leaves it alone.
    edits->frame = classic;
    c.setInversionMode(true);
    EXPECT_TRUE(edits->frame->densityInversion);
    EXPECT_TRUE(edits->frame->densityBrightnessAligned);
    c.setInversionMode(false);
    EXPECT_FALSE(edits->frame->densityInversion);
    EXPECT_TRUE(edits->frame->densityBrightnessAligned);
    edits->frame = marked;
    c.clearAllDust();
    EXPECT_TRUE(edits->frame->dust.empty());
    EXPECT_EQ(edits->frame->densityBrightnessAligned, marked.densityBrightnessAligned);
}

// --- Likely dust ---

TEST_F(FinishingTest, LikelyDustSteppingWrapsAndIgnoringTheLastStepsBack) {
    doneRoll(1);
    show();
    vm->tools().beginDustEditing();
    // Five spots with the first one current. Previous from 1 wraps to 5, and Next from 5 wraps to
    // 1.
    listSpots({spot(0.3, 0.3), spot(0.4, 0.4), spot(0.5, 0.5), spot(0.6, 0.6), spot(0.7, 0.7)});
    EXPECT_FALSE(parts().suspectList->isHidden());
    EXPECT_EQ(parts().likely->text(), QStringLiteral("Likely 1/5"));
    QTest::mouseClick(parts().previous, Qt::LeftButton);
    EXPECT_EQ(parts().likely->text(), QStringLiteral("Likely 5/5"));
    QTest::mouseClick(parts().next, Qt::LeftButton);
    EXPECT_EQ(parts().likely->text(), QStringLiteral("Likely 1/5"));
    QTest::mouseClick(parts().previous, Qt::LeftButton);
    // Ignoring the last spot leaves no fifth entry to point at, so the position moves back to 4 of
    // 4. The ignored spot is remembered for this frame.
    QTest::mouseClick(parts().ignore, Qt::LeftButton);  // spot 5 of 5
    EXPECT_EQ(parts().likely->text(), QStringLiteral("Likely 4/4"));
    EXPECT_EQ(vm->tools().suspectIgnored().value(selected()).size(), 1u);
    QTest::mouseClick(parts().ignoreAll, Qt::LeftButton);
    EXPECT_TRUE(parts().suspectList->isHidden());
    // Still the one spot ignored singly before.
    EXPECT_EQ(vm->tools().suspectIgnored().value(selected()).size(), 1u);  // "Ignore all" remembers nothing
}

TEST_F(FinishingTest, SensitivityChecksAgainOnlyAFrameAlreadyChecked) {
    doneRoll(1);
    show();
    vm->tools().beginDustEditing();
    EXPECT_EQ(parts().sensitivityValue->text(), QStringLiteral("50"));
    // A whole drag: press, move, release. The slider counts in thousandths, so 800 means a
    // sensitivity of 0.8 and is shown as 80.
    auto drag = [&](int to) {
        parts().sensitivity->setSliderDown(true);
        parts().sensitivity->setValue(to);
        parts().sensitivity->setSliderDown(false);  // emits the release
        spin();
    };
    // Only the value is stored. A frame that was never checked is not checked just because the
    // slider moved.
    drag(800);  // never checked: no check
    EXPECT_TRUE(checks.empty());
    EXPECT_DOUBLE_EQ(context->suspectSensitivity(), 0.8);
    EXPECT_EQ(parts().sensitivityValue->text(), QStringLiteral("80"));

    // The first check is asked for with the button and uses the stored 0.8. From here on a changed
    // sensitivity makes the old result stale, so letting go of the slider checks again.
    QTest::mouseClick(parts().findOne, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !vm->tools().suspectBusy(); }));
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_DOUBLE_EQ(checks[0], 0.8);
    drag(300);  // checked once: released at 0.3, checked again at 0.3
    ASSERT_TRUE(waitUntil([&] { return !vm->tools().suspectBusy(); }));
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_DOUBLE_EQ(checks[1], 0.3);
    parts().sensitivity->setFocus();
    // An arrow key has no press and release of the handle, so the check has to start from the
    // change of value. The exact step is left open: the value only has to be above 0.3.
    QTest::keyClick(parts().sensitivity, Qt::Key_Right);  // a key is a whole change
    ASSERT_TRUE(waitUntil([&] { return !vm->tools().suspectBusy(); }));
    EXPECT_EQ(checks.size(), 3u);
    EXPECT_GT(context->suspectSensitivity(), 0.3);
}

TEST_F(FinishingTest, SlidesTurnTheCheckOff) {
    doneRoll(1);
    show();
    vm->tools().beginDustEditing();
    EXPECT_TRUE(parts().findOne->isEnabled());
    EXPECT_TRUE(parts().slidesNote->isHidden());
    // The film type changes while the dust editor is open, so the buttons, the note and the
    // sensitivity control have to follow at once.
    switchFilmType(FilmType::positive);
    EXPECT_FALSE(parts().findOne->isEnabled());
    EXPECT_FALSE(parts().findRoll->isEnabled());
    EXPECT_FALSE(parts().slidesNote->isHidden());
    EXPECT_TRUE(parts().sensitivityControl->isHidden());
    EXPECT_TRUE(parts().keepFilmEdgeHelp->text().startsWith(QStringLiteral("No edge trim")));
}

// --- Edges and inversion ---

TEST_F(FinishingTest, EdgeTogglesAndInversionOnTheFrame) {
    doneRoll(2);
    show();
    // A separate widget on the same context, outside the window. It is driven through its own
    // signal.
    InversionBlock inversion(*context);
    EXPECT_TRUE(parts().frameEdge->isChecked());
    // Switches the automatic edge off for the selected frame only. The second frame must not
    // appear in the set.
    parts().frameEdge->box()->click();
    EXPECT_TRUE(vm->frameCropOff().contains(item(0).id));
    EXPECT_FALSE(vm->frameCropOff().contains(item(1).id));
    EXPECT_FALSE(parts().frameEdge->isChecked());
    EXPECT_FALSE(parts().frameEdge->isEnabled());  // the frame is analysed again
    ASSERT_TRUE(waitForAnalyses(1));
    // Finishes the newest analysis by hand. The toggle stays disabled until the frame is done
    // again, so the check after it depends on this step.
    pipeline->succeed(pipeline->calls.size() - 1);
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(parts().frameEdge->isEnabled());

    // Keep film edge while cropping: the editor closes, the crop goes, one undo brings both back.
    vm->select(item(1).id);
    commit([](NegativeAdjustments& a) { a.crop.w = 0.6; });
    vm->tools().beginCropEditing();
    EXPECT_TRUE(parts().keepFilmEdgeNote->isHidden());
    parts().keepFilmEdge->box()->click();
    EXPECT_FALSE(vm->tools().cropEditingActive());
    EXPECT_TRUE(current().adjustments.keepFilmEdge);
    EXPECT_EQ(current().adjustments.crop, NegativeManualCrop::identity());
    EXPECT_TRUE(parts().croppedBadge->isHidden());
    // Compared with the view model's own answer rather than a fixed value, so the note and the
    // model cannot disagree.
    EXPECT_EQ(!parts().keepFilmEdgeNote->isHidden(), vm->keepFilmEdgeNeedsBase());
    // The crop was removed in the same step that turned the switch on. One undo therefore restores
    // the width of 0.6 as well.
    vm->undo();
    EXPECT_FALSE(current().adjustments.keepFilmEdge);
    EXPECT_DOUBLE_EQ(current().adjustments.crop.w, 0.6);

    // Inversion: only the selected frame, one entry per real change.
    const bool otherMode = item(0).adjustments.densityInversion;
    const bool mode = current().adjustments.densityInversion;
    // Uses the position in the history and not the number of entries. After the undo above, the
    // undone entry may still be in the list and give way to the next change, which would leave the
    // size the same.
    const auto at = [&] { return vm->history().histories().value(selected()).index; };
    const auto entry = at();
    emit inversion.modes()->selectionChanged(!mode);
    EXPECT_EQ(current().adjustments.densityInversion, !mode);
    EXPECT_TRUE(current().adjustments.densityBrightnessAligned);
    EXPECT_EQ(inversion.modes()->selection().toBool(), !mode);
    // The same mode a second time. The position has moved by one after both signals, so the repeat
    // added nothing.
    emit inversion.modes()->selectionChanged(!mode);
    EXPECT_EQ(at(), entry + 1);
    EXPECT_EQ(item(0).adjustments.densityInversion, otherMode);
}

} // namespace
} // namespace morv::test

namespace morv::test {
namespace {

// The card is built in English and the language changes while it is on screen. The same widgets
// must rewrite their texts, including menu entries and labels that carry a count, such as the one
// healed mark.
TEST_F(FinishingTest, TextsFollowTheInterfaceLanguage) {
    doneRoll(1);
    show();
    commit([](NegativeAdjustments& a) { a.dust = {spot(0.4, 0.4)}; });
    EXPECT_EQ(parts().cropBegin->text(), QStringLiteral("Crop / Straighten…"));
    EXPECT_EQ(parts().rotateLeft->caption(), QStringLiteral("Rotate left"));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_EQ(parts().cropBegin->text(), QStringLiteral("切り抜き / 傾き補正…"));
    EXPECT_EQ(parts().rotateLeft->caption(), QStringLiteral("左回転"));
    EXPECT_EQ(parts().aspect->itemText(1), QStringLiteral("元画像"));
    EXPECT_EQ(parts().healed->text(), QStringLiteral("1 か所修復済み"));
    EXPECT_EQ(parts().frameEdge->title()->text(), QStringLiteral("フレーム端を自動検出"));
}

} // namespace
} // namespace morv::test
