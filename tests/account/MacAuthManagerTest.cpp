/*
 * Drives sign-in, the code step, launch restore, token refresh and sign-out against a fake web
 * service, and checks what the manager reports, what was sent and what the token store holds
 * afterwards. AuthRig joins a MacAuthManager to the client, network, clock and store of ClientRig;
 * a test sets the service's replies first, then awaits the call under test, then drains the
 * keychain before it reads the stored token. A relaunch is played by building a second manager
 * over the same store and settings. Two things decide the later tests: only a refusal from the
 * token endpoint ends a sign-in, and a session for a different user is not taken.
 */
#include "AccountTestSupport.hpp"

#include "account/EquipmentCache.hpp"
#include "account/MacAuthManager.hpp"
#include "platform/UserDefaults.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

using namespace morv;
using namespace morv::test;

namespace {

// Kept in lower case: the update test writes the upper-case form into a cache file's name and
// still expects this exact text as the stored user.
const QString userA = QStringLiteral("0b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b");
constexpr const char* loginPath = "/api/auth-login";
constexpr const char* verifyPath = "/api/auth-login-verify";

// Builds the session object as the token endpoint sends it. An argument of std::nullopt leaves the
// key out of the JSON instead of writing null, so a test can show what happens when the service
// omits the email or the lifetime.
QByteArray session(const char* access, const char* refresh, const QString& id, std::optional<const char*> email,
                   std::optional<int> expiresIn = 3600) {
    nlohmann::json user = {{"id", id.toStdString()}};
    if (email) user["email"] = *email;
    nlohmann::json j = {{"access_token", access}, {"refresh_token", refresh}, {"user", user}};
    // Without expires_in the tests expect a lifetime of 3600 seconds, which is also this helper's
    // default; pass another number to tell the two apart.
    if (expiresIn) j["expires_in"] = *expiresIn;
    return QByteArray::fromStdString(j.dump());
}

// The sign-in and code endpoints wrap the session in an outer object, while the token endpoint's
// replies use the bare result of session(). The text is joined as it is, so the argument has to be
// valid JSON already.
QByteArray envelope(const QByteArray& sessionJson) { return "{\"session\":" + sessionJson + "}"; }

// The settings entry that records whose the stored refresh token is. AuthRig fills it in its own
// settings; the update test starts without it and checks when it gets written.
const QString storedUserKey = QStringLiteral("morv.auth.storedUser");

// Members are destroyed in reverse order of declaration: the manager first, then the settings it
// points to, then the folder holding the settings file, and at last the ClientRig base with the
// client and network. Keep auth declared last, because it holds raw pointers to all of these.
struct AuthRig : ClientRig {
    QTemporaryDir dir;
    // Without settings of the test's own, the stored sign-in is userA's.
    std::unique_ptr<UserDefaults> ownSettings;
    // Held by pointer so that the constructor can build it after the settings are chosen, and so
    // that a test can destroy the manager while the client lives on.
    std::unique_ptr<MacAuthManager> auth;
    // Settings passed in stay the caller's and have to outlive the rig. Passing the same settings
    // and token store to a second rig is how the tests play the next launch.
    explicit AuthRig(std::shared_ptr<RefreshTokenStore> tokens = std::make_shared<MemoryTokenStore>(), UserDefaults* defaults = nullptr)
        : ClientRig(std::move(tokens)) {
        if (!defaults) {
            ownSettings = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
            // Written before the manager is built, so that a restore has a user to compare the
            // refreshed session with. Without this entry, and with no caches to learn from, a
            // restore asks for a new sign-in and sends nothing.
            ownSettings->setString(storedUserKey, userA);
            defaults = ownSettings.get();
        }
        auth = std::make_unique<MacAuthManager>(client.get(), network.get(), defaults);
    }
    QString error() const { return auth->errorMessage().value_or(QStringLiteral("<none>")); }
};

} // namespace

// The direct path, where the first reply already carries a session. It also pins down the shape of
// the sign-in request.
TEST(MacAuthManager, SignInWithoutCodeStep) {
    AuthRig rig;
    rig.service.route(loginPath, FakeResponse::json(200, envelope(session("acc", "ref", userA, "a@b.example", std::nullopt))));
    // Two changes are expected for one sign-in: busy goes on when it starts and off when it ends.
    int busyChanges = 0;
    QObject::connect(rig.auth.get(), &MacAuthManager::isBusyChanged, [&] { ++busyChanges; });
    // The address is trimmed but the password is not. Two spaces are a legal password here and
    // reach the service unchanged, as the body check at the end shows.
    await(rig.auth->signIn(QStringLiteral(" \t a@b.example\n"), QStringLiteral("  ")));

    EXPECT_TRUE(rig.auth->isLoggedIn());
    EXPECT_EQ(rig.auth->userID(), userA);
    EXPECT_EQ(rig.auth->email(), QStringLiteral("a@b.example"));
    EXPECT_FALSE(rig.auth->isBusy());
    EXPECT_EQ(busyChanges, 2);
    EXPECT_FALSE(rig.auth->errorMessage());
    ASSERT_TRUE(rig.client->session());
    EXPECT_EQ(rig.client->session()->accessToken, "acc");
    // The reply named no lifetime, so the end is the rig's clock plus 3600 seconds. The clock is a
    // plain value that moves only when a test sets it, which makes an exact comparison possible.
    EXPECT_EQ(rig.client->session()->expiresAt, rig.time.now.addSecs(3600));
    // Drained first, so that the check on the store doesn't depend on the save being finished when
    // signIn completes.
    drainKeychain();
    EXPECT_EQ(rig.memory().token(), "ref");

    const auto seen = rig.service.requests(loginPath);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("User-Agent"), MacAPIClient::userAgent().toUtf8());
    // The sign-in request carries neither a bearer token nor the public key; the launch test shows
    // that token requests do send the key.
    EXPECT_FALSE(seen[0].header("Authorization"));
    EXPECT_FALSE(seen[0].header("apikey"));
    EXPECT_EQ(nlohmann::json::parse(seen[0].body.toStdString()), (nlohmann::json{{"email", "a@b.example"}, {"password", "  "}}));
}

