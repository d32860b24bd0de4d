// The sign-in sheet offscreen against the local HTTPS fake service: the two steps, the focus rules, the
// manager's texts on the error line, a stale code reply, "Not now", and a restore over the real keyring.
#include "account/AccountTestSupport.hpp"

#include "account/MacAuthManager.hpp"
#include "platform/SecretStore.hpp"
#include "platform/UserDefaults.hpp"
#include "support/PrivateSessionBus.hpp"
#include "ui/main/SignInSheet.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace morv;
using namespace morv::test;
using Field = SignInSheet::Field;

namespace {

// The user id that sessionReply puts in its sessions; the restore test expects the same id back
// from a second manager.
const QString userA = QStringLiteral("0b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b");
constexpr const char* loginPath = "/api/auth-login";
constexpr const char* verifyPath = "/api/auth-login-verify";

// Builds the reply that both login and verify give when they sign in, with the tokens and user
// inside a "session" object. The token route answers with that inner object alone, so tests that
// stub it parse this reply and take "session" out. The 3600 in expires_in is also the number of
// seconds a later test moves the clock to force a refresh.
QByteArray sessionReply(const char* access, const char* refresh) {
    nlohmann::json j = {{"session",
                         {{"access_token", access},
                          {"refresh_token", refresh},
                          {"expires_in", 3600},
                          {"user", {{"id", userA.toStdString()}, {"email", "me@x.example"}}}}}};
    return QByteArray::fromStdString(j.dump());
}

// Builds the login reply that leads to the code step instead of a session. The id is pasted into
// the JSON without escaping, so pass plain text with no quotes or backslashes. The masked address
// is the one the code step shows in its "We sent a code to" text.
QByteArray challengeReply(const char* id) {
    return QByteArray("{\"mfa_required\":true,\"challenge_id\":\"") + id + "\",\"masked_email\":\"m***@x.example\"}";
}

// Joins a real manager and a real sheet to the fake service of ClientRig. A test queues replies on
// the service, drives the sheet's fields and buttons, then waits on the manager or the sheet for
// the outcome. Member order matters: members are destroyed in reverse, so the sheet goes before
// the manager it points to, and the manager before its settings and the base's client and network.
struct SheetRig : ClientRig {
    // The install's settings: they say whose the stored sign-in is.
    QTemporaryDir settingsDir;
    UserDefaults settings{settingsDir.filePath(QStringLiteral("defaults.conf"))};
    std::unique_ptr<MacAuthManager> auth;
    // Counts calls of the sheet's signed-in callback. It belongs to the rig, not to one sheet, so
    // open() does not reset it.
    int signedIn = 0;
    std::unique_ptr<SignInSheet> sheet;

    // Tokens stay in memory unless a test passes a store of its own, as the keyring tests do. The
    // first sheet is already open when the constructor returns.
    explicit SheetRig(std::shared_ptr<RefreshTokenStore> tokens = std::make_shared<MemoryTokenStore>())
        : ClientRig(std::move(tokens)) {
        auth = std::make_unique<MacAuthManager>(client.get(), network.get(), &settings);
        open();
    }
    // Puts a fresh sheet over the same manager, which is how the tests reopen it: whatever carries
    // over must come from the manager. The new sheet is built before the assignment destroys the
    // old one, and child pointers taken from the old sheet are dead afterwards. Events are
    // processed so that showing and layout have happened before a test looks.
    void open() {
        sheet = std::make_unique<SignInSheet>(auth.get(), [this] { ++signedIn; });
        sheet->show();
        QApplication::processEvents();
    }
    template <typename T = QWidget>
    T* child(const char* name) {
        T* found = sheet->findChild<T*>(QString::fromLatin1(name));
        // A missing name, or a child of another type, ends the test with that name in the message
        // instead of a null pointer crash in the caller.
        if (!found) throw std::runtime_error(std::string("no child ") + name);
        return found;
    }
    QLineEdit* field(const char* name) { return child<QLineEdit>(name); }
    void pressReturn(const char* name) { QTest::keyClick(field(name), Qt::Key_Return); }
    // isVisible() also needs every ancestor to be shown, so once the sheet is closed this is false
    // for all its children. A false answer alone does not tell a hidden step from a closed sheet.
    bool shows(const char* name) { return child(name)->isVisible(); }
    QString error() { return shows("signInError") ? child<QLabel>("signInError")->text() : QStringLiteral("<none>"); }
    bool idle() { return !auth->isBusy(); }
};

} // namespace

