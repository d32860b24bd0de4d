// The rebuild after a source list changes: which frames carry over, and every piece of state kept by frame id.
#include "DarkroomTestFixture.hpp"

using namespace morv;
using namespace morv::test;
using Kind = NegativeBatchItem::State::Kind;

namespace {

class DarkroomRebuildTest : public DarkroomFixture {
protected:
    // Four analysed frames a, b, c, d (profiles 0.1, 0.2, 0.3; d failed), in that order unless `applied` names
    // some: those came first, in the order given, and had the roll's settings applied across them, so an undo
    // of that apply holds them alone.
    void analysedRoll(const QStringList& applied = {}) {
        const auto files = [&](const QStringList& names) {
            QStringList out;
            for (const QString& name : names) out << QStringLiteral("r/%1.tif").arg(name);
            return touch(out);
        };
        if (!applied.isEmpty()) {
            // An apply needs a second frame: e, which goes again before the others come.
            vm->importURLs(files(applied.size() < 2 ? applied + QStringList{"e"} : applied));
            ASSERT_TRUE(analyseByName());
            vm->select(item(0).id);
            vm->applyToAll();
            if (applied.size() < 2) vm->removeFrame(item(1).id);
        }
        QStringList rest;
        for (const QString& name : QStringList{"a", "b", "c", "d"})
            if (!applied.contains(name)) rest << name;
        vm->importURLs(files(rest));
        ASSERT_TRUE(analyseByName());
    }
    // Answers each analysis by its file, a 0.1, b 0.2, c 0.3, e 0.5, d failing, until the roll is idle.
    bool analyseByName() {
        return analyseWaiting([](const DarkroomAnalysisRequest& request) {
            const QString name = QFileInfo(request.path).baseName();
            if (name == QStringLiteral("d")) return DarkroomAnalysisOutcome(std::make_exception_ptr(std::runtime_error("bad")));
            return DarkroomAnalysisOutcome(fakeAnalysis(0.1 * (name.at(0).unicode() - u'a' + 1)));
        });
    }
    // Removes the frame made from source `index`, as the table's remove does.
    void removeSource(qsizetype index) {
        const std::vector<NegativeBatchItem>& frames = vm->queue().items;
        const auto frame = std::find_if(frames.begin(), frames.end(), [&](const NegativeBatchItem& i) { return i.sourceIndex == index; });
        ASSERT_NE(frame, frames.end());
        vm->removeFrame(frame->id);
    }
};

// The frame removed is the only one an apply to the roll reached (it came before the others), so the apply's
// undo goes with it.
TEST_F(DarkroomRebuildTest, RemovingAFrameRekeysEverything) {
    analysedRoll({"b"});  // b, a, c, d
    const QUuid a = item(1).id, b = item(0).id, c = item(2).id;
    ASSERT_TRUE(vm->history().canUndoApplyAll());
    frameDetectionOff(2, fakeAnalysis(0.1 * 3));
    Seam::keepAnalysis(*vm, c, {});
    vm->select(a);
    vm->copySettings();
    pickBase(1);
    pickBase(0);
    checkForDust(1, {});
    vm->tools().setSuspects({NegativeDustMark{}}, c, std::nullopt);
    Seam::recordClipRecovery(*vm, c, {});
    NegativeBatchQueue q = vm->queue();
    q.markExported(a);
    q.items[1].adjustments.exposure = 0.5;
    q.setOrientation(NegativeOrientation::rotate180, a);
    vm->setQueue(q);
    selectDecoded(2);
    vm->tools().beginCropEditing();
    ASSERT_EQ(vm->tools().cropEditingID(), c);
    const int previews = vm->rollMatch().rollDerivationGeneration();
    const DarkroomHeldFrame heldA = vm->holdFrame(a), heldB = vm->holdFrame(b);

    removeSource(0);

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
    EXPECT_EQ(vm->selectedID(), nc.id);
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
    EXPECT_EQ(*heldA, na.id);
    EXPECT_EQ(*heldB, std::nullopt);
    EXPECT_EQ(vm->rollMatch().rollDerivationGeneration(), previews + 1);
}

TEST_F(DarkroomRebuildTest, ApplyAllUndoSurvivesWhileOneFrameDoes) {
    analysedRoll({"a", "b"});
    ASSERT_EQ(vm->history().applyAllSnapshot()->size(), 2);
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

// A film-base step (a reset clears the picked base; its undo brings it back) stays with its history entry when
// the frame takes a new id, also inside an apply's undo.
TEST_F(DarkroomRebuildTest, BaseStepsFollowTheirFrame) {
    analysedRoll();  // a, b, c, d
    vm->select(item(0).id);
    const Vec3 base{0.7, 0.5, 0.3};
    NegativeAdjustments a = item(0).adjustments;
    a.exposure = 0.4;
    vm->updateSelectedFrame(a, std::optional<Vec3>(base));
    vm->commitEdit();
    vm->resetAdjustments();
    ASSERT_EQ(item(0).sampledBase, std::nullopt);

    removeSource(1);  // b goes: a is rebuilt under a new id
    vm->select(item(0).id);
    vm->undo();
    EXPECT_EQ(item(0).adjustments.exposure, 0.4);
    EXPECT_EQ(item(0).sampledBase, base);
    vm->redo();
    EXPECT_EQ(item(0).sampledBase, std::nullopt);

    vm->applyToAll();
    removeSource(1);  // c goes (the list is a, c, d now)
    vm->undoApplyToAll();
    vm->select(item(0).id);
    vm->undo();
    EXPECT_EQ(item(0).adjustments.exposure, 0.4);
    EXPECT_EQ(item(0).sampledBase, base);
}

// The selected frame removed: the first frame is selected, none once the roll is empty.
TEST_F(DarkroomRebuildTest, EmptyRollHasNoSelection) {
    vm->importURLs(touch({"r/a.tif", "r/b.tif"}));
    EXPECT_EQ(vm->selectedID(), item(0).id);
    vm->select(item(1).id);
    removeSource(1);
    EXPECT_EQ(vm->selectedID(), item(0).id);
    removeSource(0);
    EXPECT_TRUE(vm->queue().items.empty());
    EXPECT_EQ(vm->selectedID(), std::nullopt);
}

} // namespace

namespace {

// Observers are told after the whole rebuild: whatever they read then is the new roll with its new ids.
TEST_F(DarkroomRebuildTest, ObserversSeeOneConsistentState) {
    DarkroomFixture::analysedRoll({QStringLiteral("r/a.tif"), QStringLiteral("r/b.tif")});
    selectDecoded(1);
    vm->tools().beginCropEditing();
    ASSERT_EQ(vm->tools().cropEditingID(), item(1).id);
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
    EXPECT_EQ(vm->selectedID(), item(1).id);
}

} // namespace
