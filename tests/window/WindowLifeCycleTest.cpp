// The window's life-cycle rules through its controller: the forced-update reaction, the hand-offs, the
// equipment load and its banner, and the clean-up when a user leaves. Outside operations are counting fakes;
// the sign-in state and the equipment requests go to the local fake web service.
#include "community/CommunityTestSupport.hpp"

#include "account/APIError.hpp"
#include "account/EquipmentCache.hpp"
#include "account/MacUpdateConfig.hpp"
#include "community/MyPostsViewModel.hpp"
#include "converter/ConverterViewModel.hpp"
#include "darkroom/DarkroomExportService.hpp"
#include "platform/UserDefaults.hpp"
#include "window/MainWindowController.hpp"

#include <QCoreApplication>
#include <QTest>

using namespace morv;
using namespace morv::test;

namespace {

constexpr const char* itemsPath = "/sb/rest/v1/user_equipment";
constexpr const char* kitsPath = "/sb/rest/v1/user_kits";

// One signed-in window per test, with outside operations replaced by counters that the tests read.
// Member order matters: account comes first because defaults, posts and the constructor draw on
// its folder, client and sign-in, and vm and defaults exist before the window that is built on
// them. The hooks capture this, so a rig has to stay where it was built.
struct LifeCycleRig {
    CommunityRig account;
    ConverterViewModel vm;
    UserDefaults defaults{account.dir.filePath(QStringLiteral("defaults.json"))};
    MainWindowController window{vm, defaults, {}};
    MyPostsViewModel posts{account.client.get(), account.auth.get(), account.cacheDir()};
    int stops = 0, restores = 0, sessionRestores = 0, postRefreshes = 0;
    QList<QPair<QStringList, std::shared_ptr<const DarkroomExportPlan>>> imports;

    // By default refreshEquipment stays empty, and the equipment load then sends real requests to
    // the two routes set below: one item and no kits. With fakeEquipment true the given coroutine
    // takes the place of that load, so a test decides its outcome without any request.
    explicit LifeCycleRig(bool fakeEquipment = false,
                          std::function<QCoro::Task<void>(EquipmentCache&, std::stop_token)> refresh = {}) {
        window.attachAccount(*account.auth, posts, account.cacheDir());
        LifeCycleHooks hooks{
            .stopWatching = [this] { ++stops; },
            .restoreWatchFolder = [this] { ++restores; },
            .restoreSession = [this] { ++sessionRestores; },
            .importIntoDarkroom = [this](const QStringList& urls, std::shared_ptr<const DarkroomExportPlan> plan) { imports.append({urls, plan}); },
            .refreshEquipment = {},
            .refreshPosts = [this] { ++postRefreshes; },
        };
        if (fakeEquipment) hooks.refreshEquipment = std::move(refresh);
        window.setLifeCycleHooks(std::move(hooks));
        account.service.route(itemsPath, FakeResponse::json(200, R"([{"id":"e1","type":"body","name":"F3","brand":"Nikon","catalog_id":"c1"}])"));
        account.service.route(kitsPath, FakeResponse::json(200, "[]"));
    }
    // Runs work that was put off to a later turn, with five passes so that a step which posts
    // another is followed too. It doesn't wait for time to pass; tests that depend on an answer
    // from the service use waitUntil instead.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    QString file(const QString& name) const { return QDir(account.cacheDir()).filePath(name); }
    // Returns void because ASSERT_TRUE needs that. A failed open ends only this helper, not the
    // test that called it.
    void writeFile(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[]");
    }
    // The order is fixed: equipment, kits, posts, journal. present() answers in the same order, so
    // {false, false, false, true} means that only the journal is left.
    QStringList userFiles(const QString& user) const {
        return {file("equipment-" + user + ".json"), file("kits-" + user + ".json"), file("my-posts-" + user + ".json"),
                *PostUploader::journalPath(user)};
    }
    std::vector<bool> present(const QString& user) const {
        std::vector<bool> out;
        for (const QString& path : userFiles(user)) out.push_back(QFile::exists(path));
        return out;
    }
};

MacUpdateConfig blockConfig() {
    MacUpdateConfig c;
    c.minimumVersionCode = 99;
    c.latestVersionCode = 99;
    c.latestVersion = QStringLiteral("9.9");
    return c;
}

} // namespace

