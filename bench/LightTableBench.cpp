// Painting the light table: a developed roll of 120 frames scrolled one step at a time, each step painted
// into the window's back buffer as a scroll would. The goal is under 8 ms per step.
// Run pinned to two cores: taskset -c 0,1 ./morv_bench --benchmark_filter=BM_LightTableScrollStep
#include "DarkroomBenchSupport.hpp"
#include "support/SyntheticScan.hpp"
#include "ui/darkroom/LightTableGrid.hpp"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <benchmark/benchmark.h>

using namespace morv;

namespace lightTableBench {

// 120 analysed 600 × 400 negatives, with their thumbnails.
bench::Model& developedRoll() {
    static QTemporaryDir files;
    static bench::Model* model = [] {
        const int holder[4] = {14, 18, 12, 16};
        const int rebate[4] = {16, 12, 18, 12};
        const test::SyntheticScan scan = test::syntheticScan(FilmType::colorNegative, 600, 400, holder, rebate);
        for (int i = 0; i < 120; ++i)
            test::writeScanTiff(scan.scan, files.filePath(QStringLiteral("frame%1.tif").arg(i, 3, 10, QChar(u'0'))));
        auto* m = new bench::Model;
        m->vm->importURLs({files.path()});
        m->waitForRun();
        return m;
    }();
    return *model;
}

void BM_LightTableScrollStep(benchmark::State& state) {
    bench::Model& model = developedRoll();
    LightTableGrid grid(*model.vm, model.defaults);
    grid.resize(1100, 720);
    grid.show();
    QApplication::processEvents();
    QImage target(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = grid.verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        bar->setValue((step += 40) % std::max(1, bar->maximum()));
        grid.viewport()->render(&target);
    }
    state.counters["tiles"] = grid.lastPaintedTiles();
}
BENCHMARK(BM_LightTableScrollStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace lightTableBench
