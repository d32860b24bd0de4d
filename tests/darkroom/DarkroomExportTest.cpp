// Export runs of the view model with a gated exporter: one run at a time, the wind-down of a cancelled run (waited
// for by the next run to its drive only), stale summaries and progress, the notes line, the banner, and auto export
// one frame at a time.
#include "DarkroomTestFixture.hpp"

#include "darkroom/DarkroomExportNotes.hpp"
#include "platform/LanguageManager.hpp"
#include "support/ImageFixtures.hpp"

using namespace morv;
using namespace morv::test;

namespace {

class DarkroomExportTest : public DarkroomFixture {
protected:
    void SetUp() override {
        DarkroomFixture::SetUp();
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        // The export's own operations run for real; the rest is counted.
        DarkroomViewModel::OperationOverrides ops;
        ops.shouldReadEdgePrint = [](const QString&) { return false; };
        vm->setOperationOverrides(ops);
    }
    void TearDown() override {
        for (const auto& c : exporter->calls)
            if (!c->released()) c->release({});
        DarkroomFixture::TearDown();
    }

    // A roll of `n` analysed frames, optionally brought by the watched folder with an export plan.
    void analysedRoll(int n, std::shared_ptr<const DarkroomExportPlan> plan = nullptr) {
        QStringList files;
        for (int i = 0; i < n; ++i) files << QStringLiteral("r/%1.tif").arg(i);
        vm->importURLs(touch(files), plan);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(waitForAnalyses(1));
            pipeline->succeed(std::size_t(i));
        }
        ASSERT_TRUE(waitForIdle());
    }
    bool waitForExports(std::size_t count) {
        return waitUntil([&] { return exporter->calls.size() >= count; });
    }
    static DarkroomExporter::Settings settings() {
        DarkroomExporter::Settings s;
        s.format = OutputFormat::jpeg;
        return s;
    }
    static DarkroomExporter::RunResult wrote(std::vector<QUuid> ids, std::vector<QString> urls) {
        DarkroomExporter::RunResult r;
        r.exported = std::move(ids);
        r.urls = std::move(urls);
        return r;
    }
};

TEST_F(DarkroomExportTest, ManualRunPublishesProgressNotesAndTheBanner) {
    analysedRoll(3);
    vm->exportRuns().startExport({item(0), item(1), item(2)}, settings(), false);
    ASSERT_EQ(vm->exportRuns().exportProgress(), (DarkroomViewModel::ExportProgress{0, 3}));
    EXPECT_FALSE(vm->exportRuns().isAutoExporting());
    // Refused while a run is active, and without frames.
    vm->exportRuns().startExport({item(0)}, settings(), false);
    ASSERT_TRUE(waitForExports(1));
    spin();
    EXPECT_EQ(exporter->calls.size(), 1u);

    // Reports may come from any thread: they reach the view model through its event loop.
    std::thread([&] { exporter->calls[0]->request.progress(2, 3); }).join();
    EXPECT_EQ(vm->exportRuns().exportProgress(), (DarkroomViewModel::ExportProgress{0, 3}));
    spin();
    EXPECT_EQ(vm->exportRuns().exportProgress(), (DarkroomViewModel::ExportProgress{2, 3}));

    // Two frames with one output name would be two files; a repeated URL still counts once.
    DarkroomExporter::RunResult r = wrote({item(0).id, item(1).id}, {path("out/a.jpg"), path("out/./a.jpg")});
    r.failed.push_back({item(2).id, QStringLiteral("disk full")});
    r.noHeadroom = {item(0).id, item(1).id};
    const int saves = overridden.saveSession;
    exporter->calls[0]->release(r);
    ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));
    EXPECT_FALSE(vm->exportRuns().exportProgress());
    ASSERT_TRUE(vm->exportRuns().exportDone());
    EXPECT_EQ(vm->exportRuns().exportDone()->count, 1);
    EXPECT_EQ(vm->exportRuns().exportDone()->urls, std::vector<QString>{path("out/a.jpg")});
    EXPECT_FALSE(vm->exportRuns().exportDone()->note);
    EXPECT_EQ(vm->exportRuns().exportNotes(),
              QStringList{"1 failed (disk full) · 2 had no highlights to expand; HDR looks the same as SDR"});
    ASSERT_TRUE(vm->exportRuns().lastResult());
    EXPECT_EQ(vm->exportRuns().lastResult()->succeeded.size(), 2u);
    EXPECT_EQ(overridden.saveSession, saves + 1);

    // The next manual run clears the banner and the notes at its start.
    vm->exportRuns().startExport({item(0)}, settings(), false);
    EXPECT_FALSE(vm->exportRuns().exportDone());
    EXPECT_TRUE(vm->exportRuns().exportNotes().isEmpty());
    EXPECT_FALSE(vm->exportRuns().exportNotesText());
}

