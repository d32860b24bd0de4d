// The single frame on the real pipeline and generated 24-megapixel 16-bit scans: opening a frame from the
// light table to its first preview on screen (goal under 250 ms), and one step of a pan over the zoomed
// full-resolution render, painted as the window would (goal under 16 ms).
// Run pinned to two cores:
//   taskset -c 0,1 ./morv_bench --benchmark_filter='BM_OpenFrameToFirstPreview|BM_ZoomedPanStep'
#include "CliTiming.hpp"
#include "DarkroomBenchSupport.hpp"
#include "ui/darkroom/DarkroomView.hpp"
#include "ui/darkroom/FrameCanvas.hpp"
#include "ui/darkroom/FrameDetailView.hpp"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace morv;
using morv::bench::Model;

namespace singleFrameBench {

double percentile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::size_t(q * double(values.size() - 1) + 0.5)];
}

// Two analysed 6000 × 4000 negatives on the screen's light table.
struct Screen {
    QTemporaryDir files;
    Model model;
    DarkroomView* view = nullptr;
    Screen() {
        model.vm->importURLs({bench::writeScanRoll(files, 2)});
        model.waitForRun();
        view = new DarkroomView(*model.vm, model.defaults, {});
        view->resize(1280, 800);
        view->show();
        QApplication::processEvents();
    }
};
Screen& screen() {
    static Screen* s = new Screen;
    return *s;
}

void BM_OpenFrameToFirstPreview(benchmark::State& state) {
    Screen& s = screen();
    DarkroomViewModel& vm = *s.model.vm;
    QImage target(s.view->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times, previews;
    std::size_t next = 0;
    for (auto _ : state) {
        s.view->leaveDetail();
        const auto start = bench::Clock::now();
        s.view->openDetail(vm.queue().items[next].id);
        s.model.waitFor([&] { return s.model.previewShown(); });
        previews.push_back(bench::seconds(start) * 1e3);
        QApplication::processEvents();
        s.view->frameDetail()->render(&target);
        const double seconds = bench::seconds(start);
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        next = 1 - next;
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = percentile(times, 1.0);
    // Of that, the view model's render until the preview is assigned; the rest is the view's layout and paint.
    state.counters["preview_median_ms"] = percentile(previews, 0.5);
}
BENCHMARK(BM_OpenFrameToFirstPreview)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_ZoomedPanStep(benchmark::State& state) {
    Screen& s = screen();
    DarkroomViewModel& vm = *s.model.vm;
    s.view->openDetail(vm.queue().items[0].id);
    s.model.waitFor([&] { return s.model.previewShown(); });
    QApplication::processEvents();
    FrameDetailView* detail = s.view->frameDetail();
    FrameCanvas* canvas = detail->canvas();
    const QSizeF size(canvas->size());
    detail->setZoom(4, QPointF(size.width() / 2, size.height() / 2), size, canvas->fitted());
    s.model.waitFor([&] { return !vm.preview().zoomImage().isNull(); });
    QApplication::processEvents();
    QImage target(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    double dx = 0;
    for (auto _ : state) {
        dx += 37;
        detail->dragPan(QPointF(std::fmod(dx, 1200) - 600, 0), size, canvas->fitted(), false);
        canvas->render(&target);
    }
    detail->dragPanEnded();
    state.counters["zoom_px"] = double(vm.preview().zoomImage().width());
}
BENCHMARK(BM_ZoomedPanStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace singleFrameBench
