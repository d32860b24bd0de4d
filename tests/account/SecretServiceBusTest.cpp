// The refresh token and the sign-in state over session buses without the keyring the tests usually have: one
// with no Secret Service at all (nothing stored, nothing expired; a sign-in lasts for the run), one whose
// Secret Service fails every call (still an unreadable sign-in), one whose Secret Service never answers, one
// without a keyring whose prompt to create it the user dismisses, and one whose keyring stays locked.
#include "AccountTestSupport.hpp"

#include "account/MacAuthManager.hpp"
#include "platform/QuitClock.hpp"
#include "platform/QuitTimes.hpp"
#include "platform/SecretStore.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/WorkPools.hpp"
#include "support/PrivateSessionBus.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <QUuid>

#include <future>
#include <map>
#include <thread>

#include <unistd.h>

using namespace morv;
using namespace morv::test;

namespace {

QString freshServiceName() { return QStringLiteral("com.tenvark.morv.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

QByteArray grantedSession() {
    return R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":3600,)"
           R"("user":{"id":"0b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b","email":"me@x.example"}})";
}

QByteArray sessionReply() { return "{\"session\":" + grantedSession() + "}"; }

qsizetype promptsShown() { return secretServiceCalls().count(QStringLiteral("org.freedesktop.Secret.Prompt.Prompt")); }

void signInAsMe(ClientRig& rig, MacAuthManager& auth) {
    rig.service.route(QStringLiteral("/api/auth-login"), FakeResponse::json(200, sessionReply()));
    await(auth.signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
}

// A manager over the keyring store of a service name of its own, with settings that keep a sign-out on record.
struct KeyringAccount {
    const QString service = freshServiceName();
    QTemporaryDir dir;
    UserDefaults settings{dir.filePath(QStringLiteral("defaults.conf"))};
    ClientRig rig{std::make_shared<KeychainRefreshTokenStore>(service)};
    MacAuthManager auth{rig.client.get(), rig.network.get(), &settings};
    bool signOutPending() const { return settings.contains(QString::fromLatin1(PendingSignOut::key)); }
};

// Lets the keyring worker and the answers it posted back run.
void settleKeychain() {
    drainKeychain();
    QCoreApplication::processEvents();
}

// The token endpoint of a service that takes only the latest refresh token it issued, and issues the next pair
// for it; any other is refused, as an expired session.
struct RotatingTokens {
    QString latest = QStringLiteral("ref-1");
    int issued = 1;
    // Runs as the service answers a refresh.
    std::function<void()> onRefresh;
    void serve(FakeWebService& service) {
        service.route(QString::fromLatin1(ClientRig::tokenPath), [this](const FakeRequest& request) {
            if (onRefresh) onRefresh();
            const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
            if (!body.is_object() || body.value("refresh_token", "") != latest.toStdString())
                return FakeResponse::json(400, R"({"error":"invalid_grant"})");
            latest = QStringLiteral("ref-%1").arg(++issued);
            const nlohmann::json reply = {{"access_token", QStringLiteral("acc-%1").arg(issued).toStdString()},
                                          {"refresh_token", latest.toStdString()},
                                          {"expires_in", 3600},
                                          {"user", {{"id", "0b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b"}, {"email", "me@x.example"}}}};
            return FakeResponse::json(200, QByteArray::fromStdString(reply.dump()));
        });
    }
};

} // namespace

TEST(SecretServiceBus, WithoutAProviderNothingIsStoredAndASignInLastsForTheRun) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    const QString service = freshServiceName();
    KeychainRefreshTokenStore store(service);
    const RefreshTokenRead read = store.loadRefreshToken();
    EXPECT_EQ(read.kind, RefreshTokenRead::Kind::notFound);
    EXPECT_TRUE(read.noKeyring);
    EXPECT_EQ(store.saveRefreshToken(QStringLiteral("t")), RefreshTokenSave::noKeyring);
    EXPECT_FALSE(store.deleteRefreshToken()) << "no keyring answered that nothing is left";

    // Launch: no false "session expired", no text.
    ClientRig rig(std::make_shared<KeychainRefreshTokenStore>(service));
    MacAuthManager auth(rig.client.get(), rig.network.get());
    await(auth.restoreSession());
    EXPECT_FALSE(auth.sessionExpired());
    EXPECT_FALSE(auth.errorMessage());
    EXPECT_FALSE(auth.keyringAvailable());
    EXPECT_FALSE(auth.keyringNotAnswering()) << "there is none";
    EXPECT_TRUE(rig.service.requests().isEmpty());

    // Signing in works for this run; the manager knows it could not be kept.
    rig.service.route(QStringLiteral("/api/auth-login"), FakeResponse::json(200, sessionReply()));
    await(auth.signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
    EXPECT_TRUE(auth.isLoggedIn());
    EXPECT_FALSE(auth.errorMessage());
    EXPECT_FALSE(auth.keyringAvailable());
    ASSERT_TRUE(rig.client->session());
    EXPECT_EQ(rig.client->session()->refreshToken, "ref-1");
}

TEST(SecretServiceBus, AProviderThatFailsIsStillAnUnreadableSignIn) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::failing));
        return;
    }
    const QString service = freshServiceName();
    KeychainRefreshTokenStore store(service);
    const RefreshTokenRead read = store.loadRefreshToken();
    EXPECT_EQ(read.kind, RefreshTokenRead::Kind::failure);
    EXPECT_EQ(read.status, SecretStatus::notAvailable);
    EXPECT_EQ(store.saveRefreshToken(QStringLiteral("t")), RefreshTokenSave::failed);
    EXPECT_FALSE(store.deleteRefreshToken());

    ClientRig rig(std::make_shared<KeychainRefreshTokenStore>(service));
    MacAuthManager auth(rig.client.get(), rig.network.get());
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    await(auth.restoreSession());
    EXPECT_TRUE(auth.sessionExpired());
    EXPECT_EQ(auth.errorMessage(), QStringLiteral("Couldn't read your sign-in. Please sign in again."));
    EXPECT_TRUE(auth.keyringAvailable()) << "a keyring that fails is no missing keyring";
}