// Walks one sheet through a refused password, a challenge, a malformed code and the way back,
// without reopening it. Each stage relies on the texts the one before left in the fields.
TEST(SignInSheet, CredentialsThenCodeThenADifferentAccount) {
    SheetRig rig;
    EXPECT_TRUE(rig.shows("credentialsStep"));
    EXPECT_FALSE(rig.shows("codeStep"));
    EXPECT_EQ(rig.sheet->focus(), Field::email);
    EXPECT_EQ(rig.error(), "<none>");
    EXPECT_TRUE(rig.field("emailField")->text().isEmpty());
    EXPECT_EQ(rig.field("passwordField")->echoMode(), QLineEdit::Password);

    // Return in the e-mail field only moves on.
    QTest::keyClicks(rig.field("emailField"), QStringLiteral("me@x.example"));
    rig.pressReturn("emailField");
    EXPECT_EQ(rig.sheet->focus(), Field::password);
    EXPECT_TRUE(rig.service.requests(loginPath).isEmpty());

    // A wrong password: the manager's text, the sheet stays with its texts and focus.
    rig.service.enqueue(loginPath, FakeResponse::json(400, R"({"error_code":"invalid_credentials"})"));
    QTest::keyClicks(rig.field("passwordField"), QStringLiteral("hunter2"));
    rig.pressReturn("passwordField");
    // Both halves are needed: the request count rises as soon as the service has the request,
    // while the error text is there only after the manager has dealt with the reply and is no
    // longer busy.
    ASSERT_TRUE(waitUntil([&] { return rig.service.requests(loginPath).size() == 1 && rig.idle(); }, 20000));
    EXPECT_EQ(rig.error(), "Wrong email or password");
    EXPECT_TRUE(rig.sheet->isVisible());
    EXPECT_EQ(rig.field("passwordField")->text(), "hunter2");
    EXPECT_TRUE(rig.child("signInButton")->isEnabled());
    EXPECT_EQ(rig.sheet->focus(), Field::password);
    const auto body = nlohmann::json::parse(rig.service.requests(loginPath)[0].body.toStdString());
    EXPECT_EQ(body.at("email"), "me@x.example");

    // The service asks for the six-digit code.
    rig.service.enqueue(loginPath, FakeResponse::json(200, challengeReply("c1")));
    // Nothing is retyped: the address and "hunter2" are still in the fields after the refusal, so
    // the click alone sends the second login.
    rig.child<QAbstractButton>("signInButton")->click();
    ASSERT_TRUE(waitUntil([&] { return rig.shows("codeStep"); }, 20000));
    EXPECT_FALSE(rig.shows("credentialsStep"));
    EXPECT_EQ(rig.child<QLabel>("codeSentText")->text(), "We sent a code to m***@x.example");
    EXPECT_EQ(rig.sheet->focus(), Field::code);
    EXPECT_EQ(rig.error(), "<none>");

    // Letters: Verify stays enabled, nothing is sent, the manager explains.
    QTest::keyClicks(rig.field("codeField"), QStringLiteral("abc"));
    EXPECT_TRUE(rig.child("verifyButton")->isEnabled());
    rig.child<QAbstractButton>("verifyButton")->click();
    ASSERT_TRUE(waitUntil([&] { return rig.error() != "<none>"; }, 20000));
    EXPECT_EQ(rig.error(), "The code is 6 digits");
    EXPECT_TRUE(rig.service.requests(verifyPath).isEmpty());

    // Going back keeps the address and password for editing but drops the code and its error, and
    // puts the focus on the address, not on the password.
    rig.child<QAbstractButton>("differentAccountButton")->click();
    EXPECT_TRUE(rig.shows("credentialsStep"));
    EXPECT_EQ(rig.field("emailField")->text(), "me@x.example");
    EXPECT_EQ(rig.field("passwordField")->text(), "hunter2");
    EXPECT_TRUE(rig.field("codeField")->text().isEmpty());
    EXPECT_EQ(rig.error(), "<none>");
    EXPECT_EQ(rig.sheet->focus(), Field::email);
    EXPECT_EQ(rig.signedIn, 0);
}

