// The heap's free pages are given back once the work has stayed idle, once per idle spell, never while it is busy.
#include "platform/IdleHeapRelease.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace morv::test {
namespace {

using namespace std::chrono_literals;

TEST(IdleHeapReleaseTest, GivesBackOnceAfterEachIdleSpellAndNeverWhileBusy) {
    int released = 0;
    IdleHeapRelease release(10ms, [&] { ++released; });

    // Idle after work: given back once, however long it stays idle.
    release.setBusy(true);
    release.setBusy(false);
    ASSERT_TRUE(waitUntil([&] { return released == 1; }));
    pumpFor(60);
    EXPECT_EQ(released, 1);

    // Work back before the moment is over, and busy from then on: nothing is given back under it.
    release.setBusy(false);
    release.setBusy(true);
    pumpFor(60);
    EXPECT_EQ(released, 1);

    // The next idle spell gives back again.
    release.setBusy(false);
    EXPECT_TRUE(waitUntil([&] { return released == 2; }));
}

long residentAnonKb() {
    long kb = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "RssAnon: %ld", &kb) == 1) break;
        std::fclose(status);
    }
    return kb;
}

// Under the app's process settings, in a process of its own: a worker thread that frees a preview-sized picture
// finds its pages again for the next one (a fresh mapping costs the darkroom a page fault per 4 KB), and once the
// work is done what it freed is given back.
int heapUnderTheAppsSettings() {
    applyProcessSettings();
    constexpr std::size_t picture = std::size_t(1600) * 1066 * 16;
    const long before = residentAnonKb();
    long lastFaults = 0;
    std::thread([&] {
        for (int round = 0; round < 4; ++round) {
            rusage start{}, end{};
            ::getrusage(RUSAGE_THREAD, &start);
            void* p = std::malloc(picture);
            std::memset(p, round, picture);
            std::free(p);
            ::getrusage(RUSAGE_THREAD, &end);
            lastFaults = end.ru_minflt - start.ru_minflt;
        }
    }).join();
    ::malloc_trim(0);
    const long held = residentAnonKb() - before;
    std::fprintf(stderr, "faults %ld of %zu pages, %ld kB held\n", lastFaults, picture / 4096, held);
    const bool reused = lastFaults < long(picture / 4096 / 10);
    const bool givenBack = held < 8 * 1024;
    return reused && givenBack ? 0 : 1;
}

TEST(ProcessSettingsTest, APictureFreedIsReusedAndGivenBackOnceTheWorkIsDone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(heapUnderTheAppsSettings()), ::testing::ExitedWithCode(0), "faults");
}

} // namespace
} // namespace morv::test