// A Secret Service that holds the name but never answers (a hung provider): the launch reads nothing and shows
// no expired session, the keyring counts as absent while it doesn't answer, and nothing it holds is deleted.
TEST(SecretServiceBus, AKeyringThatNeverAnswersCountsAsNoneForTheRun) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::silent));
        return;
    }
    SecretStore::setAnswerTimeout(std::chrono::milliseconds(300));
    const QString service = freshServiceName();
    EXPECT_EQ(SecretStore::copy(service, QStringLiteral("a")).status, SecretStatus::timedOut);
    EXPECT_EQ(SecretStore::add(service, QStringLiteral("a"), "x"), SecretStatus::timedOut);
    EXPECT_EQ(SecretStore::remove(service, QStringLiteral("a")), SecretStatus::timedOut);

    ClientRig rig(std::make_shared<KeychainRefreshTokenStore>(service));
    MacAuthManager auth(rig.client.get(), rig.network.get());
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    await(auth.restoreSession());
    EXPECT_FALSE(auth.sessionExpired());
    EXPECT_FALSE(auth.errorMessage());
    EXPECT_FALSE(auth.keyringAvailable()) << "the sign-in sheet says the sign-in can't be kept";
    EXPECT_TRUE(auth.keyringNotAnswering()) << "and that the keyring is there but didn't answer";
    EXPECT_TRUE(rig.service.requests().isEmpty());

    // Signing in works for this run; its save asks the keyring again, which still doesn't answer.
    const QStringList beforeSignIn = secretServiceCalls();
    rig.service.route(QStringLiteral("/api/auth-login"), FakeResponse::json(200, sessionReply()));
    await(auth.signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
    EXPECT_TRUE(auth.isLoggedIn());
    EXPECT_FALSE(auth.errorMessage());
    EXPECT_FALSE(auth.keyringAvailable());
    EXPECT_TRUE(auth.keyringNotAnswering());
    EXPECT_TRUE(auth.signInNotKept());
    EXPECT_EQ(auth.signInNotKeptNotice(), MacAuthManager::keyringNotAnsweringText());
    EXPECT_GT(secretServiceCalls().size(), beforeSignIn.size()) << "a keyring that didn't answer once is asked again";
    for (const QString& call : secretServiceCalls())
        EXPECT_FALSE(call.endsWith(QLatin1String(".Delete")) || call.endsWith(QLatin1String(".Unlock"))) << call.toStdString();
}

// No keyring yet, and the user dismisses the prompt to create one: the sign-in works for this run, and the
// window is told it was not kept. The keyring itself is there, so the sheet does not claim there is none.
TEST(SecretServiceBus, DismissingTheNewKeyringPromptSignsInUnkeptAndSaysSo) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::dismissing));
        return;
    }
    const QString service = freshServiceName();
    EXPECT_EQ(SecretStore::add(service, QStringLiteral("a"), "x"), SecretStatus::userCanceled);
    EXPECT_TRUE(secretServiceCalls().contains(QStringLiteral("org.freedesktop.Secret.Prompt.Prompt")));

    ClientRig rig(std::make_shared<KeychainRefreshTokenStore>(service));
    MacAuthManager auth(rig.client.get(), rig.network.get());
    await(auth.restoreSession());
    EXPECT_FALSE(auth.sessionExpired());
    rig.service.route(QStringLiteral("/api/auth-login"), FakeResponse::json(200, sessionReply()));
    await(auth.signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
    EXPECT_TRUE(auth.isLoggedIn());
    EXPECT_FALSE(auth.errorMessage());
    EXPECT_TRUE(auth.signInNotKept());
    EXPECT_TRUE(auth.keyringAvailable());
    auth.signOut();
    EXPECT_FALSE(auth.signInNotKept()) << "the notice ends with the session";
}

// The user dismissed the prompt to create a keyring: the hourly refresh's save, and a later sign-in in the same run,
// end as that did instead of showing the prompt again.
TEST(SecretServiceBus, ADismissedPromptIsNotShownAgainInTheRun) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::dismissing));
        return;
    }
    ClientRig rig(std::make_shared<KeychainRefreshTokenStore>(freshServiceName()));
    MacAuthManager auth(rig.client.get(), rig.network.get());
    signInAsMe(rig, auth);
    ASSERT_TRUE(auth.signInNotKept());
    EXPECT_EQ(promptsShown(), 1);

    rig.time.now = rig.time.now.addSecs(3600);
    rig.service.route(QString::fromLatin1(ClientRig::tokenPath),
                      FakeResponse::json(200, R"({"access_token":"acc-2","refresh_token":"ref-2","expires_in":3600,)"
                                              R"("user":{"id":"0b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b"}})"));
    EXPECT_EQ(await(rig.client->validAccessToken()), QStringLiteral("acc-2"));
    settleKeychain();
    EXPECT_EQ(promptsShown(), 1) << "the refresh saved its token without asking again";

    auth.signOut();
    signInAsMe(rig, auth);
    EXPECT_TRUE(auth.isLoggedIn());
    EXPECT_TRUE(auth.signInNotKept()) << "and says again that it is not kept";
    EXPECT_EQ(promptsShown(), 1);
}

// A locked keyring whose unlock prompt the user dismisses at the start: the window is told the keyring was not
// unlocked (not that none was set up), reading, saving and removing each say so without asking again, and a
// sign-out keeps the locked item on record.
TEST(SecretServiceBus, AKeyringLeftLockedIsNamedAsSuch) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::locked));
        return;
    }
    KeyringAccount account;
    auto& [service, dir, settings, rig, auth] = account;
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    // The start's read: the user dismisses the unlock prompt and starts signed out, with nothing expired.
    await(auth.restoreSession());
    EXPECT_FALSE(auth.isLoggedIn());
    EXPECT_FALSE(auth.sessionExpired());
    EXPECT_FALSE(auth.errorMessage());
    EXPECT_EQ(promptsShown(), 1);

    signInAsMe(rig, auth);
    EXPECT_TRUE(auth.isLoggedIn());
    EXPECT_TRUE(auth.keyringAvailable());
    EXPECT_TRUE(auth.signInNotKept());
    EXPECT_EQ(auth.signInNotKeptNotice(),
              "The keyring wasn't unlocked, so your sign-in isn't kept on this computer: you stay signed in until you quit.");

    EXPECT_EQ(SecretStore::add(service, QStringLiteral("a"), "x"), SecretStatus::notUnlocked);
    EXPECT_EQ(SecretStore::copy(service, QStringLiteral("a")).status, SecretStatus::notUnlocked);
    EXPECT_EQ(SecretStore::remove(service, QStringLiteral("a")), SecretStatus::locked) << "the locked item is no missing item";
    EXPECT_EQ(promptsShown(), 1) << "the dismissed prompt is not shown again";

    auth.signOut();
    settleKeychain();
    EXPECT_EQ(settings.boolValue(QString::fromLatin1(PendingSignOut::key)), true) << "the locked item is still to be removed";
}

