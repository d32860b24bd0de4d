/*
 * Sends requests through the API client to a fake web service and checks what went over the wire
 * and what came back as reply or error. A request with credentials needs a token with more than 60
 * seconds left; otherwise it waits for a refresh, shared with other requests, and goes out with
 * the token of the session then in force. A refused refresh ends the session and removes the
 * stored refresh token, while a lost connection leaves both alone. The rig's clock is set by hand,
 * so expiry needs no waiting.
 */
#include "AccountTestSupport.hpp"

#include <array>

#include "support/TestSupport.hpp"

using namespace morv;
using namespace morv::test;
using Auth = MacAPIClient::AuthMode;

namespace {

const QString expectedAgent = QStringLiteral("QuorineDarkroom/") + QStringLiteral(MORV_TEST_SHORT_VERSION) + QStringLiteral(" macOS");

// Without `expiresIn` the member is left out altogether, not sent as null;
// `RefreshWithoutExpiryLastsAnHour` depends on that.
QByteArray tokenReply(const char* access, const char* refresh, std::optional<int> expiresIn = 3600) {
    nlohmann::json j = {{"access_token", access}, {"refresh_token", refresh}, {"user", {{"id", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}}}};
    if (expiresIn) j["expires_in"] = *expiresIn;
    return QByteArray::fromStdString(j.dump());
}

} // namespace

// The mode decides the credentials: `none` sends neither header even with a session, `bearer` adds
// the token, `apiKeyAndBearer` adds the key as well. The content type follows the body: JSON sets
// `application/json`, raw bytes take the type passed in, and a request without a body has none.
TEST(MacAPIClient, HeaderMatrixPerAuthMode) {
    ClientRig rig;
    rig.signIn(3600);
    rig.service.route("/data", FakeResponse::json(200, "{}"));
    await(rig.client->request(rig.url("/data"), "GET", std::nullopt, Auth::none));
    await(rig.client->request(rig.url("/data"), "POST", nlohmann::json{{"a", 1}}, Auth::bearer));
    await(rig.client->request(rig.url("/data"), "GET", std::nullopt, Auth::apiKeyAndBearer));
    // Two bytes and four letters make the length of 6. 0xff never occurs in UTF-8, so a conversion
    // to text on the way would show in the received body.
    await(rig.client->request(rig.url("/data"), "PUT", std::nullopt, Auth::none, QByteArray("\xff\xd8jpeg", 6),
                              QStringLiteral("image/jpeg")));
    const auto seen = rig.service.requests("/data");
    ASSERT_EQ(seen.size(), 4);
    struct Expect {
        const char* method;
        // An empty optional means the header must be absent, which differs from a header with an
        // empty value.
        std::optional<QByteArray> authorization, apikey, contentType, body;
    };
    const Expect expected[] = {
        {"GET", std::nullopt, std::nullopt, std::nullopt, QByteArray()},
        {"POST", "Bearer access-1", std::nullopt, "application/json", R"({"a":1})"},
        {"GET", "Bearer access-1", anonKey.toUtf8(), std::nullopt, QByteArray()},
        {"PUT", std::nullopt, std::nullopt, "image/jpeg", QByteArray("\xff\xd8jpeg", 6)},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].method, expected[i].method);
        EXPECT_EQ(seen[i].header("User-Agent"), expectedAgent.toUtf8());
        EXPECT_EQ(seen[i].header("Authorization"), expected[i].authorization);
        EXPECT_EQ(seen[i].header("apikey"), expected[i].apikey);
        EXPECT_EQ(seen[i].header("Content-Type"), expected[i].contentType);
        EXPECT_EQ(seen[i].body, expected[i].body);
    }
    EXPECT_TRUE(rig.service.requests(ClientRig::tokenPath).isEmpty());
}

// Given both bodies, the raw one goes out and the JSON is dropped together with its content type.
TEST(MacAPIClient, RawBodyWinsOverJsonBody) {
    ClientRig rig;
    rig.service.route("/up", FakeResponse::json(200, ""));
    await(rig.client->request(rig.url("/up"), "PUT", nlohmann::json{{"ignored", true}}, Auth::none, QByteArray("raw"),
                              QStringLiteral("image/jpeg")));
    const auto seen = rig.service.requests("/up");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].body, "raw");
    EXPECT_EQ(seen[0].header("Content-Type"), "image/jpeg");
}

