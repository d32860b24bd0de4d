// The darkroom view model's roll core on real files: importing a folder of 120 scans (walk, RAW twins, sort,
// rebuild), and analysing a roll of generated 24-megapixel 16-bit TIFF negatives from the drop to the last
// frame done, with the longest stretch the main thread was busy and the resident-memory peak of the run.
// Run pinned to two cores:
//   taskset -c 0,1 ./morv_bench --benchmark_filter='BM_ImportFolderOf120Scans|BM_AnalyseRollOf24MPScans'
// MORV_BENCH_FRAMES sets the roll's length for the analysis (default 36); MORV_BENCH_GAPS lists every stretch
// over 25 ms with when it happened.
#include "CliTiming.hpp"
#include "DarkroomBenchSupport.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "support/SyntheticScan.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <ctime>

using namespace morv;
using morv::bench::MainThreadWatch;
using morv::bench::Model;

namespace darkroomViewModelBench {

// 110 TIFF scans, 10 DNGs and a JPEG twin beside each DNG: 120 frames.
const QString& importFolder() {
    static QTemporaryDir dir;
    static const QString folder = [] {
        const QString root = dir.filePath("roll");
        QDir().mkpath(root);
        for (int i = 0; i < 130; ++i) {
            const QString name = i < 110 ? QStringLiteral("scan_%1.tif").arg(i, 3, 10, QChar(u'0'))
                                         : QStringLiteral("raw_%1.%2").arg(i % 10).arg(i < 120 ? "dng" : "jpg");
            QFile f(root + '/' + name);
            if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(4096, 'x'));
        }
        return root;
    }();
    return folder;
}

void BM_ImportFolderOf120Scans(benchmark::State& state) {
    const QString folder = importFolder();
    qint64 longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Model model;
        MainThreadWatch watch;
        state.ResumeTiming();
        model.vm->importURLs({folder});
        state.PauseTiming();
        QCoreApplication::processEvents();
        longest = std::max(longest, watch.longestMs());
        if (model.vm->queue().items.size() != 120) state.SkipWithError("wrong frame count");
        model.vm->pauseForMemoryPressure();  // stops the run before it takes a frame
        model.waitForRun();
        state.ResumeTiming();
    }
    state.counters["main_stretch_ms"] = double(longest);
}
BENCHMARK(BM_ImportFolderOf120Scans)->Unit(benchmark::kMillisecond)->Iterations(20);

int rollLength() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MORV_BENCH_FRAMES", &ok);
    return ok && n > 0 ? n : 36;
}

// The roll's files: four different 6000 × 4000 negatives, copied round the roll.
const QString& rollFolder() {
    static QTemporaryDir dir;
    static const QString folder = bench::writeScanRoll(dir, rollLength());
    return folder;
}

void BM_AnalyseRollOf24MPScans(benchmark::State& state) {
    const QString folder = rollFolder();
    for (auto _ : state) {
        Model model;
        bench::resetPeakRss();
        const long before = bench::currentRssMB();
        MainThreadWatch watch;
        const auto start = bench::Clock::now();
        model.vm->importURLs({folder});
        model.waitForRun();
        state.SetIterationTime(bench::seconds(start));
        int done = 0;
        for (const NegativeBatchItem& item : model.vm->queue().items)
            done += item.isDone();
        state.counters["frames"] = double(model.vm->queue().items.size());
        state.counters["frames_done"] = double(done);
        state.counters["main_stretch_ms"] = double(watch.longestMs());
        state.counters["main_busy_ms"] = watch.busiestMs();
        state.counters["peak_rss_MB"] = double(bench::windowPeakRssMB());
        state.counters["rss_before_MB"] = double(before);
    }
}
BENCHMARK(BM_AnalyseRollOf24MPScans)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

} // namespace darkroomViewModelBench
