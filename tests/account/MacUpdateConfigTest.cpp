/*
 * Checks how an update config is read from JSON and written back.
 */
#include "account/MacUpdateConfig.hpp"

#include <gtest/gtest.h>

using morv::MacUpdateConfig;

TEST(MacUpdateConfig, DecodesWithDefaultsAndRefusesWrongTypes) {
    const auto full = MacUpdateConfig::decode(QByteArray(
        R"({"minimum_version_code":5,"latest_version_code":9,"latest_version":"1.9","download_url":"https://x/d","message":"m","extra":1})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->minimumVersionCode, 5);
    EXPECT_EQ(full->latestVersionCode, 9);
    EXPECT_EQ(full->latestVersion, "1.9");

    // Null counts as absent, so this equals a default config.
    const auto sparse = MacUpdateConfig::decode(QByteArray(R"({"latest_version":null})"));
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*sparse, MacUpdateConfig{});

    // A wrong type, unlike null, fails the whole decode instead of falling back to the default for
    // that member.
    for (const char* bad : {R"({"minimum_version_code":"5"})", R"({"message":3})", "[]", "nope"})
        EXPECT_FALSE(MacUpdateConfig::decode(QByteArray(bad))) << bad;
}

TEST(MacUpdateConfig, EncodingRoundTripsAndWritesEveryKey) {
    MacUpdateConfig c{3, 4, "2.0", "https://example.invalid/get", "notes"};
    const auto j = c.encode();
    EXPECT_EQ(j.size(), 5u);
    EXPECT_EQ(MacUpdateConfig::decode(c.encodedData()), c);
    // Default values are written too, so an empty config still has all five keys.
    EXPECT_EQ(MacUpdateConfig{}.encode().size(), 5u);
}