// Nobody is signed in here. The request has to fail before it reaches the network, not go out
// without its credentials.
TEST(MacAPIClient, CredentialedRequestsWithoutSessionSendNothing) {
    ClientRig rig;
    for (Auth auth : {Auth::bearer, Auth::apiKeyAndBearer}) {
        const auto error = apiErrorOf(rig.client->request(rig.url("/data"), "GET", std::nullopt, auth));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), APIError::Kind::notAuthenticated);
    }
    EXPECT_TRUE(rig.service.requests().isEmpty());
}

// The edge lies between 299, which still passes, and 300, which does not. A 401 on an ordinary
// request is an `http` error like the others and leaves the session in place.
TEST(MacAPIClient, StatusesOutsideTwoHundredsFailWithTheirBody) {
    ClientRig rig;
    rig.signIn(3600);
    struct Case {
        int status;
        bool passes;
    };
    for (const Case c : {Case{200, true}, Case{299, true}, Case{300, false}, Case{401, false}, Case{403, false},
                         Case{500, false}}) {
        SCOPED_TRACE(c.status);
        const QByteArray body = "reply " + QByteArray::number(c.status);
        rig.service.enqueue("/s", FakeResponse::json(c.status, body));
        if (c.passes) {
            EXPECT_EQ(await(rig.client->request(rig.url("/s"), "GET", std::nullopt, Auth::bearer)), body);
        } else {
            const auto error = apiErrorOf(rig.client->request(rig.url("/s"), "GET", std::nullopt, Auth::bearer));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), APIError::Kind::http);
            EXPECT_EQ(error->status(), c.status);
            EXPECT_EQ(error->payload(), QString::fromUtf8(body));
        }
        // An error reply never ends the session: only the client's own refresh does.
        EXPECT_TRUE(rig.client->session().has_value());
    }
}

TEST(MacAPIClient, ErrorBodyIsCutAt4096BytesWithReplacementCharacters) {
    ClientRig rig;
    // 4095 ASCII bytes, then a three-byte character split by the limit, then more.
    QByteArray body(4095, 'a');
    body += "\xe2\x82\xac";
    // The body holds 4098 bytes at this point, so 5902 follow. Cutting at 4096 keeps the 4095
    // letters and the first of the three bytes, and that lone byte decodes to one U+FFFD.
    body += QByteArray(10000 - body.size(), 'b');
    rig.service.enqueue("/big", FakeResponse::json(500, body));
    const auto error = apiErrorOf(rig.client->request(rig.url("/big"), "GET"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->payload(), QString(4095, QLatin1Char('a')) + QChar(0xFFFD));

    // 0xc3 opens a two-byte character, but `(` cannot continue it. Just the bad byte is replaced;
    // the bracket and the rest are kept.
    rig.service.enqueue("/bad", FakeResponse::json(404, QByteArray("ok\xc3(tail", 8)));
    const auto invalid = apiErrorOf(rig.client->request(rig.url("/bad"), "GET"));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->payload(), QStringLiteral("ok") + QChar(0xFFFD) + QStringLiteral("(tail"));
}

TEST(MacAPIClient, RefreshStartsAtSixtySecondsLeft) {
    ClientRig rig;
    rig.service.route("/data", FakeResponse::json(200, "[]"));
    rig.service.route(ClientRig::tokenPath, FakeResponse::json(200, tokenReply("access-2", "refresh-2", 120)));

    // At 61 seconds left the token is used as it is. One second later, at 60, a request refreshes
    // first, so the boundary itself already counts as too late.
    rig.signIn(61);
    await(rig.client->request(rig.url("/data"), "GET", std::nullopt, Auth::bearer));
    EXPECT_TRUE(rig.service.requests(ClientRig::tokenPath).isEmpty());
    EXPECT_EQ(rig.service.requests("/data").last().header("Authorization"), "Bearer access-1");

    rig.time.now = rig.time.now.addSecs(1); // exactly 60 seconds left
    await(rig.client->request(rig.url("/data"), "GET", std::nullopt, Auth::apiKeyAndBearer));
    const auto refreshes = rig.service.requests(ClientRig::tokenPath);
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_EQ(refreshes[0].method, "POST");
    EXPECT_EQ(refreshes[0].query, "grant_type=refresh_token");
    EXPECT_EQ(refreshes[0].header("apikey"), anonKey.toUtf8());
    EXPECT_EQ(refreshes[0].header("Content-Type"), "application/json");
    EXPECT_EQ(refreshes[0].header("User-Agent"), expectedAgent.toUtf8());
    // The refresh identifies the session by the refresh token in its body; the expiring access
    // token is not sent along.
    EXPECT_FALSE(refreshes[0].header("Authorization"));
    EXPECT_EQ(nlohmann::json::parse(refreshes[0].body.toStdString()), (nlohmann::json{{"refresh_token", "refresh-1"}}));
    // The request went after the refresh, with the new token.
    EXPECT_EQ(rig.service.requests().last().path, "/data");
    EXPECT_EQ(rig.service.requests().last().header("Authorization"), "Bearer access-2");

    const auto session = rig.client->session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->refreshToken, "refresh-2");
    EXPECT_EQ(session->userID, "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    EXPECT_EQ(session->expiresAt, rig.time.now.addSecs(120));
    // The keychain is written apart from the session, so pending work is drained before the store
    // is read.
    drainKeychain();
    EXPECT_EQ(rig.memory().token(), "refresh-2");
}

