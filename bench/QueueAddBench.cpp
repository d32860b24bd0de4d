// Adding a folder of many images to the converter's queue, as the window does: the walk and path resolution
// on a worker, the de-duplication against the queued entries and the list's change on the main thread.
// Goals for 10,000 files: done in under a second, no main-thread stretch over 50 ms ("main_ms_max").
#include "converter/ConversionQueue.hpp"

#include "platform/NotificationCenter.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include "SilentNotifications.hpp"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace morv;

namespace queueAddBench {

// A folder of `count` small files in sub-folders of 500, made once per size.
const QString& folderOf(int count) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    auto& dir = made[count];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        for (int i = 0; i < count; ++i) {
            const QString sub = dir->filePath(QString("roll-%1").arg(i / 500));
            if (i % 500 == 0) QDir().mkpath(sub);
            QFile f(QString("%1/IMG_%2.jpg").arg(sub).arg(i, 5, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            f.write("x");
        }
    }
    static QString path;
    path = dir->path();
    return path;
}

void BM_AddFolder(benchmark::State& state) {
    const int count = int(state.range(0));
    const QString folder = folderOf(count);
    bench::SilentCenter center;
    double longest = 0;
    const auto timed = [&](const std::function<void()>& f) {
        QElapsedTimer t;
        t.start();
        f();
        longest = std::max(longest, t.nsecsElapsed() / 1e6);
    };
    for (auto _ : state) {
        ConversionQueue queue([] { return ConversionQueue::Settings{}; }, center, {});
        timed([&] { queue.addFiles({folder}); });
        if (state.range(1)) {
            // Then the same folder again: every file is already queued.
            while (queue.isAdding()) timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
            timed([&] { queue.addFiles({folder}); });
        }
        while (queue.isAdding()) timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
        if (queue.tasks().size() != count) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["main_ms_max"] = longest;
}
// Arguments: files, and whether the folder is added a second time (all duplicates).
BENCHMARK(BM_AddFolder)
    ->Args({1000, 0})
    ->Args({4000, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace queueAddBench
