// Closing the roll, removing a frame and analysing one again; geometry and frame detection around the
// re-analysis.
#include "DarkroomTestFixture.hpp"

using namespace morv;
using namespace morv::test;

namespace {

class DarkroomMaintenanceTest : public DarkroomFixture {
protected:
    void SetUp() override {
        DarkroomFixture::SetUp();
        DarkroomViewModel::OperationOverrides ops;
        ops.autoExportNext = [] {};
        vm->setOperationOverrides(ops);
    }
    void TearDown() override {
        for (const auto& c : exporter->calls)
            if (!c->released()) c->release({});
        DarkroomFixture::TearDown();
    }
    void analysedRoll(int n) {
        QStringList files;
        for (int i = 0; i < n; ++i) files << QStringLiteral("m/%1.tif").arg(i);
        vm->importURLs(touch(files));
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(waitForAnalyses(1));
            pipeline->succeed(pipeline->calls.size() - 1);
        }
        ASSERT_TRUE(waitForIdle());
    }
    void edit(std::size_t index, const std::function<void(NegativeBatchItem&)>& change) {
        NegativeBatchQueue q = vm->queue();
        change(q.items.at(index));
        vm->setQueue(q);
    }
};

// Closing while an export, an analysis and an edge reading run: all of it stops, the roll and the session
// file go, the roll-level choices and the banner stay, the camera details go (the next roll's exports must not
// carry them); a second close finds nothing to do.
TEST_F(DarkroomMaintenanceTest, CloseRollLeavesNothingRunning) {
    analysedRoll(2);
    vm->exportRuns().startExport({item(0)}, DarkroomExportSettings{}, false);
    ASSERT_TRUE(waitUntil([&] { return exporter->calls.size() == 1; }));
    vm->importURLs(touch({"m/late.tif"}));
    ASSERT_TRUE(waitForAnalyses(1));
    vm->setFilmStock({"kodak-portra-400", "Kodak Portra 400"});
    vm->setErrorBanner(QStringLiteral("shown"));
    vm->setExif({"Nikon FM2", "Nikkor 50mm", "50"});
    ASSERT_FALSE(sessions.save(DarkroomSession{}));
    ASSERT_TRUE(QFileInfo::exists(dir.filePath("session.json")));
    vm->tools().setDustShowBefore(true);
    int showBeforeSignals = 0;
    QObject::connect(&vm->tools(), &DarkroomTools::dustShowBeforeChanged, [&] { ++showBeforeSignals; });

    vm->closeRoll();
    EXPECT_FALSE(vm->tools().dustShowBefore());
    EXPECT_EQ(showBeforeSignals, 1);  // the dust view's before/after switch hears of it
    EXPECT_TRUE(exporter->calls[0]->request.stop.stop_requested());
    EXPECT_FALSE(vm->exportRuns().exportActive());
    EXPECT_TRUE(vm->pipelineTask()->isCancelled());
    EXPECT_FALSE(vm->isRunning());
    EXPECT_TRUE(vm->queue().items.empty());
    EXPECT_TRUE(vm->sourceURLs().isEmpty());
    EXPECT_TRUE(vm->thumbnails().isEmpty());
    EXPECT_TRUE(vm->history().histories().isEmpty());
    EXPECT_FALSE(vm->selectedID());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("session.json")));
    EXPECT_EQ(vm->filmStock().id, "kodak-portra-400");
    EXPECT_EQ(vm->errorBanner(), QStringLiteral("shown"));
    EXPECT_EQ(vm->exif(), NegativeSidecar::ExifDTO{});

    // The frame in flight and the cancelled export come back to an empty roll and change nothing.
    pipeline->succeed(pipeline->calls.size() - 1);
    exporter->calls[0]->release({});
    ASSERT_TRUE(waitForIdle());
    spin(10);
    EXPECT_TRUE(vm->queue().items.empty());
    EXPECT_FALSE(vm->exportRuns().exportProgress());
    vm->closeRoll();
    EXPECT_TRUE(vm->queue().items.empty());
}