TEST(MacAPIClient, RefreshWithoutExpiryLastsAnHour) {
    ClientRig rig;
    // The token ran out five seconds ago. With no `expires_in` in the reply, the client counts
    // 3600 seconds from the rig's clock.
    rig.signIn(-5);
    rig.service.route(ClientRig::tokenPath, FakeResponse::json(200, tokenReply("a2", "r2", std::nullopt)));
    EXPECT_EQ(await(rig.client->validAccessToken()), "a2");
    EXPECT_EQ(rig.client->session()->expiresAt, rig.time.now.addSecs(3600));
}

// A 400 or 401 means the refresh token is not accepted, so trying it again would be no use. The
// client drops the session and the stored token, calls `onSessionExpired` once and ends the
// waiting request as `notAuthenticated` without sending it.
TEST(MacAPIClient, ARefusedRefreshEndsTheSession) {
    for (const int status : {400, 401}) {
        SCOPED_TRACE(status);
        ClientRig rig;
        // The store is filled by hand, so that finding it empty at the end shows a deletion.
        rig.memory().saveRefreshToken(QStringLiteral("refresh-1"));
        int expired = 0;
        rig.client->onSessionExpired = [&] { ++expired; };
        rig.signIn(30);
        rig.service.enqueue(ClientRig::tokenPath, FakeResponse::json(status, R"({"error":"invalid_grant"})"));
        const auto error = apiErrorOf(rig.client->request(rig.url("/data"), "GET", std::nullopt, Auth::bearer));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), APIError::Kind::notAuthenticated);
        EXPECT_EQ(expired, 1);
        EXPECT_FALSE(rig.client->session());
        drainKeychain();
        EXPECT_FALSE(rig.memory().token());
        EXPECT_TRUE(rig.service.requests("/data").isEmpty());
    }
}

// A lost connection says nothing about the refresh token, so nothing is thrown away: the request
// fails as `network`, the callback stays silent, and a later request can try the same token again.
TEST(MacAPIClient, TransportFailureOfRefreshKeepsTheSession) {
    ClientRig rig;
    rig.memory().saveRefreshToken(QStringLiteral("refresh-1"));
    int expired = 0;
    rig.client->onSessionExpired = [&] { ++expired; };
    rig.signIn(10);
    // Qt resends once on a connection closed before any reply; every attempt is dropped.
    rig.service.route(ClientRig::tokenPath, FakeResponse::dropped());
    const auto error = apiErrorOf(rig.client->request(rig.url("/data"), "GET", std::nullopt, Auth::bearer));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::network);
    EXPECT_EQ(expired, 0);
    ASSERT_TRUE(rig.client->session());
    EXPECT_EQ(rig.client->session()->accessToken, "access-1");
    drainKeychain();
    EXPECT_EQ(rig.memory().token(), "refresh-1");

    // The next request refreshes again and goes through.
    rig.service.enqueue(ClientRig::tokenPath, FakeResponse::json(200, tokenReply("access-2", "refresh-2")));
    rig.service.route("/data", FakeResponse::json(200, "{}"));
    await(rig.client->request(rig.url("/data"), "GET", std::nullopt, Auth::bearer));
    EXPECT_EQ(rig.service.requests("/data").last().header("Authorization"), "Bearer access-2");
}

// A refresh replaces the refresh token, so a second one running alongside might send a token
// already replaced. The second request therefore joins the refresh that is under way, and both go
// out with `access-2`.
TEST(MacAPIClient, ConcurrentRequestsShareOneRefresh) {
    ClientRig rig;
    rig.signIn(5);
    rig.service.route(ClientRig::tokenPath, FakeResponse::held());
    rig.service.route("/data", FakeResponse::json(200, "{}"));
    auto first = rig.client->request(rig.url("/data"), "GET", std::nullopt, Auth::bearer);
    auto second = rig.client->request(rig.url("/data"), "GET", std::nullopt, Auth::apiKeyAndBearer);
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(ClientRig::tokenPath) == 1; }));
    rig.service.release(ClientRig::tokenPath, FakeResponse::json(200, tokenReply("access-2", "refresh-2")));
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(rig.service.requests(ClientRig::tokenPath).size(), 1);
    for (const auto& r : rig.service.requests("/data")) EXPECT_EQ(r.header("Authorization"), "Bearer access-2");
}