// The keyring is locked, and its daemon dies while the prompt to unlock it, asked for by the sign-in's save, is on
// the screen. The save ends at once as finding no keyring: nobody dismissed the prompt, so the window doesn't say
// the user turned the keyring down, and the calls after it neither wait behind it nor end as a dismissal.
TEST(SecretServiceBus, ASaveWhoseKeyringDiesDuringItsPromptFindsNoKeyring) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::prompting));
        return;
    }
    const QString service = freshServiceName();
    ClientRig rig(std::make_shared<KeychainRefreshTokenStore>(service));
    MacAuthManager auth(rig.client.get(), rig.network.get());
    signInAsMe(rig, auth);
    EXPECT_EQ(promptsShown(), 1);
    EXPECT_TRUE(auth.isLoggedIn());
    EXPECT_FALSE(auth.signInNotKept()) << "no notice of a dismissed prompt";
    EXPECT_FALSE(auth.keyringAvailable()) << "the sign-in sheet says the sign-in can't be kept";
    EXPECT_FALSE(auth.keyringNotAnswering()) << "the keyring is gone, not silent";

    const QFuture<SecretLookup> later = RefreshTokenStore::call<SecretLookup>([&] { return SecretStore::copy(service, QStringLiteral("a")); });
    ASSERT_TRUE(waitUntil([&] { return later.isFinished(); }, 10000)) << "a later call waits behind the prompt";
    EXPECT_EQ(later.result().status, SecretStatus::noService);
    EXPECT_EQ(SecretStore::add(service, QStringLiteral("a"), "x"), SecretStatus::noService);
}

// The same, with the next daemon already waiting for the name: it owns the name the moment the dying one lets it go.
// What ends the dead daemon's prompt is for that daemon alone: sent to the next one, it would end whatever prompt
// that one shows under the same path (the user's Retry's, say) as dismissed.
TEST(SecretServiceBus, APromptWhoseDaemonDiesIsEndedAtNoOtherDaemon) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::prompting));
        return;
    }
    queueTheNextSecretService();
    const QString service = freshServiceName();
    EXPECT_EQ(SecretStore::copy(service, QStringLiteral("a")).status, SecretStatus::noService);
    const qsizetype prompt = secretServiceCalls().indexOf(QStringLiteral("org.freedesktop.Secret.Prompt.Prompt"));
    ASSERT_GE(prompt, 0);

    // A call that reaches the next daemon: it comes there after anything this process sent before it.
    SecretStore::answers();
    const QStringList next = secretServiceCalls().mid(prompt + 1);
    EXPECT_TRUE(next.contains(QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"))) << next.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(next.contains(QStringLiteral("org.freedesktop.Secret.Prompt.Dismiss"))) << next.join(QLatin1Char(',')).toStdString();
}

// Signed out while the keyring never answered, the stored sign-in stays in it. A run on a session without a
// Secret Service can't remove it either (at its start, nor at its own sign-out), and must not count the sign-out
// as done; the next start with the keyring answering removes it instead of signing the user back in.
TEST(SecretServiceBus, ASignOutTheKeyringMissedIsCarriedOutAtTheNextStart) {
    constexpr const char* handOver = "MORV_TEST_SIGNED_OUT";
    if (const std::optional<SecretProvider> provider = privateBusProvider()) {
        const QStringList names = QString::fromUtf8(qgetenv(handOver)).split(QLatin1Char('\n'));
        ASSERT_EQ(names.size(), 2);
        SecretStore::setAnswerTimeout(std::chrono::milliseconds(300));
        UserDefaults settings(names[1]);
        ClientRig rig(std::make_shared<KeychainRefreshTokenStore>(names[0]));
        rig.service.route(QString::fromLatin1(ClientRig::tokenPath), FakeResponse::json(200, grantedSession()));
        MacAuthManager auth(rig.client.get(), rig.network.get(), &settings);
        await(auth.restoreSession());
        settleKeychain();
        if (*provider == SecretProvider::silent) {
            // This run: the user signs in (for the run) and out.
            signInAsMe(rig, auth);
            ASSERT_TRUE(auth.isLoggedIn());
            auth.signOut();
            settleKeychain();
        } else {
            // This run: no Secret Service at all. Nothing is restored, and a sign-out (for the run) has nothing
            // to remove either.
            EXPECT_FALSE(auth.isLoggedIn());
            EXPECT_TRUE(rig.service.requests().isEmpty());
            signInAsMe(rig, auth);
            ASSERT_TRUE(auth.isLoggedIn());
            auth.signOut();
            settleKeychain();
        }
        EXPECT_EQ(settings.boolValue(QString::fromLatin1(PendingSignOut::key)), true) << "no keyring said the sign-in is gone";
        return;
    }
    MORV_REQUIRE_KEYRING();
    const QString service = freshServiceName();
    QTemporaryDir dir;
    const QString settingsFile = dir.filePath(QStringLiteral("defaults.conf"));
    KeychainRefreshTokenStore stored(service);
    ASSERT_EQ(stored.saveRefreshToken(QStringLiteral("ref-0")), RefreshTokenSave::saved) << "kept by an earlier run";
    qputenv(handOver, (service + QLatin1Char('\n') + settingsFile).toUtf8());
    EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::silent));
    EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
    qunsetenv(handOver);

    UserDefaults settings(settingsFile);
    ClientRig rig(std::make_shared<KeychainRefreshTokenStore>(service));
    rig.service.route(QString::fromLatin1(ClientRig::tokenPath), FakeResponse::json(200, grantedSession()));
    MacAuthManager auth(rig.client.get(), rig.network.get(), &settings);
    await(auth.restoreSession());
    settleKeychain();
    EXPECT_FALSE(auth.isLoggedIn());
    EXPECT_TRUE(rig.service.requests().isEmpty()) << "the signed-out token was never sent";
    EXPECT_EQ(stored.loadRefreshToken().kind, RefreshTokenRead::Kind::notFound);
    EXPECT_FALSE(settings.contains(QString::fromLatin1(PendingSignOut::key))) << "carried out";

    stored.deleteRefreshToken();
}

namespace {
// What the process holds open, by kind ("anon_inode:[eventfd]", "socket", "pipe", a path), with a count each.
std::map<QString, int> openDescriptors() {
    std::map<QString, int> open;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char link[256];
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link);
        if (length <= 0) continue;  // the listing's own descriptor, closed by now
        QString target = QString::fromLocal8Bit(link, length);
        // "socket:[1234]" and "pipe:[1234]" by kind; an anonymous inode names its kind in the brackets.
        const qsizetype bracket = target.indexOf(QLatin1String(":["));
        if (bracket > 0 && !target.startsWith(QLatin1String("anon_inode"))) target.truncate(bracket);
        ++open[target];
    }
    return open;
}

// The descriptors once they hold still. A call's last references (the main context its blocking call ran in) may go
// on the bus's own thread a moment after it returned.
std::map<QString, int> settledDescriptors() {
    std::map<QString, int> last = openDescriptors();
    for (int i = 0; i < 40; ++i) {
        QThread::msleep(50);
        std::map<QString, int> now = openDescriptors();
        if (now == last) break;
        last = std::move(now);
    }
    return last;
}
} // namespace

