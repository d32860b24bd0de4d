// The export settings' border preview: from the end of its debounce to the finished image, for a developed
// preview of 1400 pixels (the darkroom's preview size) and a 24-megapixel frame, with a wide bottom, the details
// line, a typed signature and the brand band. The goal is under 150 ms.
// Run pinned to two cores:
//   taskset -c 0,1 ./morv_bench --benchmark_filter='BM_BorderPreviewRender|BM_BorderPreviewAfterDebounce'
#include "platform/FontRegistry.hpp"
#include "platform/Paths.hpp"
#include "platform/UserDefaults.hpp"
#include "ui/inspector/DarkroomBorderPreview.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace morv;

namespace borderPreviewBench {

QImage photo(int w, int h) {
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = qRgba((x * 255) / w, (y * 255) / h, 128, 255);
    }
    return image;
}

struct Settings {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("defaults.conf")};
    OutputSettingsModel model{defaults};
    Settings() {
        static const bool fonts = !FontRegistry::registerFonts(Paths::resourceFolder()).empty();  // the signature's face
        (void)fonts;
        model.borderStyle.set(FilmBorderStyle::gallery);
        model.borderMetaLine.set(true);
        model.signatureSource.set(SignatureSource::text);
        model.signatureText.set(QStringLiteral("Kelvarn"));
    }
};

DarkroomBorderPreviewInput input(int w, int h) {
    return {photo(w, h), FilmType::colorNegative, {"kodak-portra-400", "Kodak Portra 400"},
            QStringLiteral("Kodak Portra 400  \u00B7  Nikon F3  \u00B7  Nikkor 50mm f/1.4  \u00B7  50mm")};
}

// The render alone, as the worker runs it.
void BM_BorderPreviewRender(benchmark::State& state) {
    Settings s;
    const DarkroomBorderPreviewInput in = input(int(state.range(0)), int(state.range(0) * 2 / 3));
    const FilmBorderSettings border = *s.model.resolveFilmBorder().settings();
    const BrandBand band = borderPreviewBand(in.filmStock, in.filmType, true);
    for (auto _ : state) benchmark::DoNotOptimize(renderBorderPreview(in.photo, border, in.metaLine, band));
}
BENCHMARK(BM_BorderPreviewRender)->Arg(1400)->Arg(6000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A debounce timer that fires when the benchmark says so.
struct ManualTimer : DebounceTimer {
    std::function<void()>* slot;
    explicit ManualTimer(std::function<void()>* s) : slot(s) {}
    void start(int, std::function<void()> fire) override { *slot = std::move(fire); }
    void stop() override { *slot = nullptr; }
};

// From the debounce firing to the image handed back on the GUI thread through the worker pool.
void BM_BorderPreviewAfterDebounce(benchmark::State& state) {
    Settings s;
    std::function<void()> fire;
    BorderPreviewController controller(s.model, nullptr, std::make_unique<ManualTimer>(&fire));
    controller.setInput(input(int(state.range(0)), int(state.range(0) * 2 / 3)));
    controller.start();
    double even = 2;
    for (auto _ : state) {
        state.PauseTiming();
        even = even == 2 ? 3 : 2;
        s.model.borderEvenPct.set(even);  // a new key
        QEventLoop loop;
        QObject::connect(&controller, &BorderPreviewController::changed, &loop, &QEventLoop::quit);
        state.ResumeTiming();
        fire();
        loop.exec();
    }
}
BENCHMARK(BM_BorderPreviewAfterDebounce)->Arg(1400)->Arg(6000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace borderPreviewBench
