#pragma once
// The view model of the opt-in sample programme, on the GUI thread: the user's consent (kept in the settings and
// passed to the reporter in the order the user gave it), the contributed count, progress and error state, the
// reporter's status, the note after a deletion, and whether the consent card should show.
#include "samples/DarkroomSampleReporter.hpp"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace morv {

class UserDefaults;

class DarkroomImproveModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool consentOn READ consentOn NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool deleting READ deleting NOTIFY changed)
    Q_PROPERTY(bool offline READ offline NOTIFY changed)
    Q_PROPERTY(bool showConsentCard READ showConsentCard NOTIFY changed)

public:
    // `consent` is the copy the reporter reads; the model keeps it in step with the keys it writes.
    DarkroomImproveModel(DarkroomSampleReporter& reporter, UserDefaults& defaults, std::shared_ptr<DarkroomConsentState> consent,
                         QObject* parent = nullptr);
    // Over the shared reporter and the standard settings.
    static DarkroomImproveModel& shared();

    bool consentOn() const { return consentOn_; }
    std::optional<qint64> contributed() const { return contributed_; }
    bool loading() const { return loading_; }
    bool deleting() const { return deleting_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    // Whether a retry could mend what errorText says.
    bool errorCanRetry() const { return errorCanRetry_; }
    bool offline() const { return offline_; }
    const DarkroomSampleReporter::Status& status() const { return status_; }
    const std::optional<QString>& deletedNote() const { return deletedNote_; }
    bool showConsentCard() const { return showConsentCard_; }
    DarkroomSampleReporter& reporter() const { return reporter_; }

    void offerConsentIfNeeded();
    void setConsent(bool on);
    QCoro::Task<void> refreshStatus();
    // A stop on `stop` leaves the count as it was (the section that asked has left the screen). With `asked`, the
    // count's read is part of that request of the user's.
    QCoro::Task<void> refreshContributed(std::stop_token stop = {}, std::optional<SecretStore::UserRequest> asked = std::nullopt);
    // The user's Retry: the reporter's retry, then the count, as one request for the keyring, so that a prompt
    // they dismissed earlier shows once more for whichever of them reads first.
    QCoro::Task<void> retry();
    QCoro::Task<void> deleteMySamples();
    void handleError(std::exception_ptr error);

    // Finishes when the latest consent change has reached the reporter and the status was refreshed.
    QFuture<void> consentChainDone() const;

signals:
    void changed();

private:
    static QCoro::Task<void> runConsentChange(QPointer<DarkroomImproveModel> self, std::optional<QFuture<void>> previous, bool on,
                                              std::shared_ptr<QPromise<void>> done);
    DarkroomSampleReporter& reporter_;
    UserDefaults& defaults_;
    std::shared_ptr<DarkroomConsentState> consent_;
    bool consentOn_ = false;
    std::optional<qint64> contributed_;
    bool loading_ = false;
    int countsRunning_ = 0;
    bool deleting_ = false;
    std::optional<QString> errorText_;
    bool errorCanRetry_ = true;
    // errorText is the keyring's for now: one that comes or opens may mend it.
    bool errorWaitsForKeyring_ = false;
    bool offline_ = false;
    DarkroomSampleReporter::Status status_;
    std::optional<QString> deletedNote_;
    bool showConsentCard_ = false;
    std::shared_ptr<QPromise<void>> consentChain_;
};

} // namespace morv