// What the darkroom's threads freed is given back once its work is idle: after the run over the roll, and after an
// export, never while the export is held at the exporter however long that is.
TEST_F(DarkroomExportTest, TheHeapIsGivenBackOnceTheRunAndTheExportHaveEnded) {
    analysedRoll(2);
    ASSERT_TRUE(waitUntil([&] { return heapReleases >= 1; })) << "nothing given back after the roll's run";
    const int afterRun = heapReleases;
    vm->exportRuns().startExport({item(0), item(1)}, settings(), false);
    ASSERT_TRUE(waitForExports(1));
    exporter->calls[0]->request.progress(1, 2);
    pumpFor(200);  // ten times the moment the release waits
    EXPECT_EQ(heapReleases, afterRun) << "given back under a running export";
    exporter->calls[0]->release(wrote({item(0).id, item(1).id}, {path("out/a.jpg"), path("out/b.jpg")}));
    EXPECT_TRUE(waitUntil([&] { return heapReleases == afterRun + 1; })) << "nothing given back after the export";
}

// With consent the end of a run hands one parameter sample per exported frame, and none again for a frame
// exported with the same values; a failed frame gives none; without consent nothing is captured.
TEST_F(DarkroomExportTest, RunEndCapturesOneParamSamplePerNewExportedFrame) {
    analysedRoll(3);
    for (const QString& file : vm->sourceURLs()) ASSERT_TRUE(writeLinearDng(file, 64, 48));  // readable source facts
    const auto run = [&](std::vector<QUuid> ids) {
        vm->exportRuns().startExport({item(0), item(1), item(2)}, settings(), false);
        ASSERT_TRUE(waitForExports(exporter->calls.size() + 1));
        exporter->calls.back()->release(wrote(std::move(ids), {path("out/a.jpg")}));
        ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));
    };
    run({item(0).id, item(1).id});
    EXPECT_TRUE(samples.empty());
    sampleConsent = true;
    run({item(0).id, item(1).id});
    EXPECT_EQ(samples, std::vector(2, DarkroomSample::Kind::param));
    run({item(0).id, item(1).id, item(2).id});
    EXPECT_EQ(samples, std::vector(3, DarkroomSample::Kind::param));
}

// Mend: a cancelled run winds down before the next one exports; its summary only saves, and its late
// progress no longer reaches the bar.
TEST_F(DarkroomExportTest, CancelThenStartWaitsForTheCancelledRun) {
    analysedRoll(2);
    vm->exportRuns().startExport({item(0), item(1)}, settings(), false);
    ASSERT_TRUE(waitForExports(1));
    const auto old = exporter->calls[0];
    vm->exportRuns().cancelExport();
    EXPECT_TRUE(old->request.stop.stop_requested());
    EXPECT_FALSE(vm->exportRuns().exportProgress());
    EXPECT_FALSE(vm->exportRuns().exportActive());

    vm->exportRuns().startExport({item(1)}, settings(), false);
    EXPECT_EQ(vm->exportRuns().exportProgress(), (DarkroomViewModel::ExportProgress{0, 1}));
    old->request.progress(1, 2);  // the old run goes on reporting
    spin(20);
    EXPECT_EQ(exporter->calls.size(), 1u) << "the new run exported before the cancelled one returned";
    EXPECT_EQ(vm->exportRuns().exportProgress(), (DarkroomViewModel::ExportProgress{0, 1}));

    const int saves = overridden.saveSession;
    old->release(wrote({item(0).id}, {path("out/0.jpg")}));
    ASSERT_TRUE(waitForExports(2));
    // The stale summary saved the session and published nothing.
    EXPECT_EQ(overridden.saveSession, saves + 1);
    EXPECT_FALSE(vm->exportRuns().exportDone());
    EXPECT_FALSE(vm->exportRuns().lastResult());
    EXPECT_TRUE(vm->exportRuns().exportActive());
    EXPECT_EQ(exporter->calls[1]->request.items.at(0).id, item(1).id);
    exporter->calls[1]->release(wrote({item(1).id}, {path("out/1.jpg")}));
    ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));
    EXPECT_EQ(vm->exportRuns().exportDone()->count, 1);
}