TEST(WindowLifeCycle, UpdateGateStopsOnceAndRestoresOnce) {
    LifeCycleRig rig;
    MainWindowController& w = rig.window;
    struct Step {
        bool blocked;
        int stops, restores;
    };
    // The counts are running totals. Each blocked call stops the watching again (1, then 2), while
    // the restore runs only on the first open call after a blocked one. The open call at the start
    // and the second one at the end therefore add nothing.
    const Step steps[] = {{false, 0, 0}, {true, 1, 0}, {true, 2, 0}, {false, 2, 1}, {false, 2, 1}};
    for (const Step& s : steps) {
        // Everything is opened again on each pass, so a blocked step has something to close and an
        // open step shows that the gate leaves the sheets alone.
        w.setShowLogin(true);
        w.setShowMyPosts(true);
        w.setShowLangPicker(true);
        w.setShowWatchPopover(true);
        w.setShowWatermarkPopover(true);
        w.setShowWhyHEIC(true);
        w.handleDarkroomPost(testPicture(8, 8), QStringLiteral("Portra"));
        ASSERT_TRUE(w.composePayload());
        w.applyUpdateGate(s.blocked ? std::optional(blockConfig()) : std::nullopt);
        LifeCycleRig::settle();
        EXPECT_EQ(rig.stops, s.stops);
        EXPECT_EQ(rig.restores, s.restores);
        EXPECT_EQ(w.wasBlockedByGate(), s.blocked);
        // On a blocked step this has to be false, which means that all seven are closed. On an
        // open step it has to be true.
        const bool anyOpen = w.showLogin() || w.showMyPosts() || w.showLangPicker() || w.showWatchPopover() ||
                             w.showWatermarkPopover() || w.showWhyHEIC() || w.composePayload().has_value();
        EXPECT_EQ(anyOpen, !s.blocked) << "blocked " << s.blocked;
        // An open step leaves the payload in place. It is dropped here so that the assertion in
        // the next pass can only be met by a new hand-off.
        w.clearComposePayload();
    }
}

// Signed in, each hand-off makes a payload with an id of its own, even when the picture has the
// same size and the film name is empty. Signed out, the same call makes no payload and opens the
// sign-in sheet.
TEST(WindowLifeCycle, PostHandOffNeedsASignIn) {
    LifeCycleRig rig;
    MainWindowController& w = rig.window;
    w.handleDarkroomPost(testPicture(8, 6), QStringLiteral("Kodak Gold 200"));
    ASSERT_TRUE(w.composePayload());
    const QUuid first = w.composePayload()->id;
    EXPECT_EQ(w.composePayload()->filmStock, "Kodak Gold 200");
    EXPECT_EQ(w.composePayload()->image.pixels.cols, 8);
    w.clearComposePayload();
    w.handleDarkroomPost(testPicture(8, 6), QString());
    ASSERT_TRUE(w.composePayload());
    EXPECT_NE(w.composePayload()->id, first);
    EXPECT_FALSE(w.showLogin());
    w.clearComposePayload();

    w.signOut();
    w.handleDarkroomPost(testPicture(8, 6), QStringLiteral("Kodak Gold 200"));
    EXPECT_FALSE(w.composePayload());
    EXPECT_TRUE(w.showLogin());
}

// The sign-in sheet is up when the user is signed in another way (the stored sign-in restored once the keyring
// came): the sheet goes; it has nothing left to ask.
TEST(WindowLifeCycle, ASignInRestoredWhileTheSheetIsUpClosesIt) {
    LifeCycleRig rig;
    MainWindowController& w = rig.window;
    w.signOut();
    w.openSignIn();
    ASSERT_TRUE(w.showLogin());
    rig.account.signInAs(alice, QStringLiteral("access-2"));
    EXPECT_FALSE(w.showLogin());
}

