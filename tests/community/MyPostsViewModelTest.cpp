/*
 * Checks the model behind a user's post list against a scripted service: decoding replies and
 * cache files, refreshing, deleting, and clearing at sign-out. The usual path is to write a cache
 * file, queue a reply for the posts table, run the load, and compare the list, the error text, the
 * flags and the bytes on disk. To look at a load halfway, a test queues a held reply, waits until
 * the service holds one request, checks what the cache alone gave, then releases the answer and
 * waits for the end. The last test follows a thumbnail from the network to a small decoded
 * picture.
 */
#include "CommunityTestSupport.hpp"

#include "account/APIError.hpp"
#include "community/MyPostsViewModel.hpp"
#include "community/PostThumbnail.hpp"

#include <QBuffer>
#include <QImage>
#include <QUrlQuery>

#include <sys/stat.h>

using namespace morv;
using namespace morv::test;
using Post = MyPostsViewModel::Post;
using B = FakePostBackend;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC); }

// Joins the rig's client, session and cache directory with a model, and reaches the cache file
// behind the model's back, so tests can plant its bytes before a load and read them after one.
struct ListRig : CommunityRig {
    // As a member of the derived struct the model is built after the client and session it takes
    // pointers to, and destroyed before them.
    MyPostsViewModel model{client.get(), auth.get(), cacheDir()};
    // The dereference needs a user id that is a UUID, since cachePath() gives nothing for other
    // ids.
    QString cacheFile(const QString& user = alice) const { return *model.cachePath(user); }
    QByteArray cacheBytes(const QString& user = alice) const {
        QFile f(cacheFile(user));
        // The placeholder tells a missing file from an empty one, and as it is not JSON it cannot
        // equal what encodeCache() writes for a list.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void writeCache(const QByteArray& bytes, const QString& user = alice) const {
        QDir().mkpath(cacheDir());
        QFile f(cacheFile(user));
        // A failed ASSERT leaves this helper only; the test that called it is marked as failed but
        // runs on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

// A PNG whose header claims a size and whose data is one empty compressed block.
QByteArray pngClaiming(quint32 width, quint32 height) {
    // The CRC-32 that PNG puts at the end of each chunk, one bit at a time. The low bit picks the
    // mask: 0 - 1 wraps to all ones and lets the polynomial through, 0 - 0 stays zero and leaves a
    // plain shift.
    auto crc = [](const QByteArray& data) {
        quint32 c = 0xFFFFFFFFu;
        for (unsigned char byte : data) {
            c ^= byte;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores its integers with the highest byte first, whatever the machine's own order: 20000
    // is 0x4E20 and comes out as 00 00 4E 20.
    auto be = [](quint32 v) {
        QByteArray out(4, 0);
        for (int i = 0; i < 4; ++i) out[i] = char(v >> (24 - 8 * i));
        return out;
    };
    // The length counts the data alone, while the checksum covers type and data. Both are right
    // here, so a decoder has no damaged chunk to stumble over before it reads the claimed size.
    auto chunk = [&](const QByteArray& type, const QByteArray& data) { return be(quint32(data.size())) + type + data + be(crc(type + data)); };
    // The explicit lengths on this and the next literals matter: built from the bare pointer, a
    // QByteArray would end at the first zero byte and keep two of these five.
    const QByteArray header = be(width) + be(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
           chunk("IEND", QByteArray());
}

// Gives the permission bits, or 0 if the file cannot be examined, which matches none of the modes
// the tests expect.
unsigned fileMode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// The optional fields are left out on purpose. The id is one the service never sends in these
// tests, so finding it in the list proves the row came from the cache file.
const std::vector<Post> cached{{"old-1", "From the cache", std::nullopt, std::nullopt, std::nullopt}};

// `count` posts "p0", "p1", ..., the first with `caption` and a 1,000-character film stock, the rest short, as a
// posts reply or as a cache file.
QByteArray manyPosts(int count, const std::string& caption, bool asCache) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        // The two forms differ in the name of the film stock key. For i = 1 a reply row is p1, c1
        // and HP5 under film_stock; the cache row has the same values under filmStock.
        list.push_back({{"id", "p" + std::to_string(i)}, {"caption", i == 0 ? caption : "c" + std::to_string(i)},
                        {asCache ? "filmStock" : "film_stock", i == 0 ? std::string(1000, 'f') : "HP5"}});
    }
    return QByteArray::fromStdString(list.dump());
}

} // namespace

// Optional fields may be missing or null, but a field of the wrong type, or a row without an id,
// refuses the whole reply.
TEST(MyPostsViewModel, RowsBecomePosts) {
    const QByteArray reply = R"([
      {"id":"p1","caption":"Fog","film_stock":"Portra 400","photo_url":"https://cdn/p1.jpg","created_at":"2026-01-02T03:04:05Z","extra":1},
      {"id":"p2","caption":null,"film_stock":"","photo_url":null},
      {"id":"p3","created_at":"2026-01-02T03:04:05.123456+00:00"}
    ])";
    const auto posts = MyPostsViewModel::decodeRows(reply);
    ASSERT_TRUE(posts);
    // An empty film stock stays an empty string while a missing one is nothing. The third row
    // shows that a date string the strict rule turns down costs only the date, and the row stays.
    EXPECT_EQ(*posts, (std::vector<Post>{
                          {"p1", "Fog", "Portra 400", "https://cdn/p1.jpg", utc(2026, 1, 2, 3, 4, 5)},
                          {"p2", "", "", std::nullopt, std::nullopt},
                          {"p3", "", std::nullopt, std::nullopt, std::nullopt},
                      }));