// The two-step path: the first reply gives a challenge instead of a session, and verifyCode trades
// the challenge and a code for the session.
TEST(MacAuthManager, SignInWithCodeStep) {
    AuthRig rig;
    rig.service.enqueue(loginPath, FakeResponse::json(200, R"({"mfa_required":true,"challenge_id":"ch-1","masked_email":null})"));
    await(rig.auth->signIn(QStringLiteral(" me@x.example "), QStringLiteral("pw")));
    ASSERT_TRUE(rig.auth->mfaChallenge());
    // The reply's masked_email is null, so the challenge shows the address the person typed, with
    // its outer spaces removed.
    EXPECT_EQ(*rig.auth->mfaChallenge(), (MacAuthManager::MFAChallenge{"ch-1", "me@x.example"}));
    EXPECT_FALSE(rig.auth->isLoggedIn());
    EXPECT_FALSE(rig.auth->isBusy());

    // Local checks: nothing is sent.
    for (const char* bad : {"12345", "12a456", "1234567", ""}) {
        // The four inputs are one digit short, one with a letter, one digit too long, and empty.
        // Each is turned down with the same text.
        await(rig.auth->verifyCode(QString::fromUtf8(bad)));
        EXPECT_EQ(rig.error(), "The code is 6 digits") << bad;
    }
    EXPECT_TRUE(rig.service.requests(verifyPath).isEmpty());

    rig.service.enqueue(verifyPath, FakeResponse::json(400, R"({"error":"invalid_code"})"));
    await(rig.auth->verifyCode(QStringLiteral("１２３４５６"))); // full-width digits pass the local check
    EXPECT_EQ(rig.error(), "That code isn't right");
    EXPECT_TRUE(rig.auth->mfaChallenge()) << "a failed code keeps the challenge";
    // The code goes out as it was typed: the full-width digits are not turned into ASCII ones on
    // the way.
    EXPECT_EQ(nlohmann::json::parse(rig.service.requests(verifyPath).last().body.toStdString())["code"], "１２３４５６");

    rig.service.enqueue(verifyPath, FakeResponse::json(200, envelope(session("acc", "ref", userA, std::nullopt))));
    // Outer white space is dropped before the length check, so a pasted code with a line break
    // counts as six digits. The challenge's id comes from the pending challenge, not from the
    // caller.
    await(rig.auth->verifyCode(QStringLiteral("  654321\n")));
    EXPECT_EQ(nlohmann::json::parse(rig.service.requests(verifyPath).last().body.toStdString()),
              (nlohmann::json{{"challenge_id", "ch-1"}, {"code", "654321"}}));
    EXPECT_TRUE(rig.auth->isLoggedIn());
    EXPECT_FALSE(rig.auth->email()) << "no email in the reply";
    EXPECT_FALSE(rig.auth->mfaChallenge());
    EXPECT_FALSE(rig.auth->errorMessage());

    // Counts requests to every path, so the check would also catch a stray call to another
    // endpoint.
    const int sent = rig.service.requests().size();
    await(rig.auth->verifyCode(QStringLiteral("123456"))); // no challenge pending: nothing happens
    EXPECT_EQ(rig.service.requests().size(), sent);
}

// Covers sign-ins that end without a session and without a refusal from the service: input stopped
// locally, replies with status 200 that can't be used, and a lost connection. The manager has to
// come out of each one idle and ready for the next try.
TEST(MacAuthManager, LocalValidationAndUnusableSuccessReplies) {
    AuthRig rig;
    await(rig.auth->signIn(QStringLiteral("  "), QStringLiteral("pw")));
    EXPECT_EQ(rig.error(), "Enter a valid email address");
    await(rig.auth->signIn(QStringLiteral("no-at-sign"), QStringLiteral("pw")));
    EXPECT_EQ(rig.error(), "Enter a valid email address");
    // "a@b" is enough to pass the address check, so the empty password is what stops this one. The
    // address is checked first: in the calls above it is the address that is named.
    await(rig.auth->signIn(QStringLiteral("a@b"), QString()));
    EXPECT_EQ(rig.error(), "Enter your password");
    EXPECT_TRUE(rig.service.requests().isEmpty());
    EXPECT_FALSE(rig.auth->isBusy());

    // In order: a code step without a challenge id, one with an empty id, no session at all, text
    // that isn't JSON, a user without an id, an empty access token, and an mfa_required that isn't
    // a boolean. The last one has a complete session and is still turned down, because the reply
    // as a whole doesn't have the agreed shape.
    const QByteArray unusable[] = {
        R"({"mfa_required":true})", R"({"mfa_required":true,"challenge_id":""})", R"({})", "not json",
        R"({"session":{"access_token":"a","refresh_token":"r","user":{}}})",
        R"({"session":{"access_token":"","refresh_token":"r","user":{"id":"u"}}})",
        R"({"mfa_required":"yes","session":{"access_token":"a","refresh_token":"r","user":{"id":"u"}}})",
    };
    for (const QByteArray& reply : unusable) {
        // One reply is queued per round, so each sign-in gets exactly the body it is meant to
        // test.
        rig.service.enqueue(loginPath, FakeResponse::json(200, reply));
        await(rig.auth->signIn(QStringLiteral("a@b"), QStringLiteral("pw")));
        EXPECT_EQ(rig.error(), "Sign-in didn't complete. Please try again.") << reply.toStdString();
        EXPECT_FALSE(rig.auth->isLoggedIn());
        EXPECT_FALSE(rig.auth->mfaChallenge());
        EXPECT_FALSE(rig.auth->isBusy());
    }
    rig.service.route(loginPath, FakeResponse::dropped()); // Qt resends once; every attempt is dropped
    await(rig.auth->signIn(QStringLiteral("a@b"), QStringLiteral("pw")));
    EXPECT_EQ(rig.error(), "No network connection");
}

// Shows how a refusal's body and status are turned into one line of text. A code the manager knows
// has its own text; then comes the service's own message, then an unknown code in brackets, and
// last a text chosen by status.
TEST(MacAuthManager, RefusalRepliesPickTheirText) {
    AuthRig rig;
    struct Case {
        int status;
        QByteArray body;
        const char* text;
    };
    // 6 + 600 + 7 = 613 bytes of markup. An error page like this must not end up in the message,
    // so the text for status 500 is expected instead.
    QByteArray html = "<html>" + QByteArray(600, 'x') + "</html>";
    // Where both are given, "error" wins over "error_code": invalid_grant with expired reads as a
    // wrong password. An empty "error" counts as absent, so the third row falls through to
    // expired. In the same way an empty msg gives way to error_description, and a number as
    // "error" is ignored, which leaves the status 404. The appeal address differs: a missing one
    // is replaced by the configured address, while an empty one is shown as empty.
    const Case cases[] = {
        {400, R"({"error_code":"invalid_credentials","msg":"whatever"})", "Wrong email or password"},
        {400, R"({"error":"invalid_grant","error_code":"expired"})", "Wrong email or password"},
        {400, R"({"error":"","error_code":"expired"})", "That code expired. Sign in again to get a new one."},
        {403, R"({"error":"account_suspended"})", "This account is suspended. Appeal: help@quorine.example"},
        {403, R"({"error":"account_suspended","appeal_email":"appeals@x.example"})", "This account is suspended. Appeal: appeals@x.example"},
        {403, R"({"error":"account_suspended","appeal_email":""})", "This account is suspended. Appeal: "},
        {422, R"({"msg":"Password too short"})", "Sign-in failed: Password too short"},
        {422, R"({"msg":"","error_description":"Bad form"})", "Sign-in failed: Bad form"},
        {400, R"({"error":"Weird_Code"})", "Sign-in failed (Weird_Code)"},
        {500, html, "Server error. Try again later."},
        {404, R"({"error":5})", "Request failed (HTTP 404)"},
        {401, "{}", "Your session expired. Please sign in again."},
    };
    for (const Case& c : cases) {
        rig.service.enqueue(loginPath, FakeResponse::json(c.status, c.body));
        await(rig.auth->signIn(QStringLiteral("a@b"), QStringLiteral("pw")));
        EXPECT_EQ(rig.error(), QString::fromUtf8(c.text)) << c.body.toStdString();
        EXPECT_FALSE(rig.auth->isBusy());
    }
}

