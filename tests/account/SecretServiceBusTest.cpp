// The refresh token and the sign-in state over session buses without the keyring the tests usually have: one
// with no Secret Service at all (nothing stored, nothing expired; a sign-in lasts for the run), one whose
// Secret Service fails every call (still an unreadable sign-in), one whose Secret Service never answers, and one
// without a keyring whose prompt to create it the user dismisses.
#include "AccountTestSupport.hpp"

#include "account/MacAuthManager.hpp"
#include "platform/SecretStore.hpp"
#include "support/PrivateSessionBus.hpp"

#include <QUuid>

using namespace morv;
using namespace morv::test;

namespace {

QString freshServiceName() { return QStringLiteral("com.tenvark.morv.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

QByteArray sessionReply() {
    return R"({"session":{"access_token":"acc-1","refresh_token":"ref-1","expires_in":3600,)"
           R"("user":{"id":"0b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b","email":"me@x.example"}}})";
}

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
    EXPECT_TRUE(store.deleteRefreshToken()) << "nothing kept, nothing left";

    // Launch: no false "session expired", no text.
    ClientRig rig(std::make_shared<KeychainRefreshTokenStore>(service));
    MacAuthManager auth(rig.client.get(), rig.network.get());
    await(auth.restoreSession());
    EXPECT_FALSE(auth.sessionExpired());
    EXPECT_FALSE(auth.errorMessage());
    EXPECT_FALSE(auth.keyringAvailable());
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
// no expired session, the keyring counts as absent for the rest of the run, and nothing it holds is deleted.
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
    EXPECT_TRUE(rig.service.requests().isEmpty());

    // Signing in does not wait on the keyring again, and works for this run.
    const QStringList beforeSignIn = secretServiceCalls();
    rig.service.route(QStringLiteral("/api/auth-login"), FakeResponse::json(200, sessionReply()));
    await(auth.signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
    EXPECT_TRUE(auth.isLoggedIn());
    EXPECT_FALSE(auth.errorMessage());
    EXPECT_FALSE(auth.keyringAvailable());
    EXPECT_FALSE(auth.signInNotKept());
    EXPECT_EQ(secretServiceCalls(), beforeSignIn);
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
