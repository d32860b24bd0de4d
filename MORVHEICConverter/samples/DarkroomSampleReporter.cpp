/*
 * Sends consent changes and samples to the service from one worker thread, where the reporter, its
 * queue and its network objects live. Public calls post a coroutine there and return a future, so
 * members need no locks but may change across any co_await; the queue, consent and suspended_ are
 * therefore read again afterwards. flushNow keeps a single run going, and each pass sends pending
 * consent in order before it uploads samples by signing, uploading and committing. Queue changes
 * go through mutate, which on failure drops the in-memory queue and sets persistFailed_, ending
 * the pass.
 */
#include "samples/DarkroomSampleReporter.hpp"

#include "account/MacAPIClient.hpp"
#include "account/RefreshTokenStore.hpp"
#include "account/ServiceEndpoints.hpp"
#include "platform/DataFile.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"
#include "platform/SecretStore.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/WorkPools.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <filesystem>

namespace morv {

using Queue = DarkroomSampleQueue;
using API = DarkroomSampleAPI;

namespace {

// A sample that must not be committed: a deletion started or consent was withdrawn.
struct Halted {};

// Stands in for an error that has no localized text of its own, or an empty one.
QString genericMessage() {
    return localized(QStringLiteral("出错了,稍后再试"), QStringLiteral("Something went wrong. Try again later."), QStringLiteral("出錯了,稍後再試"),
                     QStringLiteral("エラーが発生しました。しばらくしてからお試しください"));
}

// The unqualified name of an error's type, for the log; never its text.
QString typeName(const std::exception_ptr& error) {
    // Rethrown so that the handlers can pick the type. The specific types must come before
    // std::exception, which would otherwise catch those derived from it.
    try {
        std::rethrow_exception(error);
    } catch (const APIError&) {
        return QStringLiteral("APIError");
    } catch (const DarkroomCredentialError&) {
        return QStringLiteral("DarkroomCredentialError");
    } catch (const Queue::QueueError&) {
        return QStringLiteral("QueueError");
    } catch (const API::Failure&) {
        return QStringLiteral("Failure");
    } catch (const std::exception&) {
        return QStringLiteral("exception");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Runs the work and settles the promise on either path. `work` is a by-value parameter so that the
// closure stays in this coroutine's frame: the coroutine it starts may use its captures until it
// ends. Since work() is called inside the try, an error thrown before its first suspension also
// reaches the future.
template <typename T>
QCoro::Task<void> fulfil(std::shared_ptr<QPromise<T>> promise, std::function<QCoro::Task<T>()> work) {
    try {
        // Every call to another coroutine is made in its own statement: GCC 12 destroys temporaries of a
        // co_await full-expression twice.
        auto running = work();
        if constexpr (std::is_void_v<T>) {
            co_await running;
        } else {
            T result = co_await running;
            promise->addResult(std::move(result));
        }
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

} // namespace

// Destroys the reporter on its own thread, as a QObject with timers and network objects needs, and
// only then stops that thread. The call blocks until the worker's event loop has run it, so the
// last reference must not be dropped on the worker: it would wait for itself.
struct ReporterDeleter {
    QThread* thread;
    void operator()(DarkroomSampleReporter* reporter) const {
        QMetaObject::invokeMethod(reporter, [reporter] { delete reporter; }, Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete thread;
    }
};

std::shared_ptr<DarkroomSampleReporter> DarkroomSampleReporter::create(Config config) {
    // Made and filled here, on the calling thread, before any text is looked up on the worker.
    LanguageManager::shared().dictionary();
    QThread* thread = newEventLoopThread();
    thread->setObjectName(QStringLiteral("darkroom-samples"));
    auto* reporter = new DarkroomSampleReporter(std::move(config));
    // Moved before the thread starts, while nothing can be posted to it yet. From then on calls
    // queued to the reporter run on the worker.
    reporter->moveToThread(thread);
    thread->start(QThread::LowPriority);
    return std::shared_ptr<DarkroomSampleReporter>(reporter, ReporterDeleter{thread});
}

DarkroomSampleReporter& DarkroomSampleReporter::shared() {
    // Lives as long as the process: never stopped, so nothing waits on its thread at exit.
    static auto* instance = new std::shared_ptr<DarkroomSampleReporter>([] {
        Config c;
        const QString support = Paths::applicationSupport();
        // Without an application data folder the queue goes into the temporary one.
        c.directory = (support.isEmpty() ? Paths::temporary() : support) + QStringLiteral("/DarkroomSamples");
        useSettings(c, sharedConsentState(), UserDefaults::standard());
        c.store = std::make_shared<DarkroomKeychainCredentialStore>();
        // Called later by api() on the worker, because a network manager belongs to the thread it
        // was created on.
        c.makeNetwork = [] { return std::make_unique<QNetworkAccessManager>(); };
        c.webBaseURL = ServiceEndpoints::standard().webBaseURL;
        c.userAgent = MacAPIClient::userAgent();
        auto reporter = create(std::move(c));
        // Its thread ends at the quit, what it hasn't sent kept in its queue for the next run: nothing of it runs
        // on while the application's objects go.
        QThread* thread = reporter->thread();
        endAtQuit(thread);
        return reporter;
    }());
    return **instance;
}

// Settings that were never written read as no consent and version 0.
DarkroomConsentState::DarkroomConsentState(const UserDefaults& defaults) {
    set(defaults.boolValue(QString::fromLatin1(samplesKey)).value_or(false),
        int(defaults.integerValue(QString::fromLatin1(versionKey)).value_or(0)));
}

// One state for the whole process, so whoever changes it and the reporter see the same consent
// without reading the settings again.
std::shared_ptr<DarkroomConsentState> DarkroomSampleReporter::sharedConsentState() {
    static auto* state = new std::shared_ptr<DarkroomConsentState>(std::make_shared<DarkroomConsentState>(UserDefaults::standard()));
    return *state;
}

// The closures share ownership of the state but hold the settings by reference, so `defaults` must
// outlive the reporter that gets this config.
void DarkroomSampleReporter::useSettings(Config& c, std::shared_ptr<DarkroomConsentState> state, UserDefaults& defaults) {
    c.consentGranted = [state] { return state->granted(); };
    c.consentedVersion = [state] { return state->version(); };
    c.onConsentOutdated = [state, &defaults] {
        // The in-memory state changes at once, on the worker, while the stored settings follow on
        // the application's thread. Code running right after the withdrawal therefore does not
        // depend on when they are written.
        state->set(false, 0);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&defaults] {
                defaults.setBool(QString::fromLatin1(DarkroomConsentState::samplesKey), false);
                defaults.setBool(QString::fromLatin1(DarkroomConsentState::askedKey), false);
                defaults.remove(QString::fromLatin1(DarkroomConsentState::versionKey));
            },
            Qt::QueuedConnection);
    };
}

DarkroomSampleReporter::DarkroomSampleReporter(Config config) : config_(std::move(config)) {
    // Functions left out of the config mean no consent and version 0, so a reporter without
    // settings neither queues nor uploads samples.
    if (!config_.now) config_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!config_.consentGranted) config_.consentGranted = [] { return false; };
    if (!config_.consentedVersion) config_.consentedVersion = [] { return 0; };
    // Queued to the worker thread, where the reporter lives once it is started. A keyring that comes on the bus, one
    // unlocked or created (here or in another program), may take what it refused or missed.
    const auto catchUp = [this] { catchUpWithKeyring(); };
    connect(&SecretStore::Events::shared(), &SecretStore::Events::serviceArrived, this, catchUp);
    connect(&SecretStore::Events::shared(), &SecretStore::Events::keyringChanged, this, catchUp);
    connect(&SecretStore::Events::shared(), &SecretStore::Events::dismissalEnded, this, catchUp);
}

DarkroomSampleReporter::~DarkroomSampleReporter() {
    // The API object was given a raw pointer to the network manager, so it has to go first.
    api_.reset();
    network_.reset();
}

// Posts the work to the worker and returns at once. The promise is shared between this call and
// the coroutine that settles it. If the reporter goes before the posted call runs, the promise is
// destroyed with the call and the future ends cancelled.
template <typename T>
QFuture<T> DarkroomSampleReporter::onWorker(std::function<QCoro::Task<T>()> work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(this, [promise, work = std::move(work)]() mutable { fulfil<T>(promise, std::move(work)); },
                              Qt::QueuedConnection);
    return future;
}

// --- Public calls: carried to the worker. ---

QFuture<void> DarkroomSampleReporter::enqueue(DarkroomSample sample) {
    return onWorker<void>([this, sample = std::move(sample)]() -> QCoro::Task<void> {
        enqueueNow(sample);
        // The queueing is already finished here; this empty coroutine only supplies the task the
        // caller awaits. It captures nothing, because its closure is gone before the task is
        // awaited.
        return QCoro::Task<void>([]() -> QCoro::Task<void> { co_return; }());
    });
}

QFuture<void> DarkroomSampleReporter::purge() {
    return onWorker<void>([this]() -> QCoro::Task<void> {
        purgeNow();
        return []() -> QCoro::Task<void> { co_return; }();
    });
}

QFuture<void> DarkroomSampleReporter::grantConsent() {
    return onWorker<void>([this] { return grantNow(); });
}
QFuture<void> DarkroomSampleReporter::revokeConsent() {
    return onWorker<void>([this] { return revokeNow(); });
}
QFuture<void> DarkroomSampleReporter::flush() {
    return onWorker<void>([this] { return flushNow(); });
}
QFuture<qint64> DarkroomSampleReporter::contributedCount(std::optional<SecretStore::UserRequest> asked) {
    return onWorker<qint64>([this, asked] { return countNow(asked); });
}
QFuture<qint64> DarkroomSampleReporter::deleteMySamples() {
    return onWorker<qint64>([this] { return deleteNow(); });
}
QFuture<void> DarkroomSampleReporter::retry(SecretStore::UserRequest asked) {
    return onWorker<void>([this, asked] { return retryNow(asked); });
}
QFuture<DarkroomSampleReporter::Status> DarkroomSampleReporter::status() {
    return onWorker<Status>([this]() -> QCoro::Task<Status> {
        // The status is passed as a parameter, which the coroutine copies into its frame; a
        // capture would die with the temporary closure.
        return [](Status s) -> QCoro::Task<Status> { co_return s; }(statusNow());
    });
}

// --- The worker's side. ---

DarkroomSampleAPI& DarkroomSampleReporter::api() {
    // Created on first use rather than in the constructor, which still runs on the calling thread.
    if (!api_) {
        network_ = config_.makeNetwork ? config_.makeNetwork() : std::make_unique<QNetworkAccessManager>();
        api_ = std::make_unique<DarkroomSampleAPI>(network_.get(), config_.webBaseURL, config_.userAgent);
        api_->setTransferTimeout(config_.transferTimeoutMs);
    }
    return *api_;
}

QCoro::Task<DarkroomCredentialRead> DarkroomSampleReporter::readStore(std::optional<SecretStore::UserRequest> asked) {
    // No store counts as no credential, so reads then behave as for an install that was never
    // registered.
    if (!config_.store) co_return DarkroomCredentialRead::notFound();
    // The closure owns the store, so the read can finish even if the reporter goes meanwhile.
    // Awaiting the future leaves the worker free for other calls, which may change the queue and
    // the flags before this resumes.
    std::function<DarkroomCredentialRead()> work = [store = config_.store, asked] {
        const SecretStore::UserRequest::Scope within(asked);
        return store->read();
    };
    QFuture<DarkroomCredentialRead> reading = RefreshTokenStore::call<DarkroomCredentialRead>(std::move(work));
    co_return co_await reading;
}

QCoro::Task<int> DarkroomSampleReporter::writeStore(DarkroomInstallCredential credential, std::optional<SecretStore::UserRequest> asked) {
    // Without a store the write reports failure, so installCredential keeps the issued credential
    // in unsaved_ rather than treating it as stored.
    if (!config_.store) co_return SecretStatus::noService;
    std::function<int()> work = [store = config_.store, credential, asked] {
        const SecretStore::UserRequest::Scope within(asked);
        return store->write(credential);
    };
    QFuture<int> writing = RefreshTokenStore::call<int>(std::move(work));
    co_return co_await writing;
}

// Returns the loaded queue, or reads it on first use and after a failed change has dropped it. The
// pointer does not survive a failing mutate, so fetch it again after mutate or co_await. When both
// attempts fail the result is null and the second failure is the one shown.
DarkroomSampleQueue* DarkroomSampleReporter::loadQueue() {
    if (queue_) return &*queue_;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            queue_ = Queue::load(config_.directory, config_.now());
            return &*queue_;
        } catch (...) {
            // A damaged manifest was set aside by the first attempt: the failure is shown, and the second
            // attempt starts from an empty queue.
            recordFailure(std::current_exception(), QStringLiteral("queue"));
        }
    }
    return nullptr;
}

// The way to change the queue. noQueue means that nothing could be loaded and leaves
// persistFailed_ alone; failed means that the change threw, part of it perhaps already saved.
DarkroomSampleReporter::Mutation DarkroomSampleReporter::mutate(const std::function<void(DarkroomSampleQueue&)>& change) {
    DarkroomSampleQueue* queue = loadQueue();
    if (!queue) return Mutation::noQueue;
    try {
        change(*queue);
        return Mutation::done;
    } catch (...) {
        // Memory may now differ from the file, so the queue is dropped and the next loadQueue
        // reads what was really stored.
        queue_.reset();
        persistFailed_ = true;
        recordFailure(std::current_exception(), QStringLiteral("queue"));
        // Kept apart from the current failure, which the next pass clears: the user goes on seeing
        // that the queue could not be saved until retryNow gets a save through.
        persistFailure_ = std::pair{failureStep_.value_or(QStringLiteral("queue")), failureMessage_};
        return Mutation::failed;
    }
}

// Turns an error into what statusNow shows and one log line; the latest failure replaces the one
// before. `step` is only a fallback, since a Failure names its own step.
void DarkroomSampleReporter::recordFailure(std::exception_ptr error, const QString& step) {
    QString name = step;
    QString detail = QStringLiteral("type=") + typeName(error);
    std::optional<QString> message;
    try {
        std::rethrow_exception(error);
    } catch (const API::Failure& failure) {
        name = QString::fromLatin1(API::rawValue(failure.step));
        // Set here and cleared by the next pass that really runs, so it describes that pass as a
        // whole.
        if (API::showsAsOffline(failure.step, failure.underlying)) offline_ = true;
        const auto api = API::apiErrorOf(failure.underlying);
        const QString status = api && api->kind() == APIError::Kind::http ? QString::number(api->status()) : QStringLiteral("-");
        detail = QStringLiteral("status=") + status + QStringLiteral(" code=") + API::serverErrorCode(failure.underlying).value_or(QStringLiteral("-")) +
                 QStringLiteral(" type=") + typeName(failure.underlying);
        message = failure.errorDescription();
    } catch (const LocalizedError& e) {
        message = e.errorDescription();
    } catch (...) {
    }
    failureStep_ = name;
    failureMessage_ = message && !message->isEmpty() ? *message : genericMessage();
    failureCanRetry_ = API::retryCanHelp(error);
    failureWaitsForKeyring_ = API::waitsForKeyring(error);
    // Step, status, code and type only: never a secret, a signature input or a body.
    qCCritical(lcDarkroomSamples, "darkroom-samples hop=%s %s", qPrintable(name), qPrintable(detail));
}

void DarkroomSampleReporter::scheduleAutoFlush() {
    // Without a configured delay nothing runs by itself. One waiting timer is enough for several
    // requests, since its flush handles the whole queue.
    if (!config_.autoFlushDelayMs || flushScheduled_) return;
    flushScheduled_ = true;
    // The timer holds the reporter weakly: it is dropped with the reporter.
    QTimer::singleShot(*config_.autoFlushDelayMs, this, [self = QPointer<DarkroomSampleReporter>(this)] {
        if (!self) return;
        // Cleared before the flush, so that the flush can schedule the next one.
        self->flushScheduled_ = false;
        self->flushNow();
    });
}

// The callback comes before the signal, so listeners are told after the consent state has been
// changed.
void DarkroomSampleReporter::withdrawConsent() {
    if (config_.onConsentOutdated) config_.onConsentOutdated();
    emit consentOutdated();
}

// Consent is checked here on the worker, at the moment of queueing: a sample captured before a
// withdrawal but arriving after it is dropped.
void DarkroomSampleReporter::enqueueNow(const DarkroomSample& sample) {
    if (!config_.consentGranted()) return;
    // Written as null, a non-finite number would make the entry unreadable on the next launch.
    if (!sample.hasFiniteMeta()) {
        qCCritical(lcDarkroomSamples, "darkroom-samples queue refused %s with non-finite meta", DarkroomSample::wireText(sample.kind));
        return;
    }
    DarkroomSampleQueue* queue = loadQueue();
    if (!queue) return;
    bool full = false;
    // mutate passes nothing back, so the answer of enqueue comes out through `full`. A failed save
    // ends here with the failure recorded for statusNow, not thrown into the caller's future.
    if (mutate([&](Queue& q) { full = q.enqueue(sample); }) != Mutation::done) return;
    if (full) {
        qCInfo(lcDarkroomSamples, "darkroom-samples queue full (%d), dropped new %s", Queue::maxEntries, DarkroomSample::wireText(sample.kind));
        return;
    }
    scheduleAutoFlush();
}

void DarkroomSampleReporter::purgeNow() {
    DarkroomSampleQueue* queue = loadQueue();
    if (!queue) return;
    // Also with no entries: the blobs of a manifest that was set aside belong to no entry, and they are crops
    // of the user's pictures all the same.
    mutate([](Queue& q) {
        // removeUnreferencedBlobs does not save, so purging an empty queue creates no queue.json.
        // Both branches leave pending consent in place.
        if (q.manifest.entries.empty()) q.removeUnreferencedBlobs();
        else q.clearAll();
    });
}

QCoro::Task<void> DarkroomSampleReporter::grantNow() {
    auto reading = readStore(std::nullopt);
    const DarkroomCredentialRead read = co_await reading;
    const bool hasCredential = read.kind != DarkroomCredentialRead::Kind::notFound;
    // consentInFlight_ tells queueConsent whether the head is being sent right now, in which case
    // it must not be cancelled.
    mutate([&](Queue& q) { q.queueConsent(Queue::ConsentAction::grant, hasCredential, consentInFlight_, consentPolicyVersion); });
    co_await flushNow();
}

QCoro::Task<void> DarkroomSampleReporter::revokeNow() {
    // Purged before the wait for the keyring, so the samples are gone even if that read takes long
    // or fails.
    purgeNow();
    auto reading = readStore(std::nullopt);
    const DarkroomCredentialRead read = co_await reading;
    // A failed read counts as having a credential: the install may be registered, so the revoke is
    // queued rather than lost.
    const bool hasCredential = read.kind != DarkroomCredentialRead::Kind::notFound;
    mutate([&](Queue& q) { q.queueConsent(Queue::ConsentAction::revoke, hasCredential, consentInFlight_, consentPolicyVersion); });
    co_await flushNow();
}

DarkroomSampleReporter::Status DarkroomSampleReporter::statusNow() {
    DarkroomSampleQueue* queue = loadQueue();
    const QDateTime today = config_.now();
    Status s;
    bool pixelWaiting = false, paramWaiting = false;
    if (queue) {
        for (const Queue::Entry& e : queue->manifest.entries) {
            if (e.sample.kind == DarkroomSample::Kind::param) paramWaiting = true;
            else if (!e.objectPath) pixelWaiting = true;
        }
        s.queued = int(queue->manifest.entries.size());
        s.pendingConsent = int(queue->manifest.pendingConsent.size());
        // A limit shows as a pause only if it holds something back: after 200 image uploads today
        // an image still to be uploaded gives true, while a queue of parameter samples alone does
        // not.
        const bool pixelPause = pixelWaiting && !queue->canUploadPixels(today);
        const bool paramPause = paramWaiting && queue->manifest.paramPausedDayKey == Queue::dayKey(today);
        s.pausedForToday = pixelPause || paramPause;
    }
    // The current failure wins; without one, an earlier failure to save the queue is still
    // reported.
    s.failureStep = failureStep_ ? failureStep_ : (persistFailure_ ? std::optional(persistFailure_->first) : std::nullopt);
    s.failureMessage = failureMessage_ ? failureMessage_ : (persistFailure_ ? persistFailure_->second : std::nullopt);
    s.offline = offline_;
    // Without a current failure Retry is offered, which includes the case where only a save
    // failure is left to show, as retryNow is what clears it.
    s.failureCanRetry = !failureMessage_ || failureCanRetry_;
    s.failureWaitsForKeyring = failureMessage_ && failureWaitsForKeyring_;
    return s;
}

// Returns the stored credential or registers this install and stores the new one. A failed read
// throws instead of registering, since a locked keyring may already hold a credential and a second
// install would be created. Callers reach this only with consent to record or samples to send.
QCoro::Task<DarkroomInstallCredential> DarkroomSampleReporter::installCredential() {
    auto reading = readStore(passRequest_);
    const DarkroomCredentialRead read = co_await reading;
    if (read.kind == DarkroomCredentialRead::Kind::value) co_return read.credential;
    if (read.kind == DarkroomCredentialRead::Kind::failure)
        throw API::Failure(API::Step::register_, std::make_exception_ptr(DarkroomCredentialError::keychain(read.status)));
    // A registration the keyring did not keep is used again: every attempt would otherwise leave an install behind
    // at the service.
    if (!unsaved_) {
        auto registering = api().registerInstall();
        const API::Registration issued = co_await registering;
        unsaved_ = DarkroomInstallCredential{issued.installID, issued.secret};
    }
    // Copied to a local because other work may run during the write and the member is reset after
    // it.
    const DarkroomInstallCredential credential = *unsaved_;
    auto writing = writeStore(credential, passRequest_);
    if (const int status = co_await writing; status != SecretStatus::success)
        throw API::Failure(API::Step::register_, std::make_exception_ptr(DarkroomCredentialError::keychainWrite(status)));
    unsaved_.reset();
    co_return credential;
}

// Like installCredential but never registers: no credential means no install, so there is nothing
// to count or delete. A keyring failure and an undecodable secret are thrown under the caller's
// step, not mistaken for a missing credential.
QCoro::Task<std::optional<DarkroomSigningKey>> DarkroomSampleReporter::signingKeyOrNothing(API::Step step,
                                                                                           std::optional<SecretStore::UserRequest> asked) {
    auto reading = readStore(asked);
    const DarkroomCredentialRead read = co_await reading;
    if (read.kind == DarkroomCredentialRead::Kind::failure)
        throw API::Failure(step, std::make_exception_ptr(DarkroomCredentialError::keychain(read.status)));
    if (read.kind == DarkroomCredentialRead::Kind::notFound) co_return std::nullopt;
    // The secret is stored as base64url text, while requests are signed with the bytes it stands
    // for.
    const auto key = base64URLDecode(read.credential.secret);
    if (!key) throw API::Failure(step, std::make_exception_ptr(DarkroomCredentialError::badSecret()));
    co_return DarkroomSigningKey{read.credential.installID, *key};
}

// Answers 0 without a request when this install was never registered. Errors reach the caller's
// future and are not recorded as the reporter's failure.
QCoro::Task<qint64> DarkroomSampleReporter::countNow(std::optional<SecretStore::UserRequest> asked) {
    auto reading = signingKeyOrNothing(API::Step::count, asked);
    const auto key = co_await reading;
    if (!key) co_return 0;
    auto counting = api().contributedCount(*key);
    co_return co_await counting;
}

QCoro::Task<qint64> DarkroomSampleReporter::deleteNow() {
    // Holds off new passes and halts the running one at its next check. It is a count rather than
    // a flag because deletions can overlap.
    ++suspended_;
    if (activeFlush_) {
        // Waiting for the run to end keeps a commit already under way from landing after the
        // deletion. The future is taken first because runFlush resets activeFlush_ before it
        // finishes.
        QFuture<void> running = activeFlush_->future();
        co_await running;
    }
    purgeNow();
    qint64 deleted = 0;
    std::exception_ptr error;
    try {
        auto reading = signingKeyOrNothing(API::Step::delete_, std::nullopt);
        const auto key = co_await reading;
        if (key) {
            auto deleting = api().deleteMySamples(*key);
            deleted = co_await deleting;
        }
    } catch (...) {
        // Kept until the suspension is lifted; thrown straight away, it would leave uploads
        // suspended for good.
        error = std::current_exception();
    }
    endSuspension();
    if (error) std::rethrow_exception(error);
    co_return deleted;
}

void DarkroomSampleReporter::endSuspension() {
    --suspended_;
    // While another deletion is running, uploads stay off; the last one to end gets past this
    // line.
    if (suspended_ != 0) return;
    DarkroomSampleQueue* queue = loadQueue();
    // Passes end at once while suspended, so consent queued meanwhile has not been sent. Samples
    // alone start no flush here.
    if (queue && !queue->manifest.pendingConsent.empty()) flushNow();
}

QCoro::Task<void> DarkroomSampleReporter::retryNow(SecretStore::UserRequest asked) {
    // The user's own Retry: the keyring may show its prompt again, once, though it was dismissed before.
    persistFailed_ = false;
    auto revoking = queueRevokeIfNeeded(asked);
    co_await revoking;
    if (!persistFailed_ && loadQueue()) {
        // Saving the unchanged manifest tests whether the disk accepts writes again; only then is
        // the old save failure forgotten.
        if (mutate([](Queue& q) { q.save(); }) == Mutation::done) persistFailure_.reset();
    }
    auto flushing = flushNow(asked);
    co_await flushing;
}

QCoro::Task<void> DarkroomSampleReporter::catchUpWithKeyring() {
    // The pass that failed for want of the keyring runs again: the credential the service issued, and what waited
    // behind it, reach the keyring that is back or open. A prompt the user dismissed earlier is not shown for it:
    // what needs one ends as that dismissal did. A pass under way that fails so is run again by its flush.
    QPointer<DarkroomSampleReporter> self(this);
    // Counted before anything else, so that a pass already running can tell by the changed number
    // that the keyring came or opened during it.
    ++keyringChanges_;
    if (activeFlush_) {
        QFuture<void> running = activeFlush_->future();
        co_await running;
        // The reporter may have been destroyed during the wait; nothing of it may be touched then.
        if (!self) co_return;
    } else if (failureMessage_ && failureWaitsForKeyring_) {
        auto flushing = flushNow();
        co_await flushing;
        if (!self) co_return;
    }
    // Sent also when no pass had to run again, so a listener can refresh after every keyring
    // change.
    emit caughtUpWithKeyring();
}

// Covers consent that is off while the service may still hold a grant, for example when it was
// switched off without revokeConsent being carried out. Only a readable credential leads to a
// revoke: without one there is no install, and after a failed read a later pass tries again. It
// does nothing if a revoke is pending or already confirmed.
QCoro::Task<void> DarkroomSampleReporter::queueRevokeIfNeeded(std::optional<SecretStore::UserRequest> asked) {
    if (config_.consentGranted()) co_return;
    auto reading = readStore(asked);
    const DarkroomCredentialRead read = co_await reading;
    if (read.kind != DarkroomCredentialRead::Kind::value) co_return;
    // From here on persistFailed_ tells of this call's own change, which callers check afterwards.
    persistFailed_ = false;
    DarkroomSampleQueue* queue = loadQueue();
    if (!queue) co_return;
    const auto& m = queue->manifest;
    if (m.serverConsentConfirmed == Queue::ServerConsent::revoke ||
        std::find(m.pendingConsent.begin(), m.pendingConsent.end(), Queue::ConsentAction::revoke) != m.pendingConsent.end())
        co_return;
    mutate([](Queue& q) {
        q.manifest.pendingConsent.push_back(Queue::ConsentAction::revoke);
        // Pins every pending action, so that no later grant can cancel this revoke.
        q.manifest.pinnedConsent = int(q.manifest.pendingConsent.size());
        q.save();
    });
}

// --- The upload run. ---

QCoro::Task<void> DarkroomSampleReporter::flushNow(std::optional<SecretStore::UserRequest> asked) {
    // The pass about to start, or the next one after the running pass, serves the user's request.
    if (asked) nextPassRequest_ = asked;
    if (activeFlush_) {
        // The running pass may already be beyond what this caller wants sent, so another pass is
        // asked for. The awaited future finishes after that extra pass, not after the current one.
        rerunRequested_ = true;
        QFuture<void> running = activeFlush_->future();
        co_await running;
        co_return;
    }
    auto run = std::make_shared<QPromise<void>>();
    run->start();
    activeFlush_ = run;
    // Taken before runFlush, which runs at once up to its first suspension and may already have
    // reset activeFlush_ by the time it returns.
    QFuture<void> done = run->future();
    runFlush(run);
    co_await done;
}

QCoro::Task<void> DarkroomSampleReporter::runFlush(std::shared_ptr<QPromise<void>> run) {
    rerunRequested_ = false;
    for (;;) {
        // The user's request belongs to this one pass; a repeated pass carries it only if a new
        // one came in meanwhile.
        passRequest_ = std::exchange(nextPassRequest_, std::nullopt);
        const std::uint64_t keyringChanges = keyringChanges_;
        co_await pass();
        // Its calls may have met the keyring before it came or opened.
        if (failureMessage_ && failureWaitsForKeyring_ && keyringChanges != keyringChanges_) rerunRequested_ = true;
        // A suspension stops the repetition, so that a deletion waiting for this run gets its
        // turn.
        if (rerunRequested_ && suspended_ == 0) {
            rerunRequested_ = false;
            continue;
        }
        break;
    }
    // A request left waiting for a pass that did not run is over: no later flush is part of it.
    passRequest_.reset();
    nextPassRequest_.reset();
    // Reset before finish, so that callers resumed by it find no active run and can start a new
    // one.
    activeFlush_.reset();
    run->finish();
}

QCoro::Task<void> DarkroomSampleReporter::pass() {
    if (suspended_ > 0) co_return;
    // The existence test avoids loading, and thereby creating, the queue folder for a user who
    // never agreed to anything. A stored credential still lets the pass go on, as a revoke may be
    // due.
    if (!queue_ && !config_.consentGranted() && !QFile::exists(config_.directory + QStringLiteral("/queue.json"))) {
        auto reading = readStore(passRequest_);
        const DarkroomCredentialRead read = co_await reading;
        // Nothing queued and nothing to tell the service: no file is made and nothing is sent.
        if (read.kind != DarkroomCredentialRead::Kind::value) co_return;
    }
    // Only a pass that really runs clears the last failure; one that ended above leaves it on
    // show. persistFailure_ is not cleared here.
    failureStep_.reset();
    failureMessage_.reset();
    offline_ = false;
    persistFailed_ = false;
    auto revoking = queueRevokeIfNeeded(passRequest_);
    co_await revoking;
    // Samples follow only once every pending consent change has been recorded, so the service
    // knows of the grant before the first sample arrives.
    if (co_await sendPendingConsent()) co_await uploadQueuedSamples();
}

// Takes back a grant that was not sent because consent is now off. True also when the head is no
// longer a grant, as it may have changed during a wait; false when the queue could not be loaded
// or saved.
bool DarkroomSampleReporter::dropHeadGrant() {
    DarkroomSampleQueue* queue = loadQueue();
    if (!queue) return false;
    if (!queue->manifest.pendingConsent.empty() && queue->manifest.pendingConsent.front() == Queue::ConsentAction::grant) {
        const Mutation m = mutate([](Queue& q) {
            q.manifest.pendingConsent.erase(q.manifest.pendingConsent.begin());
            if (q.manifest.pinnedConsent > 0) --q.manifest.pinnedConsent;
            q.manifest.pendingGrantVersion.reset();
            // A stored "revoke" would make queueRevokeIfNeeded skip its work; unknown lets it
            // queue a revoke for the state the service may have.
            q.manifest.serverConsentConfirmed = Queue::ServerConsent::unknown;
            q.save();
        });
        if (m != Mutation::done) return false;
    }
    return true;
}

// Handles the list from the front until it is empty, and only then returns true. The queue and its
// head are read anew in each round because every wait lets other calls change them. Stopping keeps
// the head for the next pass, so the order the service sees is the user's order.
QCoro::Task<bool> DarkroomSampleReporter::sendPendingConsent() {
    if (persistFailed_) co_return false;
    while (!persistFailed_) {
        DarkroomSampleQueue* queue = loadQueue();
        if (!queue) co_return false;
        if (queue->manifest.pendingConsent.empty()) co_return !persistFailed_ && loadQueue();
        const Queue::ConsentAction head = queue->manifest.pendingConsent.front();
        if (head == Queue::ConsentAction::revoke) {
            auto reading = readStore(passRequest_);
            const DarkroomCredentialRead read = co_await reading;
            if (read.kind == DarkroomCredentialRead::Kind::notFound) {
                // Never registered: the service has nothing to revoke.
                DarkroomSampleQueue* again = loadQueue();
                if (!again) co_return false;
                // Checked again after the wait: the user may have cancelled this revoke, and
                // removing the head blindly would take another action.
                if (!again->manifest.pendingConsent.empty() && again->manifest.pendingConsent.front() == Queue::ConsentAction::revoke)
                    mutate([](Queue& q) {
                        q.manifest.pendingConsent.erase(q.manifest.pendingConsent.begin());
                        if (q.manifest.pinnedConsent > 0) --q.manifest.pinnedConsent;
                        q.save();
                    });
                continue;
            }
            auto recording = recordHead(head);
            if (co_await recording == Recorded::stop) co_return false;
            continue;
        }
        // Consent was withdrawn after this grant was queued, so it is not sent; the revoke check
        // that follows queues the opposite if an install exists.
        if (!config_.consentGranted()) {
            if (!dropHeadGrant()) co_return false;
            auto revoking = queueRevokeIfNeeded(passRequest_);
            co_await revoking;
            continue;
        }
        // A grant stored without a version matches nothing and is treated like one of another
        // version.
        if (queue->manifest.pendingGrantVersion == consentPolicyVersion) {
            auto recording = recordHead(head);
            if (co_await recording == Recorded::stop) co_return false;
            continue;
        }
        // A grant of another policy version: the user has to be asked again.
        const Mutation m = mutate([](Queue& q) {
            // The whole list gives way to one pinned revoke, which the next round sends. Since it
            // is pinned, a new grant from the user is appended behind it instead of cancelling it.
            q.manifest.pendingConsent = {Queue::ConsentAction::revoke};
            q.manifest.pinnedConsent = 1;
            q.manifest.pendingGrantVersion.reset();
            q.save();
        });
        withdrawConsent();
        purgeNow();
        // A failed change set persistFailed_, which ends the loop; a queue that could not be
        // loaded did not, so it is handled here.
        if (m == Mutation::noQueue) co_return false;
    }
    co_return false;
}

QCoro::Task<DarkroomSampleReporter::Recorded> DarkroomSampleReporter::recordHead(Queue::ConsentAction head) {
    // While this is set, queueConsent protects the head, so the action recorded at the end is
    // still the one that was sent. Every way out has to clear it, or a later head could not be
    // cancelled.
    consentInFlight_ = true;
    std::exception_ptr failure;
    DarkroomSigningKey key;
    try {
        auto obtaining = installCredential();
        const DarkroomInstallCredential credential = co_await obtaining;
        const auto bytes = base64URLDecode(credential.secret);
        if (!bytes) throw API::Failure(API::Step::consentRecord, std::make_exception_ptr(DarkroomCredentialError::badSecret()));
        key = {credential.installID, *bytes};
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Getting the credential can take long, for instance at a keyring prompt, so consent is
        // checked once more right before the grant would be sent.
        if (head == Queue::ConsentAction::grant && !config_.consentGranted()) {
            consentInFlight_ = false;
            if (!dropHeadGrant()) co_return Recorded::stop;
            auto revoking = queueRevokeIfNeeded(passRequest_);
            co_await revoking;
            co_return persistFailed_ ? Recorded::stop : Recorded::next;
        }
        DarkroomSampleQueue* queue = loadQueue();
        if (!queue) {
            consentInFlight_ = false;
            co_return Recorded::stop;
        }
        // Saved before the request: if the process ends in between, the next run does not trust
        // the old answer and repeats or revokes as needed.
        if (queue->manifest.serverConsentConfirmed != Queue::ServerConsent::unknown) {
            // Until the service answers, the manifest claims no confirmed consent.
            if (mutate([](Queue& q) {
                    q.manifest.serverConsentConfirmed = Queue::ServerConsent::unknown;
                    q.save();
                }) != Mutation::done) {
                consentInFlight_ = false;
                co_return Recorded::stop;
            }
        }
        try {
            auto recording = api().recordConsent(head, key);
            co_await recording;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    consentInFlight_ = false;
    if (failure) {
        // The action stays at the head, so the next pass tries it again.
        recordFailure(failure, QStringLiteral("consent_record"));
        co_return Recorded::stop;
    }
    if (!loadQueue()) co_return Recorded::stop;
    // Removes the head and stores the confirmed state in one save.
    if (mutate([head](Queue& q) { q.consentRecorded(head); }) != Mutation::done) co_return Recorded::stop;
    co_return Recorded::next;
}

// Finds the first entry that today's limits allow and returns a copy, since the queue can change
// while it is being uploaded. The two kinds are held back separately: with the image limit
// reached, a parameter sample behind thirty images is still picked, and so is an image whose
// upload is done.
std::optional<Queue::Entry> DarkroomSampleReporter::nextUploadableEntry() {
    DarkroomSampleQueue* queue = loadQueue();
    if (!queue) return std::nullopt;
    const QDateTime today = config_.now();
    const bool pixels = queue->canUploadPixels(today);
    const auto& paused = queue->manifest.paramPausedDayKey;
    const bool params = !(paused && *paused == Queue::dayKey(today));
    for (const Queue::Entry& e : queue->manifest.entries) {
        if (e.sample.kind == DarkroomSample::Kind::param) {
            if (params) return e;
        } else if (e.objectPath || pixels) {
            return e;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> DarkroomSampleReporter::uploadQueuedSamples() {
    if (!config_.consentGranted()) {
        purgeNow();
        co_return;
    }
    DarkroomSampleQueue* queue = loadQueue();
    // Tested before the credential is obtained, so an empty queue does not register an install.
    if (!queue || queue->manifest.entries.empty()) co_return;
    DarkroomInstallCredential credential;
    std::exception_ptr failure;
    try {
        auto obtaining = installCredential();
        credential = co_await obtaining;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        recordFailure(failure, QStringLiteral("register"));
        co_return;
    }
    const auto bytes = base64URLDecode(credential.secret);
    if (!bytes) {
        recordFailure(std::make_exception_ptr(API::Failure(API::Step::commit, std::make_exception_ptr(DarkroomCredentialError::badSecret()))),
                      QStringLiteral("commit"));
        co_return;
    }
    const DarkroomSigningKey key{credential.installID, *bytes};
    int done = 0;
    for (;;) {
        if (persistFailed_) co_return;
        // Chosen anew in each round: the last upload may have used up the day's limit or changed
        // the list.
        const std::optional<Queue::Entry> entry = nextUploadableEntry();
        if (!entry) co_return;
        if (suspended_ > 0) co_return;
        if (!config_.consentGranted()) {
            purgeNow();
            co_return;
        }
        // Sorts the ending by what to do next: halted means consent or a deletion stopped it, hop
        // is a failure at a named service step, and local is a problem with the sample on this
        // computer.
        enum class Outcome { ok, halted, hop, local } outcome = Outcome::ok;
        std::exception_ptr error;
        API::Step step = API::Step::sign;
        try {
            auto uploading = uploadEntry(*entry, key);
            co_await uploading;
        } catch (const Halted&) {
            outcome = Outcome::halted;
        } catch (const API::Failure& f) {
            outcome = Outcome::hop;
            step = f.step;
            error = f.underlying;
        } catch (...) {
            outcome = Outcome::local;
            error = std::current_exception();
        }
        switch (outcome) {
        case Outcome::ok:
            // Limits one pass; the rest of the queue is left to a scheduled flush, if a delay is
            // configured.
            if (++done == commitsPerPass) {
                scheduleAutoFlush();
                co_return;
            }
            break;
        case Outcome::halted:
            if (!config_.consentGranted()) purgeNow();
            co_return;
        case Outcome::hop:
            // A failure at the service ends the pass whatever its kind, so the entries behind it
            // are not tried against the same trouble.
            handleFailedHop(step, error, *entry);
            co_return;
        case Outcome::local:
            recordFailure(error, QStringLiteral("queue"));
            // An image that is missing, too large or unreadable costs only that sample, and the
            // loop goes on with the next. If the removal fails, persistFailed_ ends the loop, so
            // the same entry is not tried forever.
            mutate([id = entry->sample.id](Queue& q) { q.remove(id); });
            break;
        }
    }
}

// Sends one sample and removes it from the queue. The parameters are taken by value because the
// coroutine uses them after its waits, when the caller's or the queue's own entry may have
// changed. Throws Halted, a Failure of the API, or a local error, which uploadQueuedSamples tells
// apart.
QCoro::Task<void> DarkroomSampleReporter::uploadEntry(Queue::Entry entry, DarkroomSigningKey key) {
    const DarkroomSample& sample = entry.sample;
    std::optional<std::string> path = entry.objectPath;
    // Skipped for a parameter sample, which has no image, and for an image uploaded by an earlier
    // attempt whose commit did not go through.
    if (DarkroomSample::isImageKind(sample.kind) && !path) {
        DarkroomSampleQueue* queue = loadQueue();
        const QString blob = queue ? queue->blobPath(sample.id) : QString();
        if (!queue || !QFile::exists(blob)) throw Queue::QueueError::missingBlob(sample.id);
        QByteArray png;
        try {
            png = QByteArray::fromStdString(readWholeFile(blob, Queue::maxPNGBytes));
        } catch (const std::filesystem::filesystem_error& e) {
            // The queue never stores more; a larger file was not written by it.
            if (e.code() == std::errc::file_too_large) throw Queue::QueueError::pngTooLarge(QFileInfo(blob).size());
            throw std::runtime_error("cannot read a queued sample's image");
        }
        auto signing = api().uploadURL(sample, png.size(), key);
        const API::UploadTarget target = co_await signing;
        // Consent may have been withdrawn, or a deletion begun, while the address was being signed: then the
        // picture does not leave this computer.
        if (suspended_ > 0 || !config_.consentGranted()) throw Halted{};
        // Counted before the bytes go out, so an upload that breaks off also uses up part of the
        // daily number.
        mutate([&](Queue& q) { q.countPixelUpload(sample.id, config_.now()); });
        std::exception_ptr uploadFailure;
        try {
            auto uploading = api().upload(png, target.url);
            co_await uploading;
        } catch (const API::Failure& f) {
            // An earlier attempt may have stored the image without this side learning of it. The
            // object is there, so this counts as success and the commit follows.
            if (API::classify(f.step, f.underlying) == API::FailureKind::alreadyUploaded)
                qCInfo(lcDarkroomSamples, "darkroom-samples hop=upload already_uploaded, committing");
            else
                uploadFailure = std::current_exception();
        }
        if (uploadFailure) std::rethrow_exception(uploadFailure);
        // Stored before the commit: should that fail, the next attempt only commits and does not
        // send the image again.
        mutate([&](Queue& q) { q.setObjectPath(target.path, sample.id); });
        path = target.path;
    }
    // For a parameter sample this is the only check in here; for an image it covers a withdrawal
    // or deletion that came during the upload.
    if (suspended_ > 0 || !config_.consentGranted()) throw Halted{};
    auto committing = api().commit(sample, path, key);
    co_await committing;
    // Only an accepted commit removes the sample; until then a stop at any point leaves it queued.
    mutate([&](Queue& q) { q.remove(sample.id); });
}

void DarkroomSampleReporter::handleFailedHop(API::Step step, std::exception_ptr underlying, const Queue::Entry& entry) {
    // Recorded before the queue is touched, so if that change fails too, its failure is the one
    // shown last.
    recordFailure(std::make_exception_ptr(API::Failure(step, underlying)), QString::fromLatin1(API::rawValue(step)));
    const QUuid id = entry.sample.id;
    // The entry is given up once its count reaches maxAttempts, so one bad sample cannot block the
    // queue's front forever.
    const auto countAttempt = [id](Queue& q) {
        if (q.incrementAttempts(id) >= maxAttempts) q.remove(id);
    };
    switch (API::classify(step, underlying)) {
    // The entry stays as it is and no attempt is counted, since the sample itself is not to blame.
    case API::FailureKind::offline:
    case API::FailureKind::credentialRejected:
    case API::FailureKind::alreadyUploaded:
        break;
    // Stops this kind until the next UTC day, while the other kind goes on. The sample keeps its
    // place in tomorrow's work under a new id at the back of the queue.
    case API::FailureKind::dailyLimit: {
        const bool pixel = entry.sample.kind != DarkroomSample::Kind::param;
        const std::string today = Queue::dayKey(config_.now());
        mutate([&](Queue& q) {
            if (pixel) q.manifest.pausedDayKey = today;
            else q.manifest.paramPausedDayKey = today;
            // Saved before reissue, which throws if the image is missing: the pause is then
            // already in the file that gets read again.
            q.save();
            q.reissue(id);
        });
        break;
    }
    // Counts the attempt and tries again after the delay; a transient failure below counts too but
    // waits for the next flush from elsewhere.
    case API::FailureKind::serverBusy:
        mutate(countAttempt);
        scheduleAutoFlush();
        break;
    case API::FailureKind::transient:
        mutate(countAttempt);
        break;
    case API::FailureKind::refused:
        mutate([id](Queue& q) { q.remove(id); });
        break;
    // The service no longer has the image, so the next attempt uploads it again. The entry was
    // already counted and does not count a second time.
    case API::FailureKind::objectMissing:
        mutate([id](Queue& q) { q.clearObjectPath(id); });
        break;
    // The service knows of no grant. With consent off, the samples go; with consent to another
    // policy version, the user's agreement no longer covers them, so it is withdrawn as well; with
    // current consent, the grant is queued again and the samples wait for it.
    case API::FailureKind::consentMissing:
        if (!config_.consentGranted()) {
            purgeNow();
        } else if (config_.consentedVersion() != consentPolicyVersion) {
            withdrawConsent();
            purgeNow();
        } else {
            // The credential flag is true because a signed request has just been made with it.
            mutate([this](Queue& q) { q.queueConsent(Queue::ConsentAction::grant, true, consentInFlight_, consentPolicyVersion); });
            scheduleAutoFlush();
        }
        break;
    case API::FailureKind::consentOutdated:
        withdrawConsent();
        purgeNow();
        // As for an outdated grant in sendPendingConsent, one pinned revoke replaces the list. The
        // scheduled flush sends it; consent is already withdrawn and the samples are purged by
        // then.
        mutate([](Queue& q) {
            q.manifest.pendingConsent = {Queue::ConsentAction::revoke};
            q.manifest.pinnedConsent = 1;
            q.manifest.pendingGrantVersion.reset();
            q.save();
        });
        scheduleAutoFlush();
        break;
    }
}

} // namespace morv

#include "moc_DarkroomSampleReporter.cpp"