    // Corrupt replies fail whole.
    for (const char* bad : {R"([{"caption":"no id"}])", R"([{"id":7}])", R"([{"id":"p","caption":3}])", R"({"id":"p"})",
                            R"([1])", "[", "", R"([{"id":"p","created_at":20260102}])"}) {
        QString why;
        EXPECT_FALSE(MyPostsViewModel::decodeRows(bad, &why)) << bad;
        EXPECT_FALSE(why.isEmpty()) << bad;
    }
}

// Whatever the service or the cache holds, the list has at most the query's rows, each at a length a row can
// show, and a body past the bound is refused with a message; from either source.
TEST(MyPostsViewModel, AnswersAreBoundedBeforeTheListHasThem) {
    // 3 << 20 is 3,145,728 bytes and 5 << 20 is 5,242,880, so the bound on a body lies between the
    // two.
    const std::string threeMB(3 << 20, 'x'), fiveMB(5 << 20, 'x');
    struct Case {
        const char* name;
        int rows;
        const std::string* caption;
        bool fits;  // within the body's bound
    };
    const Case cases[] = {{"10,000 rows", 10000, nullptr, true}, {"a 3 MB caption", 1, &threeMB, true}, {"a 5 MB caption", 1, &fiveMB, false}};
    for (const Case& c : cases) {
        const std::string caption = c.caption ? *c.caption : "c0";
        for (bool fromCache : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromCache ? " from the cache" : " from the service"));
            ListRig rig;
            // In the service runs a small known cache is planted, so a refused answer can be seen
            // to leave those rows standing. In the cache runs the big document is the cache
            // itself.
            rig.writeCache(fromCache ? manyPosts(c.rows, caption, true) : MyPostsViewModel::encodeCache(cached));
            rig.service.enqueue(B::tablePath, fromCache ? FakeResponse::held() : FakeResponse::json(200, manyPosts(c.rows, caption, false)));
            bool done = false;
            auto load = [&]() -> QCoro::Task<void> {
                co_await rig.model.loadCachedThenRefresh();
                done = true;
            };
            auto running = load();
            if (fromCache) {
                // What the cache gave, while the refresh waits.
                ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(B::tablePath) == 1; }, 20000));
            } else {
                ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
            }
            // This has to be a copy: the release below answers with an empty list, which replaces
            // the model's rows before they are compared.
            const std::vector<Post> posts = rig.model.posts();
            if (fromCache) {
                rig.service.release(B::tablePath, FakeResponse::json(200, "[]"));
                ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
            }
            if (!c.fits) {
                // The service's answer is refused and said; the cache's is no file of ours and is fetched again.
                EXPECT_EQ(posts, fromCache ? std::vector<Post>{} : cached);
                if (!fromCache) {
                    EXPECT_EQ(rig.model.refreshError(), "The server's answer was too large to read");
                }
                continue;
            }
            // 10,000 rows are cut to 100, so the last id is p99; a single row stays one, and its
            // last id is p0.
            ASSERT_EQ(posts.size(), std::min<std::size_t>(c.rows, 100));
            EXPECT_EQ(posts.back().id, QStringLiteral("p%1").arg(posts.size() - 1));
            // The caption is plain ASCII, so bytes and characters agree: the 3 MB one keeps 2000
            // letters, and the short c0 is untouched.
            EXPECT_EQ(posts[0].caption, QString::fromStdString(caption.substr(0, 2000)));
            EXPECT_EQ(posts[0].filmStock, QString(200, QLatin1Char('f')));
            if (!fromCache) {
                EXPECT_FALSE(rig.model.refreshError());
                // The file is written from the rows after they were cut, not from the bytes the
                // service sent, so the next start reads a small cache.
                EXPECT_EQ(rig.cacheBytes(), MyPostsViewModel::encodeCache(posts));
            }
        }
    }

    // A cut never splits a character in two; an id or a photo address no service issues is refused or dropped.
    const QString emoji = QStringLiteral("\U0001F600");
    // The emoji takes two UTF-16 units, which makes 1999 + 2 = 2001. A cut at exactly 2000 would
    // keep half of it, so the result has to step back to 1999.
    const auto split = MyPostsViewModel::decodeRows(
        QByteArray::fromStdString(nlohmann::json::array({{{"id", "p"}, {"caption", (QString(1999, QLatin1Char('a')) + emoji).toStdString()},
                                                          {"photo_url", "https://cdn/" + std::string(5000, 'u')}}}).dump()));
    ASSERT_TRUE(split);
    EXPECT_EQ((*split)[0].caption, QString(1999, QLatin1Char('a')));
    // Too long a photo address is dropped and the row survives without a picture; too long an id
    // below fails the reply, because a row cannot do without its id.
    EXPECT_FALSE((*split)[0].photoURL);
    EXPECT_FALSE(MyPostsViewModel::decodeRows(QByteArray::fromStdString(nlohmann::json::array({{{"id", std::string(300, 'i')}}}).dump())));
}

