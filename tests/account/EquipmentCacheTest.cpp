/*
 * Runs the equipment cache against a fake web service and checks what it returns, what it writes
 * to disk and what it leaves alone when a step fails. A refresh queries the items first and the
 * kits second, since a kit points at its body and lens by catalog ids that are looked up among the
 * item rows. Both lists go into files named after the user, and the cached readers take them from
 * there. Replies have to be set up before the request that takes them arrives.
 */
#include "AccountTestSupport.hpp"

#include "account/EquipmentCache.hpp"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace morv;
using namespace morv::test;
using Kind = EquipmentItem::Kind;

namespace {

const QString user = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
constexpr const char* itemsPath = "/sb/rest/v1/user_equipment";
constexpr const char* kitsPath = "/sb/rest/v1/user_kits";

// A file that cannot be opened gives `<missing>`, which is not valid JSON, so a test that parses
// the result fails instead of taking the file for an empty one.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// `dir` has to come before `cache`, whose folder path is taken from it. The lambda reads `who` at
// each call, so a test changes the user by assigning `who`; it holds `this`, so a rig must stay
// where it was built. Signing in for 3600 seconds keeps a token refresh from going out ahead of
// the queries.
struct CacheRig : ClientRig {
    QTemporaryDir dir;
    std::optional<QString> who = user;
    EquipmentCache cache{client.get(), dir.path() + QStringLiteral("/cache"), [this] { return who; }};
    CacheRig() { signIn(3600); }
};

const QByteArray equipmentRows = R"([
  {"id":"e1","type":"Body","name":"F3","brand":"Nikon","catalog_id":"c-body"},
  {"id":"e2","type":"LENS","name":"50mm f/1.4","brand":null,"catalog_id":"c-lens"},
  {"id":"e3","type":"flash","name":"SB-800","brand":"Nikon","catalog_id":"c-flash"},
  {"id":"e4","type":"lens","name":"","brand":"Zeiss","catalog_id":"c-lens2"}
])";

} // namespace