// A client that does not trust the service's certificate reaches it but cannot talk to it: that is what it says,
// not "No network connection".
TEST(MacAuthManager, AnUntrustedCertificateIsNamed) {
    ClientRig rig;
    // A plain network manager trusts what the system trusts, which doesn't include the fake
    // service's certificate. The client keeps its own manager; the sign-in request goes through
    // the one handed to MacAuthManager.
    QNetworkAccessManager systemTrustOnly;
    MacAuthManager auth(rig.client.get(), &systemTrustOnly);
    await(auth.signIn(QStringLiteral("a@b.example"), QStringLiteral("pw")));
    EXPECT_FALSE(auth.isLoggedIn());
    EXPECT_EQ(auth.errorMessage(), QStringLiteral("The server's certificate could not be verified"));
    // The TLS handshake fails before a request is written, so the password doesn't leave the
    // machine and the service records nothing.
    EXPECT_TRUE(rig.service.requests(loginPath).isEmpty());
}

// Works on AuthFailure directly, with no service behind it, since only the choice and the
// translation of the text are tested here.
TEST(MacAuthManager, FailureTextsInEveryLanguage) {
    using Failure = MacAuthManager::AuthFailure;
    // Status and support address are set for every case, so a text that shows them does so by
    // choice. 418 appears only when neither a code nor a detail is left to show.
    auto failure = [](std::optional<QString> code, std::optional<QString> detail = std::nullopt) {
        Failure f;
        f.code = std::move(code);
        f.detail = std::move(detail);
        f.status = 418;
        f.supportEmail = QStringLiteral("help@x");
        return f;
    };
    struct Case {
        Failure failure;
        const char* en;
        const char* zh;
        const char* zhHant;
        const char* ja;
    };
    // Codes are compared with case: "Invalid_Code" is not the known invalid_code and is shown in
    // brackets as unknown. In the last row code and detail are present but empty, which counts as
    // absent, so the status decides.
    const Case cases[] = {
        {failure("bad_credentials"), "Wrong email or password", "邮箱或密码错误", "電子郵件或密碼錯誤", "メールアドレスまたはパスワードが違います"},
        {failure("account_suspended"), "This account is suspended. Appeal: help@x", "该账号已被停用。申诉:help@x",
         "此帳號已被停用。申訴:help@x", "このアカウントは停止されています。異議申し立て:help@x"},
        {failure("invalid_code"), "That code isn't right", "验证码不正确", "驗證碼不正確", "コードが正しくありません"},
        {failure("expired"), "That code expired. Sign in again to get a new one.", "验证码已过期,请重新登录获取新的验证码。",
         "驗證碼已過期,請重新登入以取得新的驗證碼。", "コードの有効期限が切れました。もう一度サインインして新しいコードを受け取ってください。"},
        {failure("email_not_confirmed"), "Email not verified yet — check your inbox for the confirmation link",
         "邮箱尚未验证——请在收件箱中查看确认链接", "電子郵件尚未驗證——請在收件匣中查看確認連結",
         "メールアドレスがまだ確認されていません — 受信トレイの確認リンクをご確認ください"},
        {failure("too_many_attempts"), "Too many attempts. Try again later.", "尝试次数过多,请稍后再试。", "嘗試次數過多,請稍後再試。",
         "試行回数が多すぎます。後でもう一度お試しください。"},
        {failure("Invalid_Code"), "Sign-in failed (Invalid_Code)", "登录失败(Invalid_Code)", "登入失敗(Invalid_Code)",
         "サインインに失敗しました(Invalid_Code)"},
        {failure(std::nullopt, "slow down"), "Sign-in failed: slow down", "登录失败:slow down", "登入失敗:slow down",
         "サインインに失敗しました:slow down"},
        {failure(QString(), QString()), "Request failed (HTTP 418)", "请求失败(HTTP 418)", "請求失敗(HTTP 418)",
         "リクエストに失敗しました(HTTP 418)"},
    };
    for (const Case& c : cases)
        expectInEveryLanguage([&] { return c.failure.errorDescription(); }, c.en, c.zh, c.zhHant, c.ja);
    // An exception of some other type gets the general text; its own message, here "x", is not
    // shown to the person.
    expectInEveryLanguage([] { return MacAuthManager::failureMessage(std::make_exception_ptr(std::runtime_error("x"))); },
                          "Sign-in failed. Please try again.", "登录失败,请重试。", "登入失敗,請重試。",
                          "サインインに失敗しました。もう一度お試しください。");
}