// Changing the film type and closing the roll end the picker and drop the sampling and dust notes: they
// speak of frames that are analysed afresh or gone.
TEST_F(DarkroomMaintenanceTest, FilmTypeChangeAndCloseEndThePickerAndDropTheNotes) {
    analysedRoll(1);
    vm->select(item(0).id);
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"film type", [&] { vm->setFilmType(FilmType::blackAndWhite); }},
        {"close", [&] { vm->closeRoll(); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        vm->tools().setPicker(DarkroomPickerMode::filmBase());
        vm->tools().setPickerNote(QStringLiteral("picker note"));
        Seam::showDustNote(*vm, QStringLiteral("dust note"));
        step();
        EXPECT_FALSE(vm->tools().picker());
        EXPECT_FALSE(vm->tools().pickerNote());
        EXPECT_FALSE(vm->tools().dustNote());
    }
}

TEST_F(DarkroomMaintenanceTest, RemoveFrameRebuildsTheRollUnderNewIDs) {
    analysedRoll(3);
    vm->select(item(1).id);
    const QUuid removed = item(1).id, third = item(2).id;
    const int saves = overridden.saveSession;
    vm->removeFrame(QUuid::createUuid());  // unknown: nothing
    EXPECT_EQ(vm->queue().items.size(), 3u);
    vm->removeFrame(removed);
    ASSERT_EQ(vm->queue().items.size(), 2u);
    EXPECT_EQ(vm->sourceURLs(), (QStringList{path("m/0.tif"), path("m/2.tif")}));
    EXPECT_EQ(item(0).sourceIndex, 0);
    EXPECT_EQ(item(1).sourceIndex, 1);
    EXPECT_NE(item(1).id, third);
    EXPECT_TRUE(vm->history().histories().contains(item(1).id));
    EXPECT_TRUE(vm->thumbnails().contains(item(1).id));
    EXPECT_EQ(vm->selectedID(), item(0).id);  // the removed frame was selected
    EXPECT_EQ(overridden.saveSession, saves + 1);
}

// Re-analysis drops the frame's edits, base, history and kept analysis; its frame-detection choice stays and
// the shown preview is kept, marked stale.
TEST_F(DarkroomMaintenanceTest, ReanalyzeStartsTheFrameAfresh) {
    analysedRoll(2);
    const QUuid id = item(0).id;
    frameDetectionOff(0);
    pickBase(0);
    edit(0, [](NegativeBatchItem& f) {
        f.adjustments.exposure = 0.4;
        f.adjustments.crop.x = 0.1;
        f.sampledBase = Vec3{0.5, 0.4, 0.3};
    });
    vm->reanalyze(id);
    EXPECT_EQ(stateOf(0), NegativeBatchItem::State::Kind::pending);
    EXPECT_EQ(item(0).adjustments, NegativeBatchQueue::freshAdjustments(FilmType::colorNegative));
    EXPECT_FALSE(item(0).sampledBase);
    EXPECT_FALSE(vm->history().histories().contains(id));
    EXPECT_FALSE(vm->thumbnails().contains(id));
    EXPECT_FALSE(vm->baseLedger().manual.contains(id));
    EXPECT_TRUE(vm->frameCropOff().contains(id));
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_FALSE(pipeline->calls.back()->request.useFrameCrop);
}

// A rotation keeps the base and its origin, resets the manual crop, leaves one history entry and hands the
// kept analysis to the new analysis; the same geometry again changes nothing.
TEST_F(DarkroomMaintenanceTest, GeometryKeepsTheBaseAndTheAnalysis) {
    analysedRoll(1);
    const QUuid id = item(0).id;
    pickBase(0);
    edit(0, [](NegativeBatchItem& f) {
        f.adjustments.exposure = 0.4;
        f.adjustments.crop.x = 0.1;
        f.sampledBase = Vec3{0.5, 0.4, 0.3};
    });
    const NegativeBatchItem before = item(0);
    NegativeGeometry g{false, NegativeOrientation::rotate90, false};
    vm->setGeometry(g);
    const NegativeBatchItem after = item(0);
    EXPECT_EQ(after.state.kind, NegativeBatchItem::State::Kind::pending);
    EXPECT_EQ(after.orientation, NegativeOrientation::rotate90);
    EXPECT_EQ(after.sampledBase, before.sampledBase);
    EXPECT_DOUBLE_EQ(after.adjustments.exposure, 0.4);
    EXPECT_EQ(after.adjustments.crop, NegativeManualCrop::identity());
    EXPECT_EQ(vm->baseLedger().decision(id, true), NegativeSidecar::BaseOrigin::manual);
    EXPECT_EQ(vm->history().histories().value(id).entries.size(), 1u);
    ASSERT_TRUE(vm->keptProfiles().contains(id));
    EXPECT_EQ(vm->keptProfiles().value(id).geometry.orientation, NegativeOrientation::upright);
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_EQ(pipeline->calls.back()->request.geometry.orientation, NegativeOrientation::rotate90);
    EXPECT_TRUE(pipeline->calls.back()->request.keptCrop.has_value());

    // Not analysed yet: the analysis kept before stays kept.
    const int saves = overridden.saveSession;
    vm->setGeometry(g);
    EXPECT_EQ(overridden.saveSession, saves);
    vm->setGeometry({true, NegativeOrientation::rotate90, false});
    EXPECT_EQ(vm->keptProfiles().value(id).geometry.orientation, NegativeOrientation::upright);
}