TEST(SignInSheet, AStaleCodeReplyIsDroppedAndTheNewCodeSignsIn) {
    SheetRig rig;
    rig.field("emailField")->setText(QStringLiteral("me@x.example"));
    rig.field("passwordField")->setText(QStringLiteral("pw"));
    rig.service.enqueue(loginPath, FakeResponse::json(200, challengeReply("old")));
    rig.sheet->submitSignIn();
    ASSERT_TRUE(waitUntil([&] { return rig.shows("codeStep"); }, 20000));
    // A held request stays unanswered until release(), which keeps the first code check open while
    // the challenge is replaced. Waiting for heldCount to reach 1 makes sure that check is really
    // out before the next step.
    rig.service.enqueue(verifyPath, FakeResponse::held());
    rig.field("codeField")->setText(QStringLiteral("111111"));
    rig.pressReturn("codeField");
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(verifyPath) == 1; }, 20000));
    // While a code is being checked, sending again and switching account are both blocked, but the
    // user can still leave with "Not now".
    EXPECT_FALSE(rig.child("verifyButton")->isEnabled());
    EXPECT_FALSE(rig.child("differentAccountButton")->isEnabled());
    EXPECT_TRUE(rig.child("notNowButton")->isEnabled());

    // A new sign-in replaces the challenge while the old code is still being checked.
    rig.service.enqueue(loginPath, FakeResponse::json(200, challengeReply("new")));
    // Goes to the manager directly, because the sheet is on its code step and has the sign-in
    // controls hidden. The manager takes this login although a verification is still running.
    await(rig.auth->signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
    ASSERT_EQ(rig.auth->mfaChallenge()->id, "new");
    // This is a complete, valid session for the challenge "old". It would sign the user in if the
    // manager accepted it, so staying signed out shows that the reply was dropped for its
    // challenge and not for its content.
    rig.service.release(verifyPath, FakeResponse::json(200, sessionReply("a-old", "r-old")));
    ASSERT_TRUE(waitUntil([&] { return rig.idle(); }, 20000));
    // Idle says only that the request is over. The extra turn of the event loop gives a wrongly
    // accepted session time to close the sheet or call the callback before the checks that nothing
    // happened.
    QTest::qWait(100);
    EXPECT_FALSE(rig.auth->isLoggedIn());
    EXPECT_TRUE(rig.sheet->isVisible());
    EXPECT_EQ(rig.signedIn, 0);

    rig.service.enqueue(verifyPath, FakeResponse::json(200, sessionReply("a-new", "r-new")));
    rig.field("codeField")->setText(QStringLiteral("222222"));
    rig.sheet->submitCode();
    ASSERT_TRUE(waitUntil([&] { return !rig.sheet->isVisible(); }, 20000));
    EXPECT_EQ(rig.signedIn, 1);
    EXPECT_TRUE(rig.auth->isLoggedIn());
    EXPECT_EQ(rig.sheet->result(), QDialog::Accepted);
    EXPECT_TRUE(rig.field("passwordField")->text().isEmpty()) << "the password is wiped as the sheet closes";
    // Two verifications were sent by now. The last one must name the challenge that replaced the
    // first, or the service would be checking 222222 against the wrong code.
    EXPECT_EQ(nlohmann::json::parse(rig.service.requests(verifyPath).back().body.toStdString()).at("challenge_id"), "new");
}

// Closing the sheet does not cancel the login. The rig keeps the closed sheet alive, and the
// signed-in callback still runs when the reply comes, although the sheet's result is already
// Rejected.
TEST(SignInSheet, NotNowClosesAtOnceAndARunningSignInStillCompletes) {
    SheetRig rig;
    rig.field("emailField")->setText(QStringLiteral("me@x.example"));
    rig.field("passwordField")->setText(QStringLiteral("pw"));
    rig.service.enqueue(loginPath, FakeResponse::held());
    rig.sheet->submitSignIn();
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(loginPath) == 1; }, 20000));
    rig.child<QAbstractButton>("notNowButton")->click();
    EXPECT_FALSE(rig.sheet->isVisible());
    EXPECT_EQ(rig.sheet->result(), QDialog::Rejected);
    rig.service.release(loginPath, FakeResponse::json(200, sessionReply("a", "r")));
    ASSERT_TRUE(waitUntil([&] { return rig.signedIn == 1; }, 20000));
    EXPECT_TRUE(rig.auth->isLoggedIn());
}

