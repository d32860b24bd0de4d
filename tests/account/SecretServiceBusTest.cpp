// The refresh token and the sign-in state over session buses without the keyring the tests usually have: one
// with no Secret Service at all (nothing stored, nothing expired; a sign-in lasts for the run) and one whose
// Secret Service fails every call (still an unreadable sign-in).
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
