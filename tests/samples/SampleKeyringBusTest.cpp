// The sample programme's credential over session buses whose keyring never answers, has no keyring and is
// declined one, or stays locked: one silence and one dismissal are shared with the sign-in's store, a dismissed
// prompt costs no further registration at the service and is named in the failure, and only the user's Retry shows
// it again, for its own reads alone.
#include "SampleTestSupport.hpp"

#include "account/MacAuthManager.hpp"
#include "platform/SecretStore.hpp"
#include "samples/DarkroomImproveModel.hpp"
#include "support/Gate.hpp"
#include "support/PrivateSessionBus.hpp"

#include <QDir>
#include <QScopeGuard>
#include <QUuid>

using namespace morv;
using namespace morv::test;

namespace {

QString sampleKeyringService() {
    return QStringLiteral("com.tenvark.morv.test.install.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

qsizetype keyringPrompts() { return secretServiceCalls().count(QStringLiteral("org.freedesktop.Secret.Prompt.Prompt")); }

// What a later call finds once the user dismissed the prompt again: a save ends as that dismissal did, unseen.
void expectTheDismissalHolds(bool locked) {
    const qsizetype prompts = keyringPrompts();
    DarkroomKeychainCredentialStore other(sampleKeyringService());
    EXPECT_EQ(other.write({QStringLiteral("a"), QStringLiteral("s")}), locked ? SecretStatus::notUnlocked : SecretStatus::userCanceled);
    EXPECT_EQ(keyringPrompts(), prompts) << "nothing shows the prompt after the Retry";
}

// Keeps the next keyring call of a store waiting, once armed, until the test opens the gate.
struct Hold {
    void pass() {
        if (!armed.exchange(false)) return;
        waiting = true;
        gate.wait();
    }
    Gate gate;
    std::atomic<bool> armed{false};
    std::atomic<bool> waiting{false};
};

class HeldTokenStore : public KeychainRefreshTokenStore {
public:
    using KeychainRefreshTokenStore::KeychainRefreshTokenStore;
    RefreshTokenSave saveRefreshToken(const QString& token) override {
        hold.pass();
        return KeychainRefreshTokenStore::saveRefreshToken(token);
    }
    Hold hold;
};

class HeldCredentialStore : public DarkroomKeychainCredentialStore {
public:
    using DarkroomKeychainCredentialStore::DarkroomKeychainCredentialStore;
    DarkroomCredentialRead read() override {
        hold.pass();
        return DarkroomKeychainCredentialStore::read();
    }
    Hold hold;
};

// A reporter whose credential is kept in the keyring on the test's bus, the user's consent given.
struct KeyringReporter : ReporterRig {
    explicit KeyringReporter(std::optional<int> autoFlushMs = std::nullopt)
        : ReporterRig(autoFlushMs, 60000, nullptr, std::make_shared<DarkroomKeychainCredentialStore>(sampleKeyringService())) {
        consent->store(true);
    }
};

// The prompts the calls since `from` asked for: "Prompt" shown, "Dismiss" dismissed unseen.
QStringList promptsSince(qsizetype from) {
    const QString prefix = QStringLiteral("org.freedesktop.Secret.Prompt.");
    QStringList prompts;
    for (const QString& call : secretServiceCalls().mid(from))
        if (call.startsWith(prefix)) prompts << call.mid(prefix.size());
    return prompts;
}

// A queue an earlier run left with one sample to send, in `rig`'s folder.
void leaveAQueuedSample(const ReporterRig& rig) {
    ReporterRig earlier;
    earlier.consent->store(true);
    wait(earlier.reporter->enqueue(paramSample()));
    ASSERT_TRUE(QDir().mkpath(rig.queueDir()));
    ASSERT_TRUE(QFile::copy(earlier.queueDir() + QStringLiteral("/queue.json"), rig.queueDir() + QStringLiteral("/queue.json")));
}

void signInAsMe(ClientRig& account, MacAuthManager& auth) {
    account.service.route(QStringLiteral("/api/auth-login"),
                          FakeResponse::json(200, R"({"session":{"access_token":"acc-1","refresh_token":"ref-1","expires_in":3600,)"
                                                  R"("user":{"id":"0b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b","email":"me@x.example"}}})"));
    await(auth.signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
}

// Consent, then Retry, against a keyring whose prompt the user dismisses each time.
void consentAndRetryAgainstADismissedPrompt(const QString& expected, qsizetype registrations) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    KeyringReporter rig;
    wait(rig.reporter->grantConsent());
    const DarkroomSampleReporter::Status first = rig.status();
    EXPECT_EQ(first.failureMessage, expected);
    EXPECT_TRUE(first.failureCanRetry) << "a retry shows the prompt again";
    const qsizetype prompts = keyringPrompts();
    ASSERT_GT(prompts, 0);

    wait(rig.reporter->retry());
    EXPECT_GT(keyringPrompts(), prompts);
    EXPECT_EQ(rig.status().failureMessage, expected);
    EXPECT_EQ(rig.service.hops.count(QStringLiteral("register")), registrations) << rig.service.hops.join(QLatin1Char(',')).toStdString();
}

} // namespace

// The keyring never answers: each store's later call (the sign-in's, each opening of the settings) asks it again,
// with its patience, and finds it silent still; nothing counts as there or as gone.
TEST(SampleKeyringBus, ASilentKeyringIsAskedAgainByEveryStore) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::silent));
        return;
    }
    SecretStore::setAnswerTimeout(std::chrono::milliseconds(300));
    DarkroomKeychainCredentialStore samples(sampleKeyringService());
    EXPECT_EQ(samples.read(), DarkroomCredentialRead::failure(SecretStatus::timedOut));
    const QStringList asked = secretServiceCalls();
    ASSERT_FALSE(asked.isEmpty());

    KeychainRefreshTokenStore tokens(sampleKeyringService());
    const RefreshTokenRead read = tokens.loadRefreshToken();
    EXPECT_EQ(read.kind, RefreshTokenRead::Kind::notFound);
    EXPECT_TRUE(read.noKeyring);
    EXPECT_EQ(tokens.saveRefreshToken(QStringLiteral("t")), RefreshTokenSave::noKeyring);
    EXPECT_EQ(samples.read(), DarkroomCredentialRead::failure(SecretStatus::timedOut));
    EXPECT_EQ(samples.write({QStringLiteral("a"), QStringLiteral("s")}), SecretStatus::timedOut);
    EXPECT_GT(secretServiceCalls().size(), asked.size()) << "the keyring was not asked again";
    EXPECT_TRUE(SecretStore::silent());
}

