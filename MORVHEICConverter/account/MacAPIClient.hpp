#pragma once
// The one HTTP client of the web service and of the authentication and data back end: builds requests,
// attaches credentials, maps failures to APIError, and keeps the signed-in session with its token refresh.
// Lives on the main thread; Qt's networking is asynchronous, so several requests run at once.
#include "account/APIError.hpp"
#include "account/RefreshTokenStore.hpp"
#include "account/ServiceEndpoints.hpp"

#include "account/HttpTransport.hpp"

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace morv {

using Clock = std::function<QDateTime()>;

namespace detail {
// One token refresh in flight; every caller that needs a fresh token waits for the same one.
class RefreshFlight : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::optional<QString> token;
    std::exception_ptr error;
signals:
    void finished();
};
} // namespace detail

class MacAPIClient : public QObject {
    Q_OBJECT
public:
    enum class AuthMode : std::uint8_t { none = 0, bearer = 1, apiKeyAndBearer = 2 };

    struct Session {
        QString accessToken;
        QString refreshToken;
        QString userID;
        QDateTime expiresAt;
        bool operator==(const Session&) const = default;
    };

    struct SupabaseUser {
        std::optional<QString> id;
        std::optional<QString> email;
    };

    // The token endpoint's reply; every key may be absent, unknown keys are ignored, a key of another type
    // fails the whole document.
    struct TokenResponse {
        std::optional<QString> accessToken;
        std::optional<QString> refreshToken;
        std::optional<std::int64_t> expiresIn;
        std::optional<SupabaseUser> user;
        static std::optional<TokenResponse> decode(const nlohmann::json& j);
        static std::optional<TokenResponse> decode(const QByteArray& data);
    };

    // What a token refresh's reply makes of a sign-in, at launch and in a session alike. Only the token endpoint's
    // refusal (400, 401) ends it. An outage, a timeout, another status, a redirect, a reply past the bound, or one
    // without both tokens and a user id is the service not answering; a session of anyone but `user` is not this
    // sign-in's. Either leaves the sign-in as it was.
    struct RefreshVerdict {
        enum class Kind { granted, refused, notAnswering, otherAccount };
        Kind kind = Kind::notAnswering;
        // granted: both tokens, and the user's id as given
        TokenResponse tokens;
        // otherwise: what the refresh fails with
        std::optional<APIError> error;
    };
    static RefreshVerdict judgeRefresh(const HttpReply& reply, const QString& user);

    MacAPIClient(QNetworkAccessManager* network, ServiceEndpoints endpoints, std::shared_ptr<RefreshTokenStore> tokens,
                 Clock clock = {}, QObject* parent = nullptr);
    ~MacAPIClient() override;

    const std::optional<Session>& session() const { return session_; }
    // Replacing or clearing the session also discards the result of any refresh still running.
    void setSession(std::optional<Session> session);

    // Called when the client's own refresh ends the session (refused or unusable reply), after the session
    // was cleared and the stored token deleted.
    std::function<void()> onSessionExpired;

    // `maxBodyBytes` bounds a success body below the transport's own cap (0 keeps that cap); a body past it fails
    // with APIError::replyTooLarge. `sendOnce` for a request that makes something: never sent again on its own,
    // and a loss of its answer after it went out fails with APIError::outcomeUnknown.
    QCoro::Task<QByteArray> request(QUrl url, QString method, std::optional<nlohmann::json> body = std::nullopt,
                                    AuthMode auth = AuthMode::none, std::optional<QByteArray> rawBody = std::nullopt,
                                    QString contentType = QStringLiteral("application/json"), std::stop_token stop = {},
                                    qint64 maxBodyBytes = 0, bool sendOnce = false);

    // The access token to use, refreshed first when 60 seconds or less remain; nothing without a session.
    QCoro::Task<std::optional<QString>> validAccessToken();

    // "QuorineDarkroom/<short version> macOS".
    static QString userAgent();

    // Aborts every request in flight; each ends with the network error of a cancellation.
    void cancelAll();

    void setTransferTimeout(int ms) { timeoutMs_ = ms; }
    int transferTimeout() const { return timeoutMs_; }
    const ServiceEndpoints& endpoints() const { return endpoints_; }
    QNetworkAccessManager* networkManager() const;
    RefreshTokenStore& tokenStore() const { return *tokens_; }
    const std::shared_ptr<RefreshTokenStore>& sharedTokenStore() const { return tokens_; }
    QDateTime now() const { return clock_(); }
    const Clock& clock() const { return clock_; }

signals:
    // A save or removal of the stored token that the client's own refresh made has ended: what it found of the
    // keyring is the token store's keyringFinding().
    void tokenStoreAnswered();
    // The refresh's save of the session's new token ended so, and the session is still the one it refreshed.
    void refreshTokenSaved(morv::RefreshTokenSave saved);
    // The session's own refresh ended so (a refusal also calls onSessionExpired), and the session is still the one
    // it refreshed.
    void refreshJudged(morv::MacAPIClient::RefreshVerdict::Kind kind);

private:
    QCoro::Task<void> runRefresh(std::shared_ptr<detail::RefreshFlight> flight, Session from, std::uint64_t generation);
    void endSession();

    HttpTransport* transport_;
    ServiceEndpoints endpoints_;
    std::shared_ptr<RefreshTokenStore> tokens_;
    Clock clock_;
    std::optional<Session> session_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<detail::RefreshFlight> flight_;
    int timeoutMs_ = 60000;
};

} // namespace morv
