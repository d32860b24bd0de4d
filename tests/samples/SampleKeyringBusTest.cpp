// The sample programme's credential over session buses whose keyring never answers, has no keyring and is
// declined one, or stays locked: one silence is shared with the sign-in's store, and a dismissed prompt costs no
// further registration at the service and is named in the failure.
#include "SampleTestSupport.hpp"

#include "platform/SecretStore.hpp"
#include "support/PrivateSessionBus.hpp"

#include <QUuid>

using namespace morv;
using namespace morv::test;

namespace {

QString sampleKeyringService() {
    return QStringLiteral("com.tenvark.morv.test.install.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

qsizetype keyringPrompts() { return secretServiceCalls().count(QStringLiteral("org.freedesktop.Secret.Prompt.Prompt")); }

// Consent, then Retry, against a keyring whose prompt the user dismisses each time.
void consentAndRetryAgainstADismissedPrompt(const QString& expected, qsizetype registrations) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    ReporterRig rig(std::nullopt, 60000, nullptr, std::make_shared<DarkroomKeychainCredentialStore>(sampleKeyringService()));
    rig.consent->store(true);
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

// The keyring never answers: the sample credential's read waits once, and neither the sign-in's store nor a later
// read (each opening of the settings) waits on the keyring again.
TEST(SampleKeyringBus, OneSilenceCountsForEveryStore) {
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
    EXPECT_EQ(secretServiceCalls(), asked) << "nothing waited on the keyring again";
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
