// Roll matching: the explanation sentences, mixed decodes, the manual-base flags and the derivation off the
// main thread.
#include "DarkroomTestFixture.hpp"

using namespace morv;
using namespace morv::test;

namespace {

class DarkroomRollMatchTest : public DarkroomFixture {
protected:
    static NegativeRollAnalysis::Result someRoll() { return NegativeRollAnalysis::Result{}; }
};

TEST_F(DarkroomRollMatchTest, ExplanationSentences) {
    struct Case {
        bool unified;
        bool result;
        bool mixed;
        int done;
        const char* english;
    };
    const Case cases[] = {
        {true, true, false, 3,
         "The roll shares one film base and black/white point; each frame keeps its own tweaks, and underexposed "
         "frames aren't forced bright; shadows or highlights beyond the roll's range widen for that frame instead of "
         "clipping to pure black or white."},
        {true, false, true, 3,
         "This roll mixes camera RAW and scans — their film base and black/white points aren't comparable, so each "
         "frame is calculated on its own."},
        {true, false, false, 3,
         "This roll's tonal range is too narrow to derive a shared baseline — each frame is calculated on its own."},
        {true, false, false, 2,
         "Needs at least 3 converted frames to match the roll — each frame is calculated on its own for now."},
        {false, true, true, 3, "Each frame gets its own film base and black/white point."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        NegativeBatchQueue q(4, FilmType::colorNegative, 120);
        for (int i = 0; i < c.done; ++i) q.items[std::size_t(i)].state = NegativeBatchItem::State::done();
        q.rollUnified = c.unified;
        q.mixedDecode = c.mixed;
        if (c.result) q.roll = someRoll();
        vm->setQueue(q);
        EXPECT_EQ(vm->rollMatch().rollUnifyExplanation(), QString::fromUtf8(c.english));
    }
}

// One DNG and one TIFF scan cannot share a base; camera RAW files and DNGs together can.
TEST_F(DarkroomRollMatchTest, MixedDecodeRoll) {
    analysedRoll({"m/1.dng", "m/2.tif", "m/3.tif"});
    vm->rollMatch().setRollUnified(true);
    vm->rollMatch().rederiveRoll();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(vm->queue().mixedDecode);
    EXPECT_EQ(vm->queue().roll, std::nullopt);
    EXPECT_TRUE(vm->rollMatch().rollUnifyExplanation().startsWith(QStringLiteral("This roll mixes camera RAW and scans")));

    // A frame whose source is gone counts as a scan.
    vm = makeViewModel();
    pipeline->calls.clear();
    analysedRoll({"n/1.dng", "n/2.nef", "n/3.DNG"});
    EXPECT_FALSE(vm->queue().mixedDecode);
    NegativeBatchQueue q = vm->queue();
    q.items[2].sourceIndex = 7;
    vm->setQueue(q);
    vm->rollMatch().rederiveRoll();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(vm->queue().mixedDecode);
}

TEST_F(DarkroomRollMatchTest, ManualBaseFlags) {
    analysedRoll({"b/1.tif", "b/2.tif", "b/3.tif", "b/4.tif"});
    NegativeBatchQueue q = vm->queue();
    const Vec3 base{0.7, 0.5, 0.3};
    q.items[0].sampledBase = base;  // picked by hand
    q.items[1].sampledBase = base;  // detected
    q.items[2].sampledBase = std::nullopt;  // cleared by hand
    q.items[3].sampledBase = std::nullopt;  // never had one
    for (NegativeBatchItem& i : q.items) i.baseIsManual = !i.baseIsManual;
    // The origins as the user's actions leave them: a pick, a paste from a frame whose base nobody set, a clear.
    pickBase(0);
    vm->select(item(3).id);
    vm->copySettings();
    vm->select(item(1).id);
    vm->pasteSettings();
    vm->select(item(2).id);
    vm->tools().clearSampledBase();
    vm->select(item(0).id);
    ASSERT_TRUE(waitForIdle());
    vm->setQueue(q);
    int changes = 0;
    QObject::connect(vm.get(), &DarkroomViewModel::queueChanged, [&] { ++changes; });
    vm->rollMatch().syncManualBaseFlags();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(item(0).baseIsManual);
    EXPECT_FALSE(item(1).baseIsManual);
    EXPECT_TRUE(item(2).baseIsManual);
    EXPECT_FALSE(item(3).baseIsManual);
    vm->rollMatch().syncManualBaseFlags();
    EXPECT_EQ(changes, 1);
}

// Mend: the derivation runs in a task of its own; a newer one supersedes it, and switching matching on and
// off keeps the derived result.
TEST_F(DarkroomRollMatchTest, DerivationOffTheMainThread) {
    analysedRoll({"d/1.tif", "d/2.tif", "d/3.tif"});
    vm->rollMatch().rederiveRoll();
    const DarkroomTask::Handle first = vm->rollMatch().rollDerivationTask();
    ASSERT_NE(first, nullptr);
    vm->rollMatch().rederiveRoll();
    EXPECT_TRUE(first->isCancelled());
    const std::int64_t generation = vm->rollMatch().rollDerivationGeneration();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(vm->rollMatch().rollDerivationGeneration(), generation);

    NegativeBatchQueue q = vm->queue();
    q.roll = someRoll();
    vm->setQueue(q);
    const int saves = overridden.saveSession;
    pipeline->thumbnailCalls.clear();
    vm->rollMatch().setRollUnified(true);
    EXPECT_EQ(vm->queue().roll, someRoll());
    EXPECT_EQ(overridden.saveSession, saves + 1);
    EXPECT_EQ(pipeline->thumbnailCalls.size(), 3u);
    vm->rollMatch().setRollUnified(true);  // unchanged: nothing
    EXPECT_EQ(overridden.saveSession, saves + 1);
    vm->rollMatch().setRollUnified(false);
    EXPECT_EQ(vm->queue().roll, someRoll());
    EXPECT_FALSE(vm->rollMatch().rollDerivationTask());
}

// Mend: a derivation still running when the roll is closed never lands on the next, empty roll.
TEST_F(DarkroomRollMatchTest, ClosingTheRollDropsItsDerivation) {
    analysedRoll({"c/1.tif", "c/2.tif", "c/3.tif"});
    vm->rollMatch().rederiveRoll();
    const DarkroomTask::Handle running = vm->rollMatch().rollDerivationTask();
    ASSERT_NE(running, nullptr);
    vm->closeRoll();
    EXPECT_FALSE(vm->rollMatch().rollDerivationTask());
    ASSERT_TRUE(waitUntil([&] { return running->isFinished(); }));
    spin();
    EXPECT_TRUE(vm->queue().items.empty());
    EXPECT_EQ(vm->queue().roll, std::nullopt);
}

} // namespace
