// What fitting the main window to its screen costs on a busy desktop, under a window manager: a fit asks the room
// the window's screen leaves and places the window there, as a click that changes the window's content does.
//  - BM_WindowFitAmongClientWindows: 200 other client windows open, nothing changes between fits (5 ms a fit).
//  - BM_WindowFitAfterAWindowOpensOrCloses: 500 client windows of another process; before each fit one of them
//    opens or closes (5 ms a fit).
//  - BM_WindowFitsInABurstOfWindows: 500 client windows; 300 more open, a dock among them, and once the window manager
//    manages them all (a minute and more under openbox), all 800 close: the fits each burst brings (the dock's as
//    they open, none as they close) and the main thread's time through each, less its asking what is listed.
//  - BM_MainThreadWhileWindowsRetitle: 200 client windows each retitled 10 times a second (or none, arg 0) for 10 s:
//    the main thread's time over those 10 s, a fit done first (their struts read); about what it is without them.
// Run on a real X server, on two cores: tests/support/window-manager-session 1920x1080 1 taskset -c 0,1 ./morv_bench
// '--benchmark_filter=WindowFit|MainThreadWhileWindowsRetitle' (they fail on any other platform).
#include "WindowFitBench.hpp"

#include "ui/main/WindowPlacement.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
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

// Waits, without turning the event loop, until the window manager lists `count` clients.
bool listed(int count, int ms = 60000) {
    const QDeadlineTimer deadline(ms);
    while (listedClients() != count) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(5);
    }
    return true;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The other clients: this program run with --x11-clients, told what to do a line at a time; each line answered
// once the server has done it.
class OtherClients {
public:
    OtherClients() {
        process_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--x11-clients")});
        process_.waitForStarted();
    }
    ~OtherClients() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) process_.kill();
    }
    // Asks and waits for the answer (and those to what it was told before).
    bool ask(const QByteArray& line, int ms = 60000) {
        tell(line);
        const QDeadlineTimer deadline(ms);
        for (; unanswered_ > 0; --unanswered_) {
            while (!process_.canReadLine()) {
                if (deadline.hasExpired() || !process_.waitForReadyRead(int(deadline.remainingTime()))) return false;
            }
            if (process_.readLine().trimmed() != "ok") return false;
        }
        return true;
    }
    // Tells it and goes on meanwhile.
    void tell(const QByteArray& line) {
        process_.write(line + '\n');
        process_.waitForBytesWritten();
        ++unanswered_;
    }

private:
    QProcess process_;
    int unanswered_ = 0;
};

// The main window to fit, shown, with a fit done.
struct Fitted {
    QWidget window;
    std::unique_ptr<WindowPlacement> placement;
    Fitted() {
        window.setGeometry(200, 120, 900, 700);
        window.show();
    }
    void fit() {
        const QSize room = placement->room();
        placement->place(QSize(900, 700).boundedTo(room));
        benchmark::DoNotOptimize(room);
    }
};

bool onX11(benchmark::State& state) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return true;
    state.SkipWithError("needs an X server with a window manager (tests/support/window-manager-session)");
    return false;
}

void BM_WindowFitAmongClientWindows(benchmark::State& state) {
    if (!onX11(state)) return;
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

// `clients` windows of another process listed besides the main window, whose fit has read them.
std::unique_ptr<Fitted> amongOtherClients(benchmark::State& state, OtherClients& others, int clients) {
    if (!onX11(state)) return nullptr;
    auto fitted = std::make_unique<Fitted>();
    if (!others.ask("open " + QByteArray::number(clients)) || !listed(clients + 1)) {
        state.SkipWithError("the window manager listed too few clients");
        return nullptr;
    }
    QApplication::processEvents();
    fitted->placement = std::make_unique<WindowPlacement>(fitted->window);
    fitted->fit();
    QApplication::processEvents();
    return fitted;
}

void BM_WindowFitAfterAWindowOpensOrCloses(benchmark::State& state) {
    const int clients = int(state.range(0));
    OtherClients others;
    const std::unique_ptr<Fitted> fitted = amongOtherClients(state, others, clients);
    if (!fitted) return;
    bool open = false;
    for (auto _ : state) {
        state.PauseTiming();
        // One opens or closes; the window manager lists it before the application hears of it.
        open = !open;
        if (!others.ask(open ? "open 1" : "close 1") || !listed(clients + 1 + (open ? 1 : 0))) {
            state.SkipWithError("the window manager didn't list the window");
            return;
        }
        state.ResumeTiming();
        // The change heard, and the fit.
        QApplication::processEvents();
        fitted->fit();
    }
    state.counters["clients"] = clients;
}

// Turns the event loop for `ms`, as an application waiting for input.
void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_WindowFitsInABurstOfWindows(benchmark::State& state) {
    constexpr int kBefore = 500, kCame = 300;
    OtherClients others;
    const std::unique_ptr<Fitted> fitted = amongOtherClients(state, others, kBefore);
    if (!fitted) return;
    int fits = 0;
    QObject::connect(fitted->placement.get(), &WindowPlacement::settled, [&] {
        ++fits;
        fitted->fit();
    });
    runEventLoop(300);
    fits = 0;
    // The burst goes on while the application runs its event loop, until the main window and `count` others are
    // listed, and a moment after: the fits it brought and the main thread's time.
    const auto burst = [&](const QByteArray& told, int count, const char* name) {
        const double cpu = threadCpuMs();
        double asking = 0;  // the main thread's time spent asking how many are listed, not the application's
        const auto listedNow = [&] {
            const double before = threadCpuMs();
            const int n = listedClients();
            asking += threadCpuMs() - before;
            return n;
        };
        fits = 0;
        for (const QByteArray& line : told.split(';')) others.tell(line);
        // Openbox takes a minute and more to manage 300 windows among 500.
        const QDeadlineTimer deadline(300000);
        do {
            runEventLoop(50);
        } while (listedNow() != count + 1 && !deadline.hasExpired());
        runEventLoop(500);
        if (deadline.hasExpired() || !others.ask("wait")) state.SkipWithError("the window manager didn't list the windows");
        state.counters[std::string("main_thread_ms_") + name] = threadCpuMs() - cpu - asking;
        state.counters[std::string("fits_") + name] = fits;
    };
    const QByteArray half = QByteArray::number(kCame / 2);
    for (auto _ : state) {
        // Managed before they close: the openings are measured, not windows gone before the window manager saw them.
        burst("open " + half + ";dock;open " + half, kBefore + kCame + 1, "opening");
        burst("close " + QByteArray::number(kBefore + kCame), 1, "closing");
    }
}

void BM_MainThreadWhileWindowsRetitle(benchmark::State& state) {
    const int hz = int(state.range(0));
    OtherClients others;
    const std::unique_ptr<Fitted> fitted = amongOtherClients(state, others, kClients);
    if (!fitted) return;
    runEventLoop(300);
    for (auto _ : state) {
        const double cpu = threadCpuMs();
        // The other process retitles its windows for 10 s while the event loop runs here.
        others.ask("retitle " + QByteArray::number(hz) + " 10");
        runEventLoop(10000);
        state.counters["main_thread_ms_per_10s"] = threadCpuMs() - cpu;
        others.ask("wait", 20000);
    }
    state.counters["clients"] = kClients;
    state.counters["hz"] = hz;
}

} // namespace windowFitBench