// No keyring, and the user dismisses the prompt to create one: the registration the service issued is kept for the
// retry, which shows the prompt again without registering again.
TEST(SampleKeyringBus, ADismissedNewKeyringRegistersOnceAndSaysSo) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::dismissing));
        return;
    }
    consentAndRetryAgainstADismissedPrompt(
        QStringLiteral("Failed while registering this computer. The keyring's prompt was dismissed, so no keyring was set up and "
                       "this computer's sample credential wasn't saved"),
        1);
}

// The keyring is locked and the user dismisses the prompt to unlock it: what it holds can't be read, so nothing is
// registered, and the failure says the keyring stayed locked.
TEST(SampleKeyringBus, AKeyringLeftLockedRegistersNothingAndSaysSo) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::locked));
        return;
    }
    consentAndRetryAgainstADismissedPrompt(
        QStringLiteral("Failed while registering this computer. The keyring's prompt was dismissed, so the keyring stayed locked and "
                       "this computer's sample credential can't be used"),
        0);
}

// One dismissal counts for the run in every store. At launch the sign-in's read and the samples' send of what an
// earlier run queued show the prompt once between them; after that nothing the user didn't start shows it (the
// automatic send after an export, opening Settings, a sign-in), and their own Retry shows it once more.
TEST(SampleKeyringBus, ADismissedPromptComesBackOnlyWithTheUsersRetry) {
    if (!privateBusProvider()) {
        for (const SecretProvider provider : {SecretProvider::dismissing, SecretProvider::locked})
            EXPECT_TRUE(runCurrentTestOnPrivateBus(provider));
        return;
    }
    const bool locked = privateBusProvider() == SecretProvider::locked;
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    KeyringReporter rig(200);
    ASSERT_NO_FATAL_FAILURE(leaveAQueuedSample(rig));

    ClientRig account(std::make_shared<KeychainRefreshTokenStore>(sampleKeyringService()));
    MacAuthManager auth(account.client.get(), account.network.get());
    const QFuture<void> launchSend = rig.reporter->flush();
    await(auth.restoreSession());
    wait(launchSend);
    EXPECT_EQ(keyringPrompts(), 1) << "launch";
    EXPECT_TRUE(rig.status().failureMessage);

    const qsizetype calls = secretServiceCalls().size();
    wait(rig.reporter->enqueue(paramSample()));
    ASSERT_TRUE(waitUntil([&] { return secretServiceCalls().size() > calls; }, 10000)) << "the automatic send asks the keyring";
    wait(rig.reporter->flush());
    EXPECT_EQ(keyringPrompts(), 1) << "the automatic send";

    QTemporaryDir dir;
    UserDefaults settings(dir.filePath(QStringLiteral("defaults.conf")));
    DarkroomImproveModel improve(*rig.reporter, settings, std::make_shared<DarkroomConsentState>(settings));
    await(improve.refreshContributed());
    EXPECT_EQ(keyringPrompts(), 1) << "opening Settings";
    if (locked) {
        EXPECT_TRUE(improve.errorText() && improve.errorText()->contains(QStringLiteral("the keyring stayed locked")));
    }

    signInAsMe(account, auth);
    EXPECT_TRUE(auth.isLoggedIn());
    EXPECT_TRUE(auth.signInNotKept());
    EXPECT_EQ(auth.signInNotKeptNotice(), locked ? MacAuthManager::keyringNotUnlockedText() : MacAuthManager::signInNotKeptText());
    EXPECT_EQ(keyringPrompts(), 1) << "the sign-in";

    // The Retry in Settings: the reporter's retry, then the count, with one prompt between them.
    await(improve.retry());
    EXPECT_EQ(keyringPrompts(), 2) << "the user's Retry";
    expectTheDismissalHolds(locked);
}

