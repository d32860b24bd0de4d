// The watchdog the hung-card cases rely on: it counts the window's thread sleeping with work waiting for it, not
// the thread being busy, and frees a thread stuck waiting once it has waited long enough.
#include "support/TestSupport.hpp"
#include "support/WindowThreadWatchdog.hpp"

#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace morv::test {
namespace {

using namespace std::chrono_literals;

TEST(WindowThreadWatchdog, CountsTheWindowsThreadSleepingButNotItsBusyWork) {
    struct Case {
        const char* name;
        std::function<void()> onTheWindowsThread;
        bool counted;
    };
    const Case cases[] = {
        {"a sleep of 150 ms", [] { std::this_thread::sleep_for(150ms); }, true},
        {"150 ms of busy work",
         [] {
             const auto until = std::chrono::steady_clock::now() + 150ms;
             volatile unsigned spin = 0;
             while (std::chrono::steady_clock::now() < until) spin = spin + 1;
         },
         false},
        {"nothing", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowThreadWatchdog watchdog;
        pumpFor(50);
        QTimer::singleShot(0, c.onTheWindowsThread);
        pumpFor(200);
        watchdog.end();
        if (c.counted) EXPECT_GE(watchdog.longestWaitMs(), 120.0) << watchdog.summary();
        else EXPECT_LT(watchdog.longestWaitMs(), 50.0) << watchdog.summary();
        EXPECT_FALSE(watchdog.released());
    }
}

// A window's thread that waits for something only the release brings (a card thawed) gets on once it has waited
// the time given.
TEST(WindowThreadWatchdog, ReleasesAThreadThatWaitsTooLong) {
    std::mutex mutex;
    std::condition_variable thawed;
    bool released = false;
    WindowThreadWatchdog watchdog(
        [&] {
            std::lock_guard lock(mutex);
            released = true;
            thawed.notify_all();
        },
        300ms);
    pumpFor(30);
    const auto started = std::chrono::steady_clock::now();
    {
        std::unique_lock lock(mutex);
        thawed.wait_for(lock, 10s, [&] { return released; });
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    pumpFor(30);
    watchdog.end();
    EXPECT_TRUE(watchdog.released());
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 5s) << "never released";
    EXPECT_GE(watchdog.longestWaitMs(), 290.0) << watchdog.summary();
}

} // namespace
} // namespace morv::test
