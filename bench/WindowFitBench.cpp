// What fitting the main window to its screen costs on a busy desktop: 200 other client windows open under a
// window manager, a fit asks the room the window's screen leaves and places the window there, as a click that
// changes the window's content does. The goal is 5 ms a fit.
// Run on a real X server: tests/support/window-manager-session 1920x1080 1 ./morv_bench
// --benchmark_filter=BM_WindowFitAmongClientWindows (it fails on any other platform).
#include "ui/main/WindowPlacement.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace morv;

namespace windowFitBench {

constexpr int kClients = 200;

// How many clients the window manager lists.
int listedClients() {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    if (!xprop.waitForFinished(5000)) return 0;
    return int(QString::fromLatin1(xprop.readAllStandardOutput()).count(QStringLiteral("0x")));
}

void BM_WindowFitAmongClientWindows(benchmark::State& state) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X server with a window manager (tests/support/window-manager-session)");
        return;
    }
    std::vector<std::unique_ptr<QWidget>> others;
    for (int i = 0; i < kClients; ++i) {
        auto& w = others.emplace_back(std::make_unique<QWidget>());
        w->setGeometry(40 + i % 20 * 60, 40 + i / 20 * 60, 120, 80);
        w->show();
    }
    QWidget window;
    window.setGeometry(200, 120, 900, 700);
    window.show();
    // The window manager has framed them all.
    const QDeadlineTimer deadline(20000);
    while (listedClients() < kClients + 1 && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (listedClients() < kClients + 1) {
        state.SkipWithError("the window manager listed too few clients");
        return;
    }
    WindowPlacement placement(window);
    QApplication::processEvents();
    for (auto _ : state) {
        // A turn of the event loop between fits, as between two clicks.
        QApplication::processEvents();
        const QSize room = placement.room();
        placement.place(QSize(900, 700).boundedTo(room));
        benchmark::DoNotOptimize(room);
    }
    state.counters["clients"] = listedClients();
}

} // namespace windowFitBench

BENCHMARK(windowFitBench::BM_WindowFitAmongClientWindows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