// The keyring's daemon killed and started again twelve times, a save finding it gone and the next one finding it
// again each time: the process holds afterwards what it held before, nothing more per reconnection.
TEST(SecretServiceBus, RestartsOfTheKeyringLeaveNoDescriptorsBehind) {
    MORV_RUN_OVER_A_KEYRING_DAEMON();
    KeyringDaemon daemon;
    KeychainRefreshTokenStore tokens(freshServiceName());
    int round = 0;
    const auto restartAndSave = [&] {
        ASSERT_TRUE(daemon.kill());
        ASSERT_EQ(tokens.saveRefreshToken(QStringLiteral("missed")), RefreshTokenSave::noKeyring);
        ASSERT_TRUE(daemon.start());
        ASSERT_EQ(tokens.saveRefreshToken(QStringLiteral("ref-%1").arg(++round)), RefreshTokenSave::saved) << "round " << round;
    };
    ASSERT_TRUE(daemon.start());
    ASSERT_EQ(tokens.saveRefreshToken(QStringLiteral("ref-0")), RefreshTokenSave::saved);
    // Whatever the first reconnection makes once for the run is there before the count.
    ASSERT_NO_FATAL_FAILURE(restartAndSave());
    const std::map<QString, int> before = settledDescriptors();
    for (int i = 0; i < 12; ++i) ASSERT_NO_FATAL_FAILURE(restartAndSave());
    EXPECT_EQ(settledDescriptors(), before);
    EXPECT_EQ(tokens.loadRefreshToken().token, QStringLiteral("ref-%1").arg(round));
}

namespace {
// A sign-in as a user makes it, over a keyring daemon of the test's: the keyring keeps "ref-1", and the service takes
// only the latest refresh token. The steps of a row: what happens while the keyring can't take it, and how it comes
// back.
struct SignedInOverADaemon {
    KeyringDaemon daemon;
    KeyringAccount account;
    RotatingTokens tokens;
    // Lets the steps name the parts.
    ClientRig& rig = account.rig;
    MacAuthManager& auth = account.auth;

    QString held() { return daemon.held(account.service, QString::fromLatin1(KeychainRefreshTokenStore::defaultAccount)); }
    // The daemon started, and the user signed in: the keyring keeps "ref-1".
    void start() {
        ASSERT_TRUE(daemon.start());
        tokens.serve(rig.service);
        signInAsMe(rig, auth);
        ASSERT_EQ(held(), QStringLiteral("ref-1"));
    }
    // The session's refresh, as opening My posts an hour later makes it: the client gets the next token pair, and
    // saves its refresh token.
    void refresh() {
        rig.time.now = rig.time.now.addSecs(3600);
        EXPECT_EQ(await(rig.client->validAccessToken()), QStringLiteral("acc-%1").arg(tokens.issued + 1));
        settleKeychain();
    }
    void signOut() {
        auth.signOut();
        settleKeychain();
    }
    // A sign-in with the password, given `refreshToken`.
    void signIn(const QString& refreshToken) {
        QByteArray reply = sessionReply();
        reply.replace("ref-1", refreshToken.toUtf8());
        rig.service.route(QStringLiteral("/api/auth-login"), FakeResponse::json(200, reply));
        tokens.latest = refreshToken;
        await(auth.signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
        settleKeychain();
    }
    // Starts the daemon again, and lets the app do what it does when it sees it on the bus.
    void startAgain(KeyringDaemon::Keyring keyring) {
        QSignalSpy arrived(&SecretStore::Events::shared(), &SecretStore::Events::serviceArrived);
        ASSERT_TRUE(daemon.start(keyring));
        ASSERT_TRUE(waitUntil([&] { return !arrived.isEmpty(); }, 10000)) << "the daemon is seen on the bus";
        // The app's answer to it is queued by now (its connection came before the spy's): run it, then the calls.
        QCoreApplication::processEvents();
        settleKeychain();
    }
    // Kills the daemon and starts it again with its keyring locked; the refresh's save then asks to unlock it, and
    // the user cancels the prompt.
    void refreshWithTheUnlockPromptCancelled() {
        ASSERT_TRUE(daemon.kill());
        ASSERT_NO_FATAL_FAILURE(startAgain(KeyringDaemon::Keyring::locked));
        refresh();
        EXPECT_EQ(daemon.promptsShown(), 1);
    }
    // The window's notice that the sign-in isn't kept, as the banner of `window` says it.
    QString notice() const { return noticeOf(auth); }
    static QString noticeOf(const MacAuthManager& window) {
        if (!window.signInNotKept()) return QStringLiteral("none");
        const QString notice = window.signInNotKeptNotice();
        return notice == MacAuthManager::keyringNotUnlockedText()    ? QStringLiteral("the keyring wasn't unlocked")
               : notice == MacAuthManager::keyringNotAnsweringText() ? QStringLiteral("the keyring didn't answer")
                                                                     : QStringLiteral("no keyring was set up");
    }
    // A launch now, over the same keyring and settings: its window's manager, kept until the next launch.
    std::unique_ptr<ClientRig> launchRig;
    std::unique_ptr<MacAuthManager> launchAuth;
    MacAuthManager& launch() {
        launchAuth.reset();
        launchRig = std::make_unique<ClientRig>(std::make_shared<KeychainRefreshTokenStore>(account.service));
        tokens.serve(launchRig->service);
        launchAuth = std::make_unique<MacAuthManager>(launchRig->client.get(), launchRig->network.get(), &account.settings);
        await(launchAuth->restoreSession());
        settleKeychain();
        return *launchAuth;
    }
    // Whether a launch now signs in.
    QString nextLaunch() { return launch().isLoggedIn() ? QStringLiteral("signed in") : QStringLiteral("signed out"); }
};
} // namespace

// Signed in, the keyring misses something: its daemon is gone (killed), or the user cancelled the prompt to unlock
// it, which the window's notice says. When it is back (a daemon started again, unlocked or not, or the keyring
// unlocked by another program), what it missed reaches it with no further call of the app's, the latest of it
// winning, the notice ends once the keyring keeps the sign-in, and the next launch finds it; a call that would need
// the prompt the user cancelled shows none.
TEST(SecretServiceBus, WhatTheKeyringMissedReachesItWhenItIsBack) {
    using Run = SignedInOverADaemon;
    using Keyring = KeyringDaemon::Keyring;
    const struct {
        const char* name;
        std::function<void(Run&)> meanwhile;
        std::function<void(Run&)> back;
        // The window's notice once the keyring missed it, what the keyring holds once it is back, the notice then,
        // and what a launch then does (nothing: it isn't tried).
        const char* noticeOnTheMiss;
        const char* holds;
        const char* noticeAtTheEnd;
        const char* nextLaunch;
        int promptsShown;
    } rows[] = {
        {"a refreshed token, the daemon killed and started again",
         [](Run& r) {
             ASSERT_TRUE(r.daemon.kill());
             r.refresh();
         },
         [](Run& r) { r.startAgain(Keyring::unlocked); }, "none", "ref-2", "none", "signed in", 0},
        {"a sign-out after a refreshed token",
         [](Run& r) {
             ASSERT_TRUE(r.daemon.kill());
             r.refresh();
             r.signOut();
         },
         [](Run& r) { r.startAgain(Keyring::unlocked); }, "none", "<none>", "none", "signed out", 0},
        {"a sign-in after a sign-out",
         [](Run& r) {
             ASSERT_TRUE(r.daemon.kill());
             r.signOut();
             r.signIn(QStringLiteral("ref-9"));
         },
         [](Run& r) { r.startAgain(Keyring::unlocked); }, "none", "ref-9", "none", "signed in", 0},
        {"a refreshed token whose unlock prompt was cancelled, a new daemon started unlocked",
         [](Run& r) { r.refreshWithTheUnlockPromptCancelled(); },
         [](Run& r) {
             ASSERT_TRUE(r.daemon.kill());
             r.startAgain(Keyring::unlocked);
         },
         "the keyring wasn't unlocked", "ref-2", "none", "signed in", 1},
        {"a refreshed token whose unlock prompt was cancelled, the keyring unlocked by another program",
         [](Run& r) { r.refreshWithTheUnlockPromptCancelled(); }, [](Run& r) { ASSERT_TRUE(r.daemon.unlockElsewhere()); },
         "the keyring wasn't unlocked", "ref-2", "none", "signed in", 1},
        {"a refreshed token whose unlock prompt was cancelled, a new daemon started locked",
         [](Run& r) { r.refreshWithTheUnlockPromptCancelled(); },
         [](Run& r) {
             ASSERT_TRUE(r.daemon.kill());
             r.startAgain(Keyring::locked);
         },
         "the keyring wasn't unlocked", "<locked>", "the keyring wasn't unlocked", nullptr, 1},
    };
    MORV_RUN_EACH_ROW_OVER_A_KEYRING_DAEMON(rows);
    const auto& row = rows[*privateBusRow()];
    Run run;
    ASSERT_NO_FATAL_FAILURE(run.start());

    ASSERT_NO_FATAL_FAILURE(row.meanwhile(run));
    const QString noticeOnTheMiss = run.notice();
    ASSERT_NO_FATAL_FAILURE(row.back(run));
    // Read by another program, which asks for no prompt and makes no call of the app's.
    QString held;
    waitUntil([&] { return (held = run.held()) == QLatin1String(row.holds); }, 10000);
    settleKeychain();
    const auto outcome = [](const QString& onTheMiss, const QString& holds, const QString& atTheEnd, bool signOutOnRecord, int prompts,
                            const QString& launch) {
        return QStringLiteral("notice on the miss: %1; holds %2; notice at the end: %3; %4 sign-out on record, %5 prompts shown, "
                              "the next launch %6")
            .arg(onTheMiss, holds, atTheEnd, signOutOnRecord ? QStringLiteral("a") : QStringLiteral("no"))
            .arg(prompts)
            .arg(launch)
            .toStdString();
    };
    const QString launch = row.nextLaunch ? run.nextLaunch() : QStringLiteral("not tried");
    EXPECT_EQ(outcome(noticeOnTheMiss, held, run.notice(), run.account.signOutPending(), run.daemon.promptsShown(), launch),
              outcome(QString::fromLatin1(row.noticeOnTheMiss), QString::fromLatin1(row.holds), QString::fromLatin1(row.noticeAtTheEnd), false,
                      row.promptsShown, row.nextLaunch ? QString::fromLatin1(row.nextLaunch) : launch));
}

// Signed in, the keyring's daemon stops answering (stopped here; a loaded desktop does the same) as the session's
// refresh saves its new token, which the service has rotated: the request goes on with the token in memory, and the
// window says the sign-in isn't kept. Once the daemon answers again, with no call of the app's, it gets the latest
// token, the notice ends, the next save and read reach it, and the next launch signs in.
TEST(SecretServiceBus, AKeyringThatStoppedAnsweringGetsTheLatestTokenOnceItAnswersAgain) {
    MORV_RUN_OVER_A_KEYRING_DAEMON();
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    SignedInOverADaemon run;
    ASSERT_NO_FATAL_FAILURE(run.start());

    SecretStore::setAnswerTimeout(std::chrono::milliseconds(2000));
    run.daemon.hang();
    const auto resumed = qScopeGuard([&] { run.daemon.resume(); });
    run.rig.time.now = run.rig.time.now.addSecs(3600);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(await(run.rig.client->validAccessToken()), QStringLiteral("acc-2"));
    EXPECT_LT(clock.elapsed(), 1000) << "the request waited for the keyring's save";
    settleKeychain();
    EXPECT_TRUE(run.auth.keyringNotAnswering());
    EXPECT_TRUE(run.auth.signInNotKept());
    EXPECT_EQ(run.auth.signInNotKeptNotice(), MacAuthManager::keyringNotAnsweringText());

    run.daemon.resume();
    QString held;
    EXPECT_TRUE(waitUntil([&] { return (held = run.held()) == QLatin1String("ref-2"); }, 10000)) << held.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !run.auth.signInNotKept(); }, 5000)) << "the notice stayed";
    EXPECT_TRUE(run.auth.keyringAvailable());
    const QString other = freshServiceName();
    EXPECT_EQ(SecretStore::add(other, QStringLiteral("a"), "x"), SecretStatus::success);
    const SecretLookup read = SecretStore::copy(other, QStringLiteral("a"));
    EXPECT_EQ(read.status, SecretStatus::success);
    EXPECT_EQ(read.data, QByteArray("x"));
    EXPECT_EQ(run.nextLaunch(), QStringLiteral("signed in"));
}