TEST(MyPostsViewModel, StrictDateRule) {
    // An accepted date has whole seconds and either Z or an offset with a colon. The offset is
    // taken away to reach UTC: 03:04 at +08:00 is 19:04 on the day before, and 03:04 at -05:30 is
    // 08:34. Fractions, a missing zone and days or hours that do not exist give nothing instead of
    // a nearby time.
    const struct {
        const char* text;
        std::optional<QDateTime> at;
    } cases[] = {
        {"2026-01-02T03:04:05Z", utc(2026, 1, 2, 3, 4, 5)},
        {"2026-01-02T03:04:05+08:00", utc(2026, 1, 1, 19, 4, 5)},
        {"2026-01-02T03:04:05-05:30", utc(2026, 1, 2, 8, 34, 5)},
        {"2026-01-02T03:04:05.123456+00:00", std::nullopt},
        {"2026-01-02T03:04:05.1Z", std::nullopt},
        {"2026-01-02", std::nullopt},
        {"2026-01-02 03:04:05Z", std::nullopt},
        {"2026-01-02T03:04:05", std::nullopt},
        {"2026-01-02T03:04:05+0800", std::nullopt},
        {"2026-02-30T03:04:05Z", std::nullopt},
        {"2026-01-02T25:04:05Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MyPostsViewModel::parseCreatedAt(QString::fromUtf8(c.text)), c.at) << c.text;
}

TEST(MyPostsViewModel, CacheFileFormat) {
    const std::vector<Post> posts{{"p1", "Fog", "Portra 400", "https://cdn/p1.jpg", utc(2026, 1, 2, 3, 4, 5)},
                                  {"p2", "", std::nullopt, std::nullopt, std::nullopt}};
    // The cache has key names of its own, unlike the service's, and an absent optional field is
    // left out instead of written as null. The date is 9132 days of 86,400 seconds plus 11,045
    // seconds for 03:04:05, which gives 789015845.
    const QByteArray bytes = MyPostsViewModel::encodeCache(posts);
    // Comparing parsed documents leaves key order and spacing free to change.
    const auto j = nlohmann::json::parse(bytes.toStdString());
    // Seconds since 2001-01-01 00:00:00 UTC.
    EXPECT_EQ(j, nlohmann::json::parse(R"([{"id":"p1","caption":"Fog","filmStock":"Portra 400","photoURL":"https://cdn/p1.jpg",
                                           "createdAt":789015845.0},{"id":"p2","caption":""}])"));
    EXPECT_EQ(MyPostsViewModel::decodeCache(bytes), posts);

    // The cache is stricter than a reply: a row without a caption is refused here, though the
    // service may leave it out. 1e300 is a valid JSON number but no date can hold it, so it has to
    // be refused before any conversion.
    for (const char* bad : {"", "[", "{}", R"([{"id":"p"}])", R"([{"caption":"c"}])", R"([{"id":"p","caption":"c","createdAt":"x"}])",
                            R"([{"id":"p","caption":"c","createdAt":1e300}])", R"([{"id":"p","caption":"c","photoURL":5}])", "[7]"})
        EXPECT_FALSE(MyPostsViewModel::decodeCache(bad)) << bad;
}

// Four rows go in and two come out, newest first: another user's row and one of another tool kind
// are left behind. The query is what asks for that, so it is compared below as well as the list.
TEST(MyPostsViewModel, RefreshListsOwnPostsAndWritesTheCache) {
    ListRig rig;
    rig.backend.addRow(alice, "older", "2026-01-01T10:00:00Z").photoURL = "https://cdn/a.jpg";
    rig.backend.addRow(alice, "newer", "2026-01-03T10:00:00Z").filmStock = "HP5";
    rig.backend.addRow(bob, "not mine", "2026-01-04T10:00:00Z");
    rig.backend.addRow(alice, "other tool", "2026-01-05T10:00:00Z").toolKind = "phone";

    await(rig.model.refresh());
    ASSERT_EQ(rig.model.posts().size(), 2u);
    EXPECT_EQ(rig.model.posts()[0].caption, "newer");
    EXPECT_EQ(rig.model.posts()[0].filmStock, "HP5");
    EXPECT_EQ(rig.model.posts()[1].photoURL, "https://cdn/a.jpg");
    EXPECT_FALSE(rig.model.isLoading());
    EXPECT_FALSE(rig.model.refreshError());
    EXPECT_FALSE(rig.model.hasLoadedOnce());  // only the load sets it
    EXPECT_EQ(rig.cacheBytes(), MyPostsViewModel::encodeCache(rig.model.posts()));
    // The captions are the user's alone.
    EXPECT_EQ(fileMode(rig.cacheFile()), 0600u);
    // The directory is closed to others too, so that not even the names of the cache files, which
    // go by user, can be listed.
    EXPECT_EQ(fileMode(rig.cacheDir()), 0700u);

    const auto seen = rig.service.requests(B::tablePath);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].method, "GET");
    // The text is compared whole, order of parameters included. Its limit of 100 is the same
    // number the decoder cuts a longer answer to.
    EXPECT_EQ(seen[0].query, QStringLiteral("user_id=eq.") + alice +
                                 "&tool_kind=eq.kelvarn&select=id,caption,film_stock,photo_url,created_at&order=created_at.desc&limit=100");
    EXPECT_EQ(seen[0].header("apikey"), anonKey.toUtf8());
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(rig.backend.refusals, 0);

    // An empty list is published and cached too, and clears an earlier message.
    rig.service.enqueue(B::tablePath, FakeResponse::json(500, "boom"));
    await(rig.model.refresh());
    ASSERT_TRUE(rig.model.refreshError());
    // The queued 500 served one request. From here the backend answers from its rows again, and
    // there are none left.
    rig.backend.rows.clear();
    await(rig.model.refresh());
    EXPECT_TRUE(rig.model.posts().empty());
    EXPECT_FALSE(rig.model.refreshError());
    EXPECT_EQ(rig.cacheBytes(), "[]");
}

