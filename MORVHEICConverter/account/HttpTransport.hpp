#pragma once
// One HTTP exchange over a QNetworkAccessManager, awaited as a coroutine: what came back, or how the
// transport failed. Shared by the API client and the authentication manager's own requests.
#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <stop_token>

namespace morv {

// How much of a reply body is read: an error's first 4096 bytes are all any caller keeps; a success body
// larger than the cap fails the exchange instead of being read whole.
inline constexpr qint64 kErrorBodyBytes = 4096;
inline constexpr qint64 kMaxReplyBodyBytes = qint64(16) << 20;

struct HttpReply {
    // No transport error and an HTTP status came back.
    bool isHttp = false;
    int status = 0;
    QByteArray body;  // an error status: at most kErrorBodyBytes of it
    // A success status whose body passed the cap: `body` is empty and the rest was never fetched.
    bool bodyTooLarge = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    // A request sent once (a POST) went out whole and no answer came: the service may have done its work.
    bool outcomeUnknown = false;

    bool transportFailed() const { return !isHttp && error != QNetworkReply::NoError; }
    bool succeeded() const { return isHttp && status >= 200 && status <= 299; }
};

// Builds the request every call of ours starts from: the timeout, and for requests that carry a credential
// (a token, a key or a password) no redirect to another origin.
QNetworkRequest makeRequest(const QUrl& url, int timeoutMs, bool carriesCredentials);

// Marks a request that isn't safe to repeat (a POST that makes something).
void markSentOnce(QNetworkRequest& request);

// Sends through `manager` and awaits the reply. Replies in flight are kept so that they can be cancelled
// together; a cancelled one ends with OperationCanceledError. The request's transfer timeout bounds each wait
// for bytes, `deadlineMs` the whole exchange however steadily bytes come; either ends it with TimeoutError.
// A stop requested on `stop` cancels that one request (before it is sent: it is never sent).
// A request marked with markSentOnce is sent once: Qt resends a request on its own (up to three times, whatever
// its method) when a connection closes before the answer, and such a request would make its thing each time, so
// its body can be read only once and such a loss ends the exchange (outcomeUnknown once the body went out).
class HttpTransport : public QObject {
    Q_OBJECT
public:
    explicit HttpTransport(QNetworkAccessManager* manager, QObject* parent = nullptr);
    QNetworkAccessManager* manager() const { return manager_; }
    QCoro::Task<HttpReply> send(QNetworkRequest request, QByteArray method, QByteArray body, int deadlineMs,
                                std::stop_token stop = {}, qint64 maxBodyBytes = kMaxReplyBodyBytes);
    void cancelAll();

private:
    QPointer<QNetworkAccessManager> manager_;
    QSet<QNetworkReply*> inFlight_;
    QSet<QNetworkReply*> cancelled_;
};

} // namespace morv
