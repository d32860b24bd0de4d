// Finished writes are put in place only while their work goes on: a stop, or the quit, refuses every placement
// after it, and waits for none under way (its drive may not answer).
#include "platform/WriteGate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>

namespace morv {
namespace {

using namespace std::chrono_literals;

TEST(WriteGate, AStopRefusesItsWorksLaterPlacementsAndWaitsForNoneUnderWay) {
    std::stop_source work, other;
    std::optional<WritePlacement> placing;
    placing.emplace(work.get_token());
    ASSERT_TRUE(*placing);
    auto stopping = std::async(std::launch::async, [&] { stopWrites(work); });
    EXPECT_EQ(stopping.wait_for(2s), std::future_status::ready) << "the stop waited for the placement under way";
    EXPECT_FALSE(WritePlacement(work.get_token()));
    EXPECT_TRUE(WritePlacement(other.get_token())) << "another work's placement was refused";
    placing.reset();
    stopping.wait();
}

// The quit is for good, so it runs in a process of its own.
TEST(WriteGate, TheQuitRefusesEveryLaterPlacementAndWaitsForNoneUnderWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::stop_source work;
            std::optional<WritePlacement> placing;
            placing.emplace(work.get_token());
            auto closing = std::async(std::launch::async, [] { closeWrites(); });
            int code = closing.wait_for(2s) == std::future_status::ready ? 0 : 1;
            if (WritePlacement(work.get_token()) || WritePlacement(std::stop_token())) code = 3;
            placing.reset();
            closing.wait();
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace morv
