// The application's start with large files of ours: the time from starting the program to its window shown,
// to the saved roll on it and the presets read, and the longest stretch the main thread was busy on the way
// (until 200 ms after that). Each start is a
// program of its own (this one, run with --start-window) with a private home holding:
//   0  nothing (a first start)
//   1  a 62 MB session of 80 frames, each with 124 dust strokes, in darkroom mode
//   2  a settings file of 2 million keys
//   3  20 presets of nearly 1 MB each (a long camera name), in darkroom mode
// Run pinned to two cores:
//   taskset -c 0,1 ./morv_bench --benchmark_filter=BM_StartWindow
#include "StartupBench.hpp"

#include "DarkroomBenchSupport.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "roll/DarkroomSession.hpp"
#include "roll/DarkroomSupport.hpp"
#include "samples/DarkroomImproveModel.hpp"
#include "ui/main/ContentView.hpp"
#include "ui/main/DesktopWindowServices.hpp"
#include "window/AppComposition.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace morv;

namespace startupBench {

constexpr int kFrames = 80;

// The private home of a case, made once: its files are the case.
QString homeFor(int which) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> homes;
    if (homes.count(which)) return homes[which]->path();
    auto dir = std::make_unique<QTemporaryDir>();
    const QString home = dir->path();
    const QString config = home + "/.config/MORVHEICConverter";
    QDir().mkpath(config);
    QFile conf(config + "/defaults.conf");
    if (!conf.open(QIODevice::WriteOnly)) return {};
    conf.write("[General]\napp_locale=s:en\n");
    if (which == 1 || which == 3) conf.write("app_mode=s:darkroom\n");
    if (which == 2) {
        QByteArray block;
        for (int i = 0; i < 2000000; ++i) {
            block += "k" + QByteArray::number(i) + "=s:value\n";
            if (block.size() > (1 << 20)) conf.write(std::exchange(block, {}));
        }
        conf.write(block);
    }
    conf.close();
    if (which == 1) {
        // Small scans: the session's size is in its frames' dust strokes, not in the pictures.
        const QString roll = home + "/roll";
        QDir().mkpath(roll);
        const int holder[4] = {12, 16, 10, 14}, rebate[4] = {18, 14, 20, 12};
        const test::SyntheticScan scan = test::syntheticScan(FilmType::colorNegative, 600, 400, holder, rebate);
        test::writeScanTiff(scan.scan, roll + "/frame_00.tif");
        DarkroomSession session;
        session.filmTypeRaw = "colorNegative";
        session.filmStockID = "unknown";
        for (int f = 0; f < kFrames; ++f) {
            const QString path = roll + QStringLiteral("/frame_%1.tif").arg(f, 2, 10, QChar(u'0'));
            if (f > 0) QFile::copy(roll + "/frame_00.tif", path);
            NegativeSidecar::Contents contents;
            for (int m = 0; m < 124; ++m) {
                NegativeDustMark mark;
                for (int p = 0; p < 64; ++p) mark.points.push_back({0.1 + 0.0123456789 * (m % 60) + 0.000123456789 * p, 0.2 + 0.0023456789 * p});
                mark.radius = 0.0045678901;
                contents.adjustments.dust.push_back(std::move(mark));
            }
            DarkroomSession::Frame frame;
            frame.bookmark = path.toUtf8();
            frame.displayName = QStringLiteral("frame_%1.tif").arg(f, 2, 10, QChar(u'0')).toStdString();
            frame.sidecar = NegativeSidecar::make(contents);
            frame.extraAdjustments = DarkroomSession::ExtraAdjustments::of(contents.adjustments);
            session.frames.push_back(std::move(frame));
        }
        const QString support = home + "/.local/share";
        DarkroomSessionStore store(darkroomSupportDirectory(support, {}) + "/session.json");
        if (store.save(session)) return {};
    }
    if (which == 3) {
        const QString presets = darkroomSupportDirectory(home + "/.local/share", {}) + "/presets";
        QDir().mkpath(presets);
        for (int i = 0; i < 20; ++i) {
            NegativeSidecar::Contents contents;
            contents.exif = {std::string(950000, char('a' + i)), std::nullopt, "50mm"};
            const PresetStore::PresetFile file{"Preset " + std::to_string(i), NegativeSidecar::make(contents), currentTimestamp(), std::nullopt};
            QFile preset(presets + QStringLiteral("/P%1.json").arg(i));
            if (!preset.open(QIODevice::WriteOnly)) return {};
            preset.write(QByteArray::fromStdString(NegativeSidecar::makeEncoder().encode(file)));
        }
    }
    homes[which] = std::move(dir);
    return home;
}

