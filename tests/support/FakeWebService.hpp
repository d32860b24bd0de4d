#pragma once
// A real HTTPS server on 127.0.0.1 standing in for the web service and the authentication back end in tests.
// Its certificate comes from a CA made at test time with OpenSSL; only the client manager it hands out trusts
// that CA. Replies are scripted per path; every request is recorded.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;

namespace morv::test {

struct FakeRequest {
    QByteArray method;
    QString path;
    QString query;  // undecoded, without "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of a header by case-insensitive name; nothing when absent.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

struct FakeResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers{};
    // Close the connection without a reply (a transport failure).
    bool drop = false;
    // Keep the request waiting until the test releases it.
    bool hold = false;
    // The length the reply claims where it isn't the body's; a claim past the body leaves the connection open
    // after it, as a sender of a huge body that is still sending.
    std::optional<qint64> claimedLength{};

    static FakeResponse json(int status, const QByteArray& body) { return {status, body}; }
    static FakeResponse dropped() {
        FakeResponse r;
        r.drop = true;
        return r;
    }
    static FakeResponse held() {
        FakeResponse r;
        r.hold = true;
        return r;
    }
};

class FakeWebService : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    FakeWebService();
    ~FakeWebService() override;

    // "https://127.0.0.1:<port>".
    QString baseURL() const;

    // Answers every request for `path` (without query) through `handler`, after the queued replies.
    void route(const QString& path, Handler handler);
    void route(const QString& path, const FakeResponse& response);
    // One reply for the next request for `path`; queued replies are used in order before the route.
    void enqueue(const QString& path, const FakeResponse& response);

    const QList<FakeRequest>& requests() const { return requests_; }
    QList<FakeRequest> requests(const QString& path) const;
    void clearRequests() { requests_.clear(); }

    int heldCount(const QString& path) const;
    // Answers the oldest held request for `path`.
    void release(const QString& path, const FakeResponse& response);

    // A manager whose requests trust this service's CA and nothing else.
    std::unique_ptr<QNetworkAccessManager> makeClientManager() const;
    const QSslCertificate& caCertificate() const { return ca_; }

private:
    void accept();
    void consume(QSslSocket* socket);
    void answer(QSslSocket* socket, const FakeResponse& response);

    QSslServer* server_;
    QSslCertificate ca_;
    QHash<QString, Handler> routes_;
    QHash<QString, std::deque<FakeResponse>> queued_;
    QHash<QString, std::deque<QPointer<QSslSocket>>> held_;
    QHash<QSslSocket*, QByteArray> buffers_;
    QList<FakeRequest> requests_;
};

} // namespace morv::test