// The two intakes are not merged: each arrives as its own import, in call order and with its own
// files. Missing settings reach the import as a null plan, given settings as a non-null one. The
// paths need not exist, since the fake import only records them.
TEST(WindowLifeCycle, IntakeAndPostedRunLaterEachOnce) {
    LifeCycleRig rig;
    DarkroomExportSettings plan;
    rig.window.intakeIntoDarkroom({"/a.dng", "/b.dng"}, std::nullopt);
    rig.window.intakeIntoDarkroom({"/c.dng"}, plan);
    rig.window.handlePosted();
    // Nothing may have run inside the calls themselves; the imports and the posts refresh wait for
    // the event loop, which settle() turns.
    EXPECT_TRUE(rig.imports.isEmpty());
    EXPECT_EQ(rig.postRefreshes, 0);
    LifeCycleRig::settle();
    ASSERT_EQ(rig.imports.size(), 2);
    EXPECT_EQ(rig.imports[0].first, QStringList({"/a.dng", "/b.dng"}));
    EXPECT_FALSE(rig.imports[0].second);
    EXPECT_TRUE(rig.imports[1].second);
    EXPECT_EQ(rig.postRefreshes, 1);
}

// A cancelled load and a missing sign-in end without a banner, while an HTTP 500 raises one.
TEST(WindowLifeCycle, EquipmentFailuresDecideTheBanner) {
    struct Case {
        const char* name;
        std::function<void()> fail;  // empty: success
        bool banner;
    };
    const Case cases[] = {
        {"cancelled", [] { throw APIError::network(QNetworkReply::OperationCanceledError); }, false},
        {"not signed in", [] { throw APIError::notAuthenticated(); }, false},
        {"HTTP 500", [] { throw APIError::http(500, QStringLiteral("boom")); }, true},
        {"success", {}, false},
    };
    for (const Case& c : cases) {
        int calls = 0;
        // The co_return makes this lambda a coroutine, so an exception from fail() is kept in the
        // task and reaches whoever awaits it, rather than leaving the call directly. calls and c
        // are captured by reference and outlive the rig.
        LifeCycleRig rig(true, [&](EquipmentCache&, std::stop_token) -> QCoro::Task<void> {
            ++calls;
            if (c.fail) c.fail();
            co_return;
        });
        rig.window.handleAppear();
        LifeCycleRig::settle();
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(rig.window.gearError().has_value(), c.banner) << c.name;
        EXPECT_EQ(rig.window.statusBanner(), c.banner ? StatusBanner::gearError : StatusBanner::none) << c.name;
        if (c.banner) { EXPECT_EQ(*rig.window.gearError(), "Couldn't load your gear"); }
        EXPECT_EQ(rig.sessionRestores, 1) << c.name;
    }
}

TEST(WindowLifeCycle, RetryStopsTheRunningLoadAndTheNewOneDecides) {
    LifeCycleRig rig;
    // The queued answer serves one request, ahead of the standing route, and keeps it open. That
    // leaves the first load hanging while the route is changed for the second.
    rig.account.service.enqueue(itemsPath, FakeResponse::held());
    rig.window.handleAppear();
    ASSERT_TRUE(waitUntil([&] { return rig.account.service.heldCount(itemsPath) == 1; }, 20000));
    rig.account.service.route(itemsPath, FakeResponse::json(500, "{}"));
    rig.window.retryGearFetch();
    // Only the second load can raise this error: its request got the 500, while the first was
    // still held without an answer.
    ASSERT_TRUE(waitUntil([&] { return rig.window.gearError().has_value(); }, 20000));
    // The first load was stopped: its request is gone from the service, and it wrote no file.
    EXPECT_TRUE(waitUntil([&] { return rig.account.service.heldCount(itemsPath) == 0; }, 20000));
    EXPECT_EQ(rig.account.service.requests(itemsPath).size(), 2);
    EXPECT_FALSE(QFile::exists(rig.file("equipment-" + alice + ".json")));

    // An empty list is a success like any other: the error goes and the equipment file is written.
    rig.account.service.route(itemsPath, FakeResponse::json(200, "[]"));
    rig.window.retryGearFetch();
    ASSERT_TRUE(waitUntil([&] { return !rig.window.gearError().has_value(); }, 20000));
    EXPECT_EQ(rig.window.gearRetryToken(), 2);
    EXPECT_TRUE(QFile::exists(rig.file("equipment-" + alice + ".json")));
}