// A cancelled run that still waits on its drive (a card that hangs) holds only that drive: a run into a folder on
// another drive exports at once and finishes, and the next run to the first drive still waits for it.
TEST_F(DarkroomExportTest, ARunToAnotherDriveDoesNotWaitForACancelledOne) {
    analysedRoll(2);
    vm->exportRuns().startExport({item(0)}, settings(), false);
    ASSERT_TRUE(waitForExports(1));
    const auto hung = exporter->calls[0];
    vm->exportRuns().cancelExport();

    DarkroomExporter::Settings elsewhere = settings();
    elsewhere.outputMode = OutputMode::custom(QStringLiteral("/proc/out")).onDrive(QStringLiteral("/proc"));
    vm->exportRuns().startExport({item(1)}, elsewhere, false);
    ASSERT_TRUE(waitForExports(2)) << "the run to another drive waited for the cancelled one";
    exporter->calls[1]->release(wrote({item(1).id}, {QStringLiteral("/proc/out/1.jpg")}));
    ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));
    EXPECT_EQ(vm->exportRuns().exportDone()->count, 1);

    vm->exportRuns().startExport({item(1)}, settings(), false);
    spin(20);
    EXPECT_EQ(exporter->calls.size(), 2u) << "the run to the hung run's drive exported beside it";
    hung->release({});
    EXPECT_TRUE(waitForExports(3));
}

TEST_F(DarkroomExportTest, CancelTwiceChainsTheWindDowns) {
    analysedRoll(1);
    vm->exportRuns().startExport({item(0)}, settings(), false);
    ASSERT_TRUE(waitForExports(1));
    vm->exportRuns().cancelExport();
    vm->exportRuns().startExport({item(0)}, settings(), false);
    vm->exportRuns().cancelExport();  // the second run never got to export
    vm->exportRuns().startExport({item(0)}, settings(), false);
    spin(20);
    EXPECT_EQ(exporter->calls.size(), 1u);
    exporter->calls[0]->release({});
    ASSERT_TRUE(waitForExports(2));
    spin(10);
    EXPECT_EQ(exporter->calls.size(), 2u);
}

// Auto runs keep the newest earlier line that differs, then the new one.
TEST(DarkroomExportNotes, AutoRunsKeepAtMostTwoLines) {
    struct Case {
        QStringList before;
        QString line;
        QStringList after;
    };
    const Case cases[] = {
        {{}, "A", {"A"}},
        {{"A"}, "B", {"A", "B"}},
        {{"A", "B"}, "C", {"B", "C"}},
        {{"B", "C"}, "C", {"B", "C"}},
        {{"B", "C", "C"}, "C", {"B", "C"}},
        {{"A"}, "A", {"A"}},
    };
    for (const Case& c : cases) EXPECT_EQ(mergeAutoExportNotes(c.before, c.line), c.after) << c.before.join(",").toStdString();
}

TEST(DarkroomExportNotes, DistinctFilesAndLines) {
    EXPECT_EQ(distinctExportFiles({"/o/a.jpg", "/o/b.jpg", "/o//a.jpg", "/o/x/../b.jpg"}),
              (std::vector<QString>{"/o/a.jpg", "/o/b.jpg"}));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    EXPECT_FALSE(exportNoteLine({}));
    DarkroomExportReport sidecar;
    sidecar.sidecarFailed = 1;
    sidecar.firstSidecarFailure = QStringLiteral("read-only");
    EXPECT_EQ(exportNoteLine(sidecar), QStringLiteral("1 exported without their settings file (read-only)"));
}

