// Edits, commits, undo and redo of the selected frame; the reset and the curve reset.
#include "DarkroomTestFixture.hpp"

using namespace morv;
using namespace morv::test;

namespace {

class DarkroomUndoTest : public DarkroomFixture {
protected:
    // `n` analysed frames, the first selected.
    void analysedRoll(int n) {
        DarkroomFixture::analysedRoll(rollNames(n));
        vm->select(item(0).id);
    }
    void commitExposure(double exposure) {
        NegativeAdjustments a = item(0).adjustments;
        a.exposure = exposure;
        vm->updateSelectedFrame(a);
        vm->commitEdit();
    }
    const NegativeAdjustmentHistory& history() const { return vm->history().histories().find(item(0).id).value(); }
};

TEST_F(DarkroomUndoTest, HistoryKeepsFortyStates) {
    analysedRoll(1);
    const int saves = overridden.saveSession;
    vm->commitEdit();  // equal to the analysed state: no entry, but saved
    EXPECT_EQ(history().entries.size(), 1u);
    EXPECT_FALSE(vm->history().canUndo());
    EXPECT_EQ(overridden.saveSession, saves + 1);

    // A drag through many values and one commit is one entry.
    NegativeAdjustments a = item(0).adjustments;
    for (int i = 1; i <= 10; ++i) {
        a.contrast = i * 0.01;
        vm->updateSelectedFrame(a);
    }
    vm->commitEdit();
    EXPECT_EQ(history().entries.size(), 2u);

    for (int i = 1; i <= 45; ++i) commitExposure(i * 0.01);
    EXPECT_EQ(history().entries.size(), 40u);
    int undos = 0;
    while (vm->history().canUndo()) {
        vm->undo();
        ++undos;
    }
    EXPECT_EQ(undos, 39);
    EXPECT_DOUBLE_EQ(item(0).adjustments.exposure, 0.06);  // the oldest kept: the 6th of the 45
    const NegativeAdjustments oldest = item(0).adjustments;
    vm->undo();
    EXPECT_EQ(item(0).adjustments, oldest);
    EXPECT_EQ(history().index, 0);
}

TEST_F(DarkroomUndoTest, NewCommitCutsTheRedoBranch) {
    analysedRoll(1);
    for (double e : {0.1, 0.2, 0.3}) commitExposure(e);
    vm->undo();
    vm->undo();
    EXPECT_DOUBLE_EQ(item(0).adjustments.exposure, 0.1);
    EXPECT_TRUE(vm->history().canRedo());
    vm->redo();
    EXPECT_DOUBLE_EQ(item(0).adjustments.exposure, 0.2);
    vm->undo();
    commitExposure(0.9);
    EXPECT_FALSE(vm->history().canRedo());
    EXPECT_EQ(history().entries.size(), 3u);  // analysed, 0.1, 0.9
    vm->redo();
    EXPECT_DOUBLE_EQ(item(0).adjustments.exposure, 0.9);
}

// Undoing a film-edge change ends dust editing and re-develops every finished frame; a dust step keeps it.
TEST_F(DarkroomUndoTest, FilmEdgeStepEndsDustEditing) {
    analysedRoll(2);
    NegativeAdjustments a = item(0).adjustments;
    a.dust = {NegativeDustMark{}};
    vm->updateSelectedFrame(a);
    vm->commitEdit();
    a.keepFilmEdge = true;
    vm->updateSelectedFrame(a);
    vm->commitEdit();
    a.dust.push_back(NegativeDustMark{});
    vm->updateSelectedFrame(a);
    vm->commitEdit();

    beginDustEditing(0);
    pipeline->thumbnailCalls.clear();
    vm->undo();  // the second mark goes; the film edge stays
    EXPECT_EQ(vm->tools().dustEditingID(), item(0).id);
    EXPECT_EQ(item(0).adjustments.dust.size(), 1u);
    EXPECT_EQ(pipeline->thumbnailCalls.size(), 1u);

    pipeline->thumbnailCalls.clear();
    vm->undo();  // the film edge goes
    EXPECT_EQ(vm->tools().dustEditingID(), std::nullopt);
    EXPECT_FALSE(item(0).adjustments.keepFilmEdge);
    EXPECT_EQ(pipeline->thumbnailCalls.size(), 2u);  // both finished frames

    // Crop editing on the frame holds undo back.
    vm->tools().setCropEditingID(item(0).id);
    const NegativeAdjustments before = item(0).adjustments;
    vm->undo();
    EXPECT_EQ(item(0).adjustments, before);
}

// Mend: undoing a reset brings the sampled base back; redo clears it again.
TEST_F(DarkroomUndoTest, ResetAndItsUndo) {
    struct Case {
        FilmType film;
        bool inversion;
    };
    for (const Case c : {Case{FilmType::colorNegative, true}, Case{FilmType::blackAndWhite, false},
                         Case{FilmType::positive, false}}) {
        SCOPED_TRACE(int(c.film));
        TearDown();  // a fresh view model and pipeline record for each film type
        pipeline->calls.clear();
        pipeline->sourceCalls.clear();
        pipeline->renderCalls.clear();
        vm = makeViewModel();
        vm->setFilmType(c.film);  // the roll is still empty: nothing to analyse
        analysedRoll(1);
        NegativeAdjustments a = item(0).adjustments;
        a.exposure = 0.4;
        a.densityInversion = !c.inversion;
        a.crop.x = 0.2;
        a.crop.w = 0.7;
        a.keepFilmEdge = true;
        a.dust = {NegativeDustMark{}};
        const Vec3 base{0.7, 0.5, 0.3};
        vm->updateSelectedFrame(a, std::optional<Vec3>(base));
        vm->commitEdit();

        vm->resetAdjustments();
        EXPECT_EQ(item(0).sampledBase, std::nullopt);
        EXPECT_EQ(item(0).adjustments.densityInversion, c.inversion);
        EXPECT_EQ(item(0).adjustments.exposure, 0);
        EXPECT_EQ(item(0).adjustments.crop, a.crop);
        EXPECT_TRUE(item(0).adjustments.keepFilmEdge);
        EXPECT_EQ(item(0).adjustments.dust, a.dust);

        vm->undo();
        EXPECT_EQ(item(0).adjustments, a);
        EXPECT_EQ(item(0).sampledBase, base);
        vm->redo();
        EXPECT_EQ(item(0).sampledBase, std::nullopt);
        // An ordinary step leaves the base alone.
        vm->undo();
        vm->undo();
        EXPECT_EQ(item(0).sampledBase, base);
    }
}

// The film-base step of an undone reset goes with the redo entries a tool's edit cuts: a later undo and redo
// over the tool's own entries leaves the picked base alone.
TEST_F(DarkroomUndoTest, ToolEditCutsTheBaseStepsOfTheRedoEntries) {
    analysedRoll(1);
    pickBase(0);
    const std::optional<Vec3> base = item(0).sampledBase;
    commitExposure(0.2);
    vm->resetAdjustments();
    ASSERT_EQ(item(0).sampledBase, std::nullopt);
    commitExposure(0.4);
    vm->undo();
    vm->undo();  // back over the reset: the base returns
    ASSERT_EQ(item(0).sampledBase, base);

    NegativeAdjustments live = item(0).adjustments;
    live.contrast = 0.3;
    vm->updateSelectedFrame(live);
    vm->tools().beginCropEditing();
    ASSERT_TRUE(vm->tools().cropEditingActive());
    vm->tools().finishCropEditing();  // the live edit becomes an entry in place of the redo ones
    EXPECT_FALSE(vm->history().canRedo());
    vm->undo();
    EXPECT_DOUBLE_EQ(item(0).adjustments.contrast, 0);
    EXPECT_EQ(item(0).sampledBase, base);
    vm->redo();
    EXPECT_DOUBLE_EQ(item(0).adjustments.contrast, 0.3);
    EXPECT_EQ(item(0).sampledBase, base);
}

TEST_F(DarkroomUndoTest, CurveReset) {
    analysedRoll(1);
    NegativeAdjustments a = item(0).adjustments;
    a.curveExact = false;
    vm->updateSelectedFrame(a);
    vm->commitEdit();
    const std::size_t entries = history().entries.size();
    vm->setCurve(NegativeCurve::identity());
    EXPECT_FALSE(item(0).adjustments.curveExact);  // already the identity: left as it was
    vm->commitEdit();
    EXPECT_EQ(history().entries.size(), entries);

    a.curve.points = {{0, 0}, {0.5, 0.6}, {1, 1}};
    vm->updateSelectedFrame(a);
    vm->commitEdit();
    vm->setCurve(NegativeCurve::identity());
    EXPECT_EQ(item(0).adjustments.curve, NegativeCurve::identity());
    EXPECT_TRUE(item(0).adjustments.curveExact);
    vm->commitEdit();
    EXPECT_EQ(history().entries.size(), entries + 2);

    vm->select(std::nullopt);
    vm->setCurve(NegativeCurve::identity());  // nothing selected: nothing happens
    vm->updateSelectedFrame(a);
    EXPECT_TRUE(item(0).adjustments.curveExact);
}

} // namespace