// The answer is released only after the sign-out, so a load that carried on regardless would write
// the file of a user who has left.
TEST(WindowLifeCycle, SignOutDuringALoadShowsNoBannerAndLeavesNoFile) {
    LifeCycleRig rig;
    rig.account.service.enqueue(itemsPath, FakeResponse::held());
    rig.window.handleAppear();
    ASSERT_TRUE(waitUntil([&] { return rig.account.service.heldCount(itemsPath) == 1; }, 20000));
    rig.window.signOut();
    rig.account.service.release(itemsPath, FakeResponse::json(200, R"([{"id":"e1","type":"body","name":"F3"}])"));
    // That something does not happen can't be waited for with a condition, so a late answer gets
    // 300 ms to do its work before the checks.
    QTest::qWait(300);
    EXPECT_EQ(rig.window.statusBanner(), StatusBanner::none);
    EXPECT_FALSE(QFile::exists(rig.file("equipment-" + alice + ".json")));
}

TEST(WindowLifeCycle, SessionBannerWinsOverTheGearBanner) {
    // The co_return is not reached, but without it the lambda would be no coroutine and the
    // exception would leave the call itself.
    LifeCycleRig rig(true, [](EquipmentCache&, std::stop_token) -> QCoro::Task<void> {
        throw APIError::http(503, {});
        co_return;
    });
    int changes = 0;
    QObject::connect(&rig.window, &MainWindowController::statusBannerChanged, [&] { ++changes; });
    rig.window.handleAppear();
    LifeCycleRig::settle();
    ASSERT_EQ(rig.window.statusBanner(), StatusBanner::gearError);
    // Setting the flag changes which banner shows and leaves the gear error in place behind it.
    // expireSession() further down also runs the clean-up, which drops that error.
    rig.account.auth->setSessionExpired(true);
    EXPECT_EQ(rig.window.statusBanner(), StatusBanner::sessionExpired);
    EXPECT_TRUE(rig.window.gearError());
    rig.account.auth->setSessionExpired(false);
    rig.account.auth->expireSession();
    // The expiry clean-up drops the gear error, so no stale banner returns after the next sign-in.
    EXPECT_EQ(rig.window.statusBanner(), StatusBanner::sessionExpired);
    EXPECT_FALSE(rig.window.gearError());
    // A lower bound, so an additional signal during a transition doesn't fail the test.
    EXPECT_GE(changes, 3);
}

