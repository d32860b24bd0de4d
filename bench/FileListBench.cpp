// The converter's file list on its own, over the window's models: through a run, each conversion's start and end
// changes a row or two (a fifth fail with a message two lines long, a third take a numbered name), and the list is refreshed once a turn of
// the event loop. "main_cpu_ms" is the processor time the window's thread spent from Convert to the run's end,
// "per_entry_us" that time per entry, "busiest_ms" the most it spent in one stretch between two turns. Goal: the
// cost per entry and per change stays flat from 200 to 2,000 entries, as a refresh costs what changed, not the list.
#include "DarkroomBenchSupport.hpp"

#include "converter/ConverterViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "ui/main/DesktopWindowServices.hpp"
#include "ui/main/FileListView.hpp"
#include "window/AppComposition.hpp"
#include "writer/HEICConverter.hpp"
#include "writer/OutputSettings.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>

using namespace morv;

namespace fileListBench {

// The list of `count` files of a folder, each converted by a stand-in.
struct ListedWindow {
    QTemporaryDir root;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppComposition> app;
    std::unique_ptr<FileListView> list;

    explicit ListedWindow(int count) {
        const QString folder = root.filePath(QStringLiteral("photos")), outputs = root.filePath(QStringLiteral("outputs"));
        QDir().mkpath(folder);
        QDir().mkpath(outputs);
        for (int i = 0; i < count; ++i) {
            QFile f(QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(i, 5, 10, QLatin1Char('0')));
            if (f.open(QIODevice::WriteOnly)) f.write("x");
        }
        defaults = std::make_unique<UserDefaults>(root.filePath(QStringLiteral("settings.ini")));
        ConverterEnvironment env;
        env.defaults = defaults.get();
        env.convertFile = [](const ConversionJob& job) {
            if (job.sourceURL.endsWith(QLatin1String("0.jpg")) || job.sourceURL.endsWith(QLatin1String("7.jpg")))
                throw std::runtime_error("The file could not be read: unexpected end of data in the middle of the third "
                                         "scan segment, so nothing was written for this picture.");
            // A third took a numbered name beside a file that was kept: their line names both.
            if (job.sourceURL.endsWith(QLatin1String("3.jpg")) || job.sourceURL.endsWith(QLatin1String("5.jpg")) ||
                job.sourceURL.endsWith(QLatin1String("9.jpg")))
                return ConvertedFile(1, HEICConverter::numberedOutputURL(job.request.store.to, 2), job.request.store.to);
            return ConvertedFile(1);
        };
        app = std::make_unique<AppComposition>(desktopWindowServices(), std::move(env),
                                               AccountEnvironment{.tokens = std::make_shared<bench::NoKeyring>()});
        list = std::make_unique<FileListView>(app->controller());
        list->resize(800, 600);
        list->show();
        QCoreApplication::processEvents();
        vm().outputSettings().outputMode.set(OutputMode::custom(outputs));
        vm().addFiles({folder});
        QElapsedTimer took;
        took.start();
        while ((vm().isAddingFiles() || vm().tasks().size() < count) && took.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
        // Laid out as on screen, then hidden: what is timed is the list's own work, not the drawing of its rows.
        list->hide();
        settle();
    }
    ConverterViewModel& vm() { return app->converter(); }
    static void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    bool ended() {
        return !vm().isConverting() && std::ranges::none_of(vm().tasks(), [](const ConversionTask& t) {
            return t.status == ConversionTask::Status::pending || t.status == ConversionTask::Status::converting;
        });
    }
    // Converts every entry; false when the run doesn't end.
    bool run() {
        vm().startConversion();
        QElapsedTimer took;
        took.start();
        while (!ended() && took.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        settle();
        return ended();
    }
};

void BM_FileListThroughARun(benchmark::State& state) {
    const int count = int(state.range(0));
    double cpu = 0, busiest = 0;
    int runs = 0;
    for (auto _ : state) {
        ListedWindow w(count);
        if (w.vm().tasks().size() != count) {
            state.SkipWithError("not every file was listed");
            return;
        }
        const double before = bench::threadCpuMs();
        bench::MainThreadWatch watch;
        if (!w.run()) {
            state.SkipWithError("the run didn't end");
            return;
        }
        cpu += bench::threadCpuMs() - before;
        busiest = std::max(busiest, watch.busiestMs());
        ++runs;
    }
    state.counters["main_cpu_ms"] = cpu / std::max(runs, 1);
    state.counters["per_entry_us"] = cpu / std::max(runs, 1) / count * 1e3;
    state.counters["busiest_ms"] = busiest;
}
BENCHMARK(BM_FileListThroughARun)->Arg(200)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One entry of a converted list removed at a time, in its middle: the rows below it move up. "per_change_us" is the
// window thread's processor time for one such change, the list's refresh and what else a change of the list asks.
void BM_FileListOneRowChanges(benchmark::State& state) {
    const int count = int(state.range(0));
    ListedWindow w(count);
    if (w.vm().tasks().size() != count || !w.run()) {
        state.SkipWithError("the list wasn't converted");
        return;
    }
    double cpu = 0;
    int changes = 0;
    for (auto _ : state) {
        if (w.vm().tasks().size() < 2) {
            state.SkipWithError("the list ran out of entries");
            return;
        }
        const QUuid id = w.vm().tasks()[w.vm().tasks().size() / 2].id;
        const double before = bench::threadCpuMs();
        w.vm().removeTask(id);
        ListedWindow::settle();
        cpu += bench::threadCpuMs() - before;
        ++changes;
    }
    state.counters["per_change_us"] = cpu / std::max(changes, 1) * 1e3;
}
BENCHMARK(BM_FileListOneRowChanges)->Arg(200)->Arg(2000)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace fileListBench
