// The program's quit by SIGTERM (a logout), as the session sends it: the time from the signal to the process's end,
// for the real program (offscreen) in a private home watching a folder:
//   0  idle, the photos dropped to see it watching converted
//   1  during the encode of a 24-megapixel watched photo (its temporary in the output folder)
// Goal: every quit ends within the second, status 0, and leaves nothing in the output folder but finished photos.
// Run pinned to two cores, with the machine otherwise busy or not:
//   taskset -c 0,1 ./morv_bench --benchmark_filter=BM_QuitBySignal
#include "SyntheticPhoto.hpp"
#include "imageio/ImageEncoder.hpp"
#include "platform/Paths.hpp"
#include "support/TestSupport.hpp"
#include "support/WatchingHome.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

#include <csignal>

using namespace morv;

namespace quitBench {

void BM_QuitBySignal(benchmark::State& state) {
    const bool encoding = state.range(0) == 1;
    const test::WatchingHome home;
    const QTemporaryDir& root = home.root;
    const QString &watch = home.watch, &out = home.out;
    const QString small = root.filePath("small.jpg"), large = root.filePath("large.tif");
    encodeImage(bench::syntheticPhoto(600, 400), ImageFileType::jpeg, small, {});
    if (encoding) encodeImage(bench::syntheticPhoto(6000, 4000), ImageFileType::tiff, large, {});
    const auto inOut = [&] { return home.leftInOut(); };
    const auto underWay = [&] {
        const QStringList names = inOut();
        return std::any_of(names.begin(), names.end(), [](const QString& n) { return isOurTemporaryName(n); });
    };
    // A copy of `photo` put in the watched folder whole, under a name of its own.
    int dropped = 0;
    const auto drop = [&](const QString& photo) {
        const QString copy = root.filePath("copy");
        QFile::remove(copy);
        return QFile::copy(photo, copy) && QFile::rename(copy, watch + QStringLiteral("/photo-%1.").arg(++dropped) + QFileInfo(photo).suffix());
    };

    const auto converted = [&] {
        const QStringList names = inOut();
        return std::any_of(names.begin(), names.end(), [](const QString& n) { return !isOurTemporaryName(n); });
    };

    // One start, its photos dropped, and its quit: the quit's time in ms, or why none could be measured.
    const auto quitOnce = [&]() -> std::variant<double, const char*> {
        for (const QString& name : inOut()) QFile::remove(out + "/" + name);
        QProcess app;
        home.startOffscreen(app, QStringLiteral(MORV_APP_PATH));
        if (!app.waitForStarted(10000)) return "the program did not start";
        const auto emptyWatch = qScopeGuard([&] {
            for (const QString& name : QDir(watch).entryList(QDir::Files)) QFile::remove(watch + "/" + name);
        });
        const auto stop = qScopeGuard([&] {
            if (app.state() == QProcess::NotRunning) return;
            app.kill();
            app.waitForFinished();
        });
        // Watching once a small photo dropped is converted: one there before the watch began is not new to it.
        const bool watching = test::waitUntil([&] {
            if (converted()) return true;
            drop(small);
            return test::waitUntil(converted, 2000);
        }, 60000);
        if (!watching) return "the watched folder's photos were not converted";
        if (!test::waitUntil([&] { return !underWay(); }, 60000)) return "the small photos' run did not end";
        if (encoding) {
            if (!drop(large)) return "the photo could not be dropped";
            if (!test::waitUntil(underWay, 60000)) return "the large photo's encode did not begin";
        } else {
            // Idle: the run's last steps (the list, the owed record) done.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }

        QElapsedTimer clock;
        clock.start();
        if (::kill(pid_t(app.processId()), SIGTERM) != 0) return "the signal could not be sent";
        const bool ended = app.waitForFinished(10000);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!ended || app.exitStatus() != QProcess::NormalExit || app.exitCode() != 0) return "a quit did not end the program with status 0 within 10 s";
        const QStringList left = inOut();
        if (std::any_of(left.begin(), left.end(), [](const QString& n) { return isOurTemporaryName(n); })) return "a temporary was left in the output folder";
        return ms;
    };

    double total = 0, longest = 0;
    for (auto _ : state) {
        const auto quit = quitOnce();
        if (const auto* why = std::get_if<const char*>(&quit)) {
            state.SkipWithError(*why);
            break;
        }
        const double ms = std::get<double>(quit);
        state.SetIterationTime(ms / 1000);
        total += ms;
        longest = std::max(longest, ms);
    }
    const double n = std::max<double>(1, double(state.iterations()));
    state.counters["quit_ms"] = total / n;
    state.counters["quit_longest_ms"] = longest;
}
BENCHMARK(BM_QuitBySignal)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace quitBench
