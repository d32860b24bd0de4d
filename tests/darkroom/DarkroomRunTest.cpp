// The analysis run against a gated pipeline: the order and states of frames, what a result changes, and
// every way a result can arrive late.
#include "DarkroomTestFixture.hpp"

#include "negative/FrameError.hpp"

using namespace morv;
using namespace morv::test;
using Kind = NegativeBatchItem::State::Kind;

namespace {

class DarkroomRunTest : public DarkroomFixture {
protected:
    // Three pending frames; the run has started and waits for the first analysis.
    void threeFrames() {
        vm->importURLs(touch({"r/1.tif", "r/2.tif", "r/3.tif"}));
        ASSERT_TRUE(waitForAnalyses(1));
    }
};

// The roll is saved as the frames join it (a quit meanwhile keeps them), then once the run ends.
TEST_F(DarkroomRunTest, AnalysesInRollOrderAndSavesAtTheImportAndOncePerRun) {
    threeFrames();
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitForAnalyses(1));
        ASSERT_EQ(pipeline->calls.size(), i + 1);
        EXPECT_EQ(pipeline->calls[i]->request.path, path(QStringLiteral("r/%1.tif").arg(i + 1)));
        EXPECT_EQ(stateOf(i), Kind::processing);
        for (std::size_t j = i + 1; j < 3; ++j) EXPECT_EQ(stateOf(j), Kind::pending);
        EXPECT_TRUE(vm->isRunning());
        EXPECT_EQ(overridden.saveSession, 1);
        pipeline->succeed(i);
        ASSERT_TRUE(waitUntil([&] { return stateOf(i) == Kind::done; }));
    }
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(overridden.saveSession, 2);
    EXPECT_EQ(vm->rollMatch().rollDerivationGeneration(), 1 + 1);  // the import's rebuild, then the end of the run
    EXPECT_EQ(vm->thumbnails().size(), 3);
    EXPECT_EQ(vm->negativeThumbnails().value(item(0).id).size(), QSize(7, 5));
    EXPECT_EQ(vm->orientedThumbs().value(item(0).id).size(), QSize(5, 3));
    EXPECT_EQ(item(0).frameCrop, fakeAnalysis().frameCrop);
    EXPECT_EQ(vm->history().histories().value(item(0).id).entries.size(), 1u);
}

// Both failure texts; a selected frame being analysed shows no preview, and its failure leaves it so; the
// run goes on.
TEST_F(DarkroomRunTest, FailuresAndTheirTexts) {
    threeFrames();
    vm->select(item(0).id);
    int previewChanges = 0;
    QObject::connect(&vm->preview(), &DarkroomPreview::previewImageChanged, [&] { ++previewChanges; });
    pipeline->fail(0, std::runtime_error("no text of its own"));
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_EQ(item(0).state, NegativeBatchItem::State::failed("Could not process"));
    EXPECT_EQ(previewChanges, 0);
    EXPECT_TRUE(vm->preview().previewImage().isNull());
    EXPECT_FALSE(vm->preview().previewIsStale());
    pipeline->fail(1, NegativeFramePipeline::FrameError::unreadable(QStringLiteral("2.tif")));
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_EQ(item(1).state.reason,
              NegativeFramePipeline::FrameError::unreadable(QStringLiteral("2.tif")).errorDescription().toStdString());
    pipeline->succeed(2);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(stateOf(2), Kind::done);
    EXPECT_EQ(previewChanges, 0);
}

// A frame whose source index points past the source list fails without an analysis.
TEST_F(DarkroomRunTest, FrameWithoutSourceFailsUnanalysed) {
    vm->importURLs(touch({"r/1.tif"}));
    ASSERT_TRUE(waitForAnalyses(1));
    pipeline->succeed(0);
    ASSERT_TRUE(waitForIdle());
    NegativeBatchQueue q = vm->queue();
    q.items.push_back(q.items.front());
    q.items.back().id = QUuid::createUuid();
    q.items.back().sourceIndex = 5;
    q.items.back().state = NegativeBatchItem::State::pending();
    vm->setQueue(q);
    vm->startProcessing();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(item(1).state, NegativeBatchItem::State::failed("Source file is gone"));
    EXPECT_EQ(pipeline->calls.size(), 1u);
}

