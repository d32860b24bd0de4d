#include "account/HttpTransport.hpp"

#include <QNetworkAccessManager>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace morv {

namespace {

// The body as it arrives, read no further than the caller can use.
struct BodyReader {
    qint64 maxBodyBytes = 0;
    QByteArray body;
    bool tooLarge = false;
    bool enough = false;  // nothing more is wanted: the rest is dropped and the transfer stopped
    bool timedOut = false;
    bool bodySent = false;  // a body sent once went out whole

    // Takes what has arrived; true when the transfer should stop.
    bool take(QNetworkReply* reply) {
        // An aborted reply is closed, and what it held went with it.
        if (!reply->isOpen()) return false;
        if (enough) {
            reply->skip(reply->bytesAvailable());
            return false;
        }
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool error = code > 0 && (code < 200 || code > 299);
        // One byte past the cap tells a body at the cap from one over it.
        const qint64 wanted = (error ? kErrorBodyBytes : maxBodyBytes + 1) - body.size();
        // read(n) allocates n bytes up front: ask for no more than has arrived, not for the whole cap per chunk.
        body += reply->read(std::min(wanted, reply->bytesAvailable()));
        if (error) {
            enough = body.size() >= kErrorBodyBytes;
        } else if (body.size() > maxBodyBytes) {
            body.clear();
            tooLarge = enough = true;
        }
        return enough;
    }
};

// A body that can be read once: its reset fails, so Qt can't send the request again on its own.
class OnceBody : public QIODevice {
public:
    explicit OnceBody(QByteArray bytes, QObject* parent) : QIODevice(parent), bytes_(std::move(bytes)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return bytes_.size() - at_ + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return at_ >= bytes_.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (at_ >= bytes_.size()) return -1;
        const qint64 n = std::min<qint64>(maxSize, bytes_.size() - at_);
        std::memcpy(data, bytes_.constData() + at_, std::size_t(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 at_ = 0;
};

constexpr auto kSentOnceAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

} // namespace

void markSentOnce(QNetworkRequest& request) { request.setAttribute(kSentOnceAttribute, true); }

QNetworkRequest makeRequest(const QUrl& url, int timeoutMs, bool carriesCredentials) {
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    if (carriesCredentials)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

HttpTransport::HttpTransport(QNetworkAccessManager* manager, QObject* parent) : QObject(parent), manager_(manager) {}

QCoro::Task<HttpReply> HttpTransport::send(QNetworkRequest request, QByteArray method, QByteArray body, int deadlineMs,
                                           std::stop_token stop, qint64 maxBodyBytes) {
    HttpReply result;
    if (!manager_ || stop.stop_requested()) {
        result.error = QNetworkReply::OperationCanceledError;
        co_return result;
    }
    const bool once = !body.isEmpty() && request.attribute(kSentOnceAttribute).toBool();
    QNetworkReply* reply = nullptr;
    if (once) {
        // Unbuffered, so that Qt reads the body from the device itself and must reset it to send it again.
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        auto* device = new OnceBody(body, nullptr);
        reply = manager_->sendCustomRequest(request, method, device);
        device->setParent(reply);
    } else {
        reply = body.isNull() ? manager_->sendCustomRequest(request, method) : manager_->sendCustomRequest(request, method, body);
    }
    const auto reader = std::make_shared<BodyReader>();
    reader->maxBodyBytes = maxBodyBytes;
    if (once) {
        connect(reply, &QNetworkReply::uploadProgress, reply, [reader, size = body.size()](qint64 sent, qint64) {
            if (sent >= size) reader->bodySent = true;
        });
    }
    connect(reply, &QNetworkReply::readyRead, reply, [reply, reader] {
        // Stopped from the event loop, not from inside the reply's own signal.
        if (reader->take(reply)) QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, reader] {
        reader->timedOut = true;
        reply->abort();
    });
    deadline->start(deadlineMs);

    QPointer<HttpTransport> self(this);
    inFlight_.insert(reply);
    {
        // The stop may come from any thread: the abort is queued to the reply's own.
        std::stop_callback abortOnStop(stop, [self, reply] {
            QMetaObject::invokeMethod(
                reply,
                [self, reply] {
                    if (!self || !self->inFlight_.contains(reply)) return;
                    self->cancelled_.insert(reply);
                    reply->abort();
                },
                Qt::QueuedConnection);
        });
        co_await reply;
    }
    deadline->stop();
    const bool cancelledByUs = self && self->cancelled_.remove(reply);
    if (self) self->inFlight_.remove(reply);
    reader->take(reply);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const int code = status.isValid() ? status.toInt() : 0;
    // Qt flags 4xx and 5xx replies as errors too; a success status with a transport error is a cut transfer,
    // unless it was cut here for its size.
    if (code > 0 && (error == QNetworkReply::NoError || code < 200 || code > 299 || reader->tooLarge)) {
        result.isHttp = true;
        result.status = code;
        result.body = reader->body;
        result.bodyTooLarge = reader->tooLarge;
    } else if (reader->timedOut) {
        result.error = QNetworkReply::TimeoutError;
        result.errorText = QStringLiteral("no complete reply within %1 ms").arg(deadlineMs);
    } else {
        result.error = error;
        result.errorText = reply->errorString();
        // Qt reports an expired transfer timeout as a cancellation; only our own cancel is one.
        if (error == QNetworkReply::OperationCanceledError && !cancelledByUs) result.error = QNetworkReply::TimeoutError;
    }
    result.outcomeUnknown = !result.isHttp && reader->bodySent && !cancelledByUs;
    reply->deleteLater();
    co_return result;
}

void HttpTransport::cancelAll() {
    const auto replies = inFlight_;
    for (QNetworkReply* reply : replies) {
        cancelled_.insert(reply);
        reply->abort();
    }
}

} // namespace morv

#include "moc_HttpTransport.cpp"
