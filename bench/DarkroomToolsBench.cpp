// The darkroom's tools on a generated 24-megapixel 16-bit negative: a dust stroke to its healed preview, the
// one-frame suspect-dust check, the check of a roll of 36 frames (with the longest stretch the main thread
// was busy), and one step of a crop-handle drag.
// Run pinned to two cores:
//   taskset -c 0,1 ./morv_bench --benchmark_filter='BM_DustStrokeToHealedPreview|BM_OneFrameSuspectCheck|BM_RollDustCheckOf36Frames|BM_CropHandleDragStep'
#include "CliTiming.hpp"
#include "DarkroomBenchSupport.hpp"
#include "darkroom/DarkroomFramePipeline.hpp"
#include "darkroom/DarkroomToolServices.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "negative/DevelopChain.hpp"
#include "negative/NegativeDust.hpp"
#include "platform/MemoryPressureSource.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSession.hpp"
#include "support/SyntheticScan.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <ctime>

#include <unistd.h>

using namespace morv;

namespace darkroomToolsBench {

// Every frame analysed at once to the given profile: the benchmark measures the tools, not an analysis run.
// The preview's decode and develop are the real ones.
class ProfiledPipeline final : public DarkroomFramePipeline {
public:
    // The profile is copied in, so it has to be filled before the pipeline is made.
    explicit ProfiledPipeline(NegativeAutoProfile profile) : profile_(profile) {}
    // Finishes without suspending and ignores the request: each frame gets the same profile, and
    // the other analysis fields keep their defaults.
    QCoro::Task<DarkroomAnalysisOutcome> analyzeFrame(DarkroomAnalysisRequest) override {
        NegativeFramePipeline::Analysis analysis;
        analysis.profile = profile_;
        co_return analysis;
    }
    // No thumbnail is developed, which keeps that work out of the main thread's measured
    // stretches.
    std::optional<QImage> developThumbnail(const QImage&, FilmType, const NegativeAutoProfile&, const std::optional<Vec3>&,
                                           const NegativeAdjustments&) override {
        return std::nullopt;
    }
    // Hands back the standard pipeline's task itself, so no extra coroutine is added to the
    // preview's cost.
    QCoro::Task<DarkroomSourceOutcome> loadPreviewSource(DarkroomSourceRequest request) override {
        return standard_.loadPreviewSource(std::move(request));
    }
    QCoro::Task<DarkroomPreviewOutcome> renderPreview(DarkroomPreviewRequest request) override {
        return standard_.renderPreview(std::move(request));
    }

private:
    NegativeAutoProfile profile_;
    StandardDarkroomPipeline standard_;
};

// One 6000 × 4000 negative with dark specks and a hair, as a 16-bit TIFF.
const QString& scanFile() {
    // Declared before the path, whose initialiser writes the scan into this folder on the first
    // call.
    static QTemporaryDir dir;
    static const QString path = [] {
        const int holder[4] = {120, 160, 100, 140}, rebate[4] = {180, 140, 200, 120};
        test::SyntheticScan scan = test::syntheticScan(FilmType::colorNegative, 6000, 4000, holder, rebate);
        // The multipliers scatter the 40 specks in a repeatable way: k = 4 lands at x = 400 + 5492
        // % 5200 = 692 and y = 400 + 3908 % 3200 = 1108, with radius 6 + 4 = 10.
        for (int k = 0; k < 40; ++k)
            cv::circle(scan.scan.pixels, {400 + (k * 1373) % 5200, 400 + (k * 977) % 3200}, 6 + k % 5,
                       cv::Scalar(0.05, 0.05, 0.05, 1), cv::FILLED);
        cv::line(scan.scan.pixels, {2000, 1500}, {2600, 1700}, cv::Scalar(0.05, 0.05, 0.05, 1), 5);
        const QString file = dir.filePath("scan.tif");
        test::writeScanTiff(scan.scan, file);
        return file;
    }();
    return path;
}

// A view model on the fixed-profile pipeline, ready in dust editing once constructed. Member order
// matters: the stores take paths inside the folder, so it comes first, and the view model is
// declared after the stores it is built on, so it is destroyed before them. The tool service holds
// this object's address, so a model must stay where it was built.
struct Model {
    QTemporaryDir dir;
    PresetStore presets{dir.filePath("presets")};
    DarkroomSessionStore sessions{dir.filePath("session.json")};
    UserDefaults defaults{dir.filePath("settings.ini")};
    std::unique_ptr<DarkroomViewModel> vm;
    Image source;
    NegativeAutoProfile profile;