// The keyring's daemon stops answering (stopped; a loaded desktop does the same) as the session's token is saved: by
// the sign-in sheet's sign-in, over the token an earlier sign-in left, or by the launch's refresh, which the service
// answers with a new token and takes the old one back. The window says the keyring didn't answer. Then the quit, as
// the program takes it (the pools are told, then waited for within the quit's wait): a keyring that answers meanwhile
// gets the latest token, and the next start signs in. A quit while the refresh's save still waits for a keyring
// that answers no more is held up no longer than the quit's wait.
TEST(SecretServiceBus, ASaveTheKeyringDidntAnswerIsSaidAndTheQuitHandsItTheLatestToken) {
    using Run = SignedInOverADaemon;
    const struct {
        const char* name;
        // Saves the session's token while the daemon is stopped; returns the manager of the window.
        std::function<MacAuthManager&(Run&)> save;
        // When the daemon answers again, from the quit's start; nothing: not before the quit's wait ends.
        std::optional<int> answersAtMs;
        const char* notice;
        const char* holds;
        const char* nextStart;
    } rows[] = {
        {"the sheet's sign-in, the keyring answering in the quit",
         [](Run& r) -> MacAuthManager& {
             r.daemon.hang();
             r.signIn(QStringLiteral("ref-9"));
             return r.auth;
         },
         50, "the keyring didn't answer", "ref-9", "signed in"},
        {"the launch's refresh, the keyring answering in the quit",
         [](Run& r) -> MacAuthManager& {
             // The keyring stops as the service answers: the launch's read went through, its save doesn't.
             r.tokens.onRefresh = [&r] { r.daemon.hang(); };
             return r.launch();
         },
         50, "the keyring didn't answer", "ref-2", "signed in"},
        {"the client's refresh, the quit while its save waits, the keyring answering no more",
         [](Run& r) -> MacAuthManager& {
             SecretStore::setAnswerTimeout(SecretStore::defaultAnswerTimeout);
             r.daemon.hang();
             r.rig.time.now = r.rig.time.now.addSecs(3600);
             EXPECT_EQ(await(r.rig.client->validAccessToken()), QStringLiteral("acc-2"));
             return r.auth;
         },
         std::nullopt, "none", nullptr, nullptr},
    };
    MORV_RUN_EACH_ROW_OVER_A_KEYRING_DAEMON(rows);
    const auto& row = rows[*privateBusRow()];
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    Run run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    const auto resumed = qScopeGuard([&] { run.daemon.resume(); });

    SecretStore::setAnswerTimeout(std::chrono::milliseconds(1000));
    MacAuthManager& window = row.save(run);
    if (row.answersAtMs) settleKeychain();
    const QString notice = Run::noticeOf(window);

    // The quit, with no event delivered meanwhile: the keyring's own return is no help here.
    std::future<void> answering;
    if (row.answersAtMs)
        answering = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(*row.answersAtMs));
            run.daemon.resume();
        });
    stopWorkForQuit();
    const bool quitInTime = waitForWorkPools(QuitTimes::kWaitBound);
    if (answering.valid()) answering.get();
    const QString holds = row.holds ? run.held() : QStringLiteral("not read");
    run.daemon.resume();
    run.tokens.onRefresh = nullptr;
    // The next start is a process of its own, whose calls the quit's bound doesn't cut.
    SecretStore::giveUpBy(std::chrono::steady_clock::time_point::max());
    const QString nextStart = row.nextStart ? run.nextLaunch() : QStringLiteral("not tried");
    const auto outcome = [](const QString& notice, bool inTime, const QString& holds, const QString& next) {
        return QStringLiteral("notice: %1; the quit's wait %2; the keyring holds %3; the next start: %4")
            .arg(notice, inTime ? QStringLiteral("ended in time") : QStringLiteral("ran out"), holds, next)
            .toStdString();
    };
    EXPECT_EQ(outcome(notice, quitInTime, holds, nextStart),
              outcome(QString::fromLatin1(row.notice), true, row.holds ? QString::fromLatin1(row.holds) : holds,
                      row.nextStart ? QString::fromLatin1(row.nextStart) : nextStart));
}