// `makeItem` joins brand and name with a space and skips a part that is absent or empty: `Nikon`
// and `F3` give `Nikon F3`, `Leica` with an empty name gives `Leica`. A row without an id, a known
// type or any name part gives nothing.
TEST(EquipmentCache, RowsBecomeItems) {
    using Row = EquipmentCache::Row;
    struct Case {
        Row row;
        std::optional<EquipmentItem> item;
    };
    const Case cases[] = {
        {{"1", "body", "F3", "Nikon", "c"}, EquipmentItem{"1", "Nikon F3", Kind::body}},
        {{"2", "LENS", "50mm", std::nullopt, {}}, EquipmentItem{"2", "50mm", Kind::lens}},
        {{"3", "Body", "", "Leica", {}}, EquipmentItem{"3", "Leica", Kind::body}},
        {{std::nullopt, "body", "F3", "Nikon", {}}, std::nullopt},
        {{"5", "flash", "SB", "Nikon", {}}, std::nullopt},
        {{"6", std::nullopt, "F3", "Nikon", {}}, std::nullopt},
        {{"7", "body", "", "", {}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(EquipmentCache::makeItem(c.row), c.item) << c.row.id.value_or("-").toStdString();
}

// `makeKit` splits the lens list at commas, trims the entries and takes the first that is not
// empty: `, l1 ,l2` gives `l1`, hence `50mm`. That entry alone decides, so `unknown,l1` leaves the
// kit without a lens. The body id is looked up untrimmed, and a kit needs an id, a name and at
// least one of body and lens.
TEST(EquipmentCache, KitRowsBecomeKits) {
    using KitRow = EquipmentCache::KitRow;
    const QHash<QString, QString> names{{"b", "Nikon F3"}, {"l1", "50mm"}, {"l2", "28mm"}};
    struct Case {
        KitRow row;
        std::optional<EquipmentKit> kit;
    };
    const Case cases[] = {
        {{"k1", "Street", "b", ", l1 ,l2"}, EquipmentKit{"k1", "Street", "Nikon F3", "50mm"}},
        {{"k2", "Body only", "b", "unknown,l1"}, EquipmentKit{"k2", "Body only", "Nikon F3", std::nullopt}},
        {{"k3", "Lens only", std::nullopt, "\tl2"}, EquipmentKit{"k3", "Lens only", std::nullopt, "28mm"}},
        {{"k4", "Nothing known", "x", "y"}, std::nullopt},
        {{"k5", "", "b", "l1"}, std::nullopt},
        {{std::nullopt, "No id", "b", "l1"}, std::nullopt},
        {{"k7", "Body id untrimmed", " b", std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EquipmentCache::makeKit(c.row, names), c.kit) << c.row.name.value_or("-").toStdString();
}

TEST(EquipmentCache, RefreshQueriesBothTablesAndWritesPerUserFiles) {
    CacheRig rig;
    QSignalSpy changes(&rig.cache, &EquipmentProvider::changed);
    rig.service.route(itemsPath, FakeResponse::json(200, equipmentRows));
    // The first lens entry is blank and is skipped, so `c-lens` names the lens. The second kit
    // points at the flash, which became no item; with neither body nor lens it is dropped.
    rig.service.route(kitsPath, FakeResponse::json(200, R"([
      {"id":"k1","name":"Daily","body_id":"c-body","lens_ids":" ,c-lens , c-lens2","is_default":true},
      {"id":"k2","name":"Flash","body_id":"c-flash","lens_ids":null}])"));
    const auto items = await(rig.cache.refresh());
    EXPECT_EQ(changes.size(), 1) << "readers hear of the written lists";
    const std::vector<EquipmentItem> expected{{"e1", "Nikon F3", Kind::body}, {"e2", "50mm f/1.4", Kind::lens},
                                              {"e4", "Zeiss", Kind::lens}};
    EXPECT_EQ(items, expected);
    EXPECT_EQ(rig.cache.cachedItems(), expected);
    EXPECT_EQ(rig.cache.cachedKits(), (std::vector<EquipmentKit>{{"k1", "Daily", "Nikon F3", "50mm f/1.4"}}));

    for (const char* path : {itemsPath, kitsPath}) {
        const auto seen = rig.service.requests(path);
        ASSERT_EQ(seen.size(), 1) << path;
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].header("apikey"), anonKey.toUtf8());
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer access-1");
    }
    EXPECT_EQ(rig.service.requests(itemsPath)[0].query,
              "user_id=eq." + user + "&select=id,type,name,brand,catalog_id&order=name.asc");
    EXPECT_EQ(rig.service.requests(kitsPath)[0].query,
              "user_id=eq." + user + "&select=id,name,body_id,lens_ids,is_default&order=is_default.desc,name.asc");

    // The files an independent reader sees: compact arrays, absent names left out.
    const QString dir = rig.dir.path() + QStringLiteral("/cache/");
    EXPECT_EQ(nlohmann::json::parse(fileBytes(dir + "equipment-" + user + ".json").toStdString()),
              nlohmann::json::parse(R"([{"id":"e1","name":"Nikon F3","kind":"body"},{"id":"e2","name":"50mm f/1.4","kind":"lens"},
                                       {"id":"e4","name":"Zeiss","kind":"lens"}])"));
    EXPECT_EQ(nlohmann::json::parse(fileBytes(dir + "kits-" + user + ".json").toStdString()),
              nlohmann::json::parse(R"([{"id":"k1","name":"Daily","bodyName":"Nikon F3","lensName":"50mm f/1.4"}])"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary files left";

    rig.cache.clearCache(user);
    EXPECT_EQ(changes.size(), 2) << "and of the cleared ones";
    EXPECT_TRUE(rig.cache.cachedItems().empty());
    EXPECT_FALSE(QFile::exists(dir + "kits-" + user + ".json"));
    rig.cache.clearCache(user); // nothing left to delete: no complaint
}

// The user's gear is theirs alone: the files 0600 in a folder closed to others, one that was open included.
TEST(EquipmentCache, TheFilesAreTheUsersAlone) {
    CacheRig rig;
    const QString dir = rig.dir.path() + QStringLiteral("/cache");
    ASSERT_TRUE(QDir().mkpath(dir));
    // `mkpath` leaves the mode to the umask, so the open starting mode is set outright; otherwise
    // the folder might be closed already and the later check would show nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    rig.service.route(itemsPath, FakeResponse::json(200, equipmentRows));
    rig.service.route(kitsPath, FakeResponse::json(200, "[]"));
    await(rig.cache.refresh());
    // A failed `stat` gives 0, which matches none of the expected modes, so a missing file fails
    // the test. The mask drops the file type and keeps the permission bits.
    auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(mode(dir + "/equipment-" + user + ".json"), 0600u);
    EXPECT_EQ(mode(dir + "/kits-" + user + ".json"), 0600u);
}

// A value of the wrong type spoils the whole reply, not just its row: an id of 5 is a decoding
// error, as is an object where the array belongs. The refresh then stops before the kits query and
// both lists stay as the first refresh left them.
TEST(EquipmentCache, CorruptItemRepliesChangeNothing) {
    const QByteArray corrupt[] = {
        "not json", "{}", R"([{"id":5}])", R"([{"id":"e","type":["body"]}])", R"(["row"])", "", R"([{"id":"e",)",
    };
    for (const QByteArray& reply : corrupt) {
        SCOPED_TRACE(reply.toStdString());
        CacheRig rig;
        rig.service.enqueue(itemsPath, FakeResponse::json(200, equipmentRows));
        rig.service.enqueue(kitsPath, FakeResponse::json(200, R"([{"id":"k","name":"K","body_id":"c-body"}])"));
        await(rig.cache.refresh());
        const auto before = rig.cache.cachedItems();
        rig.service.enqueue(itemsPath, FakeResponse::json(200, reply));
        QSignalSpy changes(&rig.cache, &EquipmentProvider::changed);
        const auto error = apiErrorOf(rig.cache.refresh());
        EXPECT_EQ(changes.size(), 0);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), APIError::Kind::decoding);
        EXPECT_EQ(rig.cache.cachedItems(), before);
        EXPECT_EQ(rig.cache.cachedKits().size(), 1u);
        EXPECT_EQ(rig.service.requests(kitsPath).size(), 1) << "no kits query after a bad items reply";
    }
}

// The kits step may fail without failing the refresh: the new items are returned and stored, and
// the old kits stay. The kit goes on naming `Nikon F3` although the new list holds just `Nikon
// FM2`, because names are stored in the kits file as text.
TEST(EquipmentCache, FailedKitsStepKeepsThePreviousKits) {
    const FakeResponse failures[] = {FakeResponse::json(500, "oops"), FakeResponse::json(200, R"([{"id":"k","lens_ids":["a"]}])"),
                                     FakeResponse::json(200, "{"), FakeResponse::dropped()};
    for (const FakeResponse& failure : failures) {
        CacheRig rig;
        rig.service.enqueue(itemsPath, FakeResponse::json(200, equipmentRows));
        rig.service.enqueue(kitsPath, FakeResponse::json(200, R"([{"id":"k","name":"K","body_id":"c-body"}])"));
        await(rig.cache.refresh());
        rig.service.enqueue(itemsPath, FakeResponse::json(200, R"([{"id":"n","type":"body","name":"FM2","brand":"Nikon"}])"));
        // Set as a route, not queued once, because Qt may resend a request whose connection was
        // dropped, and the resend has to meet the same failure.
        rig.service.route(kitsPath, failure);
        const auto items = await(rig.cache.refresh());
        EXPECT_EQ(items, (std::vector<EquipmentItem>{{"n", "Nikon FM2", Kind::body}}));
        EXPECT_EQ(rig.cache.cachedItems(), items);
        EXPECT_EQ(rig.cache.cachedKits(), (std::vector<EquipmentKit>{{"k", "K", "Nikon F3", std::nullopt}}));
    }
}

// The user id becomes part of the query and of file names, so it is checked before either is used:
// no user is `notAuthenticated`, a malformed id is `decoding`. The third id begins with a whole
// UUID, so a check of the beginning alone would let it through.
TEST(EquipmentCache, RefusesUsersItCannotNameSafely) {
    CacheRig rig;
    rig.who = std::nullopt;
    EXPECT_FALSE(rig.cache.hasUser());
    auto error = apiErrorOf(rig.cache.refresh());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::notAuthenticated);

    for (const char* hostile : {"../../etc/passwd", "x&select=*", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b&or=(a)"}) {
        rig.who = QString::fromLatin1(hostile);
        error = apiErrorOf(rig.cache.refresh());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), APIError::Kind::decoding) << hostile;
        EXPECT_TRUE(rig.cache.cachedItems().empty());
    }
    EXPECT_TRUE(rig.service.requests().isEmpty());
    EXPECT_FALSE(QDir(rig.dir.path() + "/cache").exists());
    EXPECT_FALSE(NullEquipmentProvider().hasUser());
}

// The match has to cover the full 36 characters and end there. A pattern that ends in `$` also
// accepts a newline after the UUID, which is why line endings are tried.
TEST(EquipmentCache, AUserIDIsAWholeUUIDAndNothingMore) {
    EXPECT_TRUE(EquipmentCache::isValidUserID(user));
    EXPECT_TRUE(EquipmentCache::isValidUserID(user.toUpper()));
    for (const QString& hostile : {user + QStringLiteral("\n"), user + QStringLiteral("\r\n"), user + QChar(0),
                                   QStringLiteral("\n") + user, user + QStringLiteral(" "), user.left(35), QString()}) {
        EXPECT_FALSE(EquipmentCache::isValidUserID(hostile)) << hostile.toUtf8().toPercentEncoding().toStdString();
    }
}

TEST(EquipmentCache, RefreshFinishingAfterClearWritesNothing) {
    CacheRig rig;
    rig.service.route(itemsPath, FakeResponse::held());
    auto pending = rig.cache.refresh();
    // The clear has to fall between request and reply, so the test goes on once the service holds
    // the request.
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(itemsPath) == 1; }));
    rig.cache.clearCache(user); // signed out meanwhile
    rig.service.route(kitsPath, FakeResponse::json(200, "[]"));
    rig.service.release(itemsPath, FakeResponse::json(200, equipmentRows));
    // The refresh ends without an error here; the clear just keeps it from writing.
    await(std::move(pending));
    EXPECT_FALSE(QFile::exists(rig.cache.itemsPath(user)));
    EXPECT_FALSE(QFile::exists(rig.cache.kitsPath(user)));
}

