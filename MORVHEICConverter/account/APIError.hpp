#pragma once
// The error of every web-service and back-end call. Its text depends only on the case (and the status).
#include "platform/LocalizedError.hpp"

#include <QNetworkReply>
#include <QString>

namespace morv {

class APIError : public LocalizedError {
public:
    enum class Kind { http, network, decoding, emptyPayload, notAuthenticated, unusableAddress, replyTooLarge, unusableAccount,
                      otherAccount };

    static APIError http(int status, QString body) { return APIError(Kind::http, status, std::move(body)); }
    static APIError network(QNetworkReply::NetworkError error, QString detail = {}) {
        APIError e(Kind::network, 0, std::move(detail));
        e.networkError_ = error;
        return e;
    }
    static APIError decoding(QString detail) { return APIError(Kind::decoding, 0, std::move(detail)); }
    static APIError emptyPayload(QString detail) { return APIError(Kind::emptyPayload, 0, std::move(detail)); }
    static APIError notAuthenticated() { return APIError(Kind::notAuthenticated, 0, {}); }
    // A reply named an address we refuse to send to (not https, no host): the developer text says which.
    static APIError unusableAddress(QString detail) { return APIError(Kind::unusableAddress, 0, std::move(detail)); }
    // A success reply whose body passed what the call reads: the developer text says the bound.
    static APIError replyTooLarge(QString detail) { return APIError(Kind::replyTooLarge, 0, std::move(detail)); }
    // A network failure of a request sent once (a POST) after its body went out whole: the service may have
    // done its work. It is a network failure for every rule but its text (a timeout stays a timeout).
    static APIError outcomeUnknown(QNetworkReply::NetworkError error, QString detail = {}) {
        APIError e = network(error, std::move(detail));
        e.outcomeUnknown_ = true;
        return e;
    }
    // The signed-in account's id can't name it in a request (not a UUID): nothing was sent.
    static APIError unusableAccount(QString detail) { return APIError(Kind::unusableAccount, 0, std::move(detail)); }
    // A token refresh answered with a session of someone other than the signed-in user: it isn't used.
    static APIError otherAccount() { return APIError(Kind::otherAccount, 0, {}); }
    // An error status to a request sent once: the request was read whole, and the service may have done its work.
    static APIError httpOutcomeUnknown(int status, QString body) {
        APIError e = http(status, std::move(body));
        e.outcomeUnknown_ = true;
        return e;
    }

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    // `http`: the start of the reply body; `decoding`, `emptyPayload` and `unusableAddress`: the developer text; `network`: the
    // transport's own message.
    const QString& payload() const { return payload_; }
    QNetworkReply::NetworkError networkError() const { return networkError_; }
    bool isOutcomeUnknown() const { return outcomeUnknown_; }
    bool isCancellation() const {
        return kind_ == Kind::network && networkError_ == QNetworkReply::OperationCanceledError;
    }
    // The service was reached (or not refused) but gave no complete reply in time.
    bool isTimeout() const { return kind_ == Kind::network && networkError_ == QNetworkReply::TimeoutError; }
    // The server was reached, but its certificate was not trusted (the TLS handshake was refused).
    bool isUntrustedCertificate() const {
        return kind_ == Kind::network && networkError_ == QNetworkReply::SslHandshakeFailedError;
    }

    QString errorDescription() const override;
    // The description of an `http` error with this status, also used by the sign-in failures.
    static QString httpDescription(int status);

    // The first 4096 bytes of a reply body as text; broken or cut UTF-8 sequences become U+FFFD.
    static QString bodyPrefix(const QByteArray& body);

private:
    APIError(Kind kind, int status, QString payload) : kind_(kind), status_(status), payload_(std::move(payload)) {}
    Kind kind_;
    int status_ = 0;
    QString payload_;
    QNetworkReply::NetworkError networkError_ = QNetworkReply::NoError;
    bool outcomeUnknown_ = false;
};

// True for the network error that a cancelled request ends with, also when it arrives wrapped in other errors
// (LocalizedError::cause), at any depth.
bool isCancellationError(std::exception_ptr error);

} // namespace morv
