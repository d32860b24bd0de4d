#pragma once
// What the darkroom view model's benchmarks share: a memory source that never reports, a keyring kept in memory, the
// calling thread's processor time, a watch on the main event loop, a view model on the system's services with its stores in a folder of its own, and a roll of
// generated 24-megapixel negatives.
#include "account/RefreshTokenStore.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/MemoryPressureSource.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSession.hpp"
#include "roll/PresetStore.hpp"
#include "support/SyntheticScan.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace morv::bench {

// The run is measured as it is, so no memory report may pause it.
class QuietMemorySource final : public MemoryPressureSource {
public:
    void start() override {}
    void cancel() override {}
};

// A window's sign-in kept in memory: the case asks no keyring.
class NoKeyring : public RefreshTokenStore {
public:
    RefreshTokenSave saveRefreshToken(const QString&) override { return RefreshTokenSave::saved; }
    bool deleteRefreshToken() override { return true; }
    RefreshTokenRead loadRefreshToken() override { return RefreshTokenRead::notFound(); }
};

// The processor time the calling thread has spent so far, in ms.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest time between two turns of the main event loop while it is watched.
class MainThreadWatch {
public:
    MainThreadWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = clock_.restart();
            const double cpu = threadCpuMs(), busy = cpu - lastCpu_;
            lastCpu_ = cpu;
            if (gap > 25 && qEnvironmentVariableIsSet("MORV_BENCH_GAPS"))
                fprintf(stderr, "gap %lld ms (main thread busy %.1f ms) at %lld ms\n", gap, busy, total_.elapsed());
            longest_ = std::max(longest_, gap);
            busiest_ = std::max(busiest_, busy);
        });
        clock_.start();
        total_.start();
        timer_.start();
    }
    qint64 longestMs() const { return std::max(longest_, clock_.elapsed()); }
    // The most CPU time the main thread itself spent within one such stretch: its own work, without the
    // time it waited for a core on a loaded machine.
    double busiestMs() const { return busiest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_, total_;
    qint64 longest_ = 0;
    double lastCpu_ = threadCpuMs(), busiest_ = 0;
};

// A fresh view model; its session file is `sessionFile` when given.
struct Model {
    QTemporaryDir dir;
    PresetStore presets{dir.filePath("presets")};
    DarkroomSessionStore sessions;
    UserDefaults defaults{dir.filePath("settings.ini")};
    std::unique_ptr<DarkroomViewModel> vm;
    explicit Model(const QString& sessionFile = {})
        : sessions(sessionFile.isEmpty() ? dir.filePath("session.json") : sessionFile) {
        DarkroomServices services;
        services.memorySource = std::make_shared<QuietMemorySource>();
        services.settings = &defaults;
        vm = std::make_unique<DarkroomViewModel>(presets, sessions, services);
    }
    template <class Done>
    void waitFor(Done done) {
        while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    void waitForRun() {
        waitFor([&] { return !vm->isRunning() && !vm->pipelineTask() && !vm->rollMatch().rollDerivationTask(); });
    }
    bool previewShown() const { return !vm->preview().previewImage().isNull() && !vm->preview().previewIsStale(); }
};

// `frames` files in "<dir>/roll": four different 6000 × 4000 16-bit colour negatives, copied round the roll.
inline QString writeScanRoll(const QTemporaryDir& dir, int frames) {
    const QString root = dir.filePath("roll");
    QDir().mkpath(root);
    QStringList originals;
    for (int k = 0; k < 4; ++k) {
        const int holder[4] = {120 + 10 * k, 160, 100, 140 - 10 * k};
        const int rebate[4] = {180, 140 + 10 * k, 200, 120};
        const test::SyntheticScan scan = test::syntheticScan(FilmType::colorNegative, 6000, 4000, holder, rebate);
        originals.append(dir.filePath(QStringLiteral("original%1.tif").arg(k)));
        test::writeScanTiff(scan.scan, originals.back());
    }
    for (int i = 0; i < frames; ++i)
        QFile::copy(originals[i % 4], root + QStringLiteral("/frame_%1.tif").arg(i, 2, 10, QChar(u'0')));
    return root;
}

} // namespace morv::bench