// The window can close while a refresh waits on the service: the cache goes, the reply still lands, and the
// refresh must end as stopped without touching what is gone.
TEST(EquipmentCache, ACacheDestroyedWhileARequestWaitsEndsItsRefreshAsStopped) {
    for (const char* heldPath : {itemsPath, kitsPath}) {
        SCOPED_TRACE(heldPath);
        ClientRig rig;
        rig.signIn(3600);
        QTemporaryDir dir;
        auto cache = std::make_unique<EquipmentCache>(rig.client.get(), dir.path() + QStringLiteral("/cache"),
                                                      [] { return std::optional<QString>(user); });
        const QString other = QString::fromLatin1(heldPath == itemsPath ? kitsPath : itemsPath);
        rig.service.route(heldPath, FakeResponse::held());
        rig.service.route(other, FakeResponse::json(200, heldPath == itemsPath ? "[]" : equipmentRows));
        auto pending = cache->refresh();
        ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(heldPath) == 1; }));
        // The path is taken while the cache still exists. With the kits query held, the items
        // reply has already been accepted, and still no items file may exist afterwards: writing
        // waits until the kits step is over.
        const QString written = cache->itemsPath(user);
        cache.reset();
        rig.service.release(heldPath, FakeResponse::json(200, heldPath == itemsPath ? equipmentRows : QByteArray("[]")));
        const std::optional<APIError> error = apiErrorOf(std::move(pending));
        EXPECT_TRUE(error && error->isCancellation());
        EXPECT_FALSE(QFile::exists(written));
    }
}
