// The view model's start state, its derived read-outs, the suspect-dust reset, the memory pause and the
// frame-value guards.
#include "DarkroomTestFixture.hpp"

#include "darkroom/DarkroomFrameGuards.hpp"

#include <cmath>

using namespace morv;
using namespace morv::test;

namespace {

using DarkroomStateTest = DarkroomFixture;

TEST_F(DarkroomStateTest, StartState) {
    EXPECT_TRUE(vm->queue().items.empty());
    EXPECT_EQ(vm->queue().truncatedCount, 0);
    EXPECT_EQ(vm->filmType(), FilmType::colorNegative);
    EXPECT_EQ(vm->filmStock().id, "unknown");
    EXPECT_EQ(vm->stage(), DarkroomViewModel::Stage::table);
    EXPECT_EQ(vm->tools().dustBrush(), 0.012);
    EXPECT_EQ(vm->tools().cropDraft(), NegativeManualCrop::identity());
    EXPECT_EQ(vm->exportRuns().exportProgress(), std::nullopt);
    EXPECT_FALSE(vm->isRunning());
    EXPECT_EQ(vm->selectedItem(), std::nullopt);
    EXPECT_TRUE(memory->started);
    // Nothing is read or started by the initialiser.
    EXPECT_EQ(overridden.saveSession, 0);
    EXPECT_EQ(vm->rollMatch().rollDerivationGeneration(), 0);
    EXPECT_EQ(vm->preview().previewRenderGeneration(), 0);
}

TEST_F(DarkroomStateTest, EditingCountsOnlyForTheSelectedAnalysedFrame) {
    vm->importURLs(touch({"r/1.tif", "r/2.tif"}));
    ASSERT_TRUE(waitForAnalyses(1));
    const QUuid first = item(0).id;
    vm->tools().setCropEditingID(first);
    EXPECT_FALSE(vm->tools().cropEditingActive());  // processing
    pipeline->succeed(0);
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_TRUE(vm->tools().cropEditingActive());
    vm->select(QUuid::createUuid());
    EXPECT_EQ(vm->selectedItem(), std::nullopt);
    EXPECT_FALSE(vm->tools().cropEditingActive());
}

// Every result goes, and a check still under way publishes nothing when it ends.
TEST_F(DarkroomStateTest, ClearSuspectDust) {
    analysedRoll(rollNames(1));
    checkForDust(0, {NegativeDustMark{{{0.5, 0.5}}, 0.01, std::nullopt, NegativeDustMark::Origin::automatic}});
    ASSERT_EQ(vm->tools().suspectDust().value(item(0).id).size(), 1u);
    ASSERT_TRUE(vm->tools().suspectRanIDs().contains(item(0).id));
    vm->tools().findSuspectDust(0.5);
    ASSERT_TRUE(vm->tools().suspectBusy());
    const auto generation = vm->tools().suspectGeneration();
    vm->tools().clearSuspectDust();
    EXPECT_EQ(vm->tools().suspectGeneration(), generation + 1);
    EXPECT_FALSE(vm->tools().suspectBusy());
    EXPECT_TRUE(vm->tools().suspectDust().isEmpty());
    EXPECT_TRUE(vm->tools().suspectRanIDs().isEmpty());
    EXPECT_TRUE(vm->tools().suspectDustCheckAvailable());
    spin();
    EXPECT_TRUE(vm->tools().suspectDust().isEmpty());
    EXPECT_TRUE(vm->tools().suspectRanIDs().isEmpty());
    EXPECT_FALSE(vm->tools().dustNote());
    vm->tools().clearSuspectDust();
    EXPECT_EQ(vm->tools().suspectGeneration(), generation + 2);
}

TEST_F(DarkroomStateTest, MemoryPause) {
    const QString message = QStringLiteral("Low memory: processing paused. Close some apps, then continue.");
    // Nothing runs: nothing changes.
    memory->fire(MemoryPressureSource::Level::warning);
    spin();
    EXPECT_FALSE(vm->memoryPaused());
    EXPECT_EQ(vm->errorBanner(), std::nullopt);
    // Only an export runs: paused and told, the export untouched.
    analysedRoll(rollNames(3));
    exportUnderWay(1);
    memory->fire(MemoryPressureSource::Level::critical);
    spin();
    EXPECT_TRUE(vm->memoryPaused());
    EXPECT_EQ(vm->errorBanner(), message);
    EXPECT_EQ(vm->exportRuns().exportProgress(), (DarkroomViewModel::ExportProgress{1, 3}));
    // Once the view model is gone its source is cancelled.
    vm.reset();
    EXPECT_TRUE(memory->cancelled);
}

// Mend: values that no render may divide by.
TEST(DarkroomFrameGuardsTest, UnusableCropsAndAngles) {
    const double nan = std::nan("");
    struct Case {
        NegativeCrop crop;
        bool usable;
    };
    for (const Case& c : std::vector<Case>{{{0.05, 0.05, 0.05, 0.05}, true},
                                           {{0.49, 0.5, 0, 0}, true},
                                           {{0.5, 0.5, 0, 0}, false},
                                           {{0, 0, 0.7, 0.4}, false},
                                           {{nan, 0, 0, 0}, false},
                                           {{0, INFINITY, 0, 0}, false},
                                           {{-0.1, 0, 0, 0}, false}}) {
        EXPECT_EQ(usableFrameCrop(c.crop).has_value(), c.usable) << c.crop.left << " " << c.crop.right << " " << c.crop.top;
    }
    EXPECT_EQ(usableFrameCrop(std::nullopt), std::nullopt);
    NegativeAdjustments a;
    a.crop.angle = nan;
    EXPECT_EQ(renderableAdjustments(a).crop.angle, 0);
    a.crop.angle = 3.5;
    EXPECT_EQ(renderableAdjustments(a).crop.angle, 3.5);
}

// The task handle: the body runs from the event loop, after start() has returned; many may await the end,
// also once it is over.
TEST(DarkroomTaskTest, RunsLaterAndAnyoneMayAwaitTheEnd) {
    std::vector<std::string> log;
    DarkroomTask::Handle task = DarkroomTask::start([&](DarkroomTask::Handle self) -> QCoro::Task<void> {
        log.push_back(self->isCancelled() ? "body cancelled" : "body");
        co_await yieldToEventLoop();
        log.push_back("body end");
    });
    log.push_back("stored");
    const auto waiter = [&](DarkroomTask::Handle on, std::string name) -> QCoro::Task<void> {
        co_await on->finished();
        log.push_back(name);
    };
    auto w1 = waiter(task, "w1");
    auto w2 = waiter(task, "w2");
    ASSERT_TRUE(waitUntil([&] { return log.size() == 5; }));
    EXPECT_EQ(log, (std::vector<std::string>{"stored", "body", "body end", "w1", "w2"}));
    EXPECT_TRUE(task->isFinished());
    auto late = waiter(task, "late");  // already over: resumes at once
    EXPECT_EQ(log.back(), "late");

    DarkroomTask::Handle cancelled = DarkroomTask::start([&](DarkroomTask::Handle self) -> QCoro::Task<void> {
        log.push_back(self->isCancelled() ? "saw cancel" : "missed cancel");
        co_return;
    });
    cancelled->cancel();
    EXPECT_TRUE(cancelled->stopToken().stop_requested());
    ASSERT_TRUE(waitUntil([&] { return cancelled->isFinished(); }));
    EXPECT_EQ(log.back(), "saw cancel");

    // A body that throws still ends its task, so no waiter is left behind.
    DarkroomTask::Handle throwing = DarkroomTask::start([](DarkroomTask::Handle) -> QCoro::Task<void> {
        co_await yieldToEventLoop();
        throw std::runtime_error("broken");
    });
    auto afterThrow = waiter(throwing, "after throw");
    ASSERT_TRUE(waitUntil([&] { return log.back() == "after throw"; }));
    EXPECT_TRUE(throwing->isFinished());
}

} // namespace
