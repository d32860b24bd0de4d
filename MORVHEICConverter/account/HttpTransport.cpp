#include "account/HttpTransport.hpp"

#include <QNetworkAccessManager>
#include <qcoro/qcoronetworkreply.h>

namespace morv {

QNetworkRequest makeRequest(const QUrl& url, int timeoutMs, bool carriesCredentials) {
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    if (carriesCredentials)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

HttpTransport::HttpTransport(QNetworkAccessManager* manager, QObject* parent) : QObject(parent), manager_(manager) {}

QCoro::Task<HttpReply> HttpTransport::send(QNetworkRequest request, QByteArray method, QByteArray body,
                                           std::stop_token stop) {
    HttpReply result;
    if (!manager_ || stop.stop_requested()) {
        result.error = QNetworkReply::OperationCanceledError;
        co_return result;
    }
    QNetworkReply* reply = body.isNull() ? manager_->sendCustomRequest(request, method)
                                         : manager_->sendCustomRequest(request, method, body);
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
    const bool cancelledByUs = self && self->cancelled_.remove(reply);
    if (self) self->inFlight_.remove(reply);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const int code = status.isValid() ? status.toInt() : 0;
    // Qt flags 4xx and 5xx replies as errors too; a success status with a transport error is a cut transfer.
    if (code > 0 && (error == QNetworkReply::NoError || code < 200 || code > 299)) {
        result.isHttp = true;
        result.status = code;
        result.body = reply->readAll();
    } else {
        result.error = error;
        result.errorText = reply->errorString();
        // Qt reports an expired transfer timeout as a cancellation; only our own cancel is one.
        if (error == QNetworkReply::OperationCanceledError && !cancelledByUs) result.error = QNetworkReply::TimeoutError;
    }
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
