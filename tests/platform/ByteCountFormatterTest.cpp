#include "platform/ByteCountFormatter.hpp"

#include <gtest/gtest.h>

using namespace morv;

TEST(ByteCountFormatter, FileSizes) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'999, "1 MB"},
        {12'000'000, "12 MB"},
        {12'345'678, "12.3 MB"},
        {1'234'567'890, "1.23 GB"},
        {2'500'000'000'000, "2.5 TB"},
        {-1'500, "-2 KB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteCountFormatter::fileString(bytes), QString::fromLatin1(text)) << bytes;
}