    explicit Model(int frames) {
        // Set before the pipeline below takes its copy; a later change would reach the benchmark's
        // own develop step but not the pipeline.
        profile.lo = {0.05, 0.05, 0.05};
        profile.hi = {0.9, 0.8, 0.7};
        DarkroomServices services;
        services.memorySource = std::make_shared<bench::QuietMemorySource>();
        services.settings = &defaults;
        services.pipeline = std::make_shared<ProfiledPipeline>(profile);
        vm = std::make_unique<DarkroomViewModel>(presets, sessions, services);
        // Installed before the import, so that edge-print reading can't start with the new frames
        // and compete with the tools for the cores.
        DarkroomViewModel::OperationOverrides quiet;  // no edge-print reading of the roll
        quiet.updateEdgePrintSummary = [] {};
        quiet.startNextEdgeRead = [] {};
        quiet.shouldReadEdgePrint = [](const QString&) { return false; };
        vm->setOperationOverrides(quiet);
        source = NegativeFramePipeline::loadSource(QUrl::fromLocalFile(scanFile()), 1400.0, FilmType::colorNegative);
        DarkroomToolServices tools = DarkroomToolServices::standard();
        // Every frame is the same scan, so one image loaded beforehand answers for any item and
        // the tools spend no time decoding.
        tools.previewSource = [this](const NegativeBatchItem&) { return std::optional(source); };
        vm->tools().setToolServices(tools);
        // The one scan under a name per frame (hard links: no copies of its pixels).
        QStringList urls;
        // A hard link works only within one file system, so both temporary folders must lie on the
        // same one; otherwise the process ends at qFatal.
        for (int i = 0; i < frames; ++i) {
            urls << dir.filePath(QStringLiteral("frame_%1.tif").arg(i, 2, 10, QChar(u'0')));
            if (::link(QFile::encodeName(scanFile()).constData(), QFile::encodeName(urls.back()).constData()) != 0)
                qFatal("cannot link the scan");
        }
        vm->importURLs(urls);
        waitFor([&] { return !vm->isRunning() && !vm->pipelineTask() && !vm->rollMatch().rollDerivationTask(); });
        vm->select(vm->queue().items.front().id);
        vm->tools().beginDustEditing();
        // Dust editing is ready when its canvas is the preview shown. Waiting here keeps that
        // change out of the measurements.
        waitFor([&] { return vm->preview().previewIsDustCanvas(); });
    }
    template <class F>
    void waitFor(F done) {
        while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
};

// A stroke to its stored mark (heal-source search), then the preview: the canvas healed and developed.
void BM_DustStrokeToHealedPreview(benchmark::State& state) {
    // Setup stays outside the loop. Marks pile up on the one frame, so later iterations heal more
    // marks than earlier ones.
    Model model(1);
    int k = 0;
    for (auto _ : state) {
        // Taken before the stroke, because the wait below recognises the stored mark by the list
        // having grown.
        const std::size_t before = model.vm->queue().items[0].adjustments.dust.size();
        // Moves each stroke along a diagonal so that none repeats within the 20 iterations: the
        // first starts at (0.1, 0.2), the last at (0.48, 0.485). Even at k % 40 = 39 the stroke's
        // end, (0.9, 0.791), is inside the frame.
        const double x = 0.1 + 0.02 * (k % 40), y = 0.2 + 0.015 * (k % 40);
        ++k;
        model.vm->tools().healDust({{x, y}, {x + 0.01, y + 0.004}, {x + 0.02, y + 0.006}});
        model.waitFor([&] { return model.vm->queue().items[0].adjustments.dust.size() > before; });
        const NegativeBatchItem item = model.vm->queue().items[0];
        // The healed preview is computed directly here, on the calling thread and from the
        // preloaded image, so the timing doesn't depend on when the view model refreshes its own.
        const auto canvas = NegativeDust::frameCanvas(model.source, {}, item.frameCrop, false);
        const Image healed = NegativeDust::heal(canvas, item.adjustments.dust).image;
        const Image developed = developNegative(healed, FilmType::colorNegative, model.profile, std::nullopt, item.adjustments, 0, true);
        benchmark::DoNotOptimize(NegativeFramePipeline::rasterize(developed, false));
    }
}
BENCHMARK(BM_DustStrokeToHealedPreview)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OneFrameSuspectCheck(benchmark::State& state) {
    Model model(1);
    qint64 longest = 0;
    for (auto _ : state) {
        // A new watch per check, so a stretch can't span two checks; the longest of them all is
        // reported.
        bench::MainThreadWatch watch;
        model.vm->tools().findSuspectDust(0.5);
        model.waitFor([&] { return !model.vm->tools().suspectBusy(); });
        longest = std::max(longest, watch.longestMs());
    }
    // Reads the list of the selected frame, which the model's constructor selected, after the last
    // check.
    state.counters["listed"] = double(model.vm->tools().suspectDust().value(*model.vm->selectedID()).size());
    state.counters["main_stretch_ms"] = double(longest);
}
BENCHMARK(BM_OneFrameSuspectCheck)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RollDustCheckOf36Frames(benchmark::State& state) {
    for (auto _ : state) {
        // A new roll per iteration, so no frame has results from an earlier check. Building it is
        // costly but falls outside the manual timing.
        Model model(36);
        // Started after the model is ready, or the import would count as main-thread time.
        bench::MainThreadWatch watch;
        const auto start = bench::Clock::now();
        model.vm->tools().findSuspectDustInRoll(0.5);
        model.waitFor([&] { return !model.vm->tools().suspectRoll(); });
        state.SetIterationTime(bench::seconds(start));
        // Reads 36 when the whole roll was checked, which tells a complete run from one that
        // stopped short.
        state.counters["frames_checked"] = double(model.vm->tools().suspectRanIDs().size());
        state.counters["main_stretch_ms"] = double(watch.longestMs());
        state.counters["main_busy_ms"] = watch.busiestMs();
    }
}
BENCHMARK(BM_RollDustCheckOf36Frames)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_CropHandleDragStep(benchmark::State& state) {
    Model model(1);
    model.vm->tools().beginCropEditing();
    model.vm->tools().setCropAngle(4);
    model.vm->tools().setCropAspect(NegativeCropAspect::r3x2, false);
    // Taken once: each step drags from this same rectangle and not from the previous result, so
    // the crop doesn't drift as iterations add up.
    const auto d = model.vm->tools().cropDraft();
    int k = 0;
    for (auto _ : state) {
        // The pointer moves diagonally from 0.5 to 0.896 in 100 steps and then jumps back; step 25
        // gives t = 0.25 and a position of 0.6. The event loop isn't turned in between, so just
        // the call itself is timed.
        const double t = (k++ % 100) / 100.0;
        model.vm->tools().dragCropHandle(3, {d.x, d.y, d.w, d.h}, 0.5 + 0.4 * t, 0.5 + 0.4 * t);
    }
}
// No fixed iteration count: a step is short, so the library picks enough of them for a steady
// figure.
BENCHMARK(BM_CropHandleDragStep)->Unit(benchmark::kMicrosecond);

} // namespace darkroomToolsBench