// Watched files are exported one frame per run, in roll order; the notes of auto runs accumulate; a cancel
// leaves the remaining plans for the next trigger.
TEST_F(DarkroomExportTest, AutoExportOneFrameAtATimeInOrder) {
    auto plan = std::make_shared<DarkroomExportPlan>();
    plan->settings = settings();
    vm->importURLs(touch({"r/0.tif", "r/1.tif", "r/2.tif"}), plan);
    ASSERT_EQ(vm->exportRuns().autoExportPending().size(), 3u);
    // Frame 0 finishes: its export starts at once; frame 1 finishes while it runs.
    ASSERT_TRUE(waitForAnalyses(1));
    pipeline->succeed(0);
    ASSERT_TRUE(waitForExports(1));
    EXPECT_TRUE(vm->exportRuns().isAutoExporting());
    ASSERT_TRUE(waitForAnalyses(1));
    pipeline->succeed(1);
    ASSERT_TRUE(waitForAnalyses(1));
    spin();
    EXPECT_EQ(exporter->calls.size(), 1u);

    DarkroomExporter::RunResult failedOne;
    failedOne.failed.push_back({item(0).id, QStringLiteral("A")});
    exporter->calls[0]->release(failedOne);
    ASSERT_TRUE(waitForExports(2));
    EXPECT_EQ(exporter->calls[1]->request.items.at(0).id, item(1).id);
    EXPECT_EQ(vm->exportRuns().exportNotes(), QStringList{"1 failed (A)"});
    EXPECT_FALSE(vm->exportRuns().exportDone());  // auto runs never set the banner

    // Cancelled: frame 2's plan waits for the next trigger (its analysis ending).
    vm->exportRuns().cancelExport();
    EXPECT_FALSE(vm->exportRuns().isAutoExporting());
    exporter->calls[1]->release(wrote({item(1).id}, {path("out/1.jpg")}));
    spin(20);
    EXPECT_EQ(exporter->calls.size(), 2u);
    pipeline->succeed(2);
    ASSERT_TRUE(waitForExports(3));
    EXPECT_EQ(exporter->calls[2]->request.items.at(0).id, item(2).id);
    EXPECT_TRUE(vm->exportRuns().autoExportPending().empty());
}

TEST_F(DarkroomExportTest, PlansOfExportedGoneOrHandExportedFramesAreDropped) {
    auto plan = std::make_shared<DarkroomExportPlan>();
    plan->settings = settings();
    vm->exportRuns().startExport({}, settings(), false);
    EXPECT_FALSE(vm->exportRuns().exportActive());

    // Frames already exported take no auto export; a plan whose file left the roll is pruned.
    DarkroomViewModel::OperationOverrides ops;
    ops.autoExportNext = [] {};  // held back while the roll is set up
    vm->setOperationOverrides(ops);
    vm->importURLs(touch({"w/0.tif", "w/1.tif"}), plan);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitForAnalyses(1));
        pipeline->succeed(std::size_t(i));
    }
    ASSERT_TRUE(waitForIdle());
    NegativeBatchQueue q = vm->queue();
    q.markExported(q.items[0].id);
    vm->setQueue(q);
    // A manual export of frame 1 takes its plan away.
    ops.autoExportNext = {};
    vm->setOperationOverrides(ops);
    vm->exportRuns().startExport({item(1)}, settings(), false);
    EXPECT_EQ(vm->exportRuns().autoExportPending().size(), 1u);
    ASSERT_TRUE(waitForExports(1));
    exporter->calls[0]->release(wrote({item(1).id}, {path("out/1.jpg")}));
    ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));
    spin();
    EXPECT_EQ(exporter->calls.size(), 1u);
    EXPECT_TRUE(vm->exportRuns().autoExportPending().empty());
}

// Mend: the exporter develops with the roll's shared base, so with roll matching on an auto export waits until
// the base of the finished run is derived.
class DarkroomAutoExportBaseTest : public DarkroomExportTest {
protected:
    struct Seen {
        bool deriving = false;
        std::optional<Vec3> rollBase, frameBase;  // the roll's base and the frame's effective base at the start
    };
    std::vector<Seen> seen;

    void SetUp() override {
        DarkroomExportTest::SetUp();
        exporter->onCall = [this](const std::vector<NegativeBatchItem>& items) {
            const NegativeBatchQueue q = vm->queue();
            seen.push_back({vm->rollMatch().rollDerivationTask() != nullptr, q.roll ? q.roll->base : std::nullopt,
                            q.effectiveItem(items.at(0)).sampledBase});
        };
    }
    static Vec3 grey(double v) { return Vec3{v, v, v}; }
    // Three frames with detected bases 0.5, 0.6 and 0.7 on a roll-matched roll: the shared base is 0.6. Watched
    // frames come with an auto-export plan.
    void matchedRoll(bool watched = true) {
        auto plan = std::make_shared<DarkroomExportPlan>();
        plan->settings = settings();
        vm->rollMatch().setRollUnified(true);
        vm->importURLs(touch({"r/0.tif", "r/1.tif", "r/2.tif"}), watched ? plan : nullptr);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(waitForAnalyses(1));
            NegativeFramePipeline::Analysis a = fakeAnalysis();
            a.detectedBase = grey(0.5 + 0.1 * i);
            pipeline->succeed(std::size_t(i), std::move(a));
        }
    }
};

