/*
 * Sends HTTP requests for the app and keeps the signed-in session's tokens usable while it does. A
 * request with credentials first asks validAccessToken, which answers from memory or waits on one
 * shared refresh. runRefresh makes that refresh, has judgeRefresh sort the reply, and then
 * replaces the tokens, ends the session or leaves it as it was. setSession and endSession raise a
 * generation number, and a refresh whose reply arrives under another number is discarded. Failures
 * reach callers as thrown APIError values.
 */
#include "account/MacAPIClient.hpp"

#include "account/UserID.hpp"
#include "platform/JsonReader.hpp"

#include <QNetworkAccessManager>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>

#ifndef MORV_SHORT_VERSION
#define MORV_SHORT_VERSION ""
#endif

namespace morv {

namespace {

// Absent and null give nothing and leave `ok` alone; another type clears it. Nothing here sets it
// back to true, so a caller can read several keys and test the flag once.
std::optional<QString> optionalText(const nlohmann::json& j, const char* key, bool& ok) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

// Asks only for the right types, not for enough members: `{}` decodes to a response with nothing
// set, and judgeRefresh or adoptSession decides what is missing.
std::optional<MacAPIClient::TokenResponse> MacAPIClient::TokenResponse::decode(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    bool ok = true;
    TokenResponse r;
    r.accessToken = optionalText(j, "access_token", ok);
    r.refreshToken = optionalText(j, "refresh_token", ok);
    if (const auto it = j.find("expires_in"); it != j.end() && !it->is_null()) {
        // Turns down 3600.0 and "3600" alike; either fails the whole document.
        if (!it->is_number_integer()) return std::nullopt;
        r.expiresIn = it->get<std::int64_t>();
    }
    if (const auto it = j.find("user"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        SupabaseUser user;
        user.id = optionalText(*it, "id", ok);
        user.email = optionalText(*it, "email", ok);
        r.user = user;
    }
    if (!ok) return std::nullopt;
    return r;
}

std::optional<MacAPIClient::TokenResponse> MacAPIClient::TokenResponse::decode(const QByteArray& data) {
    const std::optional<nlohmann::json> j = readJsonOrNothing(data, kReplyJsonLimits);
    if (!j) return std::nullopt;
    return decode(*j);
}

// The order of the checks makes the verdict: transport, refusal, other statuses, then the body.
// Tokens are looked for only under a 2xx status, so a 503 that carries them is still notAnswering.
MacAPIClient::RefreshVerdict MacAPIClient::judgeRefresh(const HttpReply& reply, const QString& user) {
    using Kind = RefreshVerdict::Kind;
    if (reply.transportFailed()) return {Kind::notAnswering, {}, APIError::network(reply.error, reply.errorText)};
    // Has to come before the general status check, which would turn a 401 into notAnswering and
    // keep a sign-in the service has refused.
    if (reply.isHttp && (reply.status == 400 || reply.status == 401)) return {Kind::refused, {}, APIError::notAuthenticated()};
    if (!reply.succeeded() || reply.bodyTooLarge)
        return {Kind::notAnswering, {}, APIError::http(reply.status, APIError::bodyPrefix(reply.body))};
    const std::optional<TokenResponse> decoded = TokenResponse::decode(reply.body);
    if (!decoded) return {Kind::notAnswering, {}, APIError::decoding(QStringLiteral("token reply does not decode"))};
    const auto given = [](const std::optional<QString>& text) { return text && !text->isEmpty(); };
    if (!given(decoded->accessToken) || !given(decoded->refreshToken) || !decoded->user || !given(decoded->user->id))
        return {Kind::notAnswering, {}, APIError::emptyPayload(QStringLiteral("token reply lacks access_token / refresh_token / user.id"))};
    // The id names cache files and goes into queries: only the back end's UUID form is taken.
    if (!isValidUserID(*decoded->user->id)) return {Kind::notAnswering, {}, APIError::decoding(QStringLiteral("user.id is not a UUID"))};
    // Case is ignored because the stored id may come from cachedAccounts, which lowers it, while
    // the reply may use capitals.
    if (decoded->user->id->compare(user, Qt::CaseInsensitive) != 0) return {Kind::otherAccount, {}, APIError::otherAccount()};
    return {Kind::granted, *decoded, std::nullopt};
}

// The transport is a child of this object and goes with it. An empty `clock` is replaced by the
// UTC system time, so clock_ can be called without a test.
MacAPIClient::MacAPIClient(QNetworkAccessManager* network, ServiceEndpoints endpoints,
                           std::shared_ptr<RefreshTokenStore> tokens, Clock clock, QObject* parent)
    : QObject(parent), transport_(new HttpTransport(network, this)), endpoints_(std::move(endpoints)),
      tokens_(std::move(tokens)), clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })) {}