// A second sign-in while a code is being checked replaces the challenge, and the answer about the
// first one must then change nothing.
TEST(MacAuthManager, ReplyForAReplacedChallengeIsDropped) {
    // Both outcomes matter: a late success must not sign in, and a late failure must not put its
    // error beside the new challenge.
    for (const bool lateSuccess : {true, false}) {
        AuthRig rig;
        rig.service.enqueue(loginPath, FakeResponse::json(200, R"({"mfa_required":true,"challenge_id":"old","masked_email":"m***@x"})"));
        await(rig.auth->signIn(QStringLiteral("m@x"), QStringLiteral("pw")));
        rig.service.route(verifyPath, FakeResponse::held());
        auto pending = rig.auth->verifyCode(QStringLiteral("111111"));
        // The code request has to be at the service before the second sign-in starts. Without this
        // wait the order of the two would be left to chance and the test could pass without the
        // overlap it is about.
        ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(verifyPath) == 1; }));
        rig.service.enqueue(loginPath, FakeResponse::json(200, R"({"mfa_required":true,"challenge_id":"new","masked_email":"m***@x"})"));
        await(rig.auth->signIn(QStringLiteral("m@x"), QStringLiteral("pw")));
        rig.service.release(verifyPath, lateSuccess ? FakeResponse::json(200, envelope(session("a", "r", userA, "m@x")))
                                                    : FakeResponse::json(400, R"({"error":"invalid_code"})"));
        // Awaited to its end before the checks, so that they see the state after the late reply
        // was handled, not before it.
        await(std::move(pending));
        EXPECT_FALSE(rig.auth->isLoggedIn());
        EXPECT_FALSE(rig.auth->errorMessage());
        EXPECT_FALSE(rig.auth->isBusy());
        ASSERT_TRUE(rig.auth->mfaChallenge());
        // The new challenge survives untouched, so the person can still enter the code that
        // belongs to it.
        EXPECT_EQ(rig.auth->mfaChallenge()->id, "new");
        EXPECT_FALSE(rig.client->session());
    }
}

// Runs one launch per kind of answer from the token endpoint and checks the three things that can
// differ: signed in or not, marked as expired or not, stored token kept or not.
TEST(MacAuthManager, LaunchRestoreOutcomes) {
    struct Case {
        const char* name;
        std::optional<FakeResponse> reply; // none: no stored token
        bool loggedIn, expired, tokenKept;
        // Worked out from the flags before it, which works because members are initialised in the
        // order they are declared; keep it last. For a 500 the flags are false, false, true, so a
        // message is expected. For a granted refresh loggedIn is true, so none is.
        bool notAnswering = !expired && tokenKept && !loggedIn;  // said so
    };
    // A redirect away from the service is one of the answers that can't be used: the stored token
    // is kept and the person is told the service isn't answering.
    FakeResponse elsewhere = FakeResponse::json(302, "");
    elsewhere.headers = {{"Location", "https://other.example/auth/v1/token"}};
    // Only a refusal (400, 401) ends the stored sign-in; anything else the service answers is it not answering.
    const Case cases[] = {
        {"no stored token", std::nullopt, false, false, false, false},
        {"refused", FakeResponse::json(401, "{}"), false, true, false},
        {"bad request", FakeResponse::json(400, R"({"error":"invalid_grant"})"), false, true, false},
        {"empty access token", FakeResponse::json(200, session("", "r2", userA, "e@x")), false, false, true},
        {"undecodable", FakeResponse::json(200, "[1]"), false, false, true},
        {"malformed", FakeResponse::json(200, R"({"access_token":)"), false, false, true},
        {"server error", FakeResponse::json(500, "boom"), false, false, true},
        {"redirect to another host", elsewhere, false, false, true},
        {"50 MB body", FakeResponse::json(200, QByteArray(50 << 20, ' ')), false, false, true},
        {"offline", FakeResponse::dropped(), false, false, true},
        {"granted", FakeResponse::json(200, session("a2", "r2", userA, "e@x", std::nullopt)), true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthRig rig;
        // The token is stored only when there is a reply to test. The row without one stands for a
        // first start, where no request may go out at all.
        if (c.reply) {
            rig.memory().saveRefreshToken(QStringLiteral("stored"));
            rig.service.route(ClientRig::tokenPath, *c.reply);
        }
        int handlers = 0;
        rig.auth->onSessionExpire.push_back([&](const QString&) { ++handlers; });
        await(rig.auth->restoreSession());
        drainKeychain();
        EXPECT_EQ(rig.auth->isLoggedIn(), c.loggedIn);
        EXPECT_EQ(rig.auth->sessionExpired(), c.expired);
        // A refusal leaves errorMessage empty; sessionExpired alone reports it. Only an unanswered
        // check has a message here.
        EXPECT_EQ(rig.auth->errorMessage(), c.notAnswering ? std::optional<QString>("The service isn't answering, so your sign-in couldn't "
                                                                                      "be checked. It is kept and tried again at the next start.")
                                                           : std::nullopt);
        // No expiry handler runs at launch, not even for a refusal, since nobody was signed in yet
        // during this run.
        EXPECT_EQ(handlers, 0);
        EXPECT_EQ(rig.memory().token().has_value(), c.tokenKept);
        if (!c.reply) {
            EXPECT_TRUE(rig.service.requests().isEmpty());
            continue;
        }
        const auto sent = rig.service.requests(ClientRig::tokenPath);
        // Only the first request is looked at, because a dropped one may be sent again by Qt and
        // the number of attempts isn't fixed.
        ASSERT_FALSE(sent.isEmpty());
        // The token request identifies the app by its public key and has no bearer token. The
        // refresh token travels in the JSON body.
        EXPECT_EQ(sent[0].header("apikey"), anonKey.toUtf8());
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        EXPECT_FALSE(sent[0].header("Authorization"));
        EXPECT_FALSE(sent[0].header("User-Agent").value_or("").startsWith("QuorineDarkroom/"));
        EXPECT_EQ(nlohmann::json::parse(sent[0].body.toStdString()), (nlohmann::json{{"refresh_token", "stored"}}));
        if (c.loggedIn) {
            EXPECT_EQ(rig.auth->userID(), userA);
            EXPECT_EQ(rig.client->session()->expiresAt, rig.time.now.addSecs(3600));
            // The refresh hands out a new refresh token, and that one has to replace "stored" in
            // the keychain for the next launch to work.
            EXPECT_EQ(rig.memory().token(), "r2");
        }
    }
}

// A token that exists but can't be read differs from no token: the person is asked to sign in
// again, and the entry is left in place.
TEST(MacAuthManager, UnreadableStoredTokenAsksToSignInAgain) {
    AuthRig rig;
    rig.memory().saveRefreshToken(QStringLiteral("kept"));
    // Set after the save, so the token is in the store and only reading it fails.
    rig.memory().failStatus = -26275;
    await(rig.auth->restoreSession());
    EXPECT_TRUE(rig.auth->sessionExpired());
    EXPECT_EQ(rig.error(), "Couldn't read your sign-in. Please sign in again.");
    // A failed read says nothing about whether the token is still good, so it must not lead to its
    // removal.
    EXPECT_EQ(rig.memory().deletes, 0);
    EXPECT_TRUE(rig.service.requests().isEmpty());
}

TEST(MacAuthManager, SignOutAndExpiryRunTheirHandlersOnce) {
    AuthRig rig;
    std::vector<QString> calls;
    rig.auth->onSignOut.push_back([&](const QString& id) { calls.push_back("first " + id); });
    rig.auth->onSignOut.push_back([&](const QString& id) { calls.push_back("second " + id); });
    rig.auth->onSessionExpire.push_back([&](const QString& id) { calls.push_back("expired " + id); });

    rig.auth->signOut(); // nobody signed in: no handler, keychain deletion still tried
    drainKeychain();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(rig.memory().deletes, 1);

    rig.service.route(loginPath, FakeResponse::json(200, envelope(session("a", "r", userA, "e@x"))));
    await(rig.auth->signIn(QStringLiteral("e@x"), QStringLiteral("pw")));
    rig.auth->signOut();
    // Handlers run in the order they were added, and each gets the id of the user who is leaving,
    // although the manager itself no longer has one afterwards.
    EXPECT_EQ(calls, (std::vector<QString>{"first " + userA, "second " + userA}));
    EXPECT_FALSE(rig.auth->isLoggedIn());
    EXPECT_FALSE(rig.auth->sessionExpired());
    EXPECT_FALSE(rig.client->session());

    // The client's own refresh is refused: the manager expires once; a late callback changes nothing.
    calls.clear();
    await(rig.auth->signIn(QStringLiteral("e@x"), QStringLiteral("pw")));
    // 4000 seconds is past the 3600 the session was given, so the next bearer request has to
    // refresh first, and that refresh is refused.
    rig.time.now = rig.time.now.addSecs(4000);
    rig.service.route(ClientRig::tokenPath, FakeResponse::json(400, "{}"));
    apiErrorOf(rig.client->request(rig.url("/x"), "GET", std::nullopt, MacAPIClient::AuthMode::bearer));
    // The refusal reaches the manager through the event loop, not within the request, so the test
    // waits for the flag.
    ASSERT_TRUE(waitUntil([&] { return rig.auth->sessionExpired(); }));
    EXPECT_EQ(calls, (std::vector<QString>{"expired " + userA}));
    // Called by hand to play a second report of the same expiry. The session is already gone, so
    // the handler count stays at one.
    rig.client->onSessionExpired();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.size(), 1u);

    // A released manager is never called back.
    auto callback = rig.client->onSessionExpired;
    rig.auth.reset();
    // Nothing is checked after this call. The test passes if the copied callback and the events it
    // may have queued leave the destroyed manager alone.
    callback();
    QCoreApplication::processEvents();
}