// The pending challenge lives in the manager, not in the sheet. Closing leaves it in place, and a
// new sheet over the same manager finds it and starts on the code step with an empty field.
TEST(SignInSheet, APendingChallengeReopensOnTheCodeStep) {
    SheetRig rig;
    rig.service.enqueue(loginPath, FakeResponse::json(200, challengeReply("c1")));
    await(rig.auth->signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
    rig.sheet->notNow();
    rig.open();
    EXPECT_TRUE(rig.shows("codeStep"));
    EXPECT_TRUE(rig.field("codeField")->text().isEmpty());
    EXPECT_EQ(rig.sheet->focus(), Field::code);
}

TEST(SignInSheet, ASecondManagerOverTheSameKeyringRestoresTheSession) {
    MORV_REQUIRE_KEYRING();
    // The random service name keeps this run's entry apart from a real sign-in in the same keyring
    // and from other test runs.
    auto keychain = std::make_shared<KeychainRefreshTokenStore>(QStringLiteral("com.tenvark.morv.test.") +
                                                                QUuid::createUuid().toString(QUuid::WithoutBraces));
    SheetRig rig(keychain);
    rig.service.route(loginPath, FakeResponse::json(200, sessionReply("acc-1", "ref-1")));
    rig.service.route(ClientRig::tokenPath, [](const FakeRequest& r) {
        const auto body = nlohmann::json::parse(r.body.toStdString());
        // Only "ref-1" is accepted, so the second manager can restore the session only with the
        // very token the first one saved.
        if (body.value("refresh_token", "") != "ref-1") return FakeResponse::json(400, R"({"error":"invalid_grant"})");
        // The token route's reply has no "session" wrapper, so the inner object is cut out of the
        // usual reply.
        return FakeResponse::json(200, nlohmann::json::parse(sessionReply("acc-2", "ref-2").toStdString()).at("session").dump().c_str());
    });
    rig.field("emailField")->setText(QStringLiteral("me@x.example"));
    rig.field("passwordField")->setText(QStringLiteral("pw"));
    rig.sheet->submitSignIn();
    ASSERT_TRUE(waitUntil([&] { return rig.signedIn == 1; }, 20000));
    // The second manager reads the keyring, so the first one's save has to be finished before it
    // starts.
    drainKeychain();

    MacAPIClient client(rig.network.get(), rig.endpoints(), keychain);
    // It shares the keyring entry and the settings with the first manager but has a client of its
    // own, as a new run of the app would. Both are needed: the keyring holds the token and the
    // settings say whose it is.
    MacAuthManager second(&client, rig.network.get(), &rig.settings);
    await(second.restoreSession());
    EXPECT_TRUE(second.isLoggedIn());
    EXPECT_EQ(second.userID(), userA);
    EXPECT_EQ(second.email(), "me@x.example");
    // The entry is in a real keyring and would outlast the test.
    keychain->deleteRefreshToken();
}

// Return and Enter reach the step's default button wherever the focus is, except in a text field, which keeps
// Return for its own action (and so sends one request, not two).
TEST(SignInSheet, ReturnAndEnterPressTheStepsDefaultButton) {
    SheetRig rig;
    rig.field("emailField")->setText(QStringLiteral("me@x.example"));
    rig.field("passwordField")->setText(QStringLiteral("pw"));
    rig.service.enqueue(loginPath, FakeResponse::json(200, challengeReply("c1")));
    auto* signIn = rig.child<QAbstractButton>("signInButton");
    signIn->setFocus();
    QTest::keyClick(signIn, Qt::Key_Return);
    // The code step alone is not enough to wait for: a submit while the manager is still busy
    // sends nothing, so the test also waits until it is idle.
    ASSERT_TRUE(waitUntil([&] { return rig.shows("codeStep") && rig.idle(); }, 20000));
    EXPECT_EQ(rig.service.requests(loginPath).size(), 1);

    rig.field("codeField")->setText(QStringLiteral("123456"));
    rig.service.enqueue(verifyPath, FakeResponse::json(400, R"({"error":"invalid_code"})"));
    auto* verify = rig.child<QAbstractButton>("verifyButton");
    verify->setFocus();
    // The keypad's Enter is a different key code from Return in Qt, so it is tried separately.
    QTest::keyClick(verify, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(waitUntil([&] { return rig.service.requests(verifyPath).size() == 1 && rig.idle(); }, 20000));
    EXPECT_EQ(rig.error(), "That code isn't right");

    rig.service.enqueue(verifyPath, FakeResponse::json(200, sessionReply("a", "r")));
    // The refused code 123456 is still in the field and the challenge still stands, so Return
    // alone sends it again.
    rig.pressReturn("codeField");
    ASSERT_TRUE(waitUntil([&] { return rig.signedIn == 1; }, 20000));
    QTest::qWait(50);
    // One refused verification from the button and one accepted from the field make two. A third
    // would mean that Return had also pressed the default button; the short wait above gives it
    // time to arrive.
    EXPECT_EQ(rig.service.requests(verifyPath).size(), 2) << "Return in the code field sends once";
    EXPECT_FALSE(rig.sheet->isVisible());
}

// Return pressed again while a field's request is still out sends nothing more: one login (one e-mailed code),
// one verification.
TEST(SignInSheet, ReturnWhileARequestRunsSendsNoSecondOne) {
    SheetRig rig;
    // Routes are used here so that a surplus request would be held and counted as well, instead of
    // finding no reply prepared.
    rig.service.route(loginPath, FakeResponse::held());
    rig.service.route(verifyPath, FakeResponse::held());
    rig.field("emailField")->setText(QStringLiteral("me@x.example"));
    rig.field("passwordField")->setText(QStringLiteral("pw"));
    struct Step {
        const char* field;
        const char* path;
        FakeResponse reply;
        std::function<bool()> done;
    };
    const Step steps[] = {
        {"passwordField", loginPath, FakeResponse::json(200, challengeReply("c1")), [&] { return rig.shows("codeStep") && rig.idle(); }},
        {"codeField", verifyPath, FakeResponse::json(200, sessionReply("a", "r")), [&] { return rig.signedIn == 1; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.field);
        // The code is filled in here and not before the loop, because the code step appears only
        // after the first round.
        if (QString::fromLatin1(step.field) == QLatin1String("codeField")) rig.field("codeField")->setText(QStringLiteral("123456"));
        for (int press = 0; press < 3; ++press) rig.pressReturn(step.field);
        // The test is "at least one", so that surplus requests do not stall the wait but reach the
        // exact count below, which reports them.
        ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(step.path) >= 1; }, 20000));
        // Any further request would reach the local service well within this.
        QTest::qWait(300);
        EXPECT_EQ(rig.service.requests(step.path).size(), 1);
        rig.service.release(step.path, step.reply);
        ASSERT_TRUE(waitUntil(step.done, 20000));
        // Counted again after the reply, in case a press made during the request was kept and sent
        // once the manager was free.
        EXPECT_EQ(rig.service.requests(step.path).size(), 1);
    }
    EXPECT_TRUE(rig.auth->isLoggedIn());
}