// A frame reset while it is analysed is analysed again; a removed frame's result is dropped.
TEST_F(DarkroomRunTest, LateResultsAreDropped) {
    threeFrames();
    const QUuid first = item(0).id;
    NegativeBatchQueue q = vm->queue();
    q.resetItem(first, FilmType::colorNegative);
    vm->setQueue(q);
    pipeline->succeed(0, fakeAnalysis(0.3));
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_EQ(pipeline->calls[1]->request.path, path("r/1.tif"));  // taken again
    EXPECT_FALSE(vm->thumbnails().contains(first));
    // Now remove frame 1 from the roll while it is analysed again.
    q = vm->queue();
    q.items.erase(q.items.begin());
    vm->setQueue(q);
    pipeline->succeed(1);
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_FALSE(vm->thumbnails().contains(first));
    EXPECT_EQ(pipeline->calls[2]->request.path, path("r/2.tif"));
}

TEST_F(DarkroomRunTest, StartingTwiceWhileIdleRunsOnce) {
    vm->startProcessing();
    vm->startProcessing();
    EXPECT_TRUE(vm->isRunning());
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(overridden.saveSession, 1);
    EXPECT_EQ(overridden.autoExportNext, 1);
    vm->startProcessing();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(overridden.saveSession, 2);
}

// The film base found by the analysis: applied only where none is set and the user did not clear it; a
// kept analysis wins over the new profile and takes no base.
TEST_F(DarkroomRunTest, DetectedBaseRules) {
    vm->importURLs(touch({"r/1.tif", "r/2.tif"}));
    ASSERT_TRUE(waitForAnalyses(1));
    NegativeFramePipeline::Analysis found = fakeAnalysis();
    found.detectedBase = Vec3{0.8, 0.5, 0.3};
    // Frame 1 has no base and is edited while analysed (mend: the edit stays, only the base is set); frame 2
    // has a base of its own, which stays.
    NegativeBatchQueue q = vm->queue();
    q.items[0].adjustments.exposure = 0.7;
    q.items[1].sampledBase = Vec3{0.1, 0.1, 0.1};
    vm->setQueue(q);
    pipeline->succeed(0, found);
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_EQ(item(0).sampledBase, found.detectedBase);
    EXPECT_EQ(item(0).adjustments.exposure, 0.7);
    EXPECT_EQ(vm->baseLedger().autoAllowed.at(item(0).id), true);
    EXPECT_FALSE(vm->baseLedger().manual.contains(item(0).id));
    // The history starts from the settings as the run took the frame.
    EXPECT_EQ(vm->history().histories().value(item(0).id).entries.front().exposure, 0);
    pipeline->succeed(1, found);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(item(1).sampledBase, (Vec3{0.1, 0.1, 0.1}));
    EXPECT_FALSE(vm->baseLedger().autoAllowed.contains(item(1).id));
    // A base the user cleared is not put back by a new analysis.
    vm->select(item(0).id);
    vm->tools().clearSampledBase();
    NegativeBatchQueue again = vm->queue();
    again.resetItem(item(0).id, FilmType::colorNegative);
    vm->setQueue(again);
    vm->startProcessing();
    ASSERT_TRUE(waitForAnalyses(1));
    pipeline->succeed(2, found);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(item(0).state.kind, Kind::done);
    EXPECT_EQ(item(0).sampledBase, std::nullopt);
    EXPECT_EQ(vm->baseLedger().autoAllowed.at(item(0).id), false);
}

TEST_F(DarkroomRunTest, SlideHintOncePerRollAfterTheBanner) {
    vm->importURLs(touch({"r/1.tif", "r/2.tif"}));
    vm->setErrorBanner(QStringLiteral("earlier"));
    ASSERT_TRUE(waitForAnalyses(1));
    NegativeFramePipeline::Analysis slide = fakeAnalysis();
    slide.looksLikeSlide = true;
    pipeline->succeed(0, slide);
    ASSERT_TRUE(waitForAnalyses(1));
    const QString hint = QStringLiteral(
        "This roll looks like slide / reversal film (black film edges) — pick Slide restore under Film on the right, or it "
        "will be inverted as a negative");
    EXPECT_EQ(vm->errorBanner(), "earlier · " + hint);
    EXPECT_TRUE(vm->slideHintShown());
    vm->setErrorBanner(std::nullopt);
    pipeline->succeed(1, slide);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(vm->errorBanner(), std::nullopt);
}