MacAPIClient::~MacAPIClient() = default;

QNetworkAccessManager* MacAPIClient::networkManager() const { return transport_->manager(); }

QString MacAPIClient::userAgent() {
    const QString version = QStringLiteral(MORV_SHORT_VERSION);
    return QStringLiteral("QuorineDarkroom/") + (version.isEmpty() ? QStringLiteral("?") : version) +
           QStringLiteral(" macOS");
}

// Dropping flight_ lets the next caller start a refresh for the new session at once. The old
// flight lives on in the coroutine and the waiters that hold it.
void MacAPIClient::setSession(std::optional<Session> session) {
    session_ = std::move(session);
    ++generation_;
    flight_.reset();
}

void MacAPIClient::cancelAll() { transport_->cancelAll(); }

// The token is fetched before anything is sent, so a failed refresh is thrown from here and the
// request never goes out. Only a 2xx reply within the cap returns a body.
QCoro::Task<QByteArray> MacAPIClient::request(QUrl url, QString method, std::optional<nlohmann::json> body, AuthMode auth,
                                              std::optional<QByteArray> rawBody, QString contentType,
                                              std::stop_token stop, qint64 maxBodyBytes, bool sendOnce) {
    // A token or key goes only where it is encrypted, whatever address a caller hands in.
    if (auth != AuthMode::none && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        throw APIError::decoding(QStringLiteral("credential refused for a non-https address"));
    QNetworkRequest request = makeRequest(url, timeoutMs_, auth != AuthMode::none);
    request.setRawHeader("User-Agent", userAgent().toUtf8());
    if (sendOnce) markSentOnce(request);
    if (auth != AuthMode::none) {
        auto pending = validAccessToken();
        const std::optional<QString> token = co_await pending;
        if (!token) throw APIError::notAuthenticated();
        if (auth == AuthMode::apiKeyAndBearer) request.setRawHeader("apikey", endpoints_.anonKey.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    }

    QByteArray payload;
    if (rawBody) {
        // Keeps an explicit empty raw body apart from the null payload that stands for no body.
        payload = rawBody->isNull() ? QByteArray("") : *rawBody;
        request.setRawHeader("Content-Type", contentType.toUtf8());
    } else if (body) {
        payload = QByteArray::fromStdString(body->dump());
        request.setRawHeader("Content-Type", "application/json");
    }

    // A caller can only lower the cap: 0 gives 16 MiB, 1 MiB gives 1 MiB, and 32 MiB still gives
    // 16 MiB.
    const qint64 bodyCap = maxBodyBytes > 0 ? std::min(maxBodyBytes, kMaxReplyBodyBytes) : kMaxReplyBodyBytes;
    auto sending = transport_->send(request, method.toUtf8(), payload, timeoutMs_, stop, bodyCap);
    const HttpReply reply = co_await sending;
    if (reply.transportFailed())
        throw reply.outcomeUnknown ? APIError::outcomeUnknown(reply.error, reply.errorText) : APIError::network(reply.error, reply.errorText);
    if (!reply.isHttp) throw APIError::decoding(QStringLiteral("非 HTTP 响应"));
    if (reply.bodyTooLarge) throw APIError::replyTooLarge(QStringLiteral("reply body over %1 bytes").arg(bodyCap));
    if (reply.succeeded()) co_return reply.body;
    // A request sent once was read whole: a server that failed may have done its work before it did.
    if (sendOnce && reply.status >= 500) throw APIError::httpOutcomeUnknown(reply.status, APIError::bodyPrefix(reply.body));
    throw APIError::http(reply.status, APIError::bodyPrefix(reply.body));
}

QCoro::Task<std::optional<QString>> MacAPIClient::validAccessToken() {
    for (;;) {
        if (!session_) co_return std::nullopt;
        // Copies on purpose: GCC 12 moves from a member named in co_return.
        if (clock_() < session_->expiresAt.addSecs(-60)) {
            // With expiresAt at 12:00:00, a call at 11:58:59 ends here, and one at 11:59:00 goes
            // on to the refresh.
            const QString current = session_->accessToken;
            co_return current;
        }

        // Rotating refresh tokens make a second refresh with the same token fail: share the one in flight.
        if (!flight_) {
            flight_ = std::make_shared<detail::RefreshFlight>();
            runRefresh(flight_, *session_, generation_);
        }
        std::shared_ptr<detail::RefreshFlight> flight = flight_;
        if (!flight->done) co_await qCoro(flight.get(), &detail::RefreshFlight::finished);
        // Callers that waited on the same flight rethrow the same error, so one refused refresh
        // fails them together.
        if (flight->error) std::rethrow_exception(flight->error);
        if (flight->token) {
            const QString shared = *flight->token;
            co_return shared;
        }
        // The session was replaced or cleared while the refresh ran: answer for the current one.
    }
}

// Nobody awaits this coroutine, so it works on copies and checks `self` after a wait before using
// the client. Its exits go through finish, without which the waiting callers would hang.
QCoro::Task<void> MacAPIClient::runRefresh(std::shared_ptr<detail::RefreshFlight> flight, Session from,
                                           std::uint64_t generation) {
    QPointer<MacAPIClient> self(this);
    // `done` is set and flight_ cleared before the signal, because a resumed waiter may ask for a
    // token at once and must not join the flight that just ended. The comparison spares a newer
    // flight started after setSession.
    auto finish = [&] {
        flight->done = true;
        if (self && self->flight_ == flight) self->flight_.reset();
        emit flight->finished();
    };

    const std::optional<QUrl> url = endpoints_.auth(QStringLiteral("/auth/v1/token?grant_type=refresh_token"));
    if (!url) {
        flight->token = from.accessToken;
        finish();
        co_return;
    }
    // Goes straight to the transport: request() in a credential mode would wait for this very
    // refresh.
    QNetworkRequest request = makeRequest(*url, timeoutMs_, true);
    request.setRawHeader("apikey", endpoints_.anonKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("User-Agent", userAgent().toUtf8());
    const nlohmann::json body = {{"refresh_token", from.refreshToken.toStdString()}};

    auto sending = transport_->send(request, "POST", QByteArray::fromStdString(body.dump()), timeoutMs_);
    const HttpReply reply = co_await sending;
    if (!self) {
        flight->error = std::make_exception_ptr(APIError::notAuthenticated());
        finish();
        co_return;
    }
    // A refresh that completes after sign-out, or after another session was set, must not touch that state.
    if (generation_ != generation) {
        // With neither token nor error set, the waiters go round their loop and look at the
        // current session.
        finish();
        co_return;
    }
    const RefreshVerdict verdict = judgeRefresh(reply, from.userID);
    if (verdict.kind == RefreshVerdict::Kind::refused) {
        flight->error = std::make_exception_ptr(*verdict.error);
        // Cleared before the removal is awaited, so a request made meanwhile finds no session
        // instead of the refused tokens.
        endSession();
        auto deleting = RefreshTokenStore::call<bool>([store = tokens_] { return store->deleteRefreshToken(); });
        co_await deleting;
        if (self) emit self->tokenStoreAnswered();
        if (self && self->onSessionExpired) self->onSessionExpired();
        finish();
        co_return;
    }
    if (verdict.kind != RefreshVerdict::Kind::granted) {
        // The session stays as it was, and nothing goes out with what the reply held.
        flight->error = std::make_exception_ptr(*verdict.error);
        finish();
        if (self) emit self->refreshJudged(verdict.kind);
        co_return;
    }
    const TokenResponse* decoded = &verdict.tokens;

    // Starting from the old session keeps userID in the form it already had, whatever case the
    // reply used.
    Session next = from;
    next.accessToken = *decoded->accessToken;
    next.refreshToken = *decoded->refreshToken;
    // Without expires_in the token counts as good for an hour: received at 10:00, it is refreshed
    // from 10:59 on.
    next.expiresAt = clock_().addSecs(decoded->expiresIn.value_or(3600));
    // The generation stays as it is, since this is the same sign-in; the check after the save
    // relies on that.
    session_ = next;
    // Asked for before the waiters go on, so that a sign-out they lead to queues its removal
    // behind this save.
    auto saving = RefreshTokenStore::call<RefreshTokenSave>([store = tokens_, token = next.refreshToken] {
        return store->saveRefreshToken(token);
    });
    // The request goes on with the token in memory; the keyring may take seconds (its unlock prompt up, or no
    // answer at all), and the session is this run's either way.
    flight->token = next.accessToken;
    finish();
    if (self) emit self->refreshJudged(RefreshVerdict::Kind::granted);
    const RefreshTokenSave saved = co_await saving;
    if (self) emit tokenStoreAnswered();
    if (self && generation_ == generation) emit refreshTokenSaved(saved);
}

// Leaves flight_ alone, unlike setSession: the running refresh calls this and clears the flight
// through finish.
void MacAPIClient::endSession() {
    session_.reset();
    ++generation_;
}

} // namespace morv

#include "moc_MacAPIClient.cpp"