TEST_F(DarkroomAutoExportBaseTest, RunEndExportsWithTheRederivedBase) {
    matchedRoll();
    ASSERT_TRUE(waitForExports(1));
    EXPECT_EQ(exporter->calls[0]->request.items.at(0).id, item(0).id);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].deriving);
    EXPECT_EQ(seen[0].rollBase, grey(0.6));
    EXPECT_EQ(seen[0].frameBase, grey(0.6));  // not the frame's own 0.5
}

TEST_F(DarkroomAutoExportBaseTest, HeldThroughASupersededDerivation) {
    DarkroomViewModel::OperationOverrides ops;
    ops.shouldReadEdgePrint = [](const QString&) { return false; };
    ops.autoExportNext = [] {};  // held back while the roll is set up
    vm->setOperationOverrides(ops);
    matchedRoll();
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(vm->queue().roll->base, grey(0.6));
    ops.autoExportNext = {};
    vm->setOperationOverrides(ops);

    // A derivation that held no export starts none: the plans wait for their own trigger.
    vm->rollMatch().rederiveRoll();
    ASSERT_TRUE(waitForIdle());
    spin();
    EXPECT_TRUE(exporter->calls.empty());

    NegativeBatchQueue q = vm->queue();
    q.items[1].sampledBase = grey(0.8);  // the shared base becomes 0.7
    vm->setQueue(q);
    vm->rollMatch().rederiveRoll();
    vm->rollMatch().rederiveRoll();  // supersedes the first
    vm->exportRuns().autoExportNext();
    EXPECT_TRUE(exporter->calls.empty());
    ASSERT_TRUE(waitForExports(1));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].deriving);
    EXPECT_EQ(seen[0].rollBase, grey(0.7));
    EXPECT_EQ(seen[0].frameBase, grey(0.7));
}

// Mend: a manual run asked for while the base is derived is shown as started and begins once the derivation
// that lands last is in the queue.
TEST_F(DarkroomAutoExportBaseTest, ManualRunWaitsForTheRederivedBase) {
    matchedRoll(false);
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(vm->queue().roll->base, grey(0.6));
    NegativeBatchQueue q = vm->queue();
    q.items[1].sampledBase = grey(0.8);  // the shared base becomes 0.7
    vm->setQueue(q);
    vm->rollMatch().rederiveRoll();
    vm->rollMatch().rederiveRoll();  // supersedes the first
    vm->exportRuns().startExport({item(0), item(2)}, settings(), false);
    EXPECT_EQ(vm->exportRuns().exportProgress(), (DarkroomViewModel::ExportProgress{0, 2}));
    EXPECT_FALSE(vm->exportRuns().isAutoExporting());
    EXPECT_TRUE(vm->exportRuns().exportActive());
    vm->exportRuns().startExport({item(1)}, settings(), false);  // a second click while it waits
    EXPECT_TRUE(exporter->calls.empty());

    ASSERT_TRUE(waitForExports(1));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].deriving);
    EXPECT_EQ(seen[0].rollBase, grey(0.7));
    EXPECT_EQ(seen[0].frameBase, grey(0.7));  // not the frame's own 0.5
    EXPECT_EQ(exporter->calls[0]->request.items.size(), 2u);
    exporter->calls[0]->release(wrote({item(0).id, item(2).id}, {path("out/0.jpg"), path("out/2.jpg")}));
    ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));
    spin();
    EXPECT_EQ(exporter->calls.size(), 1u);
    EXPECT_EQ(vm->exportRuns().exportProgress(), std::nullopt);
}

// Mend: a derivation that throws (out of memory) lets go of its handle. The auto exports it held and a manual
// run asked for after another failed derivation go on with the frames' own bases; the next derivation works.
TEST_F(DarkroomAutoExportBaseTest, ADerivationThatThrowsHoldsNothing) {
    auto failing = std::make_shared<std::atomic<bool>>(true);
    DarkroomViewModel::OperationOverrides ops;
    ops.shouldReadEdgePrint = [](const QString&) { return false; };
    ops.rematchRoll = [failing](NegativeBatchQueue& roll) {
        if (*failing) throw std::bad_alloc();
        roll.rematchRoll();
    };
    vm->setOperationOverrides(ops);
    matchedRoll();
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitForExports(i + 1));
        EXPECT_EQ(exporter->calls[i]->request.items.at(0).id, item(i).id);
        EXPECT_FALSE(seen[i].deriving);
        EXPECT_EQ(seen[i].frameBase, grey(0.5 + 0.1 * double(i)));
        exporter->calls[i]->release(wrote({item(i).id}, {path(QStringLiteral("out/%1.jpg").arg(i))}));
    }
    ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));
    EXPECT_EQ(vm->rollMatch().rollDerivationTask(), nullptr);
    EXPECT_FALSE(vm->queue().roll);

    vm->rollMatch().rederiveRoll();
    vm->exportRuns().startExport({item(1)}, settings(), false);
    ASSERT_TRUE(waitForExports(4));
    EXPECT_EQ(vm->rollMatch().rollDerivationTask(), nullptr);
    exporter->calls[3]->release({});
    ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));

    *failing = false;
    vm->rollMatch().rederiveRoll();
    ASSERT_TRUE(waitForIdle());
    ASSERT_TRUE(vm->queue().roll);
    EXPECT_EQ(vm->queue().roll->base, grey(0.6));
}