// An answer that cannot be read, even with status 200, counts as a failure just like an error
// status. Neither may replace the rows on screen or the file behind them.
TEST(MyPostsViewModel, FailedRefreshKeepsTheListAndTheCache) {
    struct Case {
        FakeResponse reply;
        const char* text;
    };
    const Case cases[] = {
        {FakeResponse::json(500, "boom"), "Server error. Try again later."},
        {FakeResponse::json(401, "jwt expired"), "Your session expired. Please sign in again."},
        {FakeResponse::json(200, R"([{"caption":"no id"}])"), "Unexpected response from the server"},
        {FakeResponse::json(200, "not json"), "Unexpected response from the server"},
    };
    for (const Case& c : cases) {
        ListRig rig;
        rig.writeCache(MyPostsViewModel::encodeCache(cached));
        rig.service.enqueue(B::tablePath, c.reply);
        await(rig.model.loadCachedThenRefresh());
        EXPECT_EQ(rig.model.posts(), cached) << c.text;
        EXPECT_EQ(rig.model.refreshError(), QString::fromUtf8(c.text));
        // The flag says that a load has ended, not that it worked, so it is set after a failure
        // too.
        EXPECT_TRUE(rig.model.hasLoadedOnce());
        EXPECT_FALSE(rig.model.isLoading());
        EXPECT_EQ(rig.cacheBytes(), MyPostsViewModel::encodeCache(cached)) << c.text;
    }
}

