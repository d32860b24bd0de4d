/*
 * Holds what the sample programme's section shows and turns the user's actions into reporter
 * calls. The calls are coroutines that publish their progress through changed() and, after each
 * wait, check a QPointer before touching the model, since it may be destroyed meanwhile. Consent
 * changes run one after another along consentChain_, each waiting for the future of the one
 * before. Counts and deletions pass their failures to handleError(), which chooses between the
 * offline state and an error text.
 */
#include "samples/DarkroomImproveModel.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/UserDefaults.hpp"

#include <qcoro/qcorofuture.h>

namespace morv {

using API = DarkroomSampleAPI;

namespace {
// The answer of a reporter call, or its error.
struct Counted {
    // Counts only when error is null.
    qint64 value = 0;
    std::exception_ptr error;
};
// Turns a throwing wait into a plain value, so that callers can first check whether the model
// still exists and only then look at the failure.
QCoro::Task<Counted> settle(QFuture<qint64> call) {
    Counted out;
    try {
        out.value = co_await call;
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}
} // namespace

DarkroomImproveModel::DarkroomImproveModel(DarkroomSampleReporter& reporter, UserDefaults& defaults,
                                           std::shared_ptr<DarkroomConsentState> consent, QObject* parent)
    : QObject(parent), reporter_(reporter), defaults_(defaults), consent_(std::move(consent)) {
    // A key that was never written reads as no consent.
    consentOn_ = defaults_.boolValue(QString::fromLatin1(DarkroomConsentState::samplesKey)).value_or(false);
    // The reporter already cleared the keys; here only the published consent follows.
    connect(&reporter_, &DarkroomSampleReporter::consentOutdated, this,
            [this] {
                consentOn_ = false;
                emit changed();
            },
            Qt::QueuedConnection);
    // A keyring came back or opened: a failure of the keyring's this model shows is read again, as opening the
    // section would.
    connect(&reporter_, &DarkroomSampleReporter::caughtUpWithKeyring, this,
            [this] {
                // An error text on show decides by its own flag; only without one does the
                // reporter's last known status decide.
                if (errorText_ ? errorWaitsForKeyring_ : status_.failureWaitsForKeyring) {
                    // A QCoro task starts when called and runs on after its Task object is gone,
                    // so nothing has to wait for it here.
                    auto refreshing = refreshContributed();
                    Q_UNUSED(refreshing);
                }
            },
            Qt::QueuedConnection);
}

DarkroomImproveModel& DarkroomImproveModel::shared() {
    // Allocated once and never deleted, so no destructor runs at exit.
    static auto* model = new DarkroomImproveModel(DarkroomSampleReporter::shared(), UserDefaults::standard(),
                                                  DarkroomSampleReporter::sharedConsentState());
    return *model;
}

void DarkroomImproveModel::offerConsentIfNeeded() {
    // The card is offered only while the question has no recorded answer and consent is off.
    if (defaults_.boolValue(QString::fromLatin1(DarkroomConsentState::askedKey)).value_or(false) || consentOn_) return;
    showConsentCard_ = true;
    emit changed();
}

void DarkroomImproveModel::setConsent(bool on) {
    // Either answer counts as asked, even one that changes nothing, so the card does not come
    // back.
    defaults_.setBool(QString::fromLatin1(DarkroomConsentState::askedKey), true);
    showConsentCard_ = false;
    emit changed();
    if (on == consentOn_) return;
    consentOn_ = on;
    defaults_.setBool(QString::fromLatin1(DarkroomConsentState::samplesKey), on);
    // The policy version is written only with a yes. Withdrawing leaves the stored one, and the
    // next line passes that on, or 0 if there is none.
    if (on) defaults_.setInteger(QString::fromLatin1(DarkroomConsentState::versionKey), DarkroomSampleReporter::consentPolicyVersion);
    consent_->set(on, int(defaults_.integerValue(QString::fromLatin1(DarkroomConsentState::versionKey)).value_or(0)));
    emit changed();
    std::optional<QFuture<void>> previous;
    // The earlier change's future has to be taken before consentChain_ is replaced, or the new
    // change would have nothing to wait for.
    if (consentChain_) previous = consentChain_->future();
    consentChain_ = std::make_shared<QPromise<void>>();
    consentChain_->start();
    // Started from the event loop, as a task of the GUI thread: answers given within one event all reach the
    // settings before the first change is handed on.
    QMetaObject::invokeMethod(
        this, [self = QPointer<DarkroomImproveModel>(this), previous, on, done = consentChain_] { runConsentChange(self, previous, on, done); },
        Qt::QueuedConnection);
}

QFuture<void> DarkroomImproveModel::consentChainDone() const {
    if (consentChain_) return consentChain_->future();
    // No change was ever made, so the caller gets a future that is already finished.
    QPromise<void> done;
    done.start();
    done.finish();
    return done.future();
}

// Static, with the model as a QPointer, because the model may go away during any of the waits.
QCoro::Task<void> DarkroomImproveModel::runConsentChange(QPointer<DarkroomImproveModel> self, std::optional<QFuture<void>> previous,
                                                         bool on, std::shared_ptr<QPromise<void>> done) {
    if (previous) co_await *previous;
    if (self) {
        QFuture<void> change = on ? self->reporter_.grantConsent() : self->reporter_.revokeConsent();
        co_await change;
        if (self) {
            auto refreshing = self->refreshStatus();
            co_await refreshing;
        }
    }
    // Reached also when the model is gone, so the next change in the chain and those waiting on
    // consentChainDone() are released.
    done->finish();
}

QCoro::Task<void> DarkroomImproveModel::refreshStatus() {
    QPointer<DarkroomImproveModel> self(this);
    QFuture<DarkroomSampleReporter::Status> asking = reporter_.status();
    const DarkroomSampleReporter::Status s = co_await asking;
    if (!self) co_return;
    status_ = s;
    // This can only switch offline on; a successful count or an error of another kind switches it
    // off.
    if (s.offline) offline_ = true;
    emit changed();
}

QCoro::Task<void> DarkroomImproveModel::retry() {
    QPointer<DarkroomImproveModel> self(this);
    // One request object goes to both the retry and the count, which makes them a single request
    // to the keyring.
    const SecretStore::UserRequest asked;
    QFuture<void> retrying = reporter_.retry(asked);
    co_await retrying;
    if (!self) co_return;
    auto counting = refreshContributed({}, asked);
    co_await counting;
}

QCoro::Task<void> DarkroomImproveModel::refreshContributed(std::stop_token stop, std::optional<SecretStore::UserRequest> asked) {
    QPointer<DarkroomImproveModel> self(this);
    // Refreshes may overlap. With two running, the first to end lowers this to 1 and loading_
    // stays true; the second brings it to 0 and clears it.
    ++countsRunning_;
    loading_ = true;
    emit changed();
    auto refreshing = refreshStatus();
    co_await refreshing;
    if (!self) co_return;
    Counted count;
    // A stop during the status refresh means the count is never asked for; count then keeps its
    // default 0, which the second check below keeps from being published.
    if (!stop.stop_requested()) {
        auto counting = settle(reporter_.contributedCount(asked));
        count = co_await counting;
        if (!self) co_return;
    }
    --countsRunning_;
    if (stop.stop_requested()) {
        // Cancelled: the answer, if one came, is dropped.
    } else if (count.error) {
        handleError(count.error);
    } else {
        contributed_ = count.value;
        // A count that came through proves the connection works, so an older error and the offline
        // state both go.
        errorText_.reset();
        offline_ = false;
    }
    loading_ = countsRunning_ > 0;
    emit changed();
}

QCoro::Task<void> DarkroomImproveModel::deleteMySamples() {
    QPointer<DarkroomImproveModel> self(this);
    deleting_ = true;
    deletedNote_.reset();
    emit changed();
    auto deleting = settle(reporter_.deleteMySamples());
    const Counted deleted = co_await deleting;
    if (!self) co_return;
    if (deleted.error) {
        handleError(deleted.error);
    } else {
        // Set without asking for a new count. A deletion of 12 samples gives the note "Deleted 12"
        // in English.
        contributed_ = 0;
        errorText_.reset();
        const QString n = QString::number(deleted.value);
        deletedNote_ = localized(QStringLiteral("已删除 ") + n + QStringLiteral(" 条"), QStringLiteral("Deleted ") + n,
                                 QStringLiteral("已刪除 ") + n + QStringLiteral(" 筆"), n + QStringLiteral(" 件を削除しました"));
    }
    auto refreshing = refreshStatus();
    co_await refreshing;
    if (!self) co_return;
    // Cleared only after the status refresh, so deleting stays true until the new status is in
    // place.
    deleting_ = false;
    emit changed();
}

void DarkroomImproveModel::handleError(std::exception_ptr error) {
    // Both flags are set before the error is sorted, so they match it on each path, including the
    // early return for offline.
    errorCanRetry_ = API::retryCanHelp(error);
    errorWaitsForKeyring_ = API::waitsForKeyring(error);
    try {
        // An exception_ptr can be examined only by throwing it again. Failure is handled first
        // because its step and underlying error are needed for the offline test.
        std::rethrow_exception(error);
    } catch (const API::Failure& f) {
        if (API::showsAsOffline(f.step, f.underlying)) {
            offline_ = true;
            // Offline is shown as a state of its own, without a text beside it.
            errorText_.reset();
            emit changed();
            return;
        }
        offline_ = false;
        errorText_ = f.errorDescription();
    } catch (const LocalizedError& e) {
        offline_ = false;
        errorText_ = e.errorDescription();
    } catch (...) {
        offline_ = false;
        errorText_.reset();
    }
    // Unknown exceptions arrive here without a text and a description may be empty; both get the
    // general message.
    if (!errorText_ || errorText_->isEmpty())
        errorText_ = localized(QStringLiteral("出错了,稍后再试"), QStringLiteral("Something went wrong. Try again later."),
                               QStringLiteral("出錯了,稍後再試"), QStringLiteral("エラーが発生しました。しばらくしてからお試しください"));
    emit changed();
}

} // namespace morv

#include "moc_DarkroomImproveModel.cpp"
