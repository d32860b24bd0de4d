// Painting the tone-curve editor: a 248-unit square with its grid, the curve through the full 16 points and
// their handles, one point selected, as a drag repaints it. The goal is under 2 ms per paint.
// Run pinned to two cores: taskset -c 0,1 ./morv_bench --benchmark_filter=BM_ToneCurveEditorPaint
#include "ui/inspector/ToneCurveEditor.hpp"

#include <QImage>
#include <benchmark/benchmark.h>

#include <cmath>

using namespace morv;

namespace toneCurveEditorBench {

NegativeCurve fullCurve() {
    NegativeCurve curve;
    for (int i = 0; i < 16; ++i) {
        const double x = i / 15.0;
        curve.points.push_back({x, std::pow(x, 0.8) * (0.9 + 0.1 * std::sin(i))});
    }
    return curve;
}

void BM_ToneCurveEditorPaint(benchmark::State& state) {
    NegativeCurve curve = fullCurve();
    ToneCurveEditor* editor = nullptr;
    ToneCurveEditor view(curve, [&](const NegativeCurve& c) { editor->setCurve(c); }, [] {});
    editor = &view;
    view.resize(300, 248);
    QImage target(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    int step = 0;
    for (auto _ : state) {
        // One drag step moves a point, then the editor paints.
        curve.points[7].y = 0.4 + 0.01 * (step++ % 20);
        view.setCurve(curve);
        view.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_ToneCurveEditorPaint)->Unit(benchmark::kMicrosecond);

} // namespace toneCurveEditorBench
