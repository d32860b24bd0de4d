// The post list's replies and cache, and the orphan journal, against documents beyond the JSON limits (nested
// 100,000 deep, too large, a million values, cut short) and a FIFO under their names: the cache is ignored and
// the refresh runs, the journal starts a new list, and nothing waits for a writer.
#include "CommunityTestSupport.hpp"

#include "community/MyPostsViewModel.hpp"
#include "platform/JsonReader.hpp"
#include "support/HostileFiles.hpp"

using namespace morv;
using namespace morv::test;
using B = FakePostBackend;

TEST(HostileJson, PostRepliesBeyondTheLimitsDecodeToNothing) {
    // The oversized value sits in a key the decoder has no use for, beside a valid id and caption.
    // The reply with a plain 1 there decodes, so a refusal below comes from the value itself and
    // not from the shape of the row.
    const auto reply = [](const std::string& extra) {
        return QByteArray::fromStdString(R"([{"id":"p1","caption":"c","extra":)" + extra + "}]");
    };
    EXPECT_TRUE(MyPostsViewModel::decodeRows(reply("1")));
    for (const std::string& extra : {nestedObjects(100000), manyValues(kReplyJsonLimits.maxValues)}) {
        QString why;
        EXPECT_FALSE(MyPostsViewModel::decodeRows(reply(extra), &why));
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(HostileJson, PostCacheBeyondTheLimitsIsIgnoredAndTheRefreshRuns) {
    const auto embed = [](const std::string& extra) { return R"([{"id":"old-1","caption":"cached","extra":)" + extra + "}]"; };
    for (const HostileFile& hostile : hostileFiles(kReplyJsonLimits.maxBytes, kReplyJsonLimits.maxValues)) {
        CommunityRig rig;
        MyPostsViewModel model{rig.client.get(), rig.auth.get(), rig.cacheDir()};
        QDir().mkpath(rig.cacheDir());
        const QString file = *model.cachePath(alice);
        hostile.make(file, embed);
        // The held reply keeps the refresh waiting, so the empty list checked below is what the
        // cache gave and not what the service sent.
        rig.service.enqueue(B::tablePath, FakeResponse::held());
        bool done = false;
        auto load = [&]() -> QCoro::Task<void> {
            co_await model.loadCachedThenRefresh();
            done = true;
        };
        // The watchdog has to exist before the load starts: the load runs on this thread until it
        // first waits, and an open blocked on a FIFO would never come back to a check made here.
        FifoWatchdog watchdog(fifosAt(file));
        auto running = load();
        EXPECT_FALSE(watchdog.done()) << hostile.what << ": the GUI thread waited for a writer";
        ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(B::tablePath) == 1; }, 20000)) << hostile.what;
        EXPECT_TRUE(model.posts().empty()) << hostile.what;
        rig.service.release(B::tablePath, FakeResponse::json(200, R"([{"id":"p9","caption":"fresh"}])"));
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000)) << hostile.what;
        ASSERT_EQ(model.posts().size(), 1u) << hostile.what;
        EXPECT_EQ(model.posts()[0].id, "p9");
    }

    // The cache within the limits is shown while the refresh runs.
    CommunityRig rig;
    MyPostsViewModel model{rig.client.get(), rig.auth.get(), rig.cacheDir()};
    QDir().mkpath(rig.cacheDir());
    // The array and the row object wrap the nested value in two more levels, which is why the
    // depth asked for stops short of maxDepth.
    writeBytes(*model.cachePath(alice), embed(nestedObjects(kReplyJsonLimits.maxDepth - 3)));
    rig.service.enqueue(B::tablePath, FakeResponse::held());
    auto running = model.loadCachedThenRefresh();
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(B::tablePath) == 1; }, 20000));
    ASSERT_EQ(model.posts().size(), 1u);
    EXPECT_EQ(model.posts()[0].id, "old-1");
    // The empty answer lets the load finish; with no flag of its own in this part, the test takes
    // hasLoadedOnce() turning true as the end of it.
    rig.service.release(B::tablePath, FakeResponse::json(200, "[]"));
    ASSERT_TRUE(waitUntil([&] { return model.hasLoadedOnce(); }, 20000));
}

TEST(HostileJson, JournalBeyondTheLimitsStartsANewList) {
    const QString url = QStringLiteral("https://cdn/new.jpg");
    const auto embed = [](const std::string& extra) { return "[\"https://cdn/a.jpg\"," + extra + "]"; };
    for (const HostileFile& hostile : hostileFiles(kReplyJsonLimits.maxBytes, kReplyJsonLimits.maxValues)) {
        CommunityRig rig;
        ensureDirectory(darkroomSupportDirectory());
        const QString file = *PostUploader::journalPath(alice);
        hostile.make(file, embed);
        FifoWatchdog watchdog(fifosAt(file));
        PostUploader::recordOrphanedUpload(url, alice);
        EXPECT_FALSE(watchdog.done()) << hostile.what << ": the journal waited for a writer";
        // Equality with a list of one shows that the good address at the head of the hostile text
        // is not salvaged: a file beyond the limits is given up as a whole, and the new journal
        // holds just the address recorded here.
        EXPECT_EQ(journal(alice), QStringList{url}) << hostile.what;
        EXPECT_EQ(setAsideJournals(alice, true).size(), 1) << hostile.what << ": the journal was not set aside";
        QFile::remove(fifoTarget(file));
    }
}