// The keyring holding the sign-in and the sample credential is locked, its prompt was dismissed at launch, and
// nothing waits to be sent: only the count failed. The Settings Retry has nothing of the reporter's to read, and
// shows the prompt once more for the count's read.
TEST(SampleKeyringBus, TheSettingsRetryShowsThePromptForTheCountsRead) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::locked));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    KeyringReporter rig;
    ClientRig account(std::make_shared<KeychainRefreshTokenStore>(sampleKeyringService()));
    MacAuthManager auth(account.client.get(), account.network.get());
    await(auth.restoreSession());
    ASSERT_EQ(keyringPrompts(), 1) << "launch";

    QTemporaryDir dir;
    UserDefaults settings(dir.filePath(QStringLiteral("defaults.conf")));
    DarkroomImproveModel improve(*rig.reporter, settings, std::make_shared<DarkroomConsentState>(settings));
    await(improve.refreshContributed());
    EXPECT_EQ(keyringPrompts(), 1) << "opening Settings";
    ASSERT_TRUE(improve.errorText() && improve.errorText()->contains(QStringLiteral("the keyring stayed locked")));
    EXPECT_FALSE(rig.status().failureMessage) << "the reporter itself has nothing to retry";

    await(improve.retry());
    EXPECT_EQ(keyringPrompts(), 2) << "the user's Retry";
    EXPECT_TRUE(improve.errorText() && improve.errorText()->contains(QStringLiteral("the keyring stayed locked"))) << "dismissed again";
    expectTheDismissalHolds(true);
}