// Cancelling, or closing the roll, while a manual run waits for the derivation starts nothing, and leaves
// nothing that keeps the next run from starting.
TEST_F(DarkroomAutoExportBaseTest, DroppedWhileWaitingForTheBase) {
    struct Case {
        const char* name;
        void (*drop)(DarkroomViewModel&);
        bool rollKept;
    };
    const Case cases[] = {
        {"cancel", [](DarkroomViewModel& m) { m.exportRuns().cancelExport(); }, true},
        {"close the roll", [](DarkroomViewModel& m) { m.closeRoll(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        matchedRoll(false);
        ASSERT_TRUE(waitForIdle());
        vm->rollMatch().rederiveRoll();
        const DarkroomTask::Handle deriving = vm->rollMatch().rollDerivationTask();
        ASSERT_NE(deriving, nullptr);
        vm->exportRuns().startExport({item(0)}, settings(), false);
        ASSERT_TRUE(vm->exportRuns().exportActive());
        c.drop(*vm);
        EXPECT_FALSE(vm->exportRuns().exportActive());
        EXPECT_EQ(vm->exportRuns().exportProgress(), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return deriving->isFinished() && !vm->rollMatch().rollDerivationTask(); }));
        spin();
        EXPECT_TRUE(exporter->calls.empty());
        if (c.rollKept) {
            vm->exportRuns().startExport({item(0)}, settings(), false);
            ASSERT_TRUE(waitForExports(1));
            exporter->calls[0]->release({});
            ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));
        }
        vm->closeRoll();
        pipeline->calls.clear();
        exporter->calls.clear();
        seen.clear();
    }
}

// Mend: the exporter marks a written frame through the same rule as everything else: found by its canonical
// path, and only while its edits, crop and manual-base flag are what the run took.
TEST_F(DarkroomExportTest, ExportedMarkFindsTheFrameByCanonicalPathAndSkipsEditedFrames) {
    analysedRoll(1);
    ASSERT_TRUE(QFile::link(path("r"), path("linked")));
    struct Case {
        const char* name;
        QString url;
        std::function<void(NegativeBatchItem&)> edit;
        bool marked;
    };
    const auto none = [](NegativeBatchItem&) {};
    const Case cases[] = {
        {"as stored", path("r/0.tif"), none, true},
        {"with a dot segment", dir.path() + QStringLiteral("/r/./0.tif"), none, true},
        {"through a linked folder", path("linked/0.tif"), none, true},
        {"another file", path("r/9.tif"), none, false},
        {"adjustments changed", path("r/0.tif"), [](NegativeBatchItem& i) { i.adjustments.exposure += 0.5; }, false},
        {"frame crop changed", path("r/0.tif"), [](NegativeBatchItem& i) { i.frameCrop = NegativeCrop{0.2, 0.1, 0.1, 0.1}; }, false},
        {"manual base flag changed", path("r/0.tif"), [](NegativeBatchItem& i) { i.baseIsManual = !i.baseIsManual; }, false},
    };
    // The window's thread asks no drive: a spelling through a link is known by what a worker learned of it.
    vm->drives().learnSourceKeys(DarkroomDrives::canonicalPaths({path("linked/0.tif")}));
    const NegativeBatchQueue original = vm->queue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm->setQueue(original);
        const NegativeBatchItem snapshot = item(0);  // as the run took it
        NegativeBatchQueue q = original;
        c.edit(q.items[0]);  // edited while the run wrote it
        vm->setQueue(q);
        vm->exportRuns().exportBridge().markExported(c.url, snapshot);
        EXPECT_EQ(item(0).exported, c.marked);
    }
}

} // namespace