void BM_StartWindow(benchmark::State& state) {
    const int which = int(state.range(0));
    const QString home = homeFor(which);
    if (home.isEmpty()) return state.SkipWithError("the case's files could not be written");
    const QString session = darkroomSupportDirectory(home + "/.local/share", {}) + "/session.json";
    double shown = 0, roll = 0, longest = 0, busiest = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("MORV_BENCH_EXPECT_FRAMES", QString::number(which == 1 ? kFrames : 0));
        QDir().mkpath(home + "/run");
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QByteArray sessionBytes = [&] {
            QFile f(session);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QElapsedTimer clock;
        clock.start();
        child.start(QCoreApplication::applicationFilePath(), {"--start-window"});
        QByteArray out;
        while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
            child.waitForReadyRead(5);
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                const QList<QByteArray> words = line.split(' ');
                if (words.value(0) == "shown") shown += double(clock.nsecsElapsed()) / 1e6;
                else if (words.value(0) == "roll") roll += double(clock.nsecsElapsed()) / 1e6;
                else if (words.value(0) == "main-thread") {
                    longest += words.value(1).toDouble();
                    busiest += words.value(2).toDouble();
                }
                out += line + '\n';
            }
            if (clock.elapsed() > 60000) child.kill();
        }
        if (qEnvironmentVariableIsSet("MORV_BENCH_GAPS")) std::fprintf(stderr, "%s", out.constData());
        // Only the start is measured: how the program ends (mid-analysis) is not.
        if (!out.contains("main-thread")) state.SkipWithError(("the start failed: " + out).constData());
        if (qEnvironmentVariableIsSet("MORV_BENCH_GAPS"))
            std::fprintf(stderr, "exit %d status %d\n", child.exitCode(), int(child.exitStatus()));
        // The run saved the roll again: the next start reads the same file.
        if (!sessionBytes.isEmpty()) {
            QFile f(session);
            if (f.open(QIODevice::WriteOnly)) f.write(sessionBytes);
        }
    }
    state.counters["session_MB"] = double(QFileInfo(session).size()) / 1e6;
    // Means over the starts.
    const double n = std::max<double>(1, double(state.iterations()));
    state.counters["window_shown_ms"] = shown / n;
    state.counters["all_read_ms"] = roll / n;
    state.counters["main_longest_ms"] = longest / n;
    state.counters["main_busiest_ms"] = busiest / n;
}
BENCHMARK(BM_StartWindow)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace startupBench

namespace morv::bench {

// The window made as the program makes it; prints "shown" once it is up, "roll <n>" once the saved roll is
// on it and the presets are read, then the main thread's longest stretch and its busiest in CPU time.
int startWindow() {
    QApplication::setQuitOnLastWindowClosed(false);
    const int expected = qEnvironmentVariableIntValue("MORV_BENCH_EXPECT_FRAMES");
    MainThreadWatch watch;
    MORVHEICConverterApp app({
        .makeContent =
            [] {
                return new ContentView(std::make_unique<AppComposition>(desktopWindowServices(), ConverterEnvironment{},
                                                                         AccountEnvironment{.improve = &DarkroomImproveModel::shared()}));
            },
    });
    QMainWindow* window = app.mainWindow();
    window->show();
    QCoreApplication::processEvents();
    std::printf("shown\n");
    std::fflush(stdout);
    auto* content = qobject_cast<ContentView*>(window->centralWidget());
    QElapsedTimer waited;
    waited.start();
    const auto allRead = [&] {
        return int(content->darkroom().queue().items.size()) >= expected && content->darkroom().presetStore().isRead();
    };
    while (content && !allRead() && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // What the window does with them once read (the preset bar fills in on its next look) is watched too.
    for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 200;) {
        if (!settle.isValid()) settle.start();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    std::printf("roll %d\n", content ? int(content->darkroom().queue().items.size()) : -1);
    std::printf("main-thread %lld %.1f\n", watch.longestMs(), watch.busiestMs());
    std::fflush(stdout);
    window->close();
    return 0;
}

} // namespace morv::bench