// A token refresh saves the sign-in while the user's Retry waits for the keyring: the save ends as the earlier
// dismissal did, unseen, and the one prompt the Retry may show is its own.
TEST(SampleKeyringBus, ABackgroundSaveDuringTheRetryDoesNotTakeItsPrompt) {
    if (!privateBusProvider()) {
        for (const SecretProvider provider : {SecretProvider::dismissing, SecretProvider::locked})
            EXPECT_TRUE(runCurrentTestOnPrivateBus(provider));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    KeyringReporter rig;
    ASSERT_NO_FATAL_FAILURE(leaveAQueuedSample(rig));
    wait(rig.reporter->flush());
    ASSERT_EQ(keyringPrompts(), 1) << "launch";
    ASSERT_TRUE(rig.status().failureMessage);

    auto tokens = std::make_shared<HeldTokenStore>(sampleKeyringService());
    const auto letSavesThrough = qScopeGuard([&] { tokens->hold.gate.open(); });
    ClientRig account(tokens);
    account.signIn(30);
    account.service.route(QString::fromLatin1(ClientRig::tokenPath),
                          FakeResponse::json(200, R"({"access_token":"acc-2","refresh_token":"ref-2","expires_in":3600,)"
                                                  R"("user":{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}})"));
    tokens->hold.armed = true;
    auto refreshing = account.client->validAccessToken();
    ASSERT_TRUE(waitUntil([&] { return tokens->hold.waiting.load(); }, 10000)) << "the refresh saves its token";

    QTemporaryDir dir;
    UserDefaults settings(dir.filePath(QStringLiteral("defaults.conf")));
    DarkroomImproveModel improve(*rig.reporter, settings, std::make_shared<DarkroomConsentState>(settings));
    auto retrying = improve.retry();
    // The Retry is under way: its read waits behind the save.
    rig.status();
    const qsizetype before = secretServiceCalls().size();
    tokens->hold.gate.open();
    EXPECT_EQ(await(std::move(refreshing)), QStringLiteral("acc-2"));
    await(std::move(retrying));
    // The save ran first and ends unseen; the Retry's own read or write shows the prompt; the user dismisses it
    // again, and the count's read of the locked keyring ends unseen (with no keyring it has nothing to unlock).
    QStringList expected{QStringLiteral("Dismiss"), QStringLiteral("Prompt")};
    if (privateBusProvider() == SecretProvider::locked) expected << QStringLiteral("Dismiss");
    EXPECT_EQ(promptsSince(before), expected);
    EXPECT_TRUE(rig.status().failureMessage) << "dismissed again";
}

// The automatic send is about to read the keyring when the user's Retry comes, and the Retry waits for it: that
// send's pass ends unseen, and the prompt shows in the pass run again for the Retry.
TEST(SampleKeyringBus, ARetryDuringASendShowsThePromptInThePassRunForIt) {
    if (!privateBusProvider()) {
        for (const SecretProvider provider : {SecretProvider::dismissing, SecretProvider::locked})
            EXPECT_TRUE(runCurrentTestOnPrivateBus(provider));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    auto store = std::make_shared<HeldCredentialStore>(sampleKeyringService());
    ReporterRig rig(std::nullopt, 60000, nullptr, store);
    const auto letReadsThrough = qScopeGuard([&] { store->hold.gate.open(); });
    rig.consent->store(true);
    ASSERT_NO_FATAL_FAILURE(leaveAQueuedSample(rig));
    wait(rig.reporter->flush());
    ASSERT_EQ(keyringPrompts(), 1) << "launch";

    store->hold.armed = true;
    const QFuture<void> send = rig.reporter->flush();
    ASSERT_TRUE(waitUntil([&] { return store->hold.waiting.load(); }, 10000)) << "the send reads the credential";
    const QFuture<void> retried = rig.reporter->retry();
    // The Retry is under way: it waits for the send.
    rig.status();
    const qsizetype before = secretServiceCalls().size();
    store->hold.gate.open();
    wait(retried);
    wait(send);
    EXPECT_EQ(promptsSince(before), (QStringList{QStringLiteral("Dismiss"), QStringLiteral("Prompt")}));
    EXPECT_TRUE(rig.status().failureMessage) << "dismissed again";
}

// The user dismissed the prompt to create a keyring at sign-in; the samples' Retry later creates one. From then on
// the dismissal is over for every store: the sign-in the window said wasn't kept is kept now, and so is the next.
TEST(SampleKeyringBus, ARetryThatCreatesTheKeyringEndsTheDismissalForEveryStore) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::dismissingOnce));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    ClientRig account(std::make_shared<KeychainRefreshTokenStore>(sampleKeyringService()));
    MacAuthManager auth(account.client.get(), account.network.get());
    signInAsMe(account, auth);
    ASSERT_TRUE(auth.signInNotKept());
    ASSERT_EQ(keyringPrompts(), 1);

    KeyringReporter rig;
    wait(rig.reporter->grantConsent());
    EXPECT_TRUE(rig.status().failureMessage);
    EXPECT_EQ(keyringPrompts(), 1) << "the sign-in's dismissal holds for the samples too";

    wait(rig.reporter->retry());
    EXPECT_EQ(keyringPrompts(), 2);
    EXPECT_FALSE(rig.status().failureMessage) << "the credential is kept and the consent recorded";
    EXPECT_EQ(rig.service.hops.count(QStringLiteral("register")), 1);
    EXPECT_TRUE(waitUntil([&] { return !auth.signInNotKept(); }, 5000)) << "the window's notice ends: the sign-in is kept";

    auth.signOut();
    signInAsMe(account, auth);
    EXPECT_TRUE(auth.isLoggedIn());
    EXPECT_FALSE(auth.signInNotKept());
    EXPECT_EQ(keyringPrompts(), 2);
}

