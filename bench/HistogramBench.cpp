// The histogram of a developed preview, measured as the screen does it off the GUI thread: a 1,400-px frame
// drawn down to 512 px and counted. The goal is under 5 ms.
// Run pinned to two cores: taskset -c 0,1 ./morv_bench --benchmark_filter=BM_PreviewHistogram
#include "darkroom/DarkroomScreenController.hpp"

#include <QImage>
#include <benchmark/benchmark.h>

namespace histogramBench {

// A preview with every level present, as a developed frame has.
QImage preview() {
    QImage image(1400, 933, QImage::Format_RGBX8888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor((x * 255) / 1399, (y * 255) / 932, ((x + y) * 7) % 256));
    return image;
}

void BM_PreviewHistogram(benchmark::State& state) {
    const QImage image = preview();
    for (auto _ : state) {
        auto hist = morv::DarkroomScreenController::computeHistogram(image);
        if (!hist || hist->total == 0) state.SkipWithError("no histogram");
        benchmark::DoNotOptimize(hist);
    }
}
BENCHMARK(BM_PreviewHistogram)->Unit(benchmark::kMillisecond);

} // namespace histogramBench