// The keyring is locked and its unlock prompt is on the screen: another client of the bus sends this process the
// prompt's Completed, at the prompt's path and at another. Neither ends the call, which waits for the user; the
// keyring doesn't count as silent, and the user's own answer is the one taken.
TEST(SecretServiceBus, ACompletedSentByAnotherClientChangesNothing) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::locked));
        return;
    }
    SecretStore::setAnswerTimeout(std::chrono::milliseconds(300));
    holdPromptAnswers();
    KeychainRefreshTokenStore tokens(freshServiceName());
    std::future<RefreshTokenSave> saving = std::async(std::launch::async, [&] { return tokens.saveRefreshToken(QStringLiteral("ref-2")); });
    // Whatever fails, the user answers before the case ends, and the save with it.
    const auto answered = qScopeGuard([] { answerTheHeldPrompt(); });
    // Named once the provider holds the prompt's answer.
    ASSERT_TRUE(waitUntil([] { return !promptAskedBy().isEmpty(); }, 5000));
    EXPECT_EQ(promptsShown(), 1);
    const QString app = promptAskedBy();
    ASSERT_TRUE(app.startsWith(QLatin1Char(':')));
    for (const char* path : {"/org/freedesktop/secrets/prompt/p1", "/org/freedesktop/secrets/prompt/p2"}) {
        QDBusMessage forged = QDBusMessage::createTargetedSignal(app, QString::fromLatin1(path), QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                                 QStringLiteral("Completed"));
        forged << false << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>{
                               QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))})));
        ASSERT_TRUE(QDBusConnection::sessionBus().send(forged));
    }
    EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout) << "the forged answer ended the call";
    EXPECT_FALSE(SecretStore::silent());
    ASSERT_TRUE(answerTheHeldPrompt());
    EXPECT_EQ(saving.get(), RefreshTokenSave::notUnlocked);
    EXPECT_FALSE(SecretStore::silent());
    EXPECT_EQ(tokens.keyringFinding(), KeyringFinding::answered);
}

// Signed in, and another program locks the keyring; the session's refresh saves its new token, and the user cancels
// the prompt to unlock the keyring: the keyring keeps the token before, and the window says the sign-in isn't kept.
// Dismissed, the notice stays away at the next refresh, whose save ends unseen as the cancel did. Unlocked by that
// program again, the keyring gets the latest token, and the next launch signs in.
TEST(SecretServiceBus, ARefreshTheLockedKeyringTurnedDownIsSaidOnce) {
    MORV_RUN_OVER_A_KEYRING_DAEMON();
    SignedInOverADaemon run;
    ASSERT_NO_FATAL_FAILURE(run.start());

    ASSERT_TRUE(run.daemon.lockElsewhere());
    run.refresh();
    EXPECT_EQ(run.daemon.promptsShown(), 1);
    EXPECT_EQ(run.notice(), QStringLiteral("the keyring wasn't unlocked"));
    EXPECT_EQ(run.held(), QStringLiteral("<locked>"));

    run.auth.dismissSignInNotKept();
    run.refresh();
    EXPECT_EQ(run.notice(), QStringLiteral("none")) << "the next refresh brought the dismissed notice back";
    EXPECT_EQ(run.daemon.promptsShown(), 1);

    ASSERT_TRUE(run.daemon.unlockElsewhere());
    EXPECT_TRUE(waitUntil([&] { return run.held() == QLatin1String("ref-3"); }, 10000)) << run.held().toStdString();
    settleKeychain();
    EXPECT_EQ(run.notice(), QStringLiteral("none"));
    EXPECT_EQ(run.nextLaunch(), QStringLiteral("signed in"));
}

// A sign-in kept in the keyring, and the app launched while its daemon is gone: it starts signed out, saying there is
// no keyring. The daemon started then, the app reads the stored sign-in and is signed in within the run.
TEST(SecretServiceBus, ASignInKeptByAKeyringThatComesAfterLaunchIsRestoredWhenItComes) {
    MORV_RUN_OVER_A_KEYRING_DAEMON();
    SignedInOverADaemon run;
    ASSERT_TRUE(run.daemon.start());
    ASSERT_EQ(KeychainRefreshTokenStore(run.account.service).saveRefreshToken(QStringLiteral("ref-1")), RefreshTokenSave::saved)
        << "kept by an earlier run";
    run.account.settings.setString(QStringLiteral("morv.auth.storedUser"), QStringLiteral("0b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b"));
    run.tokens.serve(run.rig.service);
    ASSERT_TRUE(run.daemon.kill());

    await(run.auth.restoreSession());
    ASSERT_FALSE(run.auth.isLoggedIn());
    ASSERT_FALSE(run.auth.keyringAvailable());
    ASSERT_TRUE(run.daemon.start());
    EXPECT_TRUE(waitUntil([&] { return run.auth.isLoggedIn(); }, 10000)) << "still signed out with the keyring there";
    EXPECT_TRUE(run.auth.keyringAvailable());
    EXPECT_FALSE(run.auth.sessionExpired());
    EXPECT_EQ(run.held(), QStringLiteral("ref-2"));
}

