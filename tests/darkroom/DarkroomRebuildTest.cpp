// The rebuild after a source list changes: which frames carry over, and every piece of state kept by frame id.
#include "DarkroomTestFixture.hpp"

using namespace morv;
using namespace morv::test;
using Kind = NegativeBatchItem::State::Kind;

namespace {

class DarkroomRebuildTest : public DarkroomFixture {
protected:
    // Four analysed frames a, b, c, d; d failed.
    void analysedRoll() {
        vm->importURLs(touch({"r/a.tif", "r/b.tif", "r/c.tif", "r/d.tif"}));
        for (std::size_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(waitForAnalyses(1));
            if (i == 3) pipeline->fail(i, std::runtime_error("bad"));
            else pipeline->succeed(i, fakeAnalysis(0.1 * double(i + 1)));
        }
        ASSERT_TRUE(waitForIdle());
    }
    // Removes source `index` as the frame removal does: the list first, then the rebuild.
    void removeSource(qsizetype index) {
        const QStringList previous = vm->sourceURLs();
        Access::sourceURLs(*vm).removeAt(index);
        vm->rebuildQueue(previous);
    }
};

TEST_F(DarkroomRebuildTest, RemovingTheMiddleFrameRekeysEverything) {
    analysedRoll();
    const QUuid a = item(0).id, b = item(1).id, c = item(2).id;
    NegativeBatchQueue q = vm->queue();
    q.markExported(a);
    q.items[0].adjustments.exposure = 0.5;
    q.setOrientation(NegativeOrientation::rotate180, a);
    vm->setQueue(q);
    vm->select(b);
    vm->tools().setCropEditingID(c);
    Access::dustEditingID(*vm) = b;
    Access::keptProfiles(*vm).insert(c, {});
    Access::copiedSettings(*vm) = DarkroomHistory::CopiedSettings{{}, {}, {}, {}, {}, a};
    Access::applyAllSnapshot(*vm) = QHash<QUuid, DarkroomHistory::ApplyAllEntry>{{b, {}}};
    Access::canUndoApplyAll(*vm) = true;
    Access::baseLedger(*vm).manual = {a, b};
    Access::frameCropOff(*vm) = {c};
    Access::suspectRanIDs(*vm) = {a};
    Access::suspectDust(*vm) = {{c, {NegativeDustMark{}}}};
    Access::clipRecovery(*vm) = {{c, {}}};
    const int previews = vm->rollMatch().rollDerivationGeneration();

    removeSource(1);

    ASSERT_EQ(vm->queue().items.size(), 3u);
    const NegativeBatchItem na = item(0), nc = item(1), nd = item(2);
    EXPECT_NE(na.id, a);
    EXPECT_EQ(na.state.kind, Kind::done);
    EXPECT_TRUE(na.exported);
    EXPECT_EQ(na.adjustments.exposure, 0.5);
    EXPECT_EQ(na.orientation, NegativeOrientation::rotate180);
    EXPECT_EQ(na.profile->lo[0], 0.1);
    EXPECT_EQ(nc.profile->lo[0], 0.1 * 3);
    EXPECT_EQ(nd.state, NegativeBatchItem::State::failed("Could not process"));
    EXPECT_EQ(vm->thumbnails().keys().size(), 2);  // d failed and never had one
    EXPECT_TRUE(vm->thumbnails().contains(na.id) && vm->thumbnails().contains(nc.id));
    EXPECT_TRUE(vm->history().histories().contains(nc.id));
    EXPECT_EQ(vm->selectedID(), na.id);  // b is gone: the first frame
    EXPECT_EQ(vm->tools().cropEditingID(), nc.id);
    EXPECT_EQ(vm->tools().dustEditingID(), std::nullopt);
    EXPECT_TRUE(vm->keptProfiles().contains(nc.id));
    EXPECT_EQ(vm->history().copiedSettings()->sourceID, na.id);
    EXPECT_EQ(vm->history().applyAllSnapshot(), std::nullopt);
    EXPECT_FALSE(vm->history().canUndoApplyAll());
    EXPECT_EQ(vm->baseLedger().manual, std::set<QUuid>({na.id}));
    EXPECT_EQ(vm->frameCropOff(), DarkroomIDSet({nc.id}));
    EXPECT_EQ(vm->tools().suspectRanIDs(), DarkroomIDSet({na.id}));
    EXPECT_TRUE(vm->tools().suspectDust().contains(nc.id));
    EXPECT_TRUE(vm->tools().clipRecovery().contains(nc.id));
    EXPECT_EQ(vm->currentFrameID(a), na.id);
    EXPECT_EQ(vm->currentFrameID(b), std::nullopt);
    EXPECT_EQ(vm->rollMatch().rollDerivationGeneration(), previews + 1);
}

TEST_F(DarkroomRebuildTest, ApplyAllUndoSurvivesWhileOneFrameDoes) {
    analysedRoll();
    const QUuid a = item(0).id, b = item(1).id;
    Access::applyAllSnapshot(*vm) = QHash<QUuid, DarkroomHistory::ApplyAllEntry>{{a, {}}, {b, {}}};
    Access::canUndoApplyAll(*vm) = true;
    removeSource(1);
    ASSERT_TRUE(vm->history().applyAllSnapshot().has_value());
    EXPECT_EQ(vm->history().applyAllSnapshot()->keys(), QList<QUuid>({item(0).id}));
    EXPECT_TRUE(vm->history().canUndoApplyAll());
}

// The 121st source gets a frame once one of the first 120 goes; no limit banner then.
TEST_F(DarkroomRebuildTest, SourceBeyondTheLimitMovesUp) {
    QStringList names;
    for (int i = 0; i < 121; ++i) names.append(QStringLiteral("big/%1.tif").arg(i, 3, 10, QChar(u'0')));
    vm->importURLs(touch(names));
    ASSERT_EQ(vm->queue().truncatedCount, 1);
    vm->setErrorBanner(QStringLiteral("kept"));
    removeSource(0);
    EXPECT_EQ(vm->queue().items.size(), 120u);
    EXPECT_EQ(vm->queue().truncatedCount, 0);
    EXPECT_EQ(vm->queue().items.back().sourceIndex, 119);
    EXPECT_EQ(vm->queue().items.back().state.kind, Kind::pending);
    EXPECT_EQ(vm->errorBanner(), QStringLiteral("kept"));
    removeSource(0);
    removeSource(0);
    EXPECT_EQ(vm->queue().items.size(), 118u);
}

TEST_F(DarkroomRebuildTest, EmptyRollHasNoSelection) {
    vm->importURLs(touch({"r/a.tif"}));
    EXPECT_EQ(vm->selectedID(), item(0).id);
    removeSource(0);
    EXPECT_TRUE(vm->queue().items.empty());
    EXPECT_EQ(vm->selectedID(), std::nullopt);
}

} // namespace