// A refresh result counts for the session it was started for. Once that session is replaced, a
// granted reply must not overwrite the new user's tokens and a refused one must not sign that user
// out. The request that was waiting does not fail; it goes out with the session now in force, as
// `other-access` shows.
TEST(MacAPIClient, RefreshFinishingAfterTheSessionChangedIsDiscarded) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "granted");
        ClientRig rig;
        int expired = 0;
        rig.client->onSessionExpired = [&] { ++expired; };
        rig.signIn(5);
        rig.service.route(ClientRig::tokenPath, FakeResponse::held());
        auto pending = rig.client->request(rig.url("/data"), "GET", std::nullopt, Auth::bearer);
        ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(ClientRig::tokenPath) == 1; }));
        // Signed out, then another user signed in, while the refresh ran.
        rig.client->setSession(std::nullopt);
        rig.memory().saveRefreshToken(QStringLiteral("other-user-refresh"));
        rig.signIn(3600, QStringLiteral("other-access"), QStringLiteral("other-user-refresh"));
        rig.service.route("/data", FakeResponse::json(200, "{}"));
        rig.service.release(ClientRig::tokenPath, refused ? FakeResponse::json(401, "{}")
                                                          : FakeResponse::json(200, tokenReply("stale-access", "stale-refresh")));
        await(std::move(pending));
        EXPECT_EQ(rig.client->session()->accessToken, "other-access");
        EXPECT_EQ(rig.service.requests("/data").last().header("Authorization"), "Bearer other-access");
        drainKeychain();
        EXPECT_EQ(rig.memory().token(), "other-user-refresh");
        EXPECT_EQ(expired, 0);
    }
}

// Both end as `network` errors, and `isCancellation` tells them apart: true after `cancelAll`,
// false after the deadline.
TEST(MacAPIClient, TimeoutAndCancellationAreNetworkErrors) {
    ClientRig rig;
    rig.service.route("/slow", FakeResponse::held());
    rig.client->setTransferTimeout(300);
    const auto timedOut = apiErrorOf(rig.client->request(rig.url("/slow"), "GET"));
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->kind(), APIError::Kind::network);
    EXPECT_FALSE(timedOut->isCancellation());
    // The service took the request and stalled: it did not answer, the computer is not offline.
    expectInEveryLanguage([&] { return timedOut->errorDescription(); }, "The service did not answer. Try again later.",
                          "服务没有响应,请稍后再试。", "服務沒有回應,請稍後再試。", "サービスから応答がありません。後でもう一度お試しください。");

    // The deadline is moved far away so that `cancelAll` is what ends the second request.
    rig.client->setTransferTimeout(60000);
    auto pending = rig.client->request(rig.url("/slow"), "GET");
    // The timed-out request is counted too, so the second arrival makes 2.
    ASSERT_TRUE(waitUntil([&] { return rig.service.requests("/slow").size() == 2; }));
    rig.client->cancelAll();
    const auto cancelled = apiErrorOf(std::move(pending));
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->isCancellation());
    EXPECT_TRUE(isCancellationError(std::make_exception_ptr(*cancelled)));
}