TEST(MyPostsViewModel, LoadShowsTheCacheWhileTheRefreshRuns) {
    ListRig rig;
    rig.writeCache(MyPostsViewModel::encodeCache(cached));
    rig.backend.addRow(alice, "fresh", "2026-01-03T10:00:00Z");
    // A queued answer goes before the backend's own rows, so the refresh stays open for as long as
    // the test needs to look at the cached list.
    rig.service.enqueue(B::tablePath, FakeResponse::held());
    bool done = false;
    auto load = [&]() -> QCoro::Task<void> {
        co_await rig.model.loadCachedThenRefresh();
        done = true;
    };
    auto running = load();
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(B::tablePath) == 1; }, 20000));
    EXPECT_EQ(rig.model.posts(), cached);
    EXPECT_TRUE(rig.model.isLoading());
    EXPECT_FALSE(rig.model.hasLoadedOnce());
    rig.service.release(B::tablePath, FakeResponse::json(200, R"([{"id":"p9","caption":"fresh"}])"));
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    EXPECT_EQ(rig.model.posts(), (std::vector<Post>{{"p9", "fresh", std::nullopt, std::nullopt, std::nullopt}}));
    EXPECT_TRUE(rig.model.hasLoadedOnce());

    // A cache that is not a list of posts is ignored and the refresh still runs.
    ListRig broken;
    // The text breaks off inside a string, as a file does when its writing was interrupted.
    broken.writeCache(R"([{"id":"p1","caption":"cut)");
    await(broken.model.loadCachedThenRefresh());
    EXPECT_TRUE(broken.model.posts().empty());
    EXPECT_EQ(broken.service.requests(B::tablePath).size(), 1);
}

TEST(MyPostsViewModel, ARefreshStoppedByTheSheetClosingReadsAsANetworkFailure) {
    ListRig rig;
    rig.writeCache(MyPostsViewModel::encodeCache(cached));
    rig.service.enqueue(B::tablePath, FakeResponse::held());
    std::stop_source closing;
    bool done = false;
    auto load = [&]() -> QCoro::Task<void> {
        co_await rig.model.loadCachedThenRefresh(closing.get_token());
        done = true;
    };
    auto running = load();
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(B::tablePath) == 1; }, 20000));
    // The held answer is never released, so the load can end only because of this stop.
    closing.request_stop();
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    EXPECT_EQ(rig.model.refreshError(), QStringLiteral("No network connection"));
    EXPECT_EQ(rig.model.posts(), cached);
    EXPECT_FALSE(rig.model.isLoading());
    EXPECT_EQ(rig.cacheBytes(), MyPostsViewModel::encodeCache(cached));
}