// A Secret Service that takes the name on the bus is no keyring until it answers: one that never does leaves the
// texts saying the keyring didn't answer, and never says in between that one is there.
TEST(SecretServiceBus, ANewOwnerOfTheNameIsAKeyringOnlyOnceItAnswers) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::silent));
        return;
    }
    SecretStore::setAnswerTimeout(std::chrono::milliseconds(300));
    ClientRig rig(std::make_shared<KeychainRefreshTokenStore>(freshServiceName()));
    MacAuthManager auth(rig.client.get(), rig.network.get());
    await(auth.restoreSession());
    ASSERT_TRUE(auth.keyringNotAnswering());

    QSignalSpy arrived(&SecretStore::Events::shared(), &SecretStore::Events::serviceArrived);
    QSignalSpy changed(&auth, &MacAuthManager::keyringAvailableChanged);
    startSecretServiceAgain();
    ASSERT_TRUE(waitUntil([&] { return !arrived.isEmpty(); }, 5000));
    QCoreApplication::processEvents();
    settleKeychain();
    EXPECT_EQ(changed.size(), 0) << "the texts changed with nothing answering";
    EXPECT_FALSE(auth.keyringAvailable());
    EXPECT_TRUE(auth.keyringNotAnswering());
}

// The keyring is locked and the user dismissed its prompt: a sign-out can't remove the locked sign-in. Its daemon
// started again meanwhile, still locked, is asked again without a prompt (a removal needs none) and keeps the item;
// once the user unlocks the keyring elsewhere, the removal goes through in the same run with no call of the test's.
TEST(SecretServiceBus, ARemovalTheLockedKeyringMissedWaitsUntilItIsUnlocked) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::locked));
        return;
    }
    KeyringAccount account;
    auto& [service, dir, settings, rig, auth] = account;
    const auto signOutPending = [&] { return account.signOutPending(); };
    await(auth.restoreSession());
    signInAsMe(rig, auth);
    ASSERT_TRUE(auth.signInNotKept());
    auth.signOut();
    settleKeychain();
    ASSERT_TRUE(signOutPending());
    ASSERT_EQ(promptsShown(), 1);

    QSignalSpy arrived(&SecretStore::Events::shared(), &SecretStore::Events::serviceArrived);
    const qsizetype before = secretServiceCalls().size();
    startSecretServiceAgain();
    ASSERT_TRUE(waitUntil([&] { return !arrived.isEmpty(); }, 5000)) << "the daemon started again is seen on the bus";
    QCoreApplication::processEvents();
    settleKeychain();
    EXPECT_TRUE(secretServiceCalls().mid(before).contains(QStringLiteral("org.freedesktop.Secret.Service.SearchItems")))
        << "the daemon started again is asked to remove the sign-in";
    EXPECT_TRUE(signOutPending());

    unlockTheKeyring("ref-1");
    EXPECT_TRUE(waitUntil([&] { return !signOutPending(); }, 5000)) << "the removal is carried out once the keyring is unlocked";
    EXPECT_TRUE(secretServiceCalls().contains(QStringLiteral("org.freedesktop.Secret.Item.Delete")));
    EXPECT_EQ(promptsShown(), 1);
    EXPECT_FALSE(secretServiceCalls().mid(before).contains(QStringLiteral("org.freedesktop.Secret.Prompt.Dismiss"))) << "a removal needs no prompt";
}

// The keyring is locked as the quit comes. Its unlock prompt on the screen is the user's: the quit doesn't cancel the
// call that asked for it, which would dismiss the prompt under them, and only their answer ends the call. A prompt
// first asked for once the quit began is dismissed unseen, and the call ends without the user.
TEST(SecretServiceBus, TheQuitLeavesAPromptOnTheScreenToTheUser) {
    const struct {
        const char* name;
        bool promptUpBeforeTheQuit;
        // How long the quit gives the keyring's calls: the second call is well within it as it asks for its prompt.
        int boundMs;
    } rows[] = {
        {"the quit with the unlock prompt on the screen", true, 100},
        {"the quit before the unlock prompt is asked for", false, 2000},
    };
    if (!privateBusProvider()) {
        for (int row = 0; row < int(std::size(rows)); ++row)
            EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::locked, row)) << rows[row].name;
        return;
    }
    const auto& row = rows[*privateBusRow()];
    SecretStore::setAnswerTimeout(std::chrono::milliseconds(300));
    holdPromptAnswers();
    const auto answered = qScopeGuard([] { answerTheHeldPrompt(); });
    const auto quit = [&] { SecretStore::giveUpBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(row.boundMs)); };
    KeychainRefreshTokenStore tokens(freshServiceName());
    if (!row.promptUpBeforeTheQuit) quit();
    std::future<RefreshTokenSave> saving = std::async(std::launch::async, [&] { return tokens.saveRefreshToken(QStringLiteral("ref-2")); });
    if (row.promptUpBeforeTheQuit) {
        ASSERT_TRUE(waitUntil([] { return !promptAskedBy().isEmpty(); }, 5000));
        quit();
        EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout) << "the quit ended the call";
        EXPECT_FALSE(secretServiceCalls().contains(QStringLiteral("org.freedesktop.Secret.Prompt.Dismiss"))) << "the prompt was dismissed";
        ASSERT_TRUE(answerTheHeldPrompt());
        EXPECT_EQ(saving.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the user's answer didn't end the call";
        EXPECT_EQ(promptsShown(), 1);
    } else {
        EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(1500)), std::future_status::ready) << "the call waits for its prompt";
        EXPECT_EQ(promptsShown(), 0);
    }
}