// The hint asks for Slide restore: once the type is chosen it goes, and what the banner said before it stays.
TEST_F(DarkroomRunTest, TheSlideHintGoesOnceSlideRestoreIsChosen) {
    const QString hint = QStringLiteral(
        "This roll looks like slide / reversal film (black film edges) — pick Slide restore under Film on the right, or it "
        "will be inverted as a negative");
    const struct {
        const char* name;
        std::optional<QString> before;
    } cases[] = {{"alone", std::nullopt}, {"after the banner", QStringLiteral("earlier")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm->closeRoll();
        vm->setFilmType(FilmType::colorNegative);
        vm->importURLs(touch({"r/1.tif"}));
        vm->setErrorBanner(c.before);
        ASSERT_TRUE(waitForAnalyses(1));
        NegativeFramePipeline::Analysis slide = fakeAnalysis();
        slide.looksLikeSlide = true;
        pipeline->succeed(pipeline->calls.size() - 1, slide);
        ASSERT_TRUE(waitForIdle());
        ASSERT_EQ(vm->errorBanner(), c.before ? *c.before + " · " + hint : hint);
        vm->setFilmType(FilmType::positive);
        EXPECT_EQ(vm->errorBanner(), c.before);
        ASSERT_TRUE(waitForAnalyses(1));
        pipeline->succeed(pipeline->calls.size() - 1, fakeAnalysis());
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(vm->errorBanner(), c.before);
    }
}

// With the film edge kept, the positive thumbnail is developed from the negative one; with roll matching
// on, auto export waits for the end of the run.
TEST_F(DarkroomRunTest, FilmEdgeThumbnailAndAutoExportTiming) {
    vm->importURLs(touch({"r/1.tif", "r/2.tif"}));
    ASSERT_TRUE(waitForAnalyses(1));
    NegativeBatchQueue q = vm->queue();
    q.items[0].adjustments.keepFilmEdge = true;
    q.rollUnified = true;
    vm->setQueue(q);
    // The settings the run took had no film edge: only what the run took counts.
    pipeline->succeed(0);
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_TRUE(pipeline->thumbnailCalls.empty());
    EXPECT_EQ(overridden.autoExportNext, 0);
    pipeline->succeed(1);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(overridden.autoExportNext, 1);

    // Analysed again with the film edge kept: the thumbnail comes from the negative thumbnail.
    pipeline->thumbnailCalls.clear();
    q = vm->queue();
    q.resetItem(item(0).id, FilmType::colorNegative);
    q.items[0].adjustments.keepFilmEdge = true;
    q.rollUnified = false;
    vm->setQueue(q);
    vm->startProcessing();
    ASSERT_TRUE(waitForAnalyses(1));
    pipeline->succeed(2);
    ASSERT_TRUE(waitForIdle());
    // Then the roll's derivation re-develops both finished frames.
    ASSERT_EQ(pipeline->thumbnailCalls.size(), 1u + 2u);
    EXPECT_EQ(pipeline->thumbnailCalls[0].source, QSize(7, 5));
    EXPECT_EQ(vm->thumbnails().value(item(0).id).size(), QSize(8, 8));
    EXPECT_EQ(overridden.autoExportNext, 1 + 2);  // after the frame, and at the end of the run
}

// Mend: a run stopped by a memory pause still finishes its frame after a new run began; it leaves the new
// run's state alone, and the new run waits for it before taking the next frame.
TEST_F(DarkroomRunTest, PauseAndResumeWhileAFrameIsAnalysed) {
    threeFrames();
    memory->fire(MemoryPressureSource::Level::critical);
    spin();
    EXPECT_TRUE(vm->memoryPaused());
    EXPECT_FALSE(vm->isRunning());
    EXPECT_EQ(vm->pipelineTask(), nullptr);
    vm->startProcessing();  // refused while paused
    EXPECT_FALSE(vm->isRunning());

    vm->setMemoryPaused(false);
    vm->startProcessing();
    const DarkroomTask::Handle resumed = vm->pipelineTask();
    ASSERT_NE(resumed, nullptr);
    spin();
    EXPECT_EQ(pipeline->calls.size(), 1u);  // no second analysis beside the first
    pipeline->succeed(0);
    ASSERT_TRUE(waitUntil([&] { return stateOf(0) == Kind::done && pipeline->calls.size() == 2; }));
    EXPECT_TRUE(vm->isRunning());
    EXPECT_EQ(vm->pipelineTask(), resumed);
    EXPECT_EQ(overridden.saveSession, 1 + 1);  // the import's, the stopped run's end
    pipeline->succeed(1);
    ASSERT_TRUE(waitForAnalyses(1));
    pipeline->succeed(2);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(overridden.saveSession, 1 + 2);
}

TEST_F(DarkroomRunTest, ViewModelGoneWhileAnalysing) {
    threeFrames();
    const int saved = overridden.saveSession;
    vm.reset();
    pipeline->succeed(0);
    spin();
    EXPECT_EQ(overridden.saveSession, saved);
    EXPECT_EQ(pipeline->calls.size(), 1u);
}

TEST_F(DarkroomRunTest, RefreshThumbnailNeedsADoneFrameWithASource) {
    vm->importURLs(touch({"r/1.tif"}));
    ASSERT_TRUE(waitForAnalyses(1));
    vm->refreshThumbnail(item(0));  // processing
    EXPECT_TRUE(pipeline->thumbnailCalls.empty());
    pipeline->succeed(0, fakeAnalysis(0.4));
    ASSERT_TRUE(waitForIdle());
    pipeline->thumbnailCalls.clear();  // the roll's derivation re-developed it
    NegativeBatchItem done = item(0);
    // A failed develop keeps the old thumbnail.
    pipeline->thumbnailFails = true;
    const QImage before = vm->thumbnails().value(done.id);
    vm->refreshThumbnail(done);
    EXPECT_EQ(vm->thumbnails().value(done.id), before);
    pipeline->thumbnailFails = false;
    // Mend: a NaN straighten angle never reaches the develop.
    done.adjustments.crop.angle = std::nan("");
    vm->refreshThumbnail(done);
    ASSERT_EQ(pipeline->thumbnailCalls.size(), 2u);
    EXPECT_EQ(pipeline->thumbnailCalls.back().adjustments.crop.angle, 0);
    EXPECT_EQ(pipeline->thumbnailCalls.back().source, QSize(5, 3));  // the oriented thumbnail
    EXPECT_EQ(vm->thumbnails().value(done.id).pixelColor(0, 0).red(), int(0.4 * 255));
}

} // namespace