// Without a user there is neither a cache file to read nor a query to form, and both calls must
// still end with the loading flag down.
TEST(MyPostsViewModel, NobodySignedIn) {
    ListRig rig;
    rig.auth->signOut();
    await(rig.model.refresh());
    EXPECT_FALSE(rig.model.hasLoadedOnce());
    EXPECT_FALSE(rig.model.isLoading());
    // The load marks itself as done although it sent nothing; the plain refresh before it left the
    // flag alone.
    await(rig.model.loadCachedThenRefresh());
    EXPECT_TRUE(rig.model.hasLoadedOnce());
    EXPECT_FALSE(rig.model.isLoading());
    EXPECT_TRUE(rig.service.requests().isEmpty());

    // A delete finds no token and sends nothing.
    await(rig.model.deletePost("p1"));
    EXPECT_EQ(rig.model.actionError(), QStringLiteral("Sign in first"));
    EXPECT_TRUE(rig.service.requests().isEmpty());
}

TEST(MyPostsViewModel, DeleteRemovesThePostAndRewritesTheCache) {
    ListRig rig;
    rig.backend.addRow(alice, "one", "2026-01-01T10:00:00Z");
    rig.backend.addRow(alice, "two", "2026-01-02T10:00:00Z");
    await(rig.model.refresh());
    ASSERT_EQ(rig.model.posts().size(), 2u);
    // The list is newest first, so this is the post made second. The id is copied because the
    // delete changes the list it came from.
    const QString doomed = rig.model.posts()[0].id;

    // The refusal comes first: the row must not leave the list until the service has agreed. The
    // second call then has to clear the message as well as remove the row.
    rig.service.enqueue(B::deletePostPath, FakeResponse::json(500, "boom"));
    await(rig.model.deletePost(doomed));
    EXPECT_EQ(rig.model.actionError(), QStringLiteral("Server error. Try again later."));
    EXPECT_EQ(rig.model.posts().size(), 2u);

    await(rig.model.deletePost(doomed));
    EXPECT_FALSE(rig.model.actionError());
    ASSERT_EQ(rig.model.posts().size(), 1u);
    EXPECT_NE(rig.model.posts()[0].id, doomed);
    EXPECT_EQ(rig.cacheBytes(), MyPostsViewModel::encodeCache(rig.model.posts()));
    EXPECT_EQ(rig.backend.rows.size(), 1u);
    // The last request is taken, as the refused attempt is recorded before it.
    const auto sent = rig.service.requests(B::deletePostPath).back();
    EXPECT_EQ(sent.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(nlohmann::json::parse(sent.body.toStdString()), (nlohmann::json{{"post_id", doomed.toStdString()}}));

    // An id that is not listed is still sent; the list stays, the cache is written again.
    QFile::remove(rig.cacheFile());
    // The file was removed just before, so finding it again proves that this call wrote it.
    await(rig.model.deletePost("elsewhere"));
    EXPECT_EQ(rig.model.posts().size(), 1u);
    EXPECT_EQ(rig.cacheBytes(), MyPostsViewModel::encodeCache(rig.model.posts()));
}

TEST(MyPostsViewModel, LateRefreshOfADepartedUserIsDropped) {
    for (const bool otherSignsIn : {false, true}) {
        ListRig rig;
        // Ties the session to the model, so that signing out clears the list and the cache; the
        // late answer then has nothing old to hide behind.
        installPostCleanup(*rig.auth, rig.model);
        rig.backend.addRow(alice, "alice's", "2026-01-01T10:00:00Z");
        rig.service.enqueue(B::tablePath, FakeResponse::held());
        bool done = false;
        auto refresh = [&]() -> QCoro::Task<void> {
            co_await rig.model.refresh();
            done = true;
        };
        auto running = refresh();
        ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(B::tablePath) == 1; }, 20000));
        rig.auth->signOut();
        if (otherSignsIn) rig.signInAs(bob, QStringLiteral("access-2"));
        // The answer to the first user's request arrives after that user has gone. If the model
        // did not compare users after the wait, these rows would appear under the second account
        // and be written to a cache file.
        rig.service.release(B::tablePath, FakeResponse::json(200, R"([{"id":"p1","caption":"alice's"}])"));
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
        EXPECT_TRUE(rig.model.posts().empty()) << otherSignsIn;
        EXPECT_FALSE(rig.model.isLoading());
        EXPECT_FALSE(QFile::exists(rig.cacheFile(alice))) << otherSignsIn;
        EXPECT_FALSE(QFile::exists(rig.cacheFile(bob))) << otherSignsIn;
    }
}

