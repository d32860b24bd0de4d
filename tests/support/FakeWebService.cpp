/*
 * Runs a scripted HTTPS server on the loopback address and the client side that can talk to it. A
 * throwaway CA and server certificate are generated by the openssl tool, the server is configured
 * with them, and client managers get the CA as their sole trust root. Each accepted socket gathers
 * bytes in its own buffer until a whole request is there; the request is then recorded and matched
 * to a queued reply, a route or a 404. The reply is written at once, or the socket is parked under
 * its path until the test releases it.
 */
#include "FakeWebService.hpp"

#include <QDir>
#include <QFile>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <stdexcept>

namespace morv::test {

namespace {

struct Credentials {
    QSslCertificate ca;
    QSslCertificate certificate;
    QSslKey key;
};

// Runs in `dir`, so the bare file names in `args` resolve there. A program that can't be started
// also ends up in the throw, since waitForFinished() then returns false.
void openssl(const QString& dir, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAllStandardError().toStdString());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// A CA and a server certificate for 127.0.0.1 signed by it, made once per test process.
const Credentials& credentials() {
    // A local static is initialised once even with several threads calling; if the lambda throws,
    // the next call tries again. The temporary folder goes when the lambda returns, so everything
    // needed later must be read into memory before that.
    static const Credentials made = [] {
        QTemporaryDir dir;
        const QString d = dir.path();
        // Shared by both key requests. -nodes leaves the keys unencrypted, so neither openssl nor
        // QSslKey needs a passphrase.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        openssl(d, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                       QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                   QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=MORV test CA"), QStringLiteral("-addext"),
                                   QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                   QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
        // Without -x509 this yields a key and a signing request only; the CA made above signs it
        // below.
        openssl(d, QStringList{QStringLiteral("req")} + ec +
                       QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                   QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        QFile ext(d + QStringLiteral("/ext.cnf"));
        if (!ext.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write ext.cnf");
        // Clients connect by IP address, which is matched against an IP entry in subjectAltName.
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        ext.close();
        openssl(d, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                    QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("ext.cnf")});
        Credentials c;
        c.ca = QSslCertificate(readFile(d + QStringLiteral("/ca.crt")));
        c.certificate = QSslCertificate(readFile(d + QStringLiteral("/server.crt")));
        // QSslKey has to be told the algorithm, so this must change together with the -newkey
        // type.
        c.key = QSslKey(readFile(d + QStringLiteral("/server.key")), QSsl::Ec);
        if (c.ca.isNull() || c.certificate.isNull() || c.key.isNull()) throw std::runtime_error("bad test certificates");
        return c;
    }();
    return made;
}

// Applies the CA to each request as it is created, so callers pass plain requests and need no TLS
// setup of their own.
class TrustingManager : public QNetworkAccessManager {
public:
    explicit TrustingManager(QSslCertificate ca) : ca_(std::move(ca)) {}

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original, QIODevice* data) override {
        QNetworkRequest request(original);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Replaces the CA list rather than adding to it, so certificates from the system's CAs are
        // refused too. It also overrides any TLS configuration the caller put on the request.
        ssl.setCaCertificates({ca_});
        request.setSslConfiguration(ssl);
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    QSslCertificate ca_;
};

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

// With repeated headers the first one received wins.
std::optional<QByteArray> FakeRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

// TLS is configured before listening, so no connection can arrive without a certificate to show.
// Port 0 lets the system pick a free port, which baseURL() reads back; parallel test processes
// therefore don't collide.
FakeWebService::FakeWebService() : server_(new QSslServer(this)) {
    const Credentials& c = credentials();
    ca_ = c.ca;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(c.certificate);
    ssl.setPrivateKey(c.key);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone); // clients present no certificate
    server_->setSslConfiguration(ssl);
    connect(server_, &QSslServer::pendingConnectionAvailable, this, &FakeWebService::accept);
    if (!server_->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("fake web service cannot listen");
}

FakeWebService::~FakeWebService() = default;

QString FakeWebService::baseURL() const { return QStringLiteral("https://127.0.0.1:%1").arg(server_->serverPort()); }

void FakeWebService::route(const QString& path, Handler handler) { routes_.insert(path, std::move(handler)); }

void FakeWebService::route(const QString& path, const FakeResponse& response) {
    // The lambda keeps its own copy of the reply, so the caller's object may go away.
    route(path, [response](const FakeRequest&) { return response; });
}

void FakeWebService::enqueue(const QString& path, const FakeResponse& response) { queued_[path].push_back(response); }

QList<FakeRequest> FakeWebService::requests(const QString& path) const {
    QList<FakeRequest> matching;
    for (const FakeRequest& r : requests_)
        if (r.path == path) matching << r;
    return matching;
}

// Counts only clients still there: a QPointer turns null once its socket is deleted. value() works
// on a copy and adds no entry for an unknown path.
int FakeWebService::heldCount(const QString& path) const {
    int count = 0;
    for (const auto& socket : held_.value(path))
        if (socket) ++count;
    return count;
}

void FakeWebService::release(const QString& path, const FakeResponse& response) {
    auto& waiting = held_[path];
    // Entries whose socket is already deleted are discarded on the way to the oldest live one; if
    // none is left, the call throws.
    while (!waiting.empty()) {
        QPointer<QSslSocket> socket = waiting.front();
        waiting.pop_front();
        if (socket) {
            answer(socket, response);
            return;
        }
    }
    throw std::logic_error("no held request for " + path.toStdString());
}

std::unique_ptr<QNetworkAccessManager> FakeWebService::makeClientManager() const {
    return std::make_unique<TrustingManager>(ca_);
}

void FakeWebService::accept() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* tcp = server_->nextPendingConnection()) {
        auto* socket = qobject_cast<QSslSocket*>(tcp);
        if (!socket) {
            tcp->deleteLater();
            continue;
        }
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { consume(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            // Buffers are keyed by address: a stale entry could be inherited by a later socket
            // allocated at the same place.
            buffers_.remove(socket);
            socket->deleteLater();
        });
        // Bytes that came before readyRead was connected would otherwise wait for a signal already
        // emitted.
        if (socket->bytesAvailable() > 0) consume(socket);
    }
}

void FakeWebService::consume(QSslSocket* socket) {
    // Kept between calls, since a request may arrive in several pieces.
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        // Splitting at '\n' leaves a '\r' on the lines, which trimmed() takes off.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        FakeRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        const QByteArray target = first.value(1);
        // "/a?x=1" has its mark at 2, giving path "/a" and query "x=1".
        const qsizetype mark = target.indexOf('?');
        request.path = QString::fromUtf8(mark < 0 ? target : target.left(mark));
        request.query = mark < 0 ? QString() : QString::fromUtf8(target.mid(mark + 1));
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed(), value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
        }
        // The 4 is the blank-line separator. With the head ending at 40 and a length of 10, 54
        // bytes must be there; until then nothing is consumed and the head is parsed again next
        // time.
        if (buffer.size() < end + 4 + length) return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        // Recorded before a reply is chosen, so held and dropped requests are listed too.
        requests_.append(request);

        FakeResponse response = FakeResponse::json(404, R"({"error":"not_found"})");
        auto& queue = queued_[request.path];
        if (!queue.empty()) {
            response = queue.front();
            queue.pop_front();
        } else if (const auto it = routes_.constFind(request.path); it != routes_.constEnd()) {
            response = (*it)(request);
        }
        if (response.hold) {
            held_[request.path].push_back(socket);
            return;
        }
        answer(socket, response);
        // Closing the socket can run the disconnected handler, which removes this buffer, so
        // `buffer` must not be touched after answer().
        return;
    }
}

void FakeWebService::answer(QSslSocket* socket, const FakeResponse& response) {
    if (response.drop) {
        socket->abort();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    const qint64 length = response.claimedLength.value_or(response.body.size());
    out += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
    out += response.body;
    socket->write(out);
    // disconnectFromHost() sends what is still pending before closing. For a 10-byte body, a claim
    // of 100 keeps the connection open with 90 bytes owed, while a claim of 10 or less closes it.
    if (length <= response.body.size()) socket->disconnectFromHost();
}

} // namespace morv::test
