// Adding a folder of many images to the converter's queue: the walk, the de-duplication against the queued
// entries and the list's change signal, as the window does it on the main thread. Goal: 10,000 files in
// well under a second.
#include "converter/ConversionQueue.hpp"

#include "platform/NotificationCenter.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace morv;

namespace {

class SilentCenter : public NotificationCenter {
public:
    void getNotificationSettings(std::function<void(NotificationSettings)>) override {}
    void requestAuthorization(std::function<void(bool)>) override {}
    void add(const NotificationRequest&, std::function<void(QString)>) override {}
};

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
    SilentCenter center;
    for (auto _ : state) {
        ConversionQueue queue([] { return ConversionQueue::Settings{}; }, center, {});
        queue.addFiles({folder});
        // The same folder again: every file is already queued.
        queue.addFiles({folder});
        if (queue.tasks().size() != count) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AddFolder)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