// An opening starts without what an earlier attempt said; the error line follows a language switch.
TEST(SignInSheet, ErrorsClearOnReopeningAndFollowTheLanguage) {
    SheetRig rig;
    rig.field("emailField")->setText(QStringLiteral("me@x.example"));
    rig.sheet->submitSignIn();
    ASSERT_TRUE(waitUntil([&] { return rig.error() != "<none>"; }, 20000));
    EXPECT_EQ(rig.error(), "Enter your password");
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_EQ(rig.error(), "パスワードを入力してください");
    // The language is shared by the whole process, so it goes back to English for the texts
    // compared below and in later tests.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);

    rig.service.enqueue(loginPath, FakeResponse::json(400, R"({"error_code":"invalid_credentials"})"));
    rig.field("passwordField")->setText(QStringLiteral("pw"));
    rig.sheet->submitSignIn();
    ASSERT_TRUE(waitUntil([&] { return rig.error() == "Wrong email or password"; }, 20000));
    rig.sheet->notNow();
    rig.open();
    EXPECT_EQ(rig.error(), "<none>");
    // Reopening clears the message in the manager as well. Hiding only the label would let the old
    // text come back with the next update.
    EXPECT_FALSE(rig.auth->errorMessage());
}

TEST(SignInSheet, WithoutTheServiceItSaysWhereItIsSetAndOffersNoRetry) {
    FakeWebService service;
    auto network = service.makeClientManager();
    // Empty endpoints stand for an app that was never set up. The fake service still runs, only to
    // show that no request reaches it.
    MacAPIClient client(network.get(), ServiceEndpoints{}, std::make_shared<MemoryTokenStore>());
    MacAuthManager auth(&client, network.get());
    SignInSheet sheet(&auth, [] {});
    sheet.show();
    QApplication::processEvents();
    const QString notSetUp = QStringLiteral(
        "Sign-in isn't set up: the web service's addresses are missing. Set them as the README's \"The web service\" describes.");
    auto* error = sheet.findChild<QLabel*>("signInError");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), notSetUp);
    EXPECT_FALSE(sheet.findChild<QWidget*>("signInButton")->isVisible());
    EXPECT_FALSE(sheet.findChild<QLineEdit*>("emailField")->isEnabled());
    // The Sign in button is hidden, so Return on the sheet must not trigger it. The check that the
    // service received no requests at all covers this key press too.
    QTest::keyClick(&sheet, Qt::Key_Return);

    // The manager answers the same without sending anything, in every language.
    await(auth.signIn(QStringLiteral("me@x.example"), QStringLiteral("pw")));
    EXPECT_TRUE(service.requests().isEmpty());
    expectInEveryLanguage([&] { return auth.errorMessage().value_or(QString()); },
                          "Sign-in isn't set up: the web service's addresses are missing. Set them as the README's "
                          "\"The web service\" describes.",
                          "登录尚未设置:缺少网络服务的地址。请按 README 中“The web service”一节进行设置。",
                          "登入尚未設定:缺少網路服務的位址。請依 README 中「The web service」一節進行設定。",
                          "サインインが設定されていません。Web サービスのアドレスがありません。README の「The web service」の説明に従って設定してください。");
    EXPECT_EQ(error->text(), notSetUp);

    // A stored sign-in is left alone for a run that has the service.
    auto stored = std::make_shared<MemoryTokenStore>();
    stored->saveRefreshToken(QStringLiteral("kept"));
    MacAPIClient offline(network.get(), ServiceEndpoints{}, stored);
    MacAuthManager later(&offline, network.get());
    // Without endpoints the token cannot be tried, which is no proof that it is bad. The restore
    // must therefore neither report an expired session nor delete "kept".
    await(later.restoreSession());
    drainKeychain();
    EXPECT_FALSE(later.sessionExpired());
    EXPECT_EQ(stored->token(), "kept");
}