TEST(MyPostsViewModel, SignOutDeletesCacheAndJournalExpiryOnlyTheCache) {
    for (const bool expire : {false, true}) {
        ListRig rig;
        installPostCleanup(*rig.auth, rig.model);
        // The load runs first because it ends by writing the cache itself; the planted files would
        // otherwise be overwritten.
        await(rig.model.loadCachedThenRefresh());
        rig.writeCache(MyPostsViewModel::encodeCache(cached));
        rig.writeCache(MyPostsViewModel::encodeCache(cached), bob);
        PostUploader::recordOrphanedUpload("https://cdn/x.jpg", alice);
        ASSERT_TRUE(rig.model.hasLoadedOnce());
        if (expire) rig.auth->expireSession();
        else rig.auth->signOut();
        EXPECT_FALSE(QFile::exists(rig.cacheFile(alice))) << expire;
        // An expired session is expected to come back, and the journal still lists uploads to
        // delete, so it stays. A deliberate sign-out removes it, which is why its presence equals
        // the flag.
        EXPECT_EQ(journal(alice).has_value(), expire);
        EXPECT_TRUE(QFile::exists(rig.cacheFile(bob))) << "another user's cache stays";
        EXPECT_TRUE(rig.model.posts().empty());
        EXPECT_FALSE(rig.model.hasLoadedOnce());
    }
    // Clearing a user without a cache file still empties the list.
    ListRig rig;
    rig.writeCache(MyPostsViewModel::encodeCache(cached));
    await(rig.model.loadCachedThenRefresh());
    // The second user has no file here, so there is nothing to delete, yet the rows in memory must
    // go.
    rig.model.clearCache(bob);
    EXPECT_TRUE(rig.model.posts().empty());
    EXPECT_FALSE(rig.model.hasLoadedOnce());
}

TEST(MyPostsViewModel, UserIdsOtherThanUUIDsNameNothing) {
    ListRig rig;
    // The id becomes part of a file name and of a query, so only the hyphenated UUID form passes.
    // The last two are a valid id with a query parameter behind it and the same digits without
    // hyphens.
    for (const char* id : {"../../x", "", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b&select=*", "6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B"})
        EXPECT_FALSE(rig.model.cachePath(QString::fromUtf8(id))) << id;
    EXPECT_TRUE(rig.model.cachePath(alice.toUpper()));

    // A session whose id is no UUID is refused as it arrives: the signed-in user stays, and no query or file
    // is ever formed from that id.
    const auto before = rig.auth->userID();
    // Emptied first, so the check below counts only what the refused sign-in might send.
    rig.service.clearRequests();
    EXPECT_THROW(rig.signInAs(QStringLiteral("x&user_id=neq.0"), QStringLiteral("access-3")), APIError);
    EXPECT_EQ(rig.auth->userID(), before);
    EXPECT_TRUE(rig.service.requests().isEmpty());
    EXPECT_TRUE(QDir(rig.cacheDir()).entryList(QDir::Files).isEmpty());
}

TEST(MyPostsViewModel, PageAndThumbnailAddresses) {
    const ServiceEndpoints endpoints{"https://quorine.example", "https://auth.example", "k", ""};
    const struct {
        const char* id;
        // The expected address, or null where there must be none.
        const char* page;
    } pages[] = {
        {"abc-123", "https://quorine.example/post/abc-123"},
        {"a/b?c#d", "https://quorine.example/post/a%2Fb%3Fc%23d"},
        {"..%2F", "https://quorine.example/post/..%252F"},
        {"..", nullptr},
        {".", nullptr},
        {"", nullptr},
    };
    // The id is encoded as one path segment: a slash becomes %2F and a percent sign %25, so text
    // that already looks encoded is not decoded by a server into something else. A single or
    // double dot has no encoding that helps, since it names a directory, and gives no address.
    for (const auto& c : pages) {
        const auto url = MyPostsViewModel::postPageURL(endpoints, QString::fromUtf8(c.id));
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), c.page ? QString::fromUtf8(c.page) : QString()) << c.id;
    }
    const struct {
        std::optional<QString> photo;
        bool loads;
    } thumbs[] = {
        {"https://cdn.example/p.jpg", true}, {"HTTPS://cdn.example/p.jpg", true}, {"http://cdn.example/p.jpg", false},
        {"file:///etc/passwd", false},        {"https:///p.jpg", false},           {"", false},
        {"not a url", false},                 {std::nullopt, false},
    };
    // Only https with a host loads, and the scheme may be in capitals.
    for (const auto& c : thumbs)
        EXPECT_EQ(MyPostsViewModel::thumbnailURL(c.photo).has_value(), c.loads) << c.photo.value_or("<none>").toStdString();
}

