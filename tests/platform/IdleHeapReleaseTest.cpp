// The heap's free pages are given back once the work has stayed idle, once per idle spell, never while it is busy.
#include "platform/IdleHeapRelease.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace morv::test