// The keyring stayed locked at the sign-in, and the user has unlocked it in another program since. The Settings
// Retry reads the sample credential without a prompt: the keyring is open, so the dismissal is over for every
// store, and the sign-in the window said wasn't kept is kept now.
TEST(SampleKeyringBus, ARetryAfterTheKeyringWasUnlockedElsewhereEndsTheDismissal) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::locked));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    KeyringReporter rig;
    ClientRig account(std::make_shared<KeychainRefreshTokenStore>(sampleKeyringService()));
    MacAuthManager auth(account.client.get(), account.network.get());
    signInAsMe(account, auth);
    ASSERT_TRUE(auth.signInNotKept());
    ASSERT_EQ(keyringPrompts(), 1) << "the sign-in's save";

    // The credential this computer registered in an earlier run: an install id and a 32-byte key, base64url.
    rig.service.installs.insert(QStringLiteral("install-1"), {QByteArray(32, 0), QStringLiteral("grant"), {}});
    unlockTheKeyring(R"({"installID":"install-1","secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})");
    QTemporaryDir dir;
    UserDefaults settings(dir.filePath(QStringLiteral("defaults.conf")));
    DarkroomImproveModel improve(*rig.reporter, settings, std::make_shared<DarkroomConsentState>(settings));
    await(improve.retry());
    EXPECT_FALSE(improve.errorText()) << improve.errorText().value_or(QString()).toStdString();
    EXPECT_EQ(keyringPrompts(), 1) << "an open keyring shows no prompt";
    EXPECT_TRUE(waitUntil([&] { return !auth.signInNotKept(); }, 5000)) << "the window's notice ends: the sign-in is kept";
}

// The keyring's daemon is killed and started again while the app runs: with no call meanwhile, with calls that find
// it gone, and after it hung (its silence counted for every store). Each time both stores read what they kept from
// the daemon on the bus now, in the same run.
TEST(SampleKeyringBus, EveryStoreFindsTheKeyringDaemonStartedAgain) {
    MORV_RUN_OVER_A_KEYRING_DAEMON();
    KeyringDaemon daemon;
    ASSERT_TRUE(daemon.start());
    KeychainRefreshTokenStore tokens(sampleKeyringService());
    DarkroomKeychainCredentialStore samples(sampleKeyringService());
    const DarkroomInstallCredential credential{QStringLiteral("install-1"), QStringLiteral("c2VjcmV0")};
    ASSERT_EQ(tokens.saveRefreshToken(QStringLiteral("ref-1")), RefreshTokenSave::saved);
    ASSERT_EQ(samples.write(credential), SecretStatus::success);

    ASSERT_TRUE(daemon.kill());
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(tokens.loadRefreshToken().token, QStringLiteral("ref-1"));
    EXPECT_EQ(samples.read(), DarkroomCredentialRead::value(credential));

    ASSERT_TRUE(daemon.kill());
    EXPECT_TRUE(tokens.loadRefreshToken().noKeyring);
    EXPECT_EQ(samples.read(), DarkroomCredentialRead::failure(SecretStatus::noService));
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(samples.read(), DarkroomCredentialRead::value(credential));
    EXPECT_EQ(tokens.loadRefreshToken().token, QStringLiteral("ref-1"));

    SecretStore::setAnswerTimeout(std::chrono::milliseconds(300));
    daemon.hang();
    EXPECT_EQ(samples.read(), DarkroomCredentialRead::failure(SecretStatus::timedOut));
    EXPECT_TRUE(tokens.loadRefreshToken().noKeyring);
    EXPECT_EQ(tokens.keyringFinding(), KeyringFinding::silent);
    // The short patience was for the hang: a daemon just started on a loaded machine may take longer to answer.
    SecretStore::setAnswerTimeout(SecretStore::defaultAnswerTimeout);
    ASSERT_TRUE(daemon.kill());
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(tokens.loadRefreshToken().token, QStringLiteral("ref-1"));
    EXPECT_EQ(tokens.keyringFinding(), KeyringFinding::answered);
    EXPECT_EQ(samples.read(), DarkroomCredentialRead::value(credential));
}

