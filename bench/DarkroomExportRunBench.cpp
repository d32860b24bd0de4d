// Export runs of the darkroom view model on real files: a roll of 12 generated 24-megapixel 16-bit TIFF
// negatives, analysed first (not timed), then exported as full-size JPEG through the real exporter, with the
// cores kept busy and the longest stretch the main thread was busy; and a cancel after the first frame, timed
// to the cancelled run's return, with any partial file left behind counted.
// Run pinned to two cores: taskset -c 0,1 ./DarkroomExportRunBench
#include "CliTiming.hpp"
#include "QtBenchMain.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/MemoryPressureSource.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSession.hpp"
#include "support/SyntheticScan.hpp"
#include "writer/DarkroomExportSettings.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <ctime>

using namespace morv;

namespace {

constexpr int kFrames = 12;

class QuietMemorySource final : public MemoryPressureSource {
public:
    void start() override {}
    void cancel() override {}
};

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The most main-thread CPU time spent between two turns of the event loop while it is watched.
class MainThreadWatch {
public:
    MainThreadWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double cpu = threadCpuMs();
            busiest_ = std::max(busiest_, cpu - last_);
            last_ = cpu;
        });
        timer_.start();
    }
    double busiestMs() const { return busiest_; }

private:
    QTimer timer_;
    double last_ = threadCpuMs(), busiest_ = 0;
};

const QString& rollFolder() {
    static QTemporaryDir dir;
    static const QString folder = [] {
        const QString root = dir.filePath("roll");
        QDir().mkpath(root);
        QStringList originals;
        for (int k = 0; k < 4; ++k) {
            const int holder[4] = {120 + 10 * k, 160, 100, 140 - 10 * k};
            const int rebate[4] = {180, 140 + 10 * k, 200, 120};
            const test::SyntheticScan scan = test::syntheticScan(FilmType::colorNegative, 6000, 4000, holder, rebate);
            originals.append(dir.filePath(QStringLiteral("original%1.tif").arg(k)));
            test::writeScanTiff(scan.scan, originals.back());
        }
        for (int i = 0; i < kFrames; ++i)
            QFile::copy(originals[i % 4], root + QStringLiteral("/frame_%1.tif").arg(i, 2, 10, QChar(u'0')));
        return root;
    }();
    return folder;
}

// An analysed roll, kept across the benchmarks.
struct Roll {
    QTemporaryDir dir;
    PresetStore presets{dir.filePath("presets")};
    DarkroomSessionStore sessions{dir.filePath("session.json")};
    UserDefaults defaults{dir.filePath("settings.ini")};
    std::unique_ptr<DarkroomViewModel> vm;
    int saves = 0;
    QElapsedTimer sinceCancel;
    qint64 windDownMs = -1;

    Roll() {
        DarkroomServices services;
        services.memorySource = std::make_shared<QuietMemorySource>();
        services.settings = &defaults;
        vm = std::make_unique<DarkroomViewModel>(presets, sessions, services);
        DarkroomViewModel::LaterOperations ops;
        // The summary of a cancelled run only saves: the moment it returned.
        ops.saveSession = [this] {
            ++saves;
            if (sinceCancel.isValid() && windDownMs < 0) windDownMs = sinceCancel.elapsed();
        };
        vm->setLaterOperations(ops);
        vm->importURLs({rollFolder()});
        while (vm->isRunning() || vm->pipelineTask()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    DarkroomExportSettings settings(const QString& out) const {
        DarkroomExportSettings s;
        s.format = OutputFormat::jpeg;
        s.quality = 0.9;
        s.outputMode = OutputMode::custom(out);
        return s;
    }
    void waitForExport() {
        while (vm->exportActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
};

Roll& roll() {
    static Roll r;
    return r;
}

void BM_ExportRollOf12As24MPJpeg(benchmark::State& state) {
    Roll& r = roll();
    int iteration = 0;
    for (auto _ : state) {
        const QString out = r.dir.filePath(QStringLiteral("out%1").arg(iteration++));
        MainThreadWatch watch;
        const double cpu = processCpuSeconds();
        const auto start = bench::Clock::now();
        r.vm->startExport(r.vm->queue().items, r.settings(out), false);
        r.waitForExport();
        const double wall = bench::seconds(start);
        state.SetIterationTime(wall);
        const int written = r.vm->exportDone() ? r.vm->exportDone()->count : 0;
        if (written != kFrames) state.SkipWithError("not every frame was written");
        state.counters["s_per_frame"] = wall / kFrames;
        state.counters["cores_busy"] = (processCpuSeconds() - cpu) / wall;
        state.counters["main_busy_ms"] = watch.busiestMs();
    }
}
BENCHMARK(BM_ExportRollOf12As24MPJpeg)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// Cancel once the first frame has settled: how long until the cancelled run has returned, how many frames it
// still wrote, and whether anything partial is left in the folder.
void BM_CancelExportAfterTheFirstFrame(benchmark::State& state) {
    Roll& r = roll();
    int iteration = 0;
    for (auto _ : state) {
        const QString out = r.dir.filePath(QStringLiteral("cancel%1").arg(iteration++));
        r.vm->startExport(r.vm->queue().items, r.settings(out), false);
        while (!r.vm->exportProgress() || r.vm->exportProgress()->done < 1)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        r.windDownMs = -1;
        r.sinceCancel.start();
        r.vm->cancelExport();
        while (r.windDownMs < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(double(r.windDownMs) / 1e3);
        r.sinceCancel.invalidate();
        const QStringList files = QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        int partial = 0;
        for (const QString& f : files) partial += !f.endsWith(QStringLiteral(".jpg")) || f.startsWith(u'.');
        state.counters["cancel_to_return_ms"] = double(r.windDownMs);
        state.counters["frames_written"] = double(files.size() - partial);
        state.counters["partial_files"] = double(partial);
    }
}
BENCHMARK(BM_CancelExportAfterTheFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) { return morv::bench::runQtBenchmarks(argc, argv); }
