/*
 * Drives a MacUpdateChecker against the fake service and a settings file in a temporary directory.
 * A test seeds the settings, routes a reply and awaits check(), or hands a config straight to
 * apply(); it then looks where the result lands: the shared gate for a block, available() for an
 * offer, and the stored keys. The gate and the check-started mark belong to the process, not to
 * one checker, so the rig resets them before a case starts. The last test covers the conversions
 * of download addresses and version codes.
 */
#include "AccountTestSupport.hpp"

#include "account/MacUpdateChecker.hpp"
#include "platform/UserDefaults.hpp"

#include <QTemporaryDir>

using namespace morv;
using namespace morv::test;

namespace {

const QString blockedKey = QStringLiteral("macUpdate.blockedConfig");
const QString dismissedKey = QStringLiteral("macUpdate.dismissedVersionCode");
constexpr const char* configPath = "/api/app-config";

MacUpdateConfig config(std::int64_t minimum, std::int64_t latest) {
    return {minimum, latest, QStringLiteral("2.0"), QStringLiteral("https://dl.example/get"), QStringLiteral("notes")};
}

QByteArray reply(std::int64_t minimum, std::int64_t latest) {
    return QByteArray::fromStdString(nlohmann::json({{"macos", config(minimum, latest).encode()}}).dump());
}

// Member order matters: defaults needs the path of dir, and checker is built from defaults. The
// callback reads build when the checker asks for it, so a test may still change build after
// construction.
struct CheckerRig : ClientRig {
    QTemporaryDir dir;
    UserDefaults defaults{dir.path() + QStringLiteral("/settings.ini")};
    std::int64_t build = 10;
    MacUpdateChecker checker{client.get(), defaults, [this] { return build; }};
    CheckerRig() {
        // Without this, a second rig in the same process would find the check already started and
        // send no request.
        MacUpdateChecker::resetCheckStarted();
        MacUpdateGate::shared().setBlocked(std::nullopt);
    }
    ~CheckerRig() { MacUpdateGate::shared().setBlocked(std::nullopt); }
    const std::optional<MacUpdateConfig>& blocked() const { return MacUpdateGate::shared().blocked(); }
};

} // namespace

TEST(MacUpdateChecker, BlockAndOfferMatrix) {
    struct Case {
        std::int64_t minimum, latest, build;
        std::optional<std::int64_t> dismissed;
        bool blocked, offered;
    };
    // A build below the minimum is blocked and gets no offer: 9 against 10/12. Otherwise a newer
    // latest is offered, so 10 and 11 see 12, but 12 does not. Dismissing 12 silences 12 only; 13
    // is offered again. A minimum above the latest (14/12) still blocks 13, and negative codes
    // compare as plain numbers: -6 is below -5.
    const Case cases[] = {
        {10, 12, 9, {}, true, false},   {10, 12, 10, {}, false, true},  {10, 12, 11, {}, false, true},
        {10, 12, 12, {}, false, false}, {14, 12, 13, {}, true, false},  {10, 12, 11, 12, false, false},
        {10, 13, 11, 12, false, true},  {0, 0, 5, {}, false, false},    {-5, 3, -6, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << "/" << c.latest << " build " << c.build);
        CheckerRig rig;
        rig.build = c.build;
        if (c.dismissed) rig.defaults.setInteger(dismissedKey, *c.dismissed);
        // A minimum of 99 would block any build in the table, so the unblocked rows prove that
        // apply() drops the old record, and the blocked rows that it overwrites it.
        rig.defaults.setData(blockedKey, config(99, 99).encodedData()); // an older remembered block
        rig.checker.apply(MacAppConfig{config(c.minimum, c.latest)});
        EXPECT_EQ(rig.blocked().has_value(), c.blocked);
        EXPECT_EQ(rig.checker.available().has_value(), c.offered);
        if (c.blocked) {
            EXPECT_EQ(MacUpdateConfig::decode(*rig.defaults.dataValue(blockedKey)), config(c.minimum, c.latest));
        } else {
            EXPECT_FALSE(rig.defaults.contains(blockedKey));
        }
    }
}

TEST(MacUpdateChecker, ReplyWithoutThisPlatformClearsEverything) {
    // A missing or null "macos" is a valid answer meaning no rule, so it lifts the remembered
    // block. The 99 under "ios" is above build 10 and would block if it were read.
    for (const QByteArray& body : {QByteArray("{}"), QByteArray(R"({"macos":null,"ios":{"minimum_version_code":99}})")}) {
        CheckerRig rig;
        rig.defaults.setData(blockedKey, config(99, 99).encodedData());
        rig.service.route(configPath, FakeResponse::json(200, body));
        await(rig.checker.check());
        EXPECT_FALSE(rig.blocked());
        EXPECT_FALSE(rig.defaults.contains(blockedKey));
        EXPECT_FALSE(rig.checker.available());
    }
}

