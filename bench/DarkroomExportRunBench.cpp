// Export runs of the darkroom view model on real files: a roll of 12 generated 24-megapixel 16-bit TIFF
// negatives, analysed first (not timed), then exported as full-size JPEG through the real exporter, with the
// cores kept busy and the longest stretch the main thread was busy; and a cancel after the first frame, timed
// to the cancelled run's return, with any partial file left behind counted.
// Run pinned to two cores:
//   taskset -c 0,1 ./morv_bench --benchmark_filter='BM_ExportRollOf12As24MPJpeg|BM_CancelExportAfterTheFirstFrame'
#include "CliTiming.hpp"
#include "DarkroomBenchSupport.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSession.hpp"
#include "writer/DarkroomExportSettings.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace morv;

namespace darkroomExportRunBench {

constexpr int kFrames = 12;

const QString& rollFolder() {
    static QTemporaryDir dir;
    static const QString folder = bench::writeScanRoll(dir, kFrames);
    return folder;
}

// An analysed roll, kept across the benchmarks.
struct Roll : bench::Model {
    int saves = 0;
    QElapsedTimer sinceCancel;
    qint64 windDownMs = -1;

    Roll() {
        // The summary of a cancelled run only saves: the moment it returned.
        QObject::connect(vm.get(), &DarkroomViewModel::sessionSaved, [this] {
            ++saves;
            if (sinceCancel.isValid() && windDownMs < 0) windDownMs = sinceCancel.elapsed();
        });
        vm->importURLs({rollFolder()});
        waitForRun();
    }
    DarkroomExportSettings settings(const QString& out) const {
        DarkroomExportSettings s;
        s.format = OutputFormat::jpeg;
        s.quality = 0.9;
        s.outputMode = OutputMode::custom(out);
        return s;
    }
    void waitForExport() {
        while (vm->exportRuns().exportActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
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
        bench::MainThreadWatch watch;
        const double cpu = bench::processCpuSeconds();
        const auto start = bench::Clock::now();
        r.vm->exportRuns().startExport(r.vm->queue().items, r.settings(out), false);
        r.waitForExport();
        const double wall = bench::seconds(start);
        state.SetIterationTime(wall);
        const int written = r.vm->exportRuns().exportDone() ? r.vm->exportRuns().exportDone()->count : 0;
        if (written != kFrames) state.SkipWithError("not every frame was written");
        state.counters["s_per_frame"] = wall / kFrames;
        state.counters["cores_busy"] = (bench::processCpuSeconds() - cpu) / wall;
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
        r.vm->exportRuns().startExport(r.vm->queue().items, r.settings(out), false);
        while (!r.vm->exportRuns().exportProgress() || r.vm->exportRuns().exportProgress()->done < 1)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        r.windDownMs = -1;
        r.sinceCancel.start();
        r.vm->exportRuns().cancelExport();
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

} // namespace darkroomExportRunBench