TEST(WindowLifeCycle, SignOutDeletesFourFilesExpiryThreeAndKeepsTheJournal) {
    LifeCycleRig rig;
    rig.window.handleAppear();
    LifeCycleRig::settle();
    // The load started by handleAppear has to write its file first; the files put down next are
    // then the ones the sign-out finds.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(rig.file("equipment-" + alice + ".json")); }, 20000));
    for (const QString& path : rig.userFiles(alice)) rig.writeFile(path);
    // Bob's files lie in the same folder and differ only by the user in their names. They show
    // that the clean-up is limited to the user who leaves.
    for (const QString& path : rig.userFiles(bob)) rig.writeFile(path);
    rig.window.signOut();
    EXPECT_EQ(rig.present(alice), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(rig.present(bob), (std::vector<bool>{true, true, true, true}));

    // The expiry needs a signed-in user and a full set of files again, as the sign-out has removed
    // both.
    rig.account.signInAs(alice, QStringLiteral("access-2"));
    LifeCycleRig::settle();
    for (const QString& path : rig.userFiles(alice)) rig.writeFile(path);
    rig.account.auth->expireSession();
    EXPECT_EQ(rig.present(alice), (std::vector<bool>{false, false, false, true}));
}

// Whoever shows the equipment hears of each change of the user and of the lists, after the change.
TEST(WindowLifeCycle, TheEquipmentSaysWhenTheUserOrItsListsChange) {
    LifeCycleRig rig;
    rig.window.handleAppear();
    EquipmentCache& cache = *rig.window.equipmentCache();
    std::vector<std::pair<bool, std::size_t>> heard;  // signed in, items, at each word
    // The cache exists only after handleAppear, so the connection can't be made earlier. The
    // handler reads the cache during the signal, which shows whether the new state is already in
    // place when listeners are told.
    QObject::connect(&cache, &EquipmentProvider::changed, [&] { heard.emplace_back(cache.hasUser(), cache.cachedItems().size()); });
    ASSERT_TRUE(waitUntil([&] { return !heard.empty(); }, 20000));
    EXPECT_EQ(heard.back(), std::pair(true, std::size_t(1))) << "the fetched lists";

    rig.window.signOut();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), std::pair(false, std::size_t(0))) << "signed out";

    // Emptied so that front() is the first word after the new sign-in. It must report the user
    // with no items, before the fetch brings the one item of the route.
    heard.clear();
    rig.account.signInAs(alice, QStringLiteral("access-2"));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), std::pair(true, std::size_t(0))) << "signed in, before the fetch";
    EXPECT_TRUE(waitUntil([&] { return heard.back() == std::pair(true, std::size_t(1)); }, 20000));
}

// The cache is made on the first appearance and then kept. The handler counts cover the whole rig
// after two appearances, so installing the handlers a second time would raise them, and so would a
// new subscriber elsewhere.
TEST(WindowLifeCycle, EquipmentCacheAndHandlersAreInstalledOnce) {
    LifeCycleRig rig;
    EXPECT_FALSE(rig.window.equipmentCache());
    rig.window.handleAppear();
    EquipmentCache* first = rig.window.equipmentCache();
    ASSERT_TRUE(first);
    EXPECT_EQ(&rig.window.ensureEquipmentCache(), first);
    rig.window.handleAppear();
    EXPECT_EQ(rig.window.equipmentCache(), first);
    EXPECT_EQ(rig.account.auth->onSessionExpire.size(), 3u);
    EXPECT_EQ(rig.account.auth->onSignOut.size(), 4u);
}

// The service down during a session: the sign-in, the keyring's token and the caches stay, and the window says the
// service isn't answering until the notice is dismissed.
TEST(WindowLifeCycle, AnOutageInASessionKeepsTheSignInAndSaysSoInTheWindow) {
    LifeCycleRig rig;
    for (const QString& path : rig.userFiles(alice)) rig.writeFile(path);
    // Lets pending keyring work finish before the token is noted. The second drain, after the
    // outage, does the same, so that a queued removal would show up in the comparison.
    drainKeychain();
    const std::optional<QString> token = rig.account.memory().token();
    // Moves the rig's clock 3570 seconds ahead, so that the refresh below has to ask for a new
    // token and meets the 503.
    rig.account.time.now = rig.account.time.now.addSecs(3600 - 30);
    rig.account.service.route(ClientRig::tokenPath, FakeResponse::json(503, "down"));
    // Whether the refresh throws doesn't matter here; the test looks at the state it leaves
    // behind.
    try {
        await(rig.posts.refresh());
    } catch (...) {
    }
    LifeCycleRig::settle();
    drainKeychain();
    EXPECT_TRUE(rig.account.auth->isLoggedIn());
    EXPECT_FALSE(rig.account.auth->sessionExpired());
    EXPECT_EQ(rig.account.memory().token(), token);
    EXPECT_EQ(rig.present(alice), std::vector<bool>(4, true));
    EXPECT_EQ(rig.window.statusBanner(), StatusBanner::serviceNotice);
    rig.window.dismissServiceNotice();
    EXPECT_EQ(rig.window.statusBanner(), StatusBanner::none);
}
