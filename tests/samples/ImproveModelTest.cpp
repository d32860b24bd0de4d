/*
 * Drives the consent model against a fake sample service. Each user action is checked in up to
 * three places: what the model publishes, which keys the settings file holds, and which requests
 * reached the service. Consent changes are saved at once but sent in the background, so a test
 * calls settle() before it reads the service's record. Each test builds its own rig with a
 * temporary settings file, while the language is shared by the whole process.
 */
#include "SampleTestSupport.hpp"

#include "platform/UserDefaults.hpp"
#include "samples/DarkroomImproveModel.hpp"

using namespace morv;
using namespace morv::test;
using Model = DarkroomImproveModel;

namespace {

// Member order matters: the settings file lies in the directory, the reporter rig takes the
// address of the settings, and the model refers to both. Destruction runs in reverse, so the model
// goes first and the directory last.
struct ModelRig {
    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.path() + QStringLiteral("/settings.ini")};
    ReporterRig rig{std::nullopt, 1500, &defaults};
    Model model{*rig.reporter, defaults, rig.consentState};
    void settle() { wait(model.consentChainDone()); }
    // A missing key gives an empty optional, which is not equal to false. A check against false
    // therefore passes only if false was really stored.
    std::optional<bool> flag(const char* key) { return defaults.boolValue(QString::fromLatin1(key)); }
};

} // namespace

TEST(ImproveModel, ConsentGoesToTheReporterOnceAndInTheUsersOrder) {
    ModelRig m;
    m.model.offerConsentIfNeeded();
    EXPECT_TRUE(m.model.showConsentCard());
    m.model.setConsent(true);
    m.model.setConsent(true);
    EXPECT_FALSE(m.model.showConsentCard());
    // Read before settle() on purpose: the answer must be on disk without waiting for the service.
    EXPECT_EQ(m.flag(DarkroomConsentState::askedKey), true);
    EXPECT_EQ(m.flag(DarkroomConsentState::samplesKey), true);
    EXPECT_EQ(m.defaults.integerValue(QString::fromLatin1(DarkroomConsentState::versionKey)), 1);
    m.settle();
    EXPECT_EQ(m.rig.service.hops, (QStringList{"register", "consent:grant"})) << "one grant for two answers";

    m.model.setConsent(false);
    m.settle();
    EXPECT_EQ(m.defaults.integerValue(QString::fromLatin1(DarkroomConsentState::versionKey)), 1) << "turning consent off leaves the version";
    m.model.offerConsentIfNeeded();
    EXPECT_FALSE(m.model.showConsentCard()) << "the question was answered";
}

TEST(ImproveModel, QuickTogglesReachTheServiceInOrder) {
    ModelRig m;
    // No wait between the three answers, so they queue up. They must not be collapsed into the
    // final state, which would send a single grant.
    m.model.setConsent(true);
    m.model.setConsent(false);
    m.model.setConsent(true);
    m.settle();
    EXPECT_EQ(m.rig.service.hops, (QStringList{"register", "consent:grant", "consent:revoke", "consent:grant"}))
        << "the reporter sees each change as the user made it";
    EXPECT_EQ(m.model.status().pendingConsent, 0);
    EXPECT_EQ(m.rig.service.badSignatures, 0);
}

TEST(ImproveModel, DecliningWithConsentOffSendsNothing) {
    ModelRig m;
    m.model.setConsent(false);
    m.settle();
    EXPECT_EQ(m.flag(DarkroomConsentState::askedKey), true);
    // Consent was already off, so there is nothing to revoke and not even a registration goes out,
    // though the answer itself is stored.
    EXPECT_TRUE(m.rig.web.requests().isEmpty());
}

