#pragma once
// The one way into the sample programme. The reporter lives on a worker thread of its own, with its own event
// loop, and does all its work there, one step at a time: it queues samples while the user consents, turns consent
// changes into queued consent actions, runs the upload run (consent first, then samples, hop by hop), counts and
// deletes the user's uploaded samples, and keeps the last failure for display. Every public call may be made from
// any thread; it is carried over to the worker and answered through a QFuture.
#include "platform/SecretStore.hpp"
#include "samples/DarkroomInstallCredential.hpp"
#include "samples/DarkroomSample.hpp"
#include "samples/DarkroomSampleAPI.hpp"
#include "samples/DarkroomSampleQueue.hpp"

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <atomic>
#include <cstdint>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QThread;

namespace morv {

class UserDefaults;

// The user's consent as both threads see it. The settings keys stay the record; this copy is what the worker
// reads, because a settings store on the worker would see the GUI thread's writes late.
class DarkroomConsentState {
public:
    // The settings keys of the consent record.
    static constexpr const char* samplesKey = "morv.improve.darkroomSamples";
    static constexpr const char* askedKey = "morv.improve.darkroomAsked";
    static constexpr const char* versionKey = "morv.improve.darkroomSamplesVersion";

    // Reads the keys; on the thread that owns `defaults`.
    explicit DarkroomConsentState(const UserDefaults& defaults);
    bool granted() const { return granted_.load(); }
    int version() const { return version_.load(); }
    void set(bool granted, int version) {
        version_.store(version);
        granted_.store(granted);
    }

private:
    std::atomic<bool> granted_{false};
    std::atomic<int> version_{0};
};

class DarkroomSampleReporter : public QObject {
    Q_OBJECT
public:
    struct Status {
        int queued = 0;
        int pendingConsent = 0;
        std::optional<QString> failureStep;
        std::optional<QString> failureMessage;
        bool pausedForToday = false;
        bool offline = false;
        // False when the failure is one a retry cannot mend (no keyring, no service address).
        bool failureCanRetry = true;
        // The failure is the keyring's for now (none, one that didn't answer, locked, its prompt dismissed): a keyring
        // that comes on the bus, or is created or unlocked, mends it with no Retry.
        bool failureWaitsForKeyring = false;
        bool operator==(const Status&) const = default;
    };

    struct Config {
        QString directory;
        // Called on the worker thread.
        std::function<bool()> consentGranted;
        std::shared_ptr<DarkroomCredentialStoring> store;
        // Made on the worker thread, on first need.
        std::function<std::unique_ptr<QNetworkAccessManager>()> makeNetwork;
        QString webBaseURL;
        QString userAgent;
        int transferTimeoutMs = 60'000;
        std::optional<int> autoFlushDelayMs = 20'000;
        std::function<QDateTime()> now;
        // Withdraws the local consent; the reporter then emits consentOutdated().
        std::function<void()> onConsentOutdated;
        std::function<int()> consentedVersion;
    };

    static constexpr int consentPolicyVersion = 1;
    static constexpr int commitsPerPass = 20;
    static constexpr int maxAttempts = 8;

    // Consent and its version come from `state`; withdrawing it clears the state at once and the settings keys
    // on the thread that owns `defaults`, before the consentOutdated() notice arrives there.
    static void useSettings(Config& config, std::shared_ptr<DarkroomConsentState> state, UserDefaults& defaults);
    // The process-wide consent over the standard settings (made on the GUI thread on first use).
    static std::shared_ptr<DarkroomConsentState> sharedConsentState();
    // A reporter on a new worker thread. Destroying the last reference stops the thread.
    static std::shared_ptr<DarkroomSampleReporter> create(Config config);
    // The process-wide reporter over the standard folder, settings, Secret Service and web service.
    static DarkroomSampleReporter& shared();