TEST(MacUpdateChecker, ChecksOncePerLaunchWithoutCredentials) {
    CheckerRig rig;
    rig.signIn(3600); // even with a session at hand, the check carries no token
    rig.service.route(configPath, FakeResponse::json(200, reply(5, 11)));
    await(rig.checker.check());
    ASSERT_TRUE(rig.checker.available());
    EXPECT_EQ(rig.checker.available()->latestVersionCode, 11);
    const auto seen = rig.service.requests(configPath);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("User-Agent"), MacAPIClient::userAgent().toUtf8());
    EXPECT_FALSE(seen[0].header("Authorization"));
    EXPECT_FALSE(seen[0].header("apikey"));

    // The second call still completes, but the request count stays at 1.
    await(rig.checker.check());
    EXPECT_EQ(rig.service.requests(configPath).size(), 1);

    rig.checker.dismissAvailable();
    EXPECT_FALSE(rig.checker.available());
    EXPECT_EQ(rig.checker.dismissedVersionCode(), 11);
    EXPECT_EQ(rig.defaults.integerValue(dismissedKey), 11);
}

TEST(MacUpdateChecker, OfflineLaunchKeepsTheRememberedBlock) {
    struct Case {
        std::int64_t build;
        bool blocked;
    };
    // The remembered minimum of 10 is compared with the running build: 9 stays blocked, while 10
    // is free even with no reply. The record itself is kept in both cases.
    for (const Case c : {Case{9, true}, Case{10, false}}) {
        CheckerRig rig;
        rig.build = c.build;
        rig.defaults.setData(blockedKey, config(10, 12).encodedData());
        rig.service.route(configPath, FakeResponse::dropped());
        await(rig.checker.check());
        EXPECT_EQ(rig.blocked().has_value(), c.blocked);
        EXPECT_TRUE(rig.defaults.contains(blockedKey)) << "kept until a reply says otherwise";
        EXPECT_TRUE(MacUpdateChecker::checkStarted()) << "a failed check does not run again this launch";
    }
}

TEST(MacUpdateChecker, BadRepliesChangeNothing) {
    // One wrongly typed member spoils the whole reply: the first body has a minimum of 1, which
    // would lift the block on build 10 if it were used without its latest code.
    const FakeResponse bad[] = {
        FakeResponse::json(200, R"({"macos":{"minimum_version_code":1,"latest_version_code":"12"}})"),
        FakeResponse::json(200, "not json"), FakeResponse::json(200, R"({"macos":[]})"), FakeResponse::json(200, "[]"),
        FakeResponse::json(503, R"({"macos":{"minimum_version_code":99}})"),
    };
    for (const FakeResponse& r : bad) {
        CheckerRig rig;
        rig.defaults.setData(blockedKey, config(20, 30).encodedData());
        rig.service.route(configPath, r);
        await(rig.checker.check());
        EXPECT_TRUE(rig.blocked()) << r.body.toStdString();
        EXPECT_TRUE(rig.defaults.contains(blockedKey));
        EXPECT_FALSE(rig.checker.available());
    }
}

TEST(MacUpdateChecker, CancelledCheckRunsAgain) {
    CheckerRig rig;
    rig.service.route(configPath, FakeResponse::held());
    auto first = rig.checker.check();
    // Waits until the service holds the request, so that the cancel hits one already in flight.
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(configPath) == 1; }));
    rig.client->cancelAll();
    await(std::move(first));
    EXPECT_FALSE(MacUpdateChecker::checkStarted());

    // Build 9 is below the remembered minimum of 10 but not below the 1 in the coming reply, so
    // the block must first appear and then go.
    rig.build = 9;
    rig.defaults.setData(blockedKey, config(10, 12).encodedData());
    rig.service.route(configPath, FakeResponse::json(200, reply(1, 12)));
    auto second = rig.checker.check();
    // No event loop has run since check() was called, so the block can only come from the
    // settings.
    EXPECT_TRUE(rig.blocked()) << "the remembered block is applied again before the reply";
    await(std::move(second));
    EXPECT_FALSE(rig.blocked());
    EXPECT_EQ(rig.service.requests(configPath).size(), 2);
}

TEST(MacUpdateChecker, DownloadAddressesAndVersionCodes) {
    qputenv("MORV_WEB_BASE_URL", "https://web.example");
    const QUrl converter(QStringLiteral("https://web.example/converter.html"));
    struct Case {
        const char* address;
        std::optional<QUrl> opened;
    };
    // Surrounding whitespace is trimmed and the scheme may be in capitals. An address that is not
    // https, or has no host, gives way to the converter page under the base URL set above.
    const Case cases[] = {
        {"  HTTPS://dl.example/get?x=1 \n", QUrl("HTTPS://dl.example/get?x=1")},
        {"http://dl.example/get", converter},
        {"https:///nohost", converter},
        {"", converter},
        {"not a url at all", converter},
        {"javascript:alert(1)", converter},
        {"file:///etc/passwd", converter},
    };
    for (const Case& c : cases) {
        MacUpdateConfig config;
        config.downloadUrl = QString::fromUtf8(c.address);
        EXPECT_EQ(updateDownloadTarget(config), c.opened) << c.address;
    }

    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // A sign is accepted, but text that is not wholly a number, or a number beyond 64 bits, gives
    // the largest value. No minimum or latest code can exceed that.
    const std::pair<const char*, std::int64_t> codes[] = {
        {"42", 42}, {"+7", 7}, {"-3", -3}, {"", largest}, {"1.2", largest}, {" 5", largest},
        {"99999999999999999999", largest}, {"12a", largest}, {"+", largest},
    };
    for (const auto& [text, code] : codes) EXPECT_EQ(MacUpdateChecker::parseVersionCode(QString::fromUtf8(text)), code) << text;
}
