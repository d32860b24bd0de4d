// What a slow, endless or plain-http server can do to a request: the whole exchange has a deadline, a reply
// body is read only as far as it is needed, and no credential goes to an http address.
#include "AccountTestSupport.hpp"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace morv;
using namespace morv::test;
using Auth = MacAPIClient::AuthMode;

namespace {

// Plain HTTP on 127.0.0.1. Every request gets `status` with a Content-Length of `announced`, then body bytes:
// `chunk` of them every `everyMs`, or as fast as the client takes them when `everyMs` is 0, until `limit`
// bytes have gone; it then hangs up, so that a client which reads on ends at once instead of at its timeout.
class BodyServer : public QObject {
public:
    struct Plan {
        int status = 200;
        qint64 announced = 0;
        qint64 limit = 0;
        int chunk = 64 * 1024;
        int everyMs = 0;
    };

    explicit BodyServer(Plan plan) : plan_(plan) {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { consume(socket); });
            }
        });
        if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("body server cannot listen");
    }
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path)); }
    int requests() const { return requests_; }
    qint64 sent() const { return sent_; }

private:
    void consume(QTcpSocket* socket) {
        QByteArray& head = heads_[socket];
        if (head.endsWith("\r\n\r\n")) return;
        head += socket->readAll();
        if (!head.contains("\r\n\r\n")) return;
        head = head.left(head.indexOf("\r\n\r\n") + 4);
        ++requests_;
        socket->write("HTTP/1.1 " + QByteArray::number(plan_.status) + " Status\r\nContent-Type: text/plain\r\nContent-Length: " +
                      QByteArray::number(plan_.announced) + "\r\n\r\n");
        const auto more = [this, socket] {
            if (sent_ >= plan_.limit || socket->bytesToWrite() > 4 * plan_.chunk) return;
            const qint64 n = std::min<qint64>(plan_.chunk, plan_.limit - sent_);
            socket->write(QByteArray(n, 'x'));
            sent_ += n;
            if (sent_ >= plan_.limit) socket->disconnectFromHost();
        };
        if (plan_.everyMs > 0) {
            auto* tick = new QTimer(socket);
            QObject::connect(tick, &QTimer::timeout, socket, more);
            tick->start(plan_.everyMs);
        } else {
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
        }
    }

    Plan plan_;
    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> heads_;
    int requests_ = 0;
    qint64 sent_ = 0;
};

} // namespace

TEST(ReplyLimits, AnExchangeEndsAtItsDeadlineHoweverSlowlyTheBytesCome) {
    ClientRig rig;
    // A byte every 250 ms never trips the idle timeout; the 40 bytes would take 10 s.
    BodyServer trickle({.status = 200, .announced = 40, .limit = 40, .chunk = 1, .everyMs = 250});
    rig.client->setTransferTimeout(1500);
    const auto error = apiErrorOf(rig.client->request(trickle.url("/slow"), "GET"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::network);
    EXPECT_EQ(error->networkError(), QNetworkReply::TimeoutError);
    EXPECT_FALSE(error->isCancellation());
    EXPECT_GT(trickle.sent(), 0);
}

TEST(ReplyLimits, ABodyIsReadOnlyAsFarAsItIsNeeded) {
    // Both announce 3 GB and send up to 64 MB, then hang up: an error needs only its first 4096 bytes, a
    // success body over the cap fails as too large to read. Either way the rest is never fetched. No short
    // timeout here: reaching the cap takes seconds in a sanitizer build on a busy machine, and must not race one.
    struct Case {
        int status;
        APIError::Kind kind;
    };
    for (const Case c : {Case{500, APIError::Kind::http}, Case{200, APIError::Kind::replyTooLarge}}) {
        SCOPED_TRACE(c.status);
        ClientRig rig;
        BodyServer endless({.status = c.status, .announced = 3'000'000'000, .limit = 64 << 20});
        const auto error = apiErrorOf(rig.client->request(endless.url("/big"), "GET"));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        if (c.kind == APIError::Kind::http) {
            EXPECT_EQ(error->payload(), QString(4096, QLatin1Char('x')));
        }
        EXPECT_LT(endless.sent(), 40 << 20);
    }
}

TEST(ReplyLimits, NoCredentialGoesToAnHttpAddress) {
    ClientRig rig;
    rig.signIn(3600);
    BodyServer plain({.status = 200, .announced = 2, .limit = 2});
    for (Auth auth : {Auth::bearer, Auth::apiKeyAndBearer}) {
        const auto error = apiErrorOf(rig.client->request(plain.url("/data"), "GET", std::nullopt, auth));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), APIError::Kind::decoding);
    }
    EXPECT_EQ(plain.requests(), 0);
    // Without a credential the address is the caller's business.
    EXPECT_EQ(await(rig.client->request(plain.url("/data"), "GET")), "xx");
    EXPECT_EQ(plain.requests(), 1);
}
