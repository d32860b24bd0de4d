// One 24-megapixel frame (a generated 6000 × 4000 16-bit scan) through the darkroom export at full size:
// develop, encode, verification and placement, to JPEG and to 10-bit HEIC, and a run of three frames where
// the next render overlaps the previous encode. Reports the peak memory the run adds, also in frames of
// the 8-bit output size (6000 × 4000 × 4 bytes), and the cores kept busy (process CPU time ÷ wall time).
#include "SyntheticPhoto.hpp"
#include "export/DarkroomExporter.hpp"
#include "imageio/ImageEncoder.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using namespace morv;

namespace exportBenchmark {

// Stands in for the app behind the exporter: only the source paths vary, the other answers are
// fixed or default values, and markExported does nothing, so an export leaves no state here for
// the next iteration.
class ViewModel : public QObject, public DarkroomExportViewModel {
public:
    std::vector<QString> sources;
    QObject* exportLifetime() override { return this; }
    NegativeBatchQueue queue() const override { return {}; }
    std::vector<QString> sourceURLs() const override { return sources; }
    FilmType filmType() const override { return FilmType::colorNegative; }
    FilmStock filmStock() const override { return {"unknown", "Unknown"}; }
    NegativeSidecar::ExifDTO exif() const override { return {}; }
    NegativeSidecar sidecar(const NegativeBatchItem&, const QString&, std::optional<NegativeSidecar::BaseOrigin>) const override {
        return {};
    }
    void markExported(const QString&, const NegativeBatchItem&) override {}
};

struct Fixture {
    // Must stay declared before scan, whose initializer calls dir.filePath; members are
    // initialized in declaration order.
    QTemporaryDir dir;
    QString scan = dir.filePath("scan.tif");
    Fixture() { encodeImage(bench::syntheticPhoto(), ImageFileType::tiff, scan, {}); }
};

// The scan is generated on the first call and shared by the later cases, so call this before a
// timed loop.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The second field of statm is the resident size in pages, hence the page-size factor: 25600 pages
// of 4096 bytes are 104857600 bytes. If the file can't be read, the result is 0.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// User plus system time summed over the threads of the process, so a difference can exceed the
// wall time that passed.
double cpuSeconds() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The frame as developed, kept: the export's own share (encode, verification, placement) without the render.
const cv::Mat& developedFrame() {
    static const cv::Mat frame =
        DarkroomExporter::Steps::standard().renderForExport(fixture().scan, NegativeBatchItem{}, FilmType::colorNegative, false);
    return frame;
}

void exportFrames(benchmark::State& state, OutputFormat format, int frames, bool prerendered = false) {
    Fixture& f = fixture();
    ViewModel vm;
    std::vector<NegativeBatchItem> items;
    for (int i = 0; i < frames; ++i) {
        NegativeBatchItem item;
        item.id = QUuid::createUuid();
        item.sourceIndex = i;
        // Each path sits at the position its item's sourceIndex names; the frames share one scan
        // but have distinct ids.
        vm.sources.push_back(f.scan);
        items.push_back(item);
    }
    DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();
    if (prerendered) {
        // Renders now, so that neither the first iteration's time nor its memory baseline takes in
        // the render.
        developedFrame();
        // Copying a cv::Mat shares its pixels, so this step costs next to nothing.
        steps.renderForExport = [](const QString&, const NegativeBatchItem&, FilmType, bool) { return developedFrame(); };
    }
    DarkroomExporter::Settings settings;
    settings.format = format;
    settings.quality = 0.9;

    std::int64_t peak = 0;
    double busy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir out;
        settings.outputMode = OutputMode::custom(out.path());
        // Fixture and kept frame are already resident here, so subtracting this leaves what the
        // run adds.
        const std::int64_t before = residentBytes();
        std::atomic<bool> running{true};
        std::atomic<std::int64_t> high{before};
        // Polls every 3 ms, so a shorter spike can be missed. Starting from the baseline keeps the
        // difference from going negative.
        std::thread sampler([&] {
            while (running) {
                high = std::max<std::int64_t>(high, residentBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        state.ResumeTiming();

        bool done = false;
        DarkroomExporter::RunResult result;
        // Named rather than called in place: the coroutine reaches its captures through this
        // closure, which must outlive it.
        auto runner = [&]() -> QCoro::Task<void> {
            result = co_await DarkroomExporter(vm, steps).exportItems(items, settings, {});
            done = true;
        };
        // Runs up to the first suspension; the event loop below then lets it resume until done is
        // set.
        auto task = runner();
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        state.PauseTiming();
        // 12 CPU seconds over 4 wall seconds give 3 cores. The counter keeps the last iteration's
        // value, while peak keeps the highest.
        busy = (cpuSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9);
        // Cleared before the join, which would otherwise wait forever; high is final only after
        // it.
        running = false;
        sampler.join();
        peak = std::max(peak, high - before);
        if (int(result.exported.size()) != frames) state.SkipWithError("a frame failed");
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = double(peak) / 1e6;
    // A peak of 288 MB reads as 3 frames of 96 MB.
    state.counters["peak_frames"] = double(peak) / (6000.0 * 4000 * 4);
    state.counters["cores_busy"] = busy;
}

void BM_Export24MPJpeg(benchmark::State& state) { exportFrames(state, OutputFormat::jpeg, 1); }
void BM_Export24MPHeic10(benchmark::State& state) { exportFrames(state, OutputFormat::heic, 1); }
void BM_ExportRun3x24MPJpeg(benchmark::State& state) { exportFrames(state, OutputFormat::jpeg, 3); }
void BM_EncodeOnly24MPJpeg(benchmark::State& state) { exportFrames(state, OutputFormat::jpeg, 1, true); }

// Real time, because the library's default CPU time covers the benchmark's own thread and would
// leave out work on others.
BENCHMARK(BM_Export24MPJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Export24MPHeic10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_EncodeOnly24MPJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportRun3x24MPJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace exportBenchmark