namespace {

// A kept analysis (left by a geometry change): its profile wins, no detected base is applied, its crop goes
// with the request unless it is unusable, and the thumbnail follows the kept profile.
TEST_F(DarkroomRunTest, KeptAnalysisIsReused) {
    vm->importURLs(touch({"r/1.tif", "r/2.tif"}));
    ASSERT_TRUE(waitForAnalyses(1));
    NegativeAutoProfile keptProfile;
    keptProfile.lo = {0.6, 0.6, 0.6};
    const NegativeGeometry turned{false, NegativeOrientation::rotate90, false};
    const QUuid second = item(1).id;
    Seam::keepAnalysis(*vm, second, {keptProfile, NegativeCrop{0.1, 0.1, 0.1, 0.1}, turned});
    pipeline->succeed(0);
    ASSERT_TRUE(waitForAnalyses(1));
    ASSERT_TRUE(pipeline->calls[1]->request.keptCrop.has_value());
    EXPECT_EQ(pipeline->calls[1]->request.keptCrop->geometry, turned);
    NegativeFramePipeline::Analysis found = fakeAnalysis(0.2);
    found.detectedBase = Vec3{0.8, 0.5, 0.3};
    pipeline->succeed(1, found);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(item(1).profile, keptProfile);
    EXPECT_EQ(item(1).sampledBase, std::nullopt);
    EXPECT_FALSE(vm->keptProfiles().contains(second));
    // The kept profile's thumbnail, then the roll's derivation re-develops both finished frames.
    ASSERT_EQ(pipeline->thumbnailCalls.size(), 1u + 2u);
    EXPECT_EQ(pipeline->thumbnailCalls[0].profile, keptProfile);

    // Mend: a kept crop whose insets leave no frame is not handed on.
    Seam::keepAnalysis(*vm, second, {keptProfile, NegativeCrop{0.6, 0.5, 0, 0}, turned});
    NegativeBatchQueue q = vm->queue();
    q.resetItem(second, FilmType::colorNegative);
    vm->setQueue(q);
    vm->startProcessing();
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_FALSE(pipeline->calls[2]->request.keptCrop.has_value());
    pipeline->succeed(2);
    ASSERT_TRUE(waitForIdle());
}

} // namespace

namespace {

// Edge strips are asked for only where the edge-print reading wants them, and queued for it by file.
TEST_F(DarkroomRunTest, EdgeStripsGoToTheEdgePrintReading) {
    overridden.readEdgePrint = true;
    QFile::link(dir.path(), path("linked"));
    touch({"r/1.tif"});
    vm->importURLs({path("linked/r/1.tif")});
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_TRUE(pipeline->calls[0]->request.wantsEdgeStrips);
    NegativeFramePipeline::Analysis a = fakeAnalysis();
    a.edgeStrips = std::vector<EdgePrintStrip>{EdgePrintStrip{EdgePrintStrip::Side::top, 2, 1, {1, 2}}};
    pipeline->succeed(0, a);
    ASSERT_TRUE(waitForIdle());
    const QString key = QFileInfo(path("r/1.tif")).canonicalFilePath();
    EXPECT_EQ(vm->edgePrint().edgeAttempted(), QSet<QString>({key}));
    ASSERT_EQ(vm->edgePrint().edgeReadQueue().size(), 1u);
    EXPECT_EQ(vm->edgePrint().edgeReadQueue()[0].key, key);
    EXPECT_EQ(overridden.startNextEdgeRead, 1);
}

} // namespace