// A restore is still waiting when another user signs in. The refusal that comes back concerns the
// old token and must not touch the new session.
TEST(MacAuthManager, LaunchRefreshLosesToASignInMeanwhile) {
    AuthRig rig;
    rig.memory().saveRefreshToken(QStringLiteral("stored"));
    rig.service.route(ClientRig::tokenPath, FakeResponse::held());
    auto restoring = rig.auth->restoreSession();
    // Makes sure that the refresh with the old token is already under way; otherwise the sign-in
    // could finish first and there would be no race to test.
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(ClientRig::tokenPath) == 1; }));
    const QString userB = QStringLiteral("1b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b");
    rig.service.route(loginPath, FakeResponse::json(200, envelope(session("b", "rb", userB, "b@x"))));
    await(rig.auth->signIn(QStringLiteral("b@x"), QStringLiteral("pw")));
    rig.service.release(ClientRig::tokenPath, FakeResponse::json(401, "{}"));
    await(std::move(restoring));
    drainKeychain();
    EXPECT_TRUE(rig.auth->isLoggedIn());
    EXPECT_EQ(rig.auth->userID(), userB);
    EXPECT_FALSE(rig.auth->sessionExpired());
    // The 401 would normally delete the stored token. By now the store holds the new user's, so
    // deleting it would lose a valid sign-in at the next launch.
    EXPECT_EQ(rig.memory().token(), "rb");
}

// One whole life of a sign-in with the real keyring: code step, relaunch, equipment download,
// sign-out. The pieces that other tests replace by MemoryTokenStore are used for real here.
TEST(AccountEndToEnd, SignInRestoreEquipmentSignOut) {
    MORV_REQUIRE_KEYRING();
    // A fresh random name for each run keeps its entry apart from those of other runs and from the
    // app's own.
    auto keychain = std::make_shared<KeychainRefreshTokenStore>(QStringLiteral("com.tenvark.morv.test.") +
                                                                QUuid::createUuid().toString(QUuid::WithoutBraces));
    FakeWebService service;
    const QString id = userA;
    service.route(loginPath, FakeResponse::json(200, R"({"mfa_required":true,"challenge_id":"c9"})"));
    service.route(verifyPath, FakeResponse::json(200, envelope(session("acc-1", "ref-1", id, "e@x", 600))));
    int refreshes = 0;
    // Accepts a refresh token only when its turn has come. The first call expects ref-1 and
    // answers acc-2 with ref-2; the second expects ref-2 and answers acc-3 with ref-3. A client
    // that sent an outdated token would get invalid_grant and lose its sign-in. The counter is
    // raised before the reply is built, so 1 means the first refresh there.
    service.route(ClientRig::tokenPath, [&](const FakeRequest& r) {
        const auto body = nlohmann::json::parse(r.body.toStdString());
        const std::string expected = refreshes == 0 ? "ref-1" : "ref-2";
        if (body.value("refresh_token", "") != expected) return FakeResponse::json(400, R"({"error":"invalid_grant"})");
        ++refreshes;
        return FakeResponse::json(200, session(refreshes == 1 ? "acc-2" : "acc-3", refreshes == 1 ? "ref-2" : "ref-3", id, "e@x"));
    });
    service.route("/sb/rest/v1/user_equipment", FakeResponse::json(200, R"([{"id":"e","type":"body","name":"F3","brand":"Nikon","catalog_id":"cb"}])"));
    service.route("/sb/rest/v1/user_kits", FakeResponse::json(200, R"([{"id":"k","name":"Kit","body_id":"cb"}])"));
    // The second address ends in /sb, which is why the equipment routes above begin with
    // /sb/rest/v1.
    const ServiceEndpoints endpoints{service.baseURL(), service.baseURL() + "/sb", anonKey, "help@x"};

    // The settings outlive the run, as the keyring does: they say whose the stored sign-in is.
    QTemporaryDir settingsDir;
    UserDefaults settings(settingsDir.filePath(QStringLiteral("defaults.conf")));
    {
        // The inner scope is the first run of the app. Leaving it destroys the manager, then the
        // client, then the network, so only the keyring and the settings carry over.
        auto network = service.makeClientManager();
        MacAPIClient client(network.get(), endpoints, keychain);
        MacAuthManager auth(&client, network.get(), &settings);
        await(auth.signIn(QStringLiteral("e@x"), QStringLiteral("pw")));
        await(auth.verifyCode(QStringLiteral("123456")));
        ASSERT_TRUE(auth.isLoggedIn());
    }
    drainKeychain();
    EXPECT_EQ(keychain->loadRefreshToken().token, "ref-1");

    // Next launch: a new manager over the same keyring.
    auto network = service.makeClientManager();
    MacAPIClient client(network.get(), endpoints, keychain);
    MacAuthManager auth(&client, network.get(), &settings);
    await(auth.restoreSession());
    ASSERT_TRUE(auth.isLoggedIn());
    EXPECT_EQ(auth.userID(), id);
    drainKeychain();
    EXPECT_EQ(keychain->loadRefreshToken().token, "ref-2");

    QTemporaryDir dir;
    // The user is asked for through a function, so the cache follows whoever is signed in at the
    // time of the call. It is declared after the client and the manager it refers to and so is
    // destroyed before them.
    EquipmentCache cache(&client, dir.path() + "/cache", [&] { return auth.userID(); });
    int signOuts = 0, expiries = 0;
    auth.onSignOut.push_back([&](const QString& leaving) {
        ++signOuts;
        // Uses the id handed to the handler, because the cache's own lookup may find no user any
        // more once the sign-out is under way.
        cache.clearCache(leaving);
    });
    auth.onSessionExpire.push_back([&](const QString&) { ++expiries; });
    await(cache.refresh());
    EXPECT_TRUE(QFile::exists(cache.itemsPath(id)));
    EXPECT_TRUE(QFile::exists(cache.kitsPath(id)));
    EXPECT_EQ(cache.cachedKits().size(), 1u);
    // The download uses the token from the restore. It would read acc-3 if the cache had caused a
    // second, needless refresh.
    EXPECT_EQ(service.requests("/sb/rest/v1/user_kits").last().header("Authorization"), "Bearer acc-2");

    auth.signOut();
    drainKeychain();
    // The kind is checked, not just an empty token, so that a keyring that merely failed to answer
    // doesn't pass as a completed removal.
    EXPECT_EQ(keychain->loadRefreshToken().kind, RefreshTokenRead::Kind::notFound);
    EXPECT_EQ(signOuts, 1);
    EXPECT_EQ(expiries, 0);
    EXPECT_FALSE(QFile::exists(cache.itemsPath(id)));
    EXPECT_FALSE(QFile::exists(cache.kitsPath(id)));
    EXPECT_FALSE(client.session());
}

