// What the real program (offscreen, in a private home watching a folder) holds before and after 2,000 small photos
// dropped into its watched folder are converted as JPEG, as a card's copy brings them, and before and after 300 of
// them converted as HEIC: "start_MB" once the watch is seen converting, "after_MB" 10 s after every output is
// written, "peak_MB" the most it held on the way, all the process's resident pages;
// "anon_start_MB" / "anon_after_MB" the part of them that is the heap and the threads' stacks (what the program
// itself keeps, where the rest is mapped code and fonts).
// Goal: what the program holds after the photos follows what its window shows, not how many photos went through.
//   ./morv_bench --benchmark_filter=BM_WatchedPhotosHeld     ({photos, 0: written as JPEG, 1: as HEIC})
// Run it once more with MORV_WITHOUT_PROCESS_SETTINGS=1 to see what the app's process settings give back.
#include "SyntheticPhoto.hpp"
#include "imageio/ImageEncoder.hpp"
#include "platform/Paths.hpp"
#include "support/TestSupport.hpp"
#include "support/WatchingHome.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <csignal>

using namespace morv;

namespace watchedMemoryBench {

struct Held {
    long rssKb = 0, anonKb = 0, peakKb = 0;
};

Held heldBy(qint64 pid) {
    Held held;
    const QByteArray path = QByteArray("/proc/") + QByteArray::number(pid) + "/status";
    if (FILE* status = std::fopen(path.constData(), "r")) {
        char line[256];
        long value = 0;
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "VmRSS: %ld", &value) == 1) held.rssKb = value;
            if (std::sscanf(line, "RssAnon: %ld", &value) == 1) held.anonKb = value;
            if (std::sscanf(line, "VmHWM: %ld", &value) == 1) held.peakKb = value;
        }
        std::fclose(status);
    }
    return held;
}

void BM_WatchedPhotosHeld(benchmark::State& state) {
    const int photoCount = int(state.range(0));
    const test::WatchingHome home;
    UserDefaults(home.settings).setString("morv.export.format", state.range(1) == 0 ? "jpeg" : "heic");
    const QString photo = home.root.filePath("photo.jpg");
    EncodeOptions options;
    options.quality = 0.92;
    DecodedImage eight;
    bench::syntheticPhoto(1200, 800).pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
    encodeImage(eight, ImageFileType::jpeg, photo, options);

    const auto outputs = [&] {
        int n = 0;
        for (const QString& name : home.leftInOut()) n += isOurTemporaryName(name) ? 0 : 1;
        return n;
    };
    int dropped = 0;
    const auto drop = [&] {
        const QString copy = home.root.filePath("copy");
        QFile::remove(copy);
        return QFile::copy(photo, copy) && QFile::rename(copy, home.watch + QStringLiteral("/IMG_%1.jpg").arg(++dropped, 4, 10, QLatin1Char('0')));
    };

    for (auto _ : state) {
        QProcess app;
        home.startOffscreen(app, QStringLiteral(MORV_APP_PATH));
        if (!app.waitForStarted(10000)) {
            state.SkipWithError("the program did not start");
            break;
        }
        const auto stop = qScopeGuard([&] {
            if (app.state() == QProcess::NotRunning) return;
            ::kill(pid_t(app.processId()), SIGTERM);
            if (!app.waitForFinished(20000)) app.kill(), app.waitForFinished();
        });
        // At its start: the window up and the watch begun, nothing converted yet.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const Held start = heldBy(app.processId());
        // Watching once a photo dropped is converted: one there before the watch began is not new to it.
        const bool watching = test::waitUntil([&] { return outputs() > 0 || (drop() && test::waitUntil([&] { return outputs() > 0; }, 2000)); }, 60000);
        if (!watching) {
            state.SkipWithError("the watched folder's photos were not converted");
            break;
        }
        const int before = outputs();
        for (int i = 0; i < photoCount; ++i) drop();
        if (!test::waitUntil([&] { return outputs() >= before + photoCount; }, 1800 * 1000)) {
            state.SkipWithError("the photos were not all converted within 30 minutes");
            break;
        }
        // The run's last steps (the list, the owed record, the threads going idle) and the heap given back.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const Held after = heldBy(app.processId());
        state.counters["start_MB"] = start.rssKb / 1024.0;
        state.counters["after_MB"] = after.rssKb / 1024.0;
        state.counters["peak_MB"] = after.peakKb / 1024.0;
        state.counters["anon_start_MB"] = start.anonKb / 1024.0;
        state.counters["anon_after_MB"] = after.anonKb / 1024.0;
        for (const QString& name : QDir(home.watch).entryList(QDir::Files)) QFile::remove(home.watch + "/" + name);
        for (const QString& name : home.leftInOut()) QFile::remove(home.out + "/" + name);
    }
}
BENCHMARK(BM_WatchedPhotosHeld)->Args({2000, 0})->Args({300, 1})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace watchedMemoryBench