TEST(PostThumbnail, LoadsThroughTheClientsManagerAndDecodesSmall) {
    CommunityRig rig;
    QImage picture(800, 400, QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 90);
    rig.backend.objects.insert("posts/x.jpg", buffer.data());

    const auto image = await(loadPostThumbnail(rig.network.get(), rig.backend.publicURL("posts/x.jpg"), QSize(108, 108)));
    ASSERT_TRUE(image);
    // The picture is shrunk to cover the square, not to fit inside it: the shorter side goes from
    // 400 to 108, and 800 times 0.27 is 216.
    EXPECT_EQ(image->size(), QSize(216, 108));
    // JPEG does not keep colours exactly, hence the margin of 6.
    EXPECT_NEAR(QColor(image->pixel(50, 50)).red(), 200, 6);
    EXPECT_FALSE(rig.service.requests(B::objectPath).back().header("Authorization"));

    // Missing object, refused scheme, no picture.
    EXPECT_FALSE(await(loadPostThumbnail(rig.network.get(), rig.backend.publicURL("posts/none.jpg"), QSize(108, 108))));
    // The count is compared afterwards, because the http address must be refused before a request
    // goes out; a failed request would give the same empty result.
    const int before = rig.service.requests().size();
    EXPECT_FALSE(await(loadPostThumbnail(rig.network.get(), QString(rig.backend.publicURL("posts/x.jpg")).replace("https:", "http:"),
                                         QSize(108, 108))));
    EXPECT_EQ(rig.service.requests().size(), before);
    const QByteArray jpeg = buffer.data();
    // The claims are tiny files that would need huge buffers: 20000 by 20000 is 400 million
    // pixels. The last one is a single column beyond the 8192 square accepted below, which pins
    // the bound from both sides.
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a picture"), jpeg.left(2), QByteArray("\x89PNG\r\n\x1a\n", 8),
                                  pngClaiming(20000, 20000), jpegClaiming(20000, 20000), jpegClaiming(8193, 8192)})
        EXPECT_FALSE(decodeThumbnail(bad, QSize(108, 108))) << bad.size();
    // A JPEG decodes at an eighth of its size: a claim within the bound is read (its missing rows are grey).
    EXPECT_TRUE(decodeThumbnail(jpegClaiming(8192, 8192), QSize(108, 108)));

    // A real but oversized picture in a format that cannot decode small is refused before it is decoded.
    QImage large(5000, 4000, QImage::Format_Grayscale8);
    // 5000 by 4000 is 20 million pixels and is refused; the 4000 by 3000 picture below has 12
    // million and passes. This format has to be decoded at full size, so its bound is far lower
    // than the one for JPEG.
    large.fill(128);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    large.save(&png, "PNG");
    EXPECT_FALSE(decodeThumbnail(png.data(), QSize(108, 108)));
    QImage fits(4000, 3000, QImage::Format_Grayscale8);
    fits.fill(128);
    QBuffer fitting;
    fitting.open(QIODevice::WriteOnly);
    fits.save(&fitting, "PNG");
    EXPECT_TRUE(decodeThumbnail(fitting.data(), QSize(108, 108)));
}
