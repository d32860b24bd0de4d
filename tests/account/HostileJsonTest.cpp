// Replies and cached lists beyond the JSON limits: nested 100,000 deep, holding a million values, cut short, or
// (for the cache files) too large, a FIFO, or a link to one. Each decodes to nothing and the rest goes on; a cache
// file never makes the reader wait.
#include "AccountTestSupport.hpp"

#include "account/EquipmentCache.hpp"
#include "account/MacAuthManager.hpp"
#include "account/MacUpdateChecker.hpp"
#include "account/MacUpdateConfig.hpp"
#include "platform/JsonReader.hpp"
#include "support/HostileFiles.hpp"

#include <QDir>
#include <QTemporaryDir>

using namespace morv;
using namespace morv::test;

namespace {

const QString hostileUser = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

// A reply with `extra` as a member the decoder does not know; `extra` = 1 is a reply it takes.
struct ReplyDecoder {
    const char* what;
    std::function<std::string(const std::string& extra)> reply;
    std::function<bool(const QByteArray&)> decodes;
};

// Each `reply` is otherwise one its decoder accepts, so `extra` alone decides the outcome. In the
// two row lists it sits inside a row, with an array and an object already open around it.
const ReplyDecoder replyDecoders[] = {
    {"token", [](const std::string& x) { return R"({"access_token":"a","extra":)" + x + "}"; },
     [](const QByteArray& b) { return MacAPIClient::TokenResponse::decode(b).has_value(); }},
    {"auth envelope", [](const std::string& x) { return R"({"msg":"m","extra":)" + x + "}"; },
     [](const QByteArray& b) { return MacAuthManager::AuthEnvelope::decode(b).has_value(); }},
    {"app config", [](const std::string& x) { return R"({"macos":{"latest_version":"2"},"extra":)" + x + "}"; },
     [](const QByteArray& b) { return MacAppConfig::decode(b).has_value(); }},
    {"update config", [](const std::string& x) { return R"({"latest_version":"2","extra":)" + x + "}"; },
     [](const QByteArray& b) { return MacUpdateConfig::decode(b).has_value(); }},
    {"equipment rows", [](const std::string& x) { return R"([{"id":"e1","type":"body","extra":)" + x + "}]"; },
     [](const QByteArray& b) { return EquipmentCache::decodeRows(b).has_value(); }},
    {"kit rows", [](const std::string& x) { return R"([{"id":"k1","name":"Daily","extra":)" + x + "}]"; },
     [](const QByteArray& b) { return EquipmentCache::decodeKitRows(b).has_value(); }},
};

} // namespace

TEST(HostileJson, RepliesBeyondTheLimitsDecodeToNothing) {
    struct Case {
        const char* what;
        std::string extra;
        bool decodes;
    };
    // The accepted depth stops 3 short of the limit because the reply around `extra` uses up
    // levels of its own, two of them in the row lists. In the last case the members around `extra`
    // come on top of `maxValues`.
    const Case cases[] = {
        {"a member it does not know", "1", true},
        {"nested as deep as allowed", nestedObjects(kReplyJsonLimits.maxDepth - 3), true},
        {"nested 100,000 deep", nestedObjects(100000), false},
        {"more values than a reply may hold", manyValues(kReplyJsonLimits.maxValues), false},
    };
    for (const ReplyDecoder& decoder : replyDecoders)
        for (const Case& c : cases)
            EXPECT_EQ(decoder.decodes(QByteArray::fromStdString(decoder.reply(c.extra))), c.decodes)
                << decoder.what << ": " << c.what;
}

TEST(HostileJson, EquipmentCacheFilesBeyondTheLimitsReadAsEmpty) {
    ClientRig rig;
    QTemporaryDir dir;
    EquipmentCache cache{rig.client.get(), dir.path() + QStringLiteral("/cache"), [] { return std::optional(hostileUser); }};
    // No refresh runs here to make the folder, so the test makes it before writing into it.
    QDir().mkpath(dir.path() + QStringLiteral("/cache"));
    const QString items = cache.itemsPath(hostileUser), kits = cache.kitsPath(hostileUser);

    // The cache as written: read back in full.
    writeBytes(items, R"([{"id":"e1","name":"Nikon F3","kind":"body"}])");
    writeBytes(kits, R"([{"id":"k1","name":"Daily","bodyName":"Nikon F3"}])");
    // Both must hold before the loop starts: with a wrong path or format the lists would be empty
    // anyway, and the checks below would pass without showing anything.
    ASSERT_EQ(cache.cachedItems().size(), 1u);
    ASSERT_EQ(cache.cachedKits().size(), 1u);

    // The extra member sits in a row that reads well without it, so an empty list comes from the
    // limits and not from a bad row.
    const auto embedItem = [](const std::string& x) { return R"([{"id":"e1","name":"Nikon F3","kind":"body","extra":)" + x + "}]"; };
    const auto embedKit = [](const std::string& x) { return R"([{"id":"k1","name":"Daily","extra":)" + x + "}]"; };
    for (const HostileFile& hostile : hostileFiles(kReplyJsonLimits.maxBytes, kReplyJsonLimits.maxValues)) {
        // Clears what the round before left. Removing a link leaves its target in place, so the
        // targets are named as well.
        for (const QString& path : {items, kits, fifoTarget(items), fifoTarget(kits)}) QFile::remove(path);
        hostile.make(items, embedItem);
        hostile.make(kits, embedKit);
        std::vector<QString> fifos = fifosAt(items);
        fifos.push_back(kits);
        fifos.push_back(fifoTarget(kits));
        // Set up before the reads, because an ordinary open of a FIFO for reading blocks until a
        // writer opens it.
        FifoWatchdog watchdog(fifos);
        const auto readItems = cache.cachedItems();
        const auto readKits = cache.cachedKits();
        // An empty list does not show whether the reader waited first, so that is checked apart
        // from the contents.
        EXPECT_FALSE(watchdog.done()) << hostile.what << ": the reader waited for a writer";
        EXPECT_TRUE(readItems.empty()) << hostile.what;
        EXPECT_TRUE(readKits.empty()) << hostile.what;
    }
}