// Qt sends a request again on its own when its connection closes before the answer: a POST that makes something
// goes out once, over a fresh connection or a reused one, and its loss says the outcome is unknown. Other
// requests keep Qt's resend.
TEST(MacAPIClient, APostWhoseAnswerIsLostIsSentOnce) {
    for (bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "reused connection" : "fresh connection");
        ClientRig rig;
        rig.service.route("/warm", FakeResponse::json(200, "{}"));
        // The finished request leaves an open connection behind, which the POST can then reuse.
        if (reused) await(rig.client->request(rig.url("/warm"), "GET"));
        rig.service.enqueue("/make", FakeResponse::dropped());
        // The final `true` asks for a single send. It gives up Qt's resend so that the service is
        // not asked to make the same thing twice; in return, a lost answer has to be reported as
        // an unknown outcome.
        const auto lost = apiErrorOf(rig.client->request(rig.url("/make"), "POST", nlohmann::json{{"photo_url", "x"}},
                                                         Auth::none, std::nullopt, "application/json", {}, 0, true));
        ASSERT_TRUE(lost);
        EXPECT_EQ(rig.service.requests("/make").size(), 1);
        EXPECT_EQ(rig.service.requests("/make").value(0).body, R"({"photo_url":"x"})");
        EXPECT_EQ(lost->kind(), APIError::Kind::network);
        EXPECT_TRUE(lost->isOutcomeUnknown());
        expectInEveryLanguage([&] { return lost->errorDescription(); },
                              "The connection closed before the server answered; it may or may not have gone through",
                              "连接在服务器回复前断开,无法确定是否已完成", "連線在伺服器回覆前中斷,無法確定是否已完成",
                              "サーバーの応答前に接続が切れました。完了したかどうかは不明です");

        // A POST whose answer comes is read as before, on the same manager.
        rig.service.enqueue("/make", FakeResponse::json(201, R"({"id":"p1"})"));
        EXPECT_EQ(await(rig.client->request(rig.url("/make"), "POST", nlohmann::json{{"photo_url", "y"}}, Auth::none,
                                            std::nullopt, "application/json", {}, 0, true)),
                  R"({"id":"p1"})");

        // Without the flag the dropped attempt is followed by a resend that gets `[]`, for a POST
        // as well as a GET. Two methods with two attempts each make the 4 requests counted after
        // the loop.
        for (const char* method : {"GET", "POST"}) {
            rig.service.enqueue("/read", FakeResponse::dropped());
            rig.service.enqueue("/read", FakeResponse::json(200, "[]"));
            EXPECT_EQ(await(rig.client->request(rig.url("/read"), method, nlohmann::json{{"q", 1}})), "[]") << method;
        }
        EXPECT_EQ(rig.service.requests("/read").size(), 4);
    }
}

// A request sent once that went out whole and got no usable answer says how it was lost, and that it may have gone
// through; the same answers to a request that may be sent again are the plain errors.
TEST(MacAPIClient, AnUnknownOutcomeSaysHowItWasLost) {
    struct Case {
        const char* name;
        FakeResponse reply;
        APIError::Kind kind;
        std::array<const char*, 4> texts;  // en, zh-Hans, zh-Hant, ja
    };
    const Case cases[] = {
        {"no answer in time", FakeResponse::held(), APIError::Kind::network,
         {"The server didn't answer in time; it may or may not have gone through", "服务器没有在时限内回复,无法确定是否已完成",
          "伺服器沒有在時限內回覆,無法確定是否已完成", "サーバーが時間内に応答しませんでした。完了したかどうかは不明です"}},
        {"a server error", FakeResponse::json(500, "{}"), APIError::Kind::http,
         {"The server answered with an error (HTTP 500); it may or may not have gone through", "服务器回复了错误(HTTP 500),无法确定是否已完成",
          "伺服器回覆了錯誤(HTTP 500),無法確定是否已完成", "サーバーがエラーを返しました(HTTP 500)。完了したかどうかは不明です"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRig rig;
        // Only the held answer meets the deadline, long enough for the small body to go out.
        if (c.reply.hold) rig.client->setTransferTimeout(3000);
        // A route, not a queued reply, because both rounds of the loop need the same answer. The
        // error kind is the same in each round, and the flag decides whether the outcome counts as
        // unknown.
        rig.service.route("/make", c.reply);
        for (const bool once : {true, false}) {
            const auto error = apiErrorOf(rig.client->request(rig.url("/make"), "POST", nlohmann::json{{"photo_url", "x"}}, Auth::none,
                                                              std::nullopt, "application/json", {}, 0, once));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), c.kind);
            EXPECT_EQ(error->isOutcomeUnknown(), once);
            if (once) expectInEveryLanguage([&] { return error->errorDescription(); }, c.texts[0], c.texts[1], c.texts[2], c.texts[3]);
        }
    }
}

TEST(MacAPIClient, BearerRequestsFollowNoRedirectToAnotherOrigin) {
    ClientRig rig;
    // The port is part of an origin, so a second service running beside the first counts as
    // another one.
    FakeWebService elsewhere;
    rig.signIn(3600);
    FakeResponse redirect = FakeResponse::json(307, "");
    redirect.headers.append({"Location", (elsewhere.baseURL() + "/steal").toUtf8()});
    rig.service.route("/moved", redirect);
    // The target would answer 200, so following the redirect would make the request succeed and
    // the test fail. The error and the empty request list together show that the token went no
    // further than the first service.
    elsewhere.route("/steal", FakeResponse::json(200, "{}"));
    const auto error = apiErrorOf(rig.client->request(rig.url("/moved"), "GET", std::nullopt, Auth::bearer));
    ASSERT_TRUE(error);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}
