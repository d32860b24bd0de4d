// The moment the quit was asked, asked by several threads at once while listeners are added: each case runs in a
// process of its own (a death test), since the moment, once set, stays for the process.
#include "platform/QuitClock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace morv::test {
namespace {

// Four threads ask at once while a fifth adds listeners; more are added before and after. Says what it found, and
// ends the process.
[[noreturn]] void askWhileListenersAreAdded() {
    constexpr int kAskers = 4, kListeners = 200;
    std::array<std::atomic<int>, kListeners> told{};
    std::array<std::chrono::steady_clock::time_point, kAskers> moments{};
    std::atomic<bool> go{false};
    const auto listen = [&](int from, int to) {
        for (int i = from; i < to; ++i) QuitClock::whenAsked([&told, i] { ++told[std::size_t(i)]; });
    };
    listen(0, kListeners / 4);
    std::vector<std::thread> threads;
    for (int a = 0; a < kAskers; ++a)
        threads.emplace_back([&, a] {
            while (!go) std::this_thread::yield();
            moments[std::size_t(a)] = QuitClock::ask();
        });
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        listen(kListeners / 4, kListeners * 3 / 4);
    });
    go = true;
    for (std::thread& t : threads) t.join();
    listen(kListeners * 3 / 4, kListeners);
    const bool oneMoment = std::all_of(moments.begin(), moments.end(), [&](auto m) { return m == moments[0]; }) &&
                           QuitClock::askedAt() == moments[0];
    const auto once = std::count_if(told.begin(), told.end(), [](const std::atomic<int>& n) { return n == 1; });
    std::fprintf(stderr, "%s, %d of %d told once\n", oneMoment ? "one moment" : "several moments", int(once), kListeners);
    std::_Exit(0);
}

// Every ask returns the first one's moment, which askedAt says too; each listener, added before, during or after
// the asks, is told once: on an asking thread, or at once as it is added.
TEST(QuitClock, EveryAskHasTheFirstsMomentAndEveryListenerIsToldOnce) {
    EXPECT_EXIT(askWhileListenersAreAdded(), testing::ExitedWithCode(0), "^one moment, 200 of 200 told once\n$");
}

} // namespace
} // namespace morv::test
