// Finished writes are put in place only while their work goes on: a stop, or the quit, that comes while one is
// being put in place waits for it, and none starts after it.
#include "platform/WriteGate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>

namespace morv {
namespace {

using namespace std::chrono_literals;

TEST(WriteGate, AStopWaitsForAPlacementUnderWayAndRefusesLaterOnes) {
    std::stop_source work, other;
    std::optional<WritePlacement> placing;
    placing.emplace(work.get_token());
    ASSERT_TRUE(*placing);
    auto stopping = std::async(std::launch::async, [&] { stopWrites(work); });
    EXPECT_EQ(stopping.wait_for(200ms), std::future_status::timeout) << "the stop returned during the placement";
    placing.reset();
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(WritePlacement(work.get_token()));
    EXPECT_TRUE(WritePlacement(other.get_token())) << "another work's placement was refused";
}

// The quit is for good, so it runs in a process of its own.
TEST(WriteGate, TheQuitWaitsForAPlacementUnderWayAndRefusesEveryLaterOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::stop_source work;
            std::optional<WritePlacement> placing;
            placing.emplace(work.get_token());
            auto closing = std::async(std::launch::async, [] { closeWrites(); });
            int code = closing.wait_for(200ms) == std::future_status::timeout ? 0 : 1;
            placing.reset();
            if (closing.wait_for(10s) != std::future_status::ready) code = 2;
            if (WritePlacement(work.get_token()) || WritePlacement(std::stop_token())) code = 3;
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace morv