// A service whose certificate is refused was reached: the texts name the certificate, and nothing says offline.
TEST(ImproveModel, AnUntrustedCertificateIsNamedNotCalledOffline) {
    ModelRig m;
    m.rig.trustService = false;
    // This sets up the credential without a web request; the empty request list at the end depends
    // on that.
    m.rig.registerInstall();
    const QString certificate = APIError::network(QNetworkReply::SslHandshakeFailedError).errorDescription();
    m.model.setConsent(true);
    m.settle();
    ASSERT_TRUE(m.model.status().failureMessage);
    EXPECT_TRUE(m.model.status().failureMessage->endsWith(certificate)) << m.model.status().failureMessage->toStdString();
    EXPECT_FALSE(m.model.status().offline);
    await(m.model.refreshContributed());
    ASSERT_TRUE(m.model.errorText());
    EXPECT_TRUE(m.model.errorText()->endsWith(certificate)) << m.model.errorText()->toStdString();
    EXPECT_FALSE(m.model.offline());
    // The TLS handshake fails before any HTTP request is sent, so the fake service records none.
    EXPECT_TRUE(m.rig.web.requests().isEmpty());
}

TEST(ImproveModel, OutdatedConsentTurnsConsentOffAndOffersTheCardAgain) {
    ModelRig m;
    m.model.setConsent(true);
    m.settle();
    // The flush needs a queued sample, since the version mismatch is answered when an upload URL
    // is requested.
    wait(m.rig.reporter->enqueue(imageSample()));
    m.rig.web.enqueue(QString::fromLatin1(FakeSampleService::signPath), FakeResponse::json(409, R"({"error":"consent_version_mismatch"})"));
    wait(m.rig.reporter->flush());
    // The notice reaches the model asynchronously, so the test polls for it.
    ASSERT_TRUE(waitUntil([&] { return !m.model.consentOn(); }));
    EXPECT_FALSE(m.rig.consentState->granted());
    EXPECT_EQ(m.flag(DarkroomConsentState::samplesKey), false) << "the keys are cleared before the notice arrives";
    EXPECT_EQ(m.flag(DarkroomConsentState::askedKey), false);
    EXPECT_FALSE(m.defaults.contains(QString::fromLatin1(DarkroomConsentState::versionKey)));
    EXPECT_FALSE(m.model.showConsentCard());
    m.model.offerConsentIfNeeded();
    EXPECT_TRUE(m.model.showConsentCard());
}

TEST(ImproveModel, CountingAndDeletingPublishTheirOutcome) {
    ModelRig m;
    m.model.setConsent(true);
    m.settle();
    m.rig.web.enqueue(QString::fromLatin1(FakeSampleService::minePath), FakeResponse::held());  // times out
    // The scripted reply serves one request. The first refresh times out and shows as offline
    // without an error text; the second gets the normal answer and clears the offline state.
    await(m.model.refreshContributed());
    EXPECT_TRUE(m.model.offline());
    EXPECT_FALSE(m.model.errorText());
    EXPECT_FALSE(m.model.loading());
    await(m.model.refreshContributed());
    EXPECT_FALSE(m.model.offline());
    EXPECT_EQ(m.model.contributed(), 0);

    auto& install = m.rig.service.installs.begin().value();
    for (int i = 0; i < 12; ++i) install.committed << QStringLiteral("s%1").arg(i);
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    await(m.model.deleteMySamples());
    EXPECT_EQ(m.model.deletedNote(), QStringLiteral("12 件を削除しました"));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    // The deletion must have emptied the list: one new sample gives "Deleted 1", not 13.
    install.committed << QStringLiteral("x");
    await(m.model.deleteMySamples());
    EXPECT_EQ(m.model.deletedNote(), QStringLiteral("Deleted 1"));
    EXPECT_EQ(m.model.contributed(), 0);
    EXPECT_FALSE(m.model.deleting());

    m.rig.web.enqueue(QString::fromLatin1(FakeSampleService::deletePath), FakeResponse::json(400, "{}"));
    await(m.model.deleteMySamples());
    EXPECT_EQ(m.model.errorText(), QStringLiteral("Failed while deleting uploaded samples. Request failed (HTTP 400)"));
    // The text of an unknown exception type is withheld and a general message shown.
    m.model.handleError(std::make_exception_ptr(std::runtime_error("no text for users")));
    EXPECT_EQ(m.model.errorText(), QStringLiteral("Something went wrong. Try again later."));
}