// A sign-out whose removal the keyring did not confirm holds back every later start until a removal goes through;
// a sign-in stored after it ends it as well, so that the start after that restores again.
TEST(MacAuthManager, ASignOutTheKeyringDidNotConfirmHoldsBackTheStoredSignIn) {
    QTemporaryDir dir;
    UserDefaults settings(dir.filePath(QStringLiteral("defaults.conf")));
    // Shared by all the rigs below, as the settings are: together they are what a later start
    // finds.
    auto tokens = std::make_shared<MemoryTokenStore>();
    const QByteArray granted = session("acc", "ref", userA, "a@b.example");
    {
        AuthRig rig(tokens, &settings);
        rig.service.route(loginPath, FakeResponse::json(200, envelope(granted)));
        await(rig.auth->signIn(QStringLiteral("a@b.example"), QStringLiteral("pw")));
        // Set only after the sign-in, so that the token is stored as usual and its removal alone
        // goes wrong.
        tokens->deleteFails = true;
        rig.auth->signOut();
        drainKeychain();
        // Lets the manager hear the result of the removal before it is destroyed.
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(tokens->token(), "ref") << "the keyring kept the sign-in";
    // The order matters. The first start fails again and has to leave both the token and the
    // record in place, because the second start relies on that record to know that it must remove
    // the token and not restore it.
    for (const bool removalWorks : {false, true}) {
        SCOPED_TRACE(removalWorks ? "the keyring answers" : "the keyring still fails");
        tokens->deleteFails = !removalWorks;
        AuthRig next(tokens, &settings);
        next.service.route(ClientRig::tokenPath, FakeResponse::json(200, granted));
        await(next.auth->restoreSession());
        drainKeychain();
        QCoreApplication::processEvents();
        EXPECT_FALSE(next.auth->isLoggedIn());
        EXPECT_TRUE(next.service.requests().isEmpty()) << "the signed-out token is never sent";
        EXPECT_EQ(tokens->token().has_value(), !removalWorks);
        // The record goes exactly when the token does. Dropped earlier, it would let the next
        // start restore a sign-in the person had ended.
        EXPECT_EQ(settings.contains(QString::fromLatin1(PendingSignOut::key)), !removalWorks);
    }

    // Signed out on record again, with a removal that fails; then a sign-in the keyring keeps.
    tokens->saveRefreshToken(QStringLiteral("ref"));
    tokens->deleteFails = true;
    settings.setBool(QString::fromLatin1(PendingSignOut::key), true);
    {
        AuthRig rig(tokens, &settings);
        await(rig.auth->restoreSession());
        rig.service.route(loginPath, FakeResponse::json(200, envelope(session("acc-2", "ref-2", userA, "a@b.example"))));
        await(rig.auth->signIn(QStringLiteral("a@b.example"), QStringLiteral("pw")));
        drainKeychain();
        // Removal still fails at this point. The record is dropped because the new token has taken
        // the old one's place in the store, so nothing is left of the sign-in that was ended.
        EXPECT_FALSE(settings.contains(QString::fromLatin1(PendingSignOut::key)));
    }
    // A start with no record left restores again, although the store's removals are still set to
    // fail.
    AuthRig last(tokens, &settings);
    last.service.route(ClientRig::tokenPath, FakeResponse::json(200, session("acc-3", "ref-3", userA, "a@b.example")));
    await(last.auth->restoreSession());
    EXPECT_TRUE(last.auth->isLoggedIn());
}

// The stored sign-in is one user's: a launch refresh that answers with another user's session is refused, the
// keyring keeps what it held and the window shows no one; the same user's session is taken as before.
TEST(MacAuthManager, ALaunchRefreshWithAnotherUsersSessionIsRefused) {
    QTemporaryDir dir;
    UserDefaults settings(dir.filePath(QStringLiteral("defaults.conf")));
    auto tokens = std::make_shared<MemoryTokenStore>();
    {
        AuthRig rig(tokens, &settings);
        rig.service.route(loginPath, FakeResponse::json(200, envelope(session("acc", "ref", userA, "a@b.example"))));
        await(rig.auth->signIn(QStringLiteral("a@b.example"), QStringLiteral("pw")));
        drainKeychain();
    }
    ASSERT_EQ(tokens->token(), "ref");
    const QString userB = QStringLiteral("1b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b");
    // The stranger's answer comes first: it has to leave "ref" in the store, and the second round
    // then refreshes with that same token.
    for (const bool sameUser : {false, true}) {
        SCOPED_TRACE(sameUser ? "the same user" : "another user");
        AuthRig next(tokens, &settings);
        next.service.route(ClientRig::tokenPath, FakeResponse::json(200, session("acc2", "ref2", sameUser ? userA : userB, "x@y")));
        await(next.auth->restoreSession());
        drainKeychain();
        EXPECT_EQ(next.auth->isLoggedIn(), sameUser);
        // A wrong user is not treated as a refusal, so the sign-in isn't marked as expired and a
        // later start can try again.
        EXPECT_FALSE(next.auth->sessionExpired());
        EXPECT_EQ(tokens->token(), sameUser ? "ref2" : "ref");
        if (sameUser) {
            EXPECT_EQ(next.auth->userID(), userA);
        } else {
            EXPECT_FALSE(next.auth->userID());
            EXPECT_FALSE(next.client->session());
            EXPECT_EQ(next.error(), "The service answered with another account's sign-in, which wasn't taken. Your sign-in is kept.");
        }
    }
}

namespace {

// Signs in as userA through the sheet's request, then lets the session's token come within a minute of its end.
void signInAndAge(AuthRig& rig) {
    rig.service.enqueue(loginPath, FakeResponse::json(200, envelope(session("acc", "ref", userA, "a@b.example"))));
    await(rig.auth->signIn(QStringLiteral("a@b.example"), QStringLiteral("pw")));
    drainKeychain();
    // A failed ASSERT here leaves only this helper, not the test that called it; the caller would
    // go on and fail in its own checks.
    ASSERT_TRUE(rig.auth->isLoggedIn());
    // Moves the clock on by 3570 of the 3600 seconds. With 30 seconds left the token hasn't ended
    // yet, but it is close enough for the next bearer request to refresh it first.
    rig.time.now = rig.time.now.addSecs(3600 - 30);
}

} // namespace

// One rule ends a sign-in, at launch and in a session alike: the token endpoint's refusal. An outage, a timeout or
// an answer that can't be used keeps it, keeps the caches (no expiry handler runs), and the window says the service
// isn't answering.
TEST(MacAuthManager, OneRuleOfWhatEndsASignInAtLaunchAndInASession) {
    FakeResponse elsewhere = FakeResponse::json(302, "");
    elsewhere.headers = {{"Location", "https://other.example/auth/v1/token"}};
    struct Case {
        const char* name;
        FakeResponse reply;
        bool ends;
    };
    // Of the error codes only 400 and 401 end the sign-in; 403 and 429 keep it just as 500 and 503
    // do. A reply with status 200 that lacks the refresh token or the user is no refusal either,
    // so it also keeps what is stored.
    const Case cases[] = {
        {"refused", FakeResponse::json(401, "{}"), true},
        {"bad request", FakeResponse::json(400, R"({"error":"invalid_grant"})"), true},
        {"unavailable", FakeResponse::json(503, "down"), false},
        {"server error", FakeResponse::json(500, "boom"), false},
        {"forbidden", FakeResponse::json(403, "{}"), false},
        {"too many", FakeResponse::json(429, "{}"), false},
        {"redirect to another host", elsewhere, false},
        {"offline", FakeResponse::dropped(), false},
        {"no answer in time", FakeResponse::held(), false},
        {"malformed", FakeResponse::json(200, R"({"access_token":)"), false},
        {"no refresh token", FakeResponse::json(200, R"({"access_token":"a2","user":{"id":")" + userA.toUtf8() + R"("}})"), false},
        {"no user", FakeResponse::json(200, R"({"access_token":"a2","refresh_token":"r2"})"), false},
        {"50 MB body", FakeResponse::json(200, QByteArray(50 << 20, ' ')), false},
    };
    // Every answer is tried on both paths, 13 cases twice, so a change that treats launch and
    // session differently fails with the name of the path and the case.
    for (const bool inSession : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(inSession ? "in a session: " : "at launch: ") + c.name);
            AuthRig rig;
            int expiries = 0;
            rig.auth->onSessionExpire.push_back([&](const QString&) { ++expiries; });
            // The token that must still be in the store if the sign-in survives: "stored" at
            // launch, or "ref" from the sign-in that comes before the in-session request.
            QString kept = QStringLiteral("stored");
            if (inSession) {
                signInAndAge(rig);
                kept = QStringLiteral("ref");
                // Only the held answer meets the deadline: every other one is taken as it comes, however slowly.
                if (c.reply.hold) rig.client->setTransferTimeout(3000);
                // This route would answer if it were asked. That it records no request shows that
                // the call stopped at the failed refresh and did not go out with the old token.
                rig.service.route("/data", FakeResponse::json(200, "[]"));
                rig.service.route(ClientRig::tokenPath, c.reply);
                const auto error = apiErrorOf(rig.client->request(rig.url("/data"), "GET", std::nullopt, MacAPIClient::AuthMode::bearer));
                EXPECT_TRUE(error);
                EXPECT_TRUE(rig.service.requests("/data").isEmpty());
                // The manager hears of the refresh through the event loop.
                QCoreApplication::processEvents();
                // The second round picks up what the first one may have left queued.
                QCoreApplication::processEvents();
            } else {
                rig.memory().saveRefreshToken(kept);
                if (c.reply.hold) rig.client->setTransferTimeout(3000);
                rig.service.route(ClientRig::tokenPath, c.reply);
                await(rig.auth->restoreSession());
            }
            drainKeychain();
            EXPECT_FALSE(rig.service.requests(ClientRig::tokenPath).isEmpty());
            EXPECT_EQ(rig.auth->sessionExpired(), c.ends);
            EXPECT_EQ(rig.memory().token(), c.ends ? std::nullopt : std::optional<QString>(kept));
            // Nobody is signed in after a launch in this table, since none of the answers is a
            // usable session. In a session the person stays signed in unless refused.
            EXPECT_EQ(rig.auth->isLoggedIn(), inSession && !c.ends);
            // The handler clears the caches in the app's use of it, so it may run only for a real
            // refusal, and only where a user was signed in: once in a session, not at all at
            // launch.
            EXPECT_EQ(expiries, inSession && c.ends ? 1 : 0);
            const char* notAnswering = inSession
                                           ? "The service isn't answering, so your sign-in couldn't be renewed. You stay signed in, and "
                                             "it's tried again with your next request."
                                           : "The service isn't answering, so your sign-in couldn't be checked. It is kept and tried again "
                                             "at the next start.";
            // The two paths promise different retries: at launch the next start tries again, in a
            // session the next request does.
            EXPECT_EQ(rig.auth->refreshNotice(), c.ends ? std::nullopt : std::optional<QString>(notAnswering));
        }
    }
}

