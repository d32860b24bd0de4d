#include "roll/RollItemCarryOver.hpp"

#include <gtest/gtest.h>

#include <string>

using morv::remapItemsBySourcePath;

namespace {
struct Item {
    std::int64_t sourceIndex;
    std::string tag;
    bool operator==(const Item&) const = default;
};
} // namespace

TEST(RollItemCarryOver, MatchesByExactPath) {
    const std::vector<QString> oldSources{"/r/a.tif", "/r/b.tif", "/r/c.tif", "/r/d.tif"};
    const std::vector<QString> newSources{"/r/new.tif", "/r/c.tif", "/r/a.tif", "/r/./b.tif", "/r/c.tif", "/r/d.tif"};
    const std::vector<Item> items{
        {0, "a"}, {1, "b"}, {2, "c-early"}, {2, "c-late"}, {7, "out of range"}, {-1, "negative"}, {3, "d"}};
    const auto result = remapItemsBySourcePath(oldSources, newSources, items);
    const std::unordered_map<std::size_t, Item> expected{
        {1, {2, "c-late"}}, // the later item on one path wins, and its old index is kept
        {2, {0, "a"}},
        {4, {2, "c-late"}}, // a path listed twice gets the item twice
        {5, {3, "d"}},
    }; // "/r/./b.tif" names b through another path: no match; the new file has no item
    EXPECT_EQ(result, expected);
}

TEST(RollItemCarryOver, NothingToCarry) {
    EXPECT_TRUE(remapItemsBySourcePath<Item>({"/a"}, {"/a"}, {}).empty());
    EXPECT_TRUE(remapItemsBySourcePath<Item>({}, {"/a"}, {{0, "x"}}).empty());
    EXPECT_TRUE(remapItemsBySourcePath<Item>({"/a"}, {"/b"}, {{0, "x"}}).empty()); // a file that left the list
}