    QFuture<void> enqueue(DarkroomSample sample);
    QFuture<void> purge();
    QFuture<void> grantConsent();
    QFuture<void> revokeConsent();
    QFuture<void> flush();
    // With `asked`, the count's read is part of that request of the user's.
    QFuture<qint64> contributedCount(std::optional<SecretStore::UserRequest> asked = std::nullopt);
    QFuture<qint64> deleteMySamples();
    // The user's Retry: the only call that shows a keyring prompt they dismissed earlier in the run. Its reads and
    // writes are part of `asked`, which may go on to further calls of the same request.
    QFuture<void> retry(SecretStore::UserRequest asked = SecretStore::UserRequest());
    QFuture<Status> status();

signals:
    // The service asked for the consent again; emitted on the worker thread, after the local consent was withdrawn.
    void consentOutdated();
    // A keyring came on the bus, or one was created, unlocked or changed, and what the last pass couldn't keep for
    // want of it was handed to it; emitted on the worker thread.
    void caughtUpWithKeyring();

private:
    explicit DarkroomSampleReporter(Config config);
    ~DarkroomSampleReporter() override;

    template <typename T>
    QFuture<T> onWorker(std::function<QCoro::Task<T>()> work);

    // --- On the worker thread only. ---
    enum class Mutation { done, noQueue, failed };
    DarkroomSampleQueue* loadQueue();
    Mutation mutate(const std::function<void(DarkroomSampleQueue&)>& change);
    void recordFailure(std::exception_ptr error, const QString& step);
    void scheduleAutoFlush();
    void withdrawConsent();
    DarkroomSampleAPI& api();
    // `asked`: the user's request the call is part of, if any.
    QCoro::Task<DarkroomCredentialRead> readStore(std::optional<SecretStore::UserRequest> asked);
    QCoro::Task<int> writeStore(DarkroomInstallCredential credential, std::optional<SecretStore::UserRequest> asked);

    void enqueueNow(const DarkroomSample& sample);
    void purgeNow();
    Status statusNow();
    QCoro::Task<void> grantNow();
    QCoro::Task<void> revokeNow();
    QCoro::Task<void> flushNow(std::optional<SecretStore::UserRequest> asked = std::nullopt);
    QCoro::Task<void> runFlush(std::shared_ptr<QPromise<void>> run);
    QCoro::Task<void> pass();
    QCoro::Task<bool> sendPendingConsent();
    enum class Recorded { next, stop };
    QCoro::Task<Recorded> recordHead(DarkroomSampleQueue::ConsentAction head);
    bool dropHeadGrant();
    QCoro::Task<void> queueRevokeIfNeeded(std::optional<SecretStore::UserRequest> asked);
    QCoro::Task<void> uploadQueuedSamples();
    std::optional<DarkroomSampleQueue::Entry> nextUploadableEntry();
    QCoro::Task<void> uploadEntry(DarkroomSampleQueue::Entry entry, DarkroomSigningKey key);
    void handleFailedHop(DarkroomSampleAPI::Step step, std::exception_ptr underlying, const DarkroomSampleQueue::Entry& entry);
    QCoro::Task<DarkroomInstallCredential> installCredential();
    QCoro::Task<qint64> countNow(std::optional<SecretStore::UserRequest> asked);
    QCoro::Task<qint64> deleteNow();
    QCoro::Task<void> retryNow(SecretStore::UserRequest asked);
    QCoro::Task<void> catchUpWithKeyring();
    QCoro::Task<std::optional<DarkroomSigningKey>> signingKeyOrNothing(DarkroomSampleAPI::Step step,
                                                                       std::optional<SecretStore::UserRequest> asked);
    void endSuspension();

    Config config_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<DarkroomSampleAPI> api_;
    std::optional<DarkroomSampleQueue> queue_;
    bool flushScheduled_ = false;
    std::shared_ptr<QPromise<void>> activeFlush_;
    bool rerunRequested_ = false;
    // The user's request the running pass of the flush serves, and the one the next pass is to serve (a Retry's
    // that came while a pass ran): the flush's own reads and writes are part of it.
    std::optional<SecretStore::UserRequest> passRequest_;
    std::optional<SecretStore::UserRequest> nextPassRequest_;
    bool consentInFlight_ = false;
    bool persistFailed_ = false;
    std::optional<std::pair<QString, std::optional<QString>>> persistFailure_;
    int suspended_ = 0;
    std::optional<QString> failureStep_;
    std::optional<QString> failureMessage_;
    bool failureCanRetry_ = true;
    bool failureWaitsForKeyring_ = false;
    // The keyring's comings, openings and changes seen so far.
    std::uint64_t keyringChanges_ = 0;
    bool offline_ = false;
    // Issued by the service, not yet kept in the keyring (the user dismissed its prompt, say).
    std::optional<DarkroomInstallCredential> unsaved_;

    friend struct ReporterDeleter;
};

} // namespace morv
