// Adding a folder of many images to the converter's queue, as the window does: the walk and path resolution
// on a worker, the de-duplication against the queued entries and the list's change on the main thread.
// Goals for 10,000 files: done in under a second, no main-thread stretch over 50 ms ("main_ms_max").
// A folder of large photos (300 of 8 MB) is added as fast as one of small ones: an add reads each photo's first
// blocks, never the whole of it, also where the files' pages are not in memory ("cold", as from a card). Goal: under
// a second cold on a local disk ("read_MB" is what the add read, from the process's I/O counters).
#include "converter/ConversionQueue.hpp"

#include "platform/NotificationCenter.hpp"
#include "support/ProcessReads.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include "SilentNotifications.hpp"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

using namespace morv;

namespace queueAddBench {

// A folder of `count` files of `megabytes` each (0: one byte) in sub-folders of 500, made once per shape; each file
// starts with its own number, as a camera's photos differ in their first blocks.
const QString& folderOf(int count, int megabytes) {
    static std::map<std::pair<int, int>, std::unique_ptr<QTemporaryDir>> made;
    auto& dir = made[{count, megabytes}];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        const QByteArray block(1 << 20, 'p');
        for (int i = 0; i < count; ++i) {
            const QString sub = dir->filePath(QString("roll-%1").arg(i / 500));
            if (i % 500 == 0) QDir().mkpath(sub);
            QFile f(QString("%1/IMG_%2.jpg").arg(sub).arg(i, 5, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            f.write(megabytes == 0 ? QByteArray("x") : QByteArray::number(i));
            for (int m = 0; m < megabytes; ++m) f.write(block);
        }
    }
    static QString path;
    path = dir->path();
    return path;
}

// The folder's files let go of from the page cache (theirs only), as files not read since they were written.
void evict(const QString& folder) {
    for (const QString& sub : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir d(folder + "/" + sub);
        for (const QString& name : d.entryList(QDir::Files)) {
            const int fd = ::open(QFile::encodeName(d.filePath(name)).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

// Megabytes this process has read from storage or the page cache so far.
double readMB() {
    return double(test::processBytesRead()) / (1 << 20);
}

void BM_AddFolder(benchmark::State& state) {
    const int count = int(state.range(0));
    const QString folder = folderOf(count, int(state.range(2)));
    const bool cold = state.range(3) != 0;
    double read = 0;
    bench::SilentCenter center;
    double longest = 0;
    const auto timed = [&](const std::function<void()>& f) {
        QElapsedTimer t;
        t.start();
        f();
        longest = std::max(longest, t.nsecsElapsed() / 1e6);
    };
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evict(folder);
            state.ResumeTiming();
        }
        const double readBefore = readMB();
        ConversionQueue queue([] { return ConversionQueue::Settings{}; }, center, {});
        timed([&] { queue.addFiles({folder}); });
        if (state.range(1)) {
            // Then the same folder again: every file is already queued.
            while (queue.isAdding()) timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
            timed([&] { queue.addFiles({folder}); });
        }
        while (queue.isAdding()) timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
        if (queue.tasks().size() != count) state.SkipWithError("wrong count");
        read = readMB() - readBefore;
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["main_ms_max"] = longest;
    state.counters["read_MB"] = read;
}
// Arguments: files, whether the folder is added a second time (all duplicates), each file's MB (0: one byte), and
// whether its files' pages are let go of before each add.
BENCHMARK(BM_AddFolder)
    ->Args({1000, 0, 0, 0})
    ->Args({4000, 0, 0, 0})
    ->Args({10000, 0, 0, 0})
    ->Args({10000, 1, 0, 0})
    ->Args({300, 0, 8, 0})
    ->Args({300, 0, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace queueAddBench