TEST_F(DarkroomMaintenanceTest, FrameDetectionOffThenOnKeepsEverything) {
    analysedRoll(1);
    const QUuid id = item(0).id;
    vm->select(id);
    edit(0, [](NegativeBatchItem& f) {
        f.adjustments.exposure = 0.4;
        f.adjustments.crop.x = 0.1;
        f.sampledBase = Vec3{0.5, 0.4, 0.3};
        f.orientation = NegativeOrientation::rotate180;
    });
    const NegativeBatchItem before = item(0);
    const NegativeAdjustmentHistory history = vm->history().histories().value(id);
    vm->setFrameDetection(true);  // already on: nothing
    EXPECT_EQ(stateOf(0), NegativeBatchItem::State::Kind::done);
    vm->setFrameDetection(false);
    EXPECT_TRUE(vm->frameCropOff().contains(id));
    vm->setFrameDetection(true);
    EXPECT_FALSE(vm->frameCropOff().contains(id));
    EXPECT_EQ(item(0).adjustments, before.adjustments);
    EXPECT_EQ(item(0).sampledBase, before.sampledBase);
    EXPECT_EQ(item(0).orientation, NegativeOrientation::rotate180);
    EXPECT_EQ(vm->history().histories().value(id), history);
}

TEST_F(DarkroomMaintenanceTest, KeepFilmEdgeNeedsABaseOnlyOnNegatives) {
    analysedRoll(1);
    vm->select(item(0).id);
    EXPECT_FALSE(vm->keepFilmEdgeNeedsBase());
    edit(0, [](NegativeBatchItem& f) { f.adjustments.keepFilmEdge = true; });
    EXPECT_TRUE(vm->keepFilmEdgeNeedsBase());
    edit(0, [](NegativeBatchItem& f) { f.sampledBase = Vec3{0.5, 0.4, 0.3}; });
    EXPECT_FALSE(vm->keepFilmEdgeNeedsBase());
    // A positive has no film base to invert against: the film edge kept without one needs nothing.
    edit(0, [](NegativeBatchItem& f) { f.sampledBase = std::nullopt; });
    ASSERT_TRUE(vm->keepFilmEdgeNeedsBase());
    switchFilmType(FilmType::positive);
    EXPECT_FALSE(vm->keepFilmEdgeNeedsBase());
    switchFilmType(FilmType::blackAndWhite);
    EXPECT_TRUE(vm->keepFilmEdgeNeedsBase());
}

// The film-edge switch is one undoable edit: crop and dust editing end, an open crop draft is not written,
// the manual crop is reset; one undo brings the frame back.
TEST_F(DarkroomMaintenanceTest, KeepFilmEdgeIsOneUndoableEdit) {
    analysedRoll(1);
    const QUuid id = item(0).id;
    vm->select(id);
    NegativeAdjustments cropped = item(0).adjustments;
    cropped.crop.x = 0.2;
    vm->updateSelectedFrame(cropped);
    vm->commitEdit();
    const NegativeAdjustments before = item(0).adjustments;
    beginDustEditing(0);
    vm->tools().setCropEditingID(id);
    vm->setKeepFilmEdge(false);  // unchanged: nothing
    EXPECT_EQ(vm->tools().cropEditingID(), id);
    vm->setKeepFilmEdge(true);
    EXPECT_FALSE(vm->tools().cropEditingID());
    EXPECT_FALSE(vm->tools().dustEditingID());
    EXPECT_TRUE(item(0).adjustments.keepFilmEdge);
    EXPECT_EQ(item(0).adjustments.crop, NegativeManualCrop::identity());
    vm->undo();
    EXPECT_EQ(item(0).adjustments, before);
}

} // namespace