// An install made before the stored sign-in's user was kept learns whose it is from the one account whose caches it
// holds: a refresh that answers with someone else is refused, and nothing of theirs is stored; with no account (or
// two) to learn from, the person is asked to sign in again and nothing is sent.
TEST(MacAuthManager, ARefreshForAnotherUserIsRefusedOnAnUpdate) {
    const QString userB = QStringLiteral("1b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b");
    struct Case {
        const char* name;
        QStringList caches;
        std::optional<QString> answeredUser;  // nothing: no refresh goes out
        bool taken;
    };
    // Two files of the same account count as one account, so the first row has a user to compare
    // with and refuses the stranger. The second row finds its user in spite of the upper-case id.
    // Two different accounts leave no way to tell whose token it is, and that ends like having no
    // caches.
    const Case cases[] = {
        {"a stranger's session", {QStringLiteral("equipment-") + userA + QStringLiteral(".json"), QStringLiteral("my-posts-") + userA + QStringLiteral(".json")}, userB, false},
        {"the same user", {QStringLiteral("kits-") + userA.toUpper() + QStringLiteral(".json")}, userA, true},
        {"no caches", {}, std::nullopt, false},
        {"two accounts' caches", {QStringLiteral("equipment-") + userA + QStringLiteral(".json"), QStringLiteral("equipment-") + userB + QStringLiteral(".json")}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // Passed to the rig so that it doesn't create its own settings, which would already name
        // userA as the stored user.
        UserDefaults settings(dir.filePath(QStringLiteral("defaults.conf")));
        const QString cache = dir.filePath(QStringLiteral("cache"));
        ASSERT_TRUE(QDir().mkpath(cache));
        for (const QString& name : c.caches) {
            QFile file(QDir(cache).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[]");
        }
        AuthRig rig(std::make_shared<MemoryTokenStore>(), &settings);
        // Has to come before restoreSession, which looks in this folder for the account.
        rig.auth->setAccountCacheFolder(cache);
        rig.memory().saveRefreshToken(QStringLiteral("stored"));
        if (c.answeredUser) rig.service.route(ClientRig::tokenPath, FakeResponse::json(200, session("acc2", "ref2", *c.answeredUser, "x@y")));
        await(rig.auth->restoreSession());
        drainKeychain();
        // Exactly one refresh where the user is known, and none where it isn't: the token is not
        // sent just to find out whose it is.
        EXPECT_EQ(rig.service.requests(ClientRig::tokenPath).size(), c.answeredUser ? 1 : 0);
        EXPECT_EQ(rig.auth->isLoggedIn(), c.taken);
        EXPECT_EQ(rig.memory().token(), c.taken ? "ref2" : "stored");
        // The user is recorded only once a session has been taken, and in lower case even when the
        // cache file had the id in capitals. After a refusal the entry stays absent.
        EXPECT_EQ(settings.stringValue(storedUserKey), c.taken ? std::optional<QString>(userA) : std::nullopt);
        // Even when a new sign-in is asked for, the old token isn't deleted.
        EXPECT_EQ(rig.memory().deletes, 0);
        if (c.taken) continue;
        EXPECT_FALSE(rig.auth->userID());
        EXPECT_FALSE(rig.client->session());
        if (c.answeredUser) {
            EXPECT_FALSE(rig.auth->sessionExpired());
            EXPECT_EQ(rig.auth->refreshNotice(), "The service answered with another account's sign-in, which wasn't taken. Your sign-in is kept.");
        } else {
            EXPECT_TRUE(rig.auth->sessionExpired());
            EXPECT_EQ(rig.error(), "The kept sign-in couldn't be matched to an account. Please sign in again.");
        }
    }
}

// In a session, a refresh that answers with another user's session is not used: the request it was for fails,
// nothing goes out with that token, the keyring keeps the user's own, and the window says why.
TEST(MacAuthManager, ARefreshInASessionForAnotherUserIsRefused) {
    const QString userB = QStringLiteral("1b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b");
    AuthRig rig;
    signInAndAge(rig);
    int expiries = 0;
    rig.auth->onSessionExpire.push_back([&](const QString&) { ++expiries; });
    rig.service.route("/data", FakeResponse::json(200, "[]"));
    rig.service.route(ClientRig::tokenPath, FakeResponse::json(200, session("acc-b", "ref-b", userB, "b@x")));
    const auto error = apiErrorOf(rig.client->request(rig.url("/data"), "GET", std::nullopt, MacAPIClient::AuthMode::bearer));
    ASSERT_TRUE(error);
    // This failure has a kind of its own, so a caller can tell it from an outage or an expired
    // sign-in.
    EXPECT_EQ(error->kind(), APIError::Kind::otherAccount);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    drainKeychain();
    EXPECT_TRUE(rig.service.requests("/data").isEmpty());
    EXPECT_EQ(rig.memory().token(), "ref");
    ASSERT_TRUE(rig.client->session());
    // The old session stays in the client although it is about to run out; it holds the user's own
    // refresh token for the next attempt.
    EXPECT_EQ(rig.client->session()->accessToken, "acc");
    EXPECT_EQ(rig.auth->userID(), userA);
    EXPECT_EQ(expiries, 0);
    EXPECT_EQ(rig.auth->refreshNotice(), "The service answered with another account's sign-in, which wasn't taken. Your sign-in is kept.");

    // The user's own session, once the service gives it, is taken and the notice goes.
    rig.service.route(ClientRig::tokenPath, FakeResponse::json(200, session("acc-a2", "ref-a2", userA, "a@b.example")));
    // The session in the client is still the aged one, so this request refreshes again, and this
    // time the answer is for the right user.
    await(rig.client->request(rig.url("/data"), "GET", std::nullopt, MacAPIClient::AuthMode::bearer));
    QCoreApplication::processEvents();
    drainKeychain();
    // value(0) gives an empty request if none was recorded, so a missing call shows up as a failed
    // comparison and not as a read outside the list.
    EXPECT_EQ(rig.service.requests("/data").value(0).header("Authorization"), "Bearer acc-a2");
    EXPECT_EQ(rig.memory().token(), "ref-a2");
    EXPECT_FALSE(rig.auth->refreshNotice());
}