namespace {

// Observers are told after the whole rebuild: whatever they read then is the new roll with its new ids.
TEST_F(DarkroomRebuildTest, ObserversSeeOneConsistentState) {
    vm->importURLs(touch({"r/a.tif", "r/b.tif"}));
    vm->tools().setCropEditingID(item(1).id);
    std::vector<bool> consistent;
    const auto check = [&] {
        const auto ids = [&](const std::optional<QUuid>& id) {
            return !id || std::any_of(vm->queue().items.begin(), vm->queue().items.end(),
                                      [&](const NegativeBatchItem& i) { return i.id == *id; });
        };
        consistent.push_back(ids(vm->selectedID()) && ids(vm->tools().cropEditingID()));
    };
    QObject::connect(vm.get(), &DarkroomViewModel::queueChanged, check);
    QObject::connect(vm.get(), &DarkroomViewModel::selectedIDChanged, check);
    QObject::connect(&vm->tools(), &DarkroomTools::cropEditingIDChanged, check);
    vm->importURLs(touch({"r/c.tif"}));
    ASSERT_EQ(consistent.size(), 3u);  // the queue, the selection and the crop editing moved
    EXPECT_EQ(consistent, std::vector<bool>(3, true));
    EXPECT_EQ(vm->tools().cropEditingID(), item(1).id);
}

} // namespace