// The quit asked on a thread of its own (a logout's SIGTERM is heard so) while the window's thread hasn't heard of it
// yet: the keyring's calls count from that ask. A save begun just after it shows no prompt (nobody would be left to
// take the user's answer), and one that waits on a keyring that doesn't answer gives up the quit's give-up after the
// ask, far from its own answer timeout.
TEST(SecretServiceBus, TheKeyringsCallsCountFromTheQuitsAskOnAnyThread) {
    const struct {
        const char* name;
        SecretProvider provider;
        // The save is under way as the quit is asked, rather than begun just after.
        bool underWay;
    } rows[] = {
        {"a save begun just after the ask, over a locked keyring", SecretProvider::locked, false},
        {"a save waiting on a keyring that doesn't answer as the quit is asked", SecretProvider::silent, true},
    };
    if (!privateBusProvider()) {
        for (int row = 0; row < int(std::size(rows)); ++row)
            EXPECT_TRUE(runCurrentTestOnPrivateBus(rows[row].provider, row)) << rows[row].name;
        return;
    }
    const auto& row = rows[*privateBusRow()];
    // Far past the quit's waits: only the quit's give-up ends a call in time.
    SecretStore::setAnswerTimeout(std::chrono::seconds(20));
    holdPromptAnswers();
    const auto answered = qScopeGuard([] { answerTheHeldPrompt(); });
    KeychainRefreshTokenStore tokens(freshServiceName());
    std::future<RefreshTokenSave> saving;
    const auto save = [&] { saving = std::async(std::launch::async, [&] { return tokens.saveRefreshToken(QStringLiteral("ref-2")); }); };
    if (row.underWay) {
        save();
        ASSERT_TRUE(waitUntil([] { return !secretServiceCalls().isEmpty(); }, 5000));
    }
    std::chrono::steady_clock::time_point askedAt;
    std::thread([&] { askedAt = QuitClock::ask(); }).join();
    if (!row.underWay) save();
    // A loaded machine's slowness is allowed for; the answer timeout is not.
    const bool ended = saving.wait_until(askedAt + QuitTimes::kKeyringGivesUp + std::chrono::seconds(4)) == std::future_status::ready;
    const auto outcome = [](bool ended, qsizetype prompts) {
        return QStringLiteral("the save %1 the quit's give-up; %2 prompt(s) shown")
            .arg(ended ? QStringLiteral("ended with") : QStringLiteral("outlived"))
            .arg(prompts)
            .toStdString();
    };
    EXPECT_EQ(outcome(ended, promptsShown()), outcome(true, 0));
    answerTheHeldPrompt();
    EXPECT_EQ(saving.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// gnome-keyring with its login keyring locked, and gcr's prompter on a screen: the program (its quit as it takes it)
// reads the kept sign-in at the launch or saves the sheet's, the unlock prompt shows, and 1.5 s later the session ends
// it (SIGTERM). The quit ends without the call and leaves the prompt on the screen; the daemon goes on serving the
// desktop. Dismissed under the user, that prompt takes gnome-keyring 42 down.
TEST(SecretServiceBus, AQuitDuringTheUnlockPromptLeavesTheKeyringRunning) {
    const struct {
        const char* name;
        const char* call;
    } quits[] = {{"the launch's read", "read"}, {"the sheet's save", "save"}, {"the launch's read again", "read"}};
    if (!privateBusProvider() && !PromptsOnAScreen::available()) GTEST_SKIP() << "no Xvfb, gcr-prompter or xdotool (scripts/setup installs them)";
    MORV_RUN_OVER_A_KEYRING_DAEMON();
    PromptsOnAScreen screen;
    KeyringDaemon daemon(KeyringDaemon::Prompter::onAScreen);
    ASSERT_TRUE(daemon.start());
    ASSERT_EQ(SecretStore::add(QString::fromLatin1(KeychainRefreshTokenStore::defaultService),
                               QString::fromLatin1(KeychainRefreshTokenStore::defaultAccount), "ref-1"),
              SecretStatus::success)
        << "kept by an earlier run";
    ASSERT_TRUE(daemon.kill());
    QTemporaryDir locks;
    const auto outcome = [](bool shown, bool ended, bool running, int prompts) {
        return QStringLiteral("the prompt %1; the quit %2; 3 s later the daemon %3 and %4 prompt(s) on the screen")
            .arg(shown ? QStringLiteral("showed") : QStringLiteral("never showed"), ended ? QStringLiteral("ended") : QStringLiteral("hung"),
                 running ? QStringLiteral("runs") : QStringLiteral("is gone"))
            .arg(prompts)
            .toStdString();
    };
    for (const auto& quit : quits) {
        SCOPED_TRACE(quit.name);
        ASSERT_TRUE(screen.start());
        ASSERT_TRUE(daemon.start(KeyringDaemon::Keyring::locked));
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(MORV_PROBE_DIR "/KeyringQuitProbe"), {locks.path(), QString::fromLatin1(quit.call)});
        ASSERT_TRUE(app.waitForStarted(10000));
        const bool shown = waitUntil([&] { return screen.promptsOnTheScreen() == 1; }, 20000);
        if (shown) QThread::msleep(1500);
        app.terminate();
        const bool ended = app.waitForFinished(10000);
        if (!ended) app.kill();
        QThread::sleep(3);
        EXPECT_EQ(outcome(shown, ended, daemon.running(), screen.promptsOnTheScreen()), outcome(true, true, true, 1)) << app.readAll().toStdString();
        app.waitForFinished(10000);
        ASSERT_TRUE(daemon.kill());
    }
}

// The keyring's daemon is stopped as the user signs in, with the password or with the e-mailed code, and each keyring
// call would wait 20 s for it: the sheet's spinner still stops within its bound from the press (MacAuthManager::kBusyBound),
// and the window says the keyring didn't answer.
TEST(SecretServiceBus, TheSheetsSpinnerKeepsToItsBoundWhenTheKeyringDoesntAnswer) {
    const struct {
        const char* name;
        bool withACode;
    } rows[] = {{"the password", false}, {"the e-mailed code", true}};
    MORV_RUN_EACH_ROW_OVER_A_KEYRING_DAEMON(rows);
    const auto& row = rows[*privateBusRow()];
    SignedInOverADaemon run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    SecretStore::setAnswerTimeout(std::chrono::seconds(20));
    run.daemon.hang();
    const auto resumed = qScopeGuard([&] { run.daemon.resume(); });
    QByteArray granted = sessionReply();
    granted.replace("ref-1", "ref-9");
    if (row.withACode) {
        run.rig.service.route(QStringLiteral("/api/auth-login"),
                              FakeResponse::json(200, R"({"mfa_required":true,"challenge_id":"ch-1","masked_email":"m***@x.example"})"));
        await(run.auth.signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
        ASSERT_TRUE(run.auth.mfaChallenge());
        run.rig.service.route(QStringLiteral("/api/auth-login-verify"), FakeResponse::json(200, granted));
    } else {
        run.rig.service.route(QStringLiteral("/api/auth-login"), FakeResponse::json(200, granted));
    }
    QElapsedTimer spinning;
    spinning.start();
    await(row.withACode ? run.auth.verifyCode(QStringLiteral("123456")) : run.auth.signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
    // Well below what the keyring's calls would wait, whatever load the machine is under.
    EXPECT_LT(spinning.elapsed(), 15000) << "the spinner waited for the keyring's own timeout";
    EXPECT_FALSE(run.auth.isBusy());
    EXPECT_TRUE(run.auth.isLoggedIn());
    EXPECT_EQ(run.notice(), QStringLiteral("the keyring didn't answer"));
}