namespace morv::bench {

int x11Clients() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    };
    const xcb_atom_t netName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING"), type = atom("_NET_WM_WINDOW_TYPE"), dockType = atom("_NET_WM_WINDOW_TYPE_DOCK"),
                     strut = atom("_NET_WM_STRUT_PARTIAL");
    std::vector<xcb_window_t> windows;
    int titles = 0;
    const auto title = [&](xcb_window_t w) {
        const std::string name = "Another window " + std::to_string(titles++);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::uint32_t(name.size()), name.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netName, utf8, 8, std::uint32_t(name.size()), name.data());
    };
    const auto create = [&](std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        return w;
    };
    // Done once the server has answered what came after.
    const auto done = [c] {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::puts("ok");
        std::fflush(stdout);
    };
    std::string command;
    double hz = 0, seconds = 0;
    while (std::cin >> command) {
        if (command == "open") {
            int n = 0;
            std::cin >> n;
            for (int i = 0; i < n; ++i) {
                const int k = int(windows.size());
                const xcb_window_t w = create(std::int16_t(40 + k % 20 * 40), std::int16_t(40 + k / 20 % 20 * 30), 120, 80);
                title(w);
                xcb_map_window(c, w);
                windows.push_back(w);
            }
            done();
        } else if (command == "close") {
            int n = 0;
            std::cin >> n;
            for (; n > 0 && !windows.empty(); --n) {
                xcb_destroy_window(c, windows.back());
                windows.pop_back();
            }
            done();
        } else if (command == "dock") {
            // A panel of 30 pixels along the screen's bottom.
            const xcb_window_t w = create(0, std::int16_t(screen->height_in_pixels - 30), screen->width_in_pixels, 30);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, type, XCB_ATOM_ATOM, 32, 1, &dockType);
            const std::uint32_t kept[12] = {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, std::uint32_t(screen->width_in_pixels - 1)};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, strut, XCB_ATOM_CARDINAL, 32, 12, kept);
            xcb_map_window(c, w);
            done();
        } else if (command == "retitle") {
            // Answered at once; "wait" is answered when the retitling is over.
            std::cin >> hz >> seconds;
            std::puts("ok");
            std::fflush(stdout);
            const int ticks = int(hz * seconds);
            const timespec start = [] {
                timespec t{};
                clock_gettime(CLOCK_MONOTONIC, &t);
                return t;
            }();
            for (int tick = 1; tick <= ticks; ++tick) {
                for (const xcb_window_t w : windows) title(w);
                xcb_flush(c);
                const double at = tick / hz;
                timespec next = start;
                next.tv_sec += time_t(at);
                next.tv_nsec += long((at - double(time_t(at))) * 1e9);
                if (next.tv_nsec >= 1000000000L) next.tv_sec += 1, next.tv_nsec -= 1000000000L;
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
            if (ticks == 0) {
                timespec rest{time_t(seconds), 0};
                nanosleep(&rest, nullptr);
            }
        } else if (command == "wait") {
            done();
        }
    }
    xcb_disconnect(c);
    return 0;
}

} // namespace morv::bench

BENCHMARK(windowFitBench::BM_WindowFitAmongClientWindows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(windowFitBench::BM_WindowFitAfterAWindowOpensOrCloses)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(windowFitBench::BM_WindowFitsInABurstOfWindows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(windowFitBench::BM_MainThreadWhileWindowsRetitle)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);
