#pragma once
// Shared pieces of the sample tests: an in-memory credential store, a reporter wired to the fake sample
// service, and small sample makers.
#include "account/AccountTestSupport.hpp"
#include "platform/SecretStore.hpp"
#include "platform/UserDefaults.hpp"
#include "samples/DarkroomSampleReporter.hpp"
#include "support/FakeSampleService.hpp"

#include <QCryptographicHash>
#include <QFuture>
#include <QMutex>
#include <QTemporaryDir>

#include <atomic>
#include <ostream>

// Hop lists read as "register,consent:grant,..." in failure messages.
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << list.join(QLatin1Char(',')).toStdString(); }

namespace morv {

// A credential in a failed check: its install id, and its secret only as a length and the start of its hash,
// enough to tell two secrets apart without showing either.
inline void PrintTo(const DarkroomInstallCredential& credential, std::ostream* os) {
    const QByteArray hash = QCryptographicHash::hash(credential.secret.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    *os << "installID " << ::testing::PrintToString(credential.installID) << ", secret <hidden, " << credential.secret.size()
        << " characters, SHA-256 " << hash.constData() << "...>";
}

inline void PrintTo(const DarkroomCredentialRead& read, std::ostream* os) {
    using Kind = DarkroomCredentialRead::Kind;
    *os << (read.kind == Kind::value ? "value" : read.kind == Kind::failure ? "failure" : "notFound");
    if (read.credential != DarkroomInstallCredential{}) {
        *os << " (";
        PrintTo(read.credential, os);
        *os << ')';
    }
    if (read.status != 0) {
        static const std::pair<int, const char*> names[] = {
            {SecretStatus::itemNotFound, "itemNotFound"}, {SecretStatus::decode, "decode"},
            {SecretStatus::notAvailable, "notAvailable"}, {SecretStatus::noService, "noService"},
            {SecretStatus::userCanceled, "userCanceled"}, {SecretStatus::timedOut, "timedOut"},
            {SecretStatus::notUnlocked, "notUnlocked"},   {SecretStatus::locked, "locked"},
        };
        *os << " (status " << read.status;
        for (const auto& [status, name] : names)
            if (status == read.status) *os << ' ' << name;
        *os << ')';
    }
}

} // namespace morv

namespace morv::test {

class MemoryCredentialStore : public DarkroomCredentialStoring {
public:
    DarkroomCredentialRead read() override {
        QMutexLocker lock(&mutex_);
        if (failStatus) return DarkroomCredentialRead::failure(*failStatus);
        return credential_ ? DarkroomCredentialRead::value(*credential_) : DarkroomCredentialRead::notFound();
    }
    int write(const DarkroomInstallCredential& c) override {
        QMutexLocker lock(&mutex_);
        if (refuseWrites) return SecretStatus::notAvailable;
        credential_ = c;
        return SecretStatus::success;
    }
    std::optional<DarkroomInstallCredential> credential() {
        QMutexLocker lock(&mutex_);
        return credential_;
    }
    void set(std::optional<DarkroomInstallCredential> c) {
        QMutexLocker lock(&mutex_);
        credential_ = std::move(c);
    }
    std::optional<int> failStatus;
    bool refuseWrites = false;

private:
    QMutex mutex_;
    std::optional<DarkroomInstallCredential> credential_;
};

// A tiny real PNG signature followed by filler: the fake service only checks the signature bytes.
inline QByteArray fakePNG(int size = 64) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.append(QByteArray(size, 'x'));
    return png;
}

inline DarkroomSample imageSample() {
    return {QUuid::createUuid(), DarkroomSample::Kind::dustPatch, {{"patch_px", 128}, {"platform", "macos"}}, fakePNG()};
}
inline DarkroomSample paramSample() { return {QUuid::createUuid(), DarkroomSample::Kind::param, {{"film_type", "color"}}, std::nullopt}; }

template <typename T>
T wait(QFuture<T> future, int timeoutMs = 30000) {
    if (!waitUntil([&] { return future.isFinished(); }, timeoutMs)) throw std::runtime_error("reporter call did not finish");
    if constexpr (!std::is_void_v<T>) return future.result();
    else future.waitForFinished();  // rethrows a stored exception
}

struct ReporterRig {
    FakeWebService web;
    FakeSampleService service{web};
    QTemporaryDir dir;
    std::shared_ptr<std::atomic<bool>> consent = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> version = std::make_shared<std::atomic<int>>(1);
    std::shared_ptr<std::atomic<int>> outdated = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDateTime::currentDateTimeUtc());
    // Cleared before the reporter's first request: it then trusts only the system's authorities, not the service's.
    std::atomic<bool> trustService{true};
    std::shared_ptr<DarkroomSampleReporter> reporter;

    // With `settings`, consent is read from (and withdrawn in) those settings, as the shared reporter does.
    // `webBaseURL` replaces the fake service's address (an empty one: no service configured).
    std::shared_ptr<DarkroomConsentState> consentState;
    explicit ReporterRig(std::optional<int> autoFlushMs = std::nullopt, int timeoutMs = 60000, UserDefaults* settings = nullptr,
                         std::shared_ptr<DarkroomCredentialStoring> otherStore = nullptr, std::optional<QString> webBaseURL = std::nullopt) {
        DarkroomSampleReporter::Config c;
        c.directory = queueDir();
        c.consentGranted = [f = consent] { return f->load(); };
        c.consentedVersion = [v = version] { return v->load(); };
        c.onConsentOutdated = [f = consent, o = outdated] {
            f->store(false);
            ++*o;
        };
        if (settings) {
            consentState = std::make_shared<DarkroomConsentState>(*settings);
            DarkroomSampleReporter::useSettings(c, consentState, *settings);
        }
        c.store = otherStore ? otherStore : std::shared_ptr<DarkroomCredentialStoring>(store);
        c.makeNetwork = [this] { return trustService ? web.makeClientManager() : std::make_unique<QNetworkAccessManager>(); };
        c.webBaseURL = webBaseURL.value_or(web.baseURL());
        c.userAgent = QStringLiteral("QuorineDarkroom/1.0.0 macOS");
        c.transferTimeoutMs = timeoutMs;
        c.autoFlushDelayMs = autoFlushMs;
        // Read on the worker while the test thread may set it: only set it while the reporter is idle.
        c.now = [n = now] { return *n; };
        reporter = DarkroomSampleReporter::create(std::move(c));
    }
    QString queueDir() const { return dir.path() + QStringLiteral("/DarkroomSamples"); }
    // A credential the service knows, as a finished registration leaves it.
    void registerInstall() {
        const QByteArray secret(32, '\x5a');
        const QString id = QStringLiteral("4a1b2c3d-0000-4000-8000-00000000abcd");
        service.installs.insert(id, {secret, QStringLiteral("grant"), {}});
        store->set(DarkroomInstallCredential{id, QString::fromLatin1(secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))});
    }
    DarkroomSampleQueue queue() const { return DarkroomSampleQueue::load(queueDir()); }
    DarkroomSampleReporter::Status status() { return wait(reporter->status()); }
};

} // namespace morv::test