// The keyring's daemon stops answering (a loaded desktop) as the user consents: the credential the service issued
// can't be kept and the consent waits, saying the keyring didn't answer. Once the daemon answers again, with no
// call of the test's, the credential goes in, the consent goes out once, and the failure is gone.
TEST(SampleKeyringBus, AConsentTheKeyringDidNotAnswerGoesOutOnceItAnswersAgain) {
    MORV_RUN_OVER_A_KEYRING_DAEMON();
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    KeyringDaemon daemon;
    ASSERT_TRUE(daemon.start());
    const QString service = sampleKeyringService();
    ReporterRig rig(std::nullopt, 60000, nullptr, std::make_shared<DarkroomKeychainCredentialStore>(service));
    rig.consent->store(true);
    SecretStore::setAnswerTimeout(std::chrono::milliseconds(500));
    daemon.hang();
    const auto resumed = qScopeGuard([&] { daemon.resume(); });
    wait(rig.reporter->grantConsent());
    const auto consents = [&] { return rig.service.hops.filter(QStringLiteral("consent:")); };
    const std::optional<QString> failure = rig.status().failureMessage;
    EXPECT_TRUE(failure && failure->contains(QStringLiteral("The keyring didn't answer"))) << failure.value_or(QString()).toStdString();
    EXPECT_TRUE(consents().isEmpty());

    daemon.resume();
    EXPECT_TRUE(waitUntil([&] { return !consents().isEmpty(); }, 10000)) << rig.service.hops.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(waitUntil([&] { return !rig.status().failureMessage; }, 5000)) << rig.status().failureMessage.value_or(QString()).toStdString();
    EXPECT_EQ(consents().size(), 1);
    EXPECT_EQ(rig.service.hops.count(QStringLiteral("register")), 1);
    EXPECT_NE(daemon.held(service, QString::fromLatin1(DarkroomKeychainCredentialStore::account)), QStringLiteral("<none>"));
}

// The keyring is locked, and its daemon dies while the prompt the Settings Retry showed is on the screen: the Retry
// ends at once and Settings says there is no keyring, not that the prompt was dismissed. Nothing counts as a
// dismissal either: the daemon started again shows its prompt to the next opening of Settings.
TEST(SampleKeyringBus, ARetryWhoseKeyringDiesDuringItsPromptSaysThereIsNone) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::prompting));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    KeyringReporter rig;
    QTemporaryDir dir;
    UserDefaults settings(dir.filePath(QStringLiteral("defaults.conf")));
    DarkroomImproveModel improve(*rig.reporter, settings, std::make_shared<DarkroomConsentState>(settings));
    const QString noKeyring = DarkroomCredentialError::keychain(SecretStatus::noService).errorDescription();

    await(improve.retry());
    EXPECT_EQ(promptsSince(0), QStringList{QStringLiteral("Prompt")});
    EXPECT_TRUE(improve.errorText() && improve.errorText()->contains(noKeyring)) << improve.errorText().value_or(QString()).toStdString();

    startSecretServiceAgain();
    const qsizetype before = secretServiceCalls().size();
    await(improve.refreshContributed());
    EXPECT_EQ(promptsSince(before), QStringList{QStringLiteral("Prompt")}) << "shown, not dismissed unseen";
    EXPECT_TRUE(improve.errorText() && improve.errorText()->contains(noKeyring)) << improve.errorText().value_or(QString()).toStdString();
}
