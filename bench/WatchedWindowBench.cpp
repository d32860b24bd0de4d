// The window while a watched folder brings a card's worth of photos: 2,000 small JPEGs in nested folders land in
// the watched folder at once and are converted to JPEG, the converter screen and its list shown. "longest_ms" is
// the longest the window's event loop went without a turn, "busiest_ms" the most processor time the window's thread
// spent in one such stretch (its own work, not the time it waited for a core). Goal: no stretch over a few tens of
// ms at 2,000 photos, so that a list of that length costs each change what changed, not the list. Set
// MORV_BENCH_GAPS to have each stretch over 25 ms told as it happens.
#include "DarkroomBenchSupport.hpp"
#include "SyntheticPhoto.hpp"

#include "converter/ConverterViewModel.hpp"
#include "imageio/ImageEncoder.hpp"
#include "platform/UserDefaults.hpp"
#include "ui/main/ContentView.hpp"
#include "ui/main/DesktopWindowServices.hpp"
#include "window/AppComposition.hpp"
#include "writer/OutputSettings.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace morv;

namespace watchedWindowBench {

// `count` JPEGs of 96 × 64 in folders of 200, each another file by the bytes after its end.
QString stagedCard(const QTemporaryDir& root, int count) {
    static const QByteArray photo = [] {
        DecodedImage eight;
        bench::syntheticPhoto(96, 64).pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
        const std::vector<unsigned char> bytes = encodeToMemory(eight, ImageFileType::jpeg, {});
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }();
    const QString card = root.filePath(QStringLiteral("staged"));
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("%1/DCIM/%2MORV").arg(card).arg(100 + i / 200);
        if (i % 200 == 0) QDir().mkpath(folder);
        QFile f(QStringLiteral("%1/IMG_%2.JPG").arg(folder).arg(i, 4, 10, QLatin1Char('0')));
        if (f.open(QIODevice::WriteOnly)) f.write(photo + QByteArray::number(i));
    }
    return card;
}

void BM_WatchedPhotosThroughTheWindow(benchmark::State& state) {
    const int photos = int(state.range(0));
    double longest = 0, busiest = 0, seconds = 0;
    int runs = 0;
    for (auto _ : state) {
        QTemporaryDir root;
        const QString watched = root.filePath(QStringLiteral("watched")), outputs = root.filePath(QStringLiteral("outputs"));
        QDir().mkpath(watched);
        QDir().mkpath(outputs);
        const QString card = stagedCard(root, photos);
        UserDefaults defaults(root.filePath(QStringLiteral("settings.ini")));
        ConverterEnvironment env;
        env.defaults = &defaults;
        QMainWindow window;
        auto* view = new ContentView(std::make_unique<AppComposition>(desktopWindowServices(), std::move(env),
                                                                      AccountEnvironment{.tokens = std::make_shared<bench::NoKeyring>()}));
        window.setCentralWidget(view);
        window.resize(900, 700);
        window.show();
        QCoreApplication::processEvents();
        ConverterViewModel& vm = view->converter();
        vm.outputSettings().outputFormat.set(OutputFormat::jpeg);
        vm.outputSettings().outputMode.set(OutputMode::custom(outputs));
        vm.startWatching(watched, false);
        if (!vm.watchedFolderURL()) {
            state.SkipWithError("the folder can't be watched");
            return;
        }
        QElapsedTimer took;
        took.start();
        bench::MainThreadWatch watch;
        QDir().rename(card, watched + QStringLiteral("/card"));
        while (vm.completedCount() < photos && took.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (vm.completedCount() < photos) {
            state.SkipWithError("not every photo was converted");
            return;
        }
        longest = std::max(longest, double(watch.longestMs()));
        busiest = std::max(busiest, watch.busiestMs());
        seconds += took.elapsed() / 1e3;
        ++runs;
        vm.stopWatching();
    }
    state.counters["longest_ms"] = longest;
    state.counters["busiest_ms"] = busiest;
    state.counters["all_converted_s"] = seconds / std::max(runs, 1);
}
BENCHMARK(BM_WatchedPhotosThroughTheWindow)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace watchedWindowBench
