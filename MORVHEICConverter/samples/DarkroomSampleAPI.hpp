#pragma once
// The client of the sample service: one request per hop of the sample protocol, signed with the install
// credential where the service asks for it, each failure naming its hop. It never retries, waits, touches the
// queue or reads the keychain. Signed requests never carry a query string (the signature does not cover one).
#include "account/APIError.hpp"
#include "samples/DarkroomInstallCredential.hpp"
#include "samples/DarkroomSample.hpp"
#include "samples/DarkroomSampleQueue.hpp"

#include <QLoggingCategory>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace morv {

Q_DECLARE_LOGGING_CATEGORY(lcDarkroomSamples)

class HttpTransport;

// No usable web service address is configured: nothing was sent, and no retry can change that.
class DarkroomServiceNotSetUp : public LocalizedError {
public:
    QString errorDescription() const override;
};

class DarkroomSampleAPI {
public:
    enum class Step { register_, consentRecord, sign, upload, commit, count, delete_ };
    enum class FailureKind { offline, dailyLimit, serverBusy, refused, credentialRejected, consentMissing, consentOutdated,
                             alreadyUploaded, objectMissing, transient };

    static const char* rawValue(Step step);
    static std::optional<Step> stepFromRaw(const QString& raw);
    // The hop as a short activity phrase in the interface language.
    static QString phrase(Step step);

    class Failure : public LocalizedError {
    public:
        Failure(Step step, std::exception_ptr underlying) : step(step), underlying(std::move(underlying)) {}
        Step step;
        std::exception_ptr underlying;
        QString errorDescription() const override;
    };

    DarkroomSampleAPI(QNetworkAccessManager* network, QString webBaseURL, QString userAgent,
                      std::function<QDateTime()> clock = {});
    ~DarkroomSampleAPI();
    DarkroomSampleAPI(const DarkroomSampleAPI&) = delete;
    DarkroomSampleAPI& operator=(const DarkroomSampleAPI&) = delete;

    void setTransferTimeout(int ms) { timeoutMs_ = ms; }

    struct Registration {
        QString installID;  // lower-cased
        QString secret;     // as received
    };
    QCoro::Task<Registration> registerInstall();
    QCoro::Task<void> recordConsent(DarkroomSampleQueue::ConsentAction action, DarkroomSigningKey credential);
    struct UploadTarget {
        QUrl url;
        std::string path;
    };
    QCoro::Task<UploadTarget> uploadURL(DarkroomSample sample, qint64 bytes, DarkroomSigningKey credential);
    QCoro::Task<void> upload(QByteArray png, QUrl url);
    QCoro::Task<void> commit(DarkroomSample sample, std::optional<std::string> path, DarkroomSigningKey credential);
    QCoro::Task<qint64> contributedCount(DarkroomSigningKey credential);
    QCoro::Task<qint64> deleteMySamples(DarkroomSigningKey credential);

    static FailureKind classify(Step step, const std::exception_ptr& error);
    // False when the error is one that only the user's setup can end (no keyring, no service address), so that
    // a retry would fail the same way; a Failure is judged by what it wraps.
    static bool retryCanHelp(const std::exception_ptr& error);
    // Whether the error is that there is no keyring to keep the credential in (or none that answers); a Failure is
    // judged by what it wraps. One that comes back on the bus may mend it.
    static bool keyringMissing(const std::exception_ptr& error);
    // Whether the error is the keyring's for now (DarkroomCredentialError::waitsForKeyring); a Failure is judged by
    // what it wraps.
    static bool waitsForKeyring(const std::exception_ptr& error);
    // Whether the user is told "offline": an offline failure, except a server whose certificate was refused,
    // which was reached and is named as such (it is still retried as an offline failure is).
    static bool showsAsOffline(Step step, const std::exception_ptr& error);
    // The service's "error" code carried by an http APIError; nothing otherwise.
    static std::optional<QString> serverErrorCode(const std::exception_ptr& error);
    // The APIError inside, when there is one.
    static std::optional<APIError> apiErrorOf(const std::exception_ptr& error);

private:
    QNetworkRequest prepare(Step step, const QString& endpoint, const QByteArray& method, const QByteArray& sent,
                            const DarkroomSigningKey* credential) const;
    QCoro::Task<QByteArray> send(Step step, QString endpoint, QByteArray method, std::optional<QByteArray> body,
                                 const DarkroomSigningKey* credential);
    QNetworkAccessManager* network_;
    QString base_;
    QString userAgent_;
    std::function<QDateTime()> clock_;
    HttpTransport* transport_;
    int timeoutMs_ = 60'000;
};

} // namespace morv
