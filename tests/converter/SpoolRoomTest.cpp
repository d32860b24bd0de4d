#include "converter/SpoolRoom.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace morv;

// Copies spooled together to one drive each take their share of its free room: a copy that would fit alone is
// refused where another's promise already holds the room, gets it once that copy is let go, and a promise on one
// drive takes nothing from another.
TEST(SpoolRoom, CopiesSpooledTogetherShareTheDrivesRoom) {
    constexpr dev_t disk = 0x801, other = 0x802;
    constexpr std::uint64_t MiB = std::uint64_t(1) << 20, margin = 64 * MiB, free = margin + 100 * MiB;
    std::optional<SpoolRoom> first = SpoolRoom::promise(disk, free, 60 * MiB, margin);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(SpoolRoom::promise(disk, free, 60 * MiB, margin).has_value()) << "both would pass a look at the free room alone";
    EXPECT_TRUE(SpoolRoom::promise(other, free, 60 * MiB, margin).has_value());
    {
        const std::optional<SpoolRoom> rest = SpoolRoom::promise(disk, free, 40 * MiB, margin);
        EXPECT_TRUE(rest.has_value()) << "what is left beside the first";
        EXPECT_FALSE(SpoolRoom::promise(disk, free, 1, margin).has_value());
    }
    // A promise moved keeps its room once; let go, the room is free again.
    std::optional<SpoolRoom> moved(std::move(*first));
    first.reset();
    EXPECT_FALSE(SpoolRoom::promise(disk, free, 60 * MiB, margin).has_value());
    moved.reset();
    EXPECT_TRUE(SpoolRoom::promise(disk, free, 60 * MiB, margin).has_value());
    EXPECT_FALSE(SpoolRoom::promise(disk, free - 1, 100 * MiB, margin).has_value()) << "the margin stays free";
}

// The drive's free room already lacks what a copy has written: only what it has still to write is held back beside
// it, so that a photo with room left is not refused for "no room".
TEST(SpoolRoom, WhatACopyHasWrittenIsNotCountedTwice) {
    constexpr dev_t disk = 0x803;
    constexpr std::uint64_t MiB = std::uint64_t(1) << 20, margin = 64 * MiB;
    std::optional<SpoolRoom> first = SpoolRoom::promise(disk, margin + 100 * MiB, 60 * MiB, margin);
    ASSERT_TRUE(first.has_value());
    first->wrote(40 * MiB);
    // 60 MiB free now, of which the first copy takes 20 more.
    std::uint64_t free = margin + 60 * MiB;
    EXPECT_FALSE(SpoolRoom::promise(disk, free, 40 * MiB + 1, margin).has_value());
    {
        const std::optional<SpoolRoom> second = SpoolRoom::promise(disk, free, 40 * MiB, margin);
        EXPECT_TRUE(second.has_value()) << "refused with room left";
    }
    first->wrote(20 * MiB);  // told again of less: what is written stays written
    first->wrote(90 * MiB);  // more than was promised: no more than its size is let go
    free = margin + 40 * MiB;
    EXPECT_TRUE(SpoolRoom::promise(disk, free, 40 * MiB, margin).has_value());
    EXPECT_FALSE(SpoolRoom::promise(disk, free, 40 * MiB + 1, margin).has_value());
    // Moved and let go, a copy written whole lets go of nothing more: the next promise sees the room as it was.
    std::optional<SpoolRoom> moved(std::move(*first));
    first.reset();
    moved.reset();
    EXPECT_TRUE(SpoolRoom::promise(disk, free, 40 * MiB, margin).has_value());
    EXPECT_FALSE(SpoolRoom::promise(disk, free, 40 * MiB + 1, margin).has_value());
}