// Without a keyring, or with one that did not answer, the sheet says before the sign-in that it lasts only for
// this run, and which case it is, in every language. The note comes in the room kept for it: the fields and the
// Sign in button stay where the pointer found them. The sign-in itself works and closes the sheet.
TEST(SignInSheet, WithoutAKeyringItSaysTheSignInLastsForThisRun) {
    struct Case {
        bool silent;
        const char *en, *zh, *zhHant, *ja;
    };
    const Case cases[] = {
        {false, "This computer has no keyring, so your sign-in can't be kept: you stay signed in until you quit.",
         "这台电脑没有密钥环,无法保存登录:退出应用之前会一直保持登录。", "這台電腦沒有金鑰圈,無法保存登入:結束應用程式之前會一直保持登入。",
         "このコンピュータにはキーリングがないため、サインインを保存できません。終了するまではサインインしたままです。"},
        {true, "The keyring didn't answer, so your sign-in can't be kept: you stay signed in until you quit.",
         "密钥环没有响应,无法保存登录:退出应用之前会一直保持登录。", "金鑰圈沒有回應,無法保存登入:結束應用程式之前會一直保持登入。",
         "キーリングが応答しなかったため、サインインを保存できません。終了するまではサインインしたままです。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.en);
        auto tokens = std::make_shared<MemoryTokenStore>();
        SheetRig rig(tokens);
        EXPECT_FALSE(rig.shows("keyringNote"));
        // Writes the sheet's and the controls' places as text, so a mismatch prints readable
        // numbers. Positions are mapped to the sheet because a child's own position is relative to
        // its direct parent and would miss a move of that parent.
        const auto geometry = [&] {
            const auto text = [](const QRect& r) { return QStringLiteral("%1,%2 %3×%4; ").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
            QString where = QStringLiteral("sheet ") + text(rig.sheet->geometry());
            for (const char* name : {"emailField", "passwordField", "signInButton", "notNowButton"})
                where += QString::fromLatin1(name) + QLatin1Char(' ') + text(QRect(rig.child(name)->mapTo(rig.sheet.get(), QPoint(0, 0)), rig.child(name)->size()));
            return where.toStdString();
        };
        const std::string before = geometry();
        tokens->noKeyring = true;
        tokens->unanswering = c.silent;
        // The restore is the call in which the manager first meets the store without a keyring.
        // That must bring up the note alone, neither an expired session nor an error.
        await(rig.auth->restoreSession());
        QApplication::processEvents();
        EXPECT_FALSE(rig.auth->sessionExpired());
        EXPECT_EQ(rig.error(), "<none>");
        ASSERT_TRUE(rig.shows("keyringNote"));
        EXPECT_EQ(geometry(), before) << "the note moved the sheet's parts";
        auto* note = rig.child<QLabel>("keyringNote");
        expectInEveryLanguage(
            [&] {
                QApplication::processEvents();
                // A wrapped label needs heightForWidth() at its current width, and anything less
                // cuts the text off. It is checked in each language because the translations wrap
                // differently, and after the events so that the layout has settled.
                EXPECT_GE(note->height(), note->heightForWidth(note->width())) << note->text().toStdString();
                return note->text();
            },
            c.en, c.zh, c.zhHant, c.ja);

        rig.service.enqueue(loginPath, FakeResponse::json(200, sessionReply("a", "r")));
        rig.field("emailField")->setText(QStringLiteral("me@x.example"));
        rig.field("passwordField")->setText(QStringLiteral("pw"));
        rig.sheet->submitSignIn();
        ASSERT_TRUE(waitUntil([&] { return rig.signedIn == 1; }, 20000));
        EXPECT_TRUE(rig.auth->isLoggedIn());
        EXPECT_FALSE(rig.auth->keyringAvailable());
        // The session lives in memory only: the user is signed in, yet the store has no token.
        EXPECT_FALSE(tokens->token());
    }
}

// The keyring's daemon is gone when the app starts: the sheet says the sign-in can't be kept, and stops saying so as
// soon as the daemon is back, while it is open. A sign-in while the daemon is gone again is kept by the keyring once
// it is back; signed out then (the keyring removes it), the sheet opened again has no note.
TEST(SignInSheet, TheKeyringNoteFollowsTheKeyringDaemon) {
    MORV_RUN_OVER_A_KEYRING_DAEMON();
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const QString service = QStringLiteral("com.tenvark.morv.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A second store over the same service name. It reads the keyring itself, so the checks below
    // do not depend on what the sheet's manager believes.
    KeychainRefreshTokenStore held(service);
    KeyringDaemon daemon;
    SheetRig rig(std::make_shared<KeychainRefreshTokenStore>(service));
    // The daemon object exists but has not been started, so this restore finds no keyring and the
    // note appears.
    await(rig.auth->restoreSession());
    QApplication::processEvents();
    ASSERT_TRUE(rig.shows("keyringNote"));
    EXPECT_EQ(rig.child<QLabel>("keyringNote")->text(), MacAuthManager::keyringMissingText());

    ASSERT_TRUE(daemon.start());
    // Nothing is called between the start and this wait: the open sheet has to notice the daemon's
    // return by itself.
    EXPECT_TRUE(waitUntil([&] { return !rig.shows("keyringNote"); }, 10000)) << "the note stays with the keyring back";

    ASSERT_TRUE(daemon.kill());
    rig.service.enqueue(loginPath, FakeResponse::json(200, sessionReply("acc-1", "ref-1")));
    rig.field("emailField")->setText(QStringLiteral("me@x.example"));
    rig.field("passwordField")->setText(QStringLiteral("pw"));
    rig.sheet->submitSignIn();
    ASSERT_TRUE(waitUntil([&] { return rig.signedIn == 1; }, 20000));
    drainKeychain();
    QApplication::processEvents();
    EXPECT_FALSE(rig.auth->keyringAvailable());
    ASSERT_TRUE(daemon.start());
    // The save happens some time after the daemon is back, without a new sign-in, so the entry is
    // polled for.
    EXPECT_TRUE(waitUntil([&] { return held.loadRefreshToken().token == QLatin1String("ref-1"); }, 10000))
        << "the sign-in made while the keyring was gone is kept once it is back";

    rig.auth->signOut();
    drainKeychain();
    // The kind matters: notFound means that the keyring answered and has no entry, unlike a read
    // that failed.
    EXPECT_EQ(held.loadRefreshToken().kind, RefreshTokenRead::Kind::notFound);
    rig.open();
    EXPECT_FALSE(rig.shows("keyringNote"));
}

// Signed in, the keyring's daemon is killed or hangs; then the session's refresh saves its new token, and the user
// signs out: each finds no keyring, or none that answers. The sheet opened after each says so before the next
// sign-in, in the words for what that call found; so does one opened after a sign-out alone.
TEST(SignInSheet, TheKeyringNoteSaysWhatTheLastCallFound) {
    const struct {
        const char* name;
        bool hangs;
        bool refreshFirst;
    } rows[] = {
        {"the daemon killed, a refresh, a sign-out", false, true},
        {"the daemon hung, a refresh, a sign-out", true, true},
        {"the daemon killed, a sign-out", false, false},
        {"the daemon hung, a sign-out", true, false},
    };
    MORV_RUN_EACH_ROW_OVER_A_KEYRING_DAEMON(rows);
    // The macro above runs the test once for each row, and privateBusRow() gives the index of the
    // current one.
    const auto& row = rows[*privateBusRow()];
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const QString service = QStringLiteral("com.tenvark.morv.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeyringDaemon daemon;
    ASSERT_TRUE(daemon.start());
    SheetRig rig(std::make_shared<KeychainRefreshTokenStore>(service));
    rig.service.enqueue(loginPath, FakeResponse::json(200, sessionReply("acc-1", "ref-1")));
    rig.field("emailField")->setText(QStringLiteral("me@x.example"));
    rig.field("passwordField")->setText(QStringLiteral("pw"));
    rig.sheet->submitSignIn();
    ASSERT_TRUE(waitUntil([&] { return rig.signedIn == 1; }, 20000));
    // Makes sure the first save worked, so that what the note says later comes from the calls made
    // after the daemon was stopped.
    ASSERT_EQ(daemon.held(service, QString::fromLatin1(KeychainRefreshTokenStore::defaultAccount)), QStringLiteral("ref-1"));

    // Shortened for the hung daemon alone: a loaded machine's daemon, just started or just killed, may take longer.
    if (row.hangs) {
        SecretStore::setAnswerTimeout(std::chrono::milliseconds(300));
        daemon.hang();
    } else {
        ASSERT_TRUE(daemon.kill());
    }
    // The order counts: the pending keyring work ends first, then its result reaches the manager
    // through the event loop, and only then is a new sheet built to show it. Each call replaces
    // the rig's sheet.
    const auto note = [&] {
        drainKeychain();
        QApplication::processEvents();
        rig.open();
        return rig.shows("keyringNote") ? rig.child<QLabel>("keyringNote")->text() : QStringLiteral("<no note>");
    };
    QStringList found;
    if (row.refreshFirst) {
        rig.service.route(ClientRig::tokenPath, FakeResponse::json(200, nlohmann::json::parse(sessionReply("acc-2", "ref-2").toStdString())
                                                                             .at("session")
                                                                             .dump()
                                                                             .c_str()));
        // The first session was given 3600 seconds, so this step uses up its lifetime.
        // validAccessToken() then has to fetch "acc-2", and saving "ref-2" is the call that meets
        // the stopped daemon.
        rig.time.now = rig.time.now.addSecs(3600);
        ASSERT_EQ(await(rig.client->validAccessToken()), QStringLiteral("acc-2"));
        found << QStringLiteral("after the refresh: ") + note();
    }
    rig.auth->signOut();
    found << QStringLiteral("after the sign-out: ") + note();
    const QString expected = row.hangs ? QStringLiteral("The keyring didn't answer, so your sign-in can't be kept: you stay signed in until you quit.")
                                       : QStringLiteral("This computer has no keyring, so your sign-in can't be kept: you stay signed in until you quit.");
    QStringList wanted;
    if (row.refreshFirst) wanted << QStringLiteral("after the refresh: ") + expected;
    wanted << QStringLiteral("after the sign-out: ") + expected;
    // Both notes are collected and compared as one list, so a failure shows what was said after
    // the refresh and after the sign-out together. Rows without a refresh have one entry.
    EXPECT_EQ(found, wanted);
}
