// Carrying settings across a roll of 120 analysed frames (small generated scans, real analysis): one paste,
// one apply to roll, and the develop of one frame's thumbnail, each timed on the main thread. Thumbnails are
// re-derived frame by frame; their total over the roll is the apply's cost when done in one go. Each paste
// and apply saves the session, which is part of what is measured.
// Run pinned to two cores:
//   taskset -c 0,1 ./morv_bench --benchmark_filter='BM_PasteOntoOneFrameOf120|BM_ApplyToRollOf120|BM_ThumbnailOfOneFrame'
#include "CliTiming.hpp"
#include "DarkroomBenchSupport.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSession.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace morv;

namespace darkroomPasteBench {

struct Roll : bench::Model {
    Roll() {
        const QString root = dir.filePath("roll");
        QDir().mkpath(root);
        const int holder[4] = {12, 16, 10, 14}, rebate[4] = {18, 14, 20, 12};
        const test::SyntheticScan scan = test::syntheticScan(FilmType::colorNegative, 600, 400, holder, rebate);
        const QString original = dir.filePath("original.tif");
        test::writeScanTiff(scan.scan, original);
        for (int i = 0; i < 120; ++i) QFile::copy(original, root + QStringLiteral("/f_%1.tif").arg(i, 3, 10, QChar(u'0')));
        vm->importURLs({root});
        waitForRun();
        NegativeBatchQueue q = vm->queue();
        q.items[0].adjustments.exposure = 0.4;
        vm->setQueue(q);
    }
};

Roll& roll() {
    static Roll r;
    return r;
}

void BM_PasteOntoOneFrameOf120(benchmark::State& state) {
    Roll& r = roll();
    r.vm->select(r.vm->queue().items[0].id);
    r.vm->copySettings();
    for (const NegativeBatchItem& item : r.vm->queue().items)
        if (item.state.kind != NegativeBatchItem::State::Kind::done) state.SkipWithError("the roll was not analysed");
    int i = 1;
    for (auto _ : state) {
        r.vm->select(r.vm->queue().items[std::size_t(i)].id);
        r.vm->pasteSettings();
        i = i % 119 + 1;
    }
    if (r.vm->errorBanner() || r.vm->queue().items[1].adjustments.exposure != 0.4) state.SkipWithError("nothing was pasted");
}
BENCHMARK(BM_PasteOntoOneFrameOf120)->Unit(benchmark::kMillisecond)->Iterations(119);

// The apply, and then the roll's re-derivation and the thumbnails it re-develops, until all is done: the
// longest the main thread itself was busy in one stretch.
void BM_ApplyToRollOf120(benchmark::State& state) {
    Roll& r = roll();
    r.vm->select(r.vm->queue().items[0].id);
    double busiest = 0;
    for (auto _ : state) {
        bench::MainThreadWatch watch;
        r.vm->applyToAll();
        state.PauseTiming();
        r.waitForRun();
        QCoreApplication::processEvents();
        busiest = std::max(busiest, watch.busiestMs());
        state.ResumeTiming();
    }
    state.counters["main_busy_ms"] = busiest;
}
BENCHMARK(BM_ApplyToRollOf120)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ThumbnailOfOneFrame(benchmark::State& state) {
    Roll& r = roll();
    std::size_t i = 0;
    for (auto _ : state) {
        r.vm->refreshThumbnail(r.vm->queue().items[i]);
        i = (i + 1) % 120;
    }
}
BENCHMARK(BM_ThumbnailOfOneFrame)->Unit(benchmark::kMillisecond)->Iterations(120);

} // namespace darkroomPasteBench
