// The consent card and the contribution settings: what the section shows for each model state, the texts in
// the four languages, and the chain from the controls through the model to the fake sample service.
#include "samples/SampleTestSupport.hpp"
#include "Unclipped.hpp"

#include "account/AccountTestSupport.hpp"
#include "platform/SecretStore.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "platform/UserDefaults.hpp"
#include "samples/DarkroomImproveModel.hpp"
#include "support/PrivateSessionBus.hpp"
#include "ui/main/ImproveViews.hpp"

#include <QApplication>
#include <QLayout>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUuid>

using namespace morv;
using namespace morv::test;
using S = ImproveSettingsState;

namespace {

// Starts from a default snapshot, lets `edit` change it and returns it by value, so a table row
// names only the fields in which its state differs from the default. `edit` is called
// unconditionally and must hold a function.
ImproveSnapshot snapshot(std::function<void(ImproveSnapshot&)> edit) {
    ImproveSnapshot s;
    edit(s);
    return s;
}

} // namespace

// Each row is a plain value put through improveSettingsState, with no widget, model or service
// behind it, so a failing row points at the mapping itself. The waiting and offline texts are the
// English ones and no language is set here, so the test relies on English being in effect.
TEST(ImproveSettingsState, FollowsTheModel) {
    struct Case {
        const char* name;
        ImproveSnapshot model;
        // The kind of count is checked apart from its text: an unknown count is a placeholder with
        // a dash, one in progress has an empty text, and only a finished one is a number. With
        // contributed = 12 that gives Count::number and "12".
        S::Count count;
        const char* countText;
        std::optional<QString> waiting;
        S::Problem problem;
        const char* problemText;
        bool enabled;
    };
    // Rows that set two things at once fix which one wins. "counting" has loading beside
    // contributed = 4 and expects progress with no text, so the old 4 isn't shown. "offline wins"
    // drops the reporter's message, and "model error first" shows "count failed" over "upload
    // failed".
    const Case cases[] = {
        {"nothing yet", {}, S::Count::placeholder, "—", {}, S::Problem::none, "", true},
        {"counting", snapshot([](auto& s) { s.loading = true; s.contributed = 4; }), S::Count::progress, "", {}, S::Problem::none, "", false},
        {"deleting", snapshot([](auto& s) { s.deleting = true; }), S::Count::progress, "", {}, S::Problem::none, "", false},
        {"counted", snapshot([](auto& s) { s.contributed = 12; }), S::Count::number, "12", {}, S::Problem::none, "", true},
        {"three waiting", snapshot([](auto& s) { s.status.queued = 3; }), S::Count::placeholder, "—", QStringLiteral("3 waiting to upload"),
         S::Problem::none, "", true},
        {"offline wins", snapshot([](auto& s) { s.offline = true; s.status.failureMessage = QStringLiteral("upload failed"); }),
         S::Count::placeholder, "—", {}, S::Problem::offline, "Offline — try again later", true},
        {"model error first", snapshot([](auto& s) { s.errorText = QStringLiteral("count failed"); s.status.failureMessage = QStringLiteral("upload failed"); }),
         S::Count::placeholder, "—", {}, S::Problem::failure, "count failed", true},
        {"reporter failure", snapshot([](auto& s) { s.status.failureMessage = QStringLiteral("upload failed"); }), S::Count::placeholder, "—", {},
         S::Problem::failure, "upload failed", true},
    };
    for (const Case& c : cases) {
        const S s = improveSettingsState(c.model);
        EXPECT_EQ(s.count, c.count) << c.name;
        // The dash isn't ASCII: its three UTF-8 bytes have to be decoded as one character, where a
        // Latin-1 reading would give three and never match.
        EXPECT_EQ(s.countText, QString::fromUtf8(c.countText)) << c.name;
        EXPECT_EQ(s.waitingLine, c.waiting) << c.name;
        EXPECT_EQ(s.problem, c.problem) << c.name;
        EXPECT_EQ(s.problemText, QString::fromUtf8(c.problemText)) << c.name;
        EXPECT_EQ(s.actionsEnabled, c.enabled) << c.name;
    }
    // The daily limit and the deletion note have no column in the table. Both are set in one
    // snapshot, which also shows that neither hides the other.
    const S paused = improveSettingsState(snapshot([](auto& s) { s.status.pausedForToday = true; s.deletedNote = QStringLiteral("Deleted 3"); }));
    EXPECT_TRUE(paused.dailyLimit);
    EXPECT_EQ(paused.deletedNote, "Deleted 3");
}

// Retry is offered only for a problem a retry can mend; the model's own error decides before the reporter's.
TEST(ImproveSettingsState, RetryOnlyWhereItCanHelp) {
    // A row sets a can-retry flag only to turn it off, so the rows that expect a Retry also rest
    // on both flags being on by default. In the last row the reporter's flag is off, yet Retry is
    // offered: the flag that counts belongs to the message being shown.
    const struct {
        const char* name;
        ImproveSnapshot model;
        bool retry;
    } cases[] = {
        {"no problem", {}, false},
        {"offline", snapshot([](auto& s) { s.offline = true; }), true},
        {"reporter failure", snapshot([](auto& s) { s.status.failureMessage = QStringLiteral("upload failed"); }), true},
        {"reporter setup missing",
         snapshot([](auto& s) { s.status.failureMessage = QStringLiteral("not set up"); s.status.failureCanRetry = false; }), false},
        {"model setup missing", snapshot([](auto& s) { s.errorText = QStringLiteral("no keyring"); s.errorCanRetry = false; }), false},
        {"model error over a reporter one that cannot be retried", snapshot([](auto& s) {
             s.errorText = QStringLiteral("count failed");
             s.status.failureMessage = QStringLiteral("not set up");
             s.status.failureCanRetry = false;
         }),
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(improveSettingsState(c.model).retry, c.retry) << c.name;
}

// Texts are passed as functions and not as finished strings, so that each can be made again under
// the language being checked. A string made beforehand would stay in the language it was made in.
TEST(ImproveTexts, NumbersAndNotesInEveryLanguage) {
    expectInEveryLanguage([] { return waitingUploadText(3); }, "3 waiting to upload", "本机待上传 3 条", "本機待上傳 3 筆", "送信待ち 3 件");
    expectInEveryLanguage([] { return contributedCountText(12); }, "12", "12 条", "12 筆", "12 件");
    expectInEveryLanguage([] { return keychainNoteText(QStringLiteral("help@x.example")); },
                          "After switching computers or resetting the keyring, samples uploaded from the old setup can't be deleted here — email help@x.example.",
                          "换了电脑或重置过密钥环后,原来那台设备上传的样本在这里删不到,请写信到 help@x.example。",
                          "換了電腦或重設過金鑰圈後,原來那台裝置上傳的樣本在這裡刪不到,請寫信到 help@x.example。",
                          "コンピュータを替えた・キーリングをリセットした後は、以前の環境からアップロードしたサンプルをここでは削除できません。help@x.example までご連絡ください。");
    // The error is built from a keyring status, and its description is asked for inside the
    // function, so the sentence follows the language at that moment.
    expectInEveryLanguage([] { return DarkroomCredentialError::keychain(SecretStatus::noService).errorDescription(); },
                          "This computer has no keyring, so the sample credential can't be kept and no samples are uploaded.",
                          "这台电脑没有密钥环,无法保存样本凭证,因此不会上传样本。", "這台電腦沒有金鑰圈,無法保存樣本憑證,因此不會上傳樣本。",
                          "このコンピュータにはキーリングがないため、サンプル資格情報を保存できず、サンプルはアップロードされません。");
    expectInEveryLanguage([] { return DarkroomServiceNotSetUp().errorDescription(); },
                          "The sample programme isn't set up: the web service's address is missing. Set it as the README's \"The web service\" describes.",
                          "样本计划尚未设置:缺少网络服务的地址。请按 README 中“The web service”一节进行设置。",
                          "樣本計畫尚未設定:缺少網路服務的位址。請依 README 中「The web service」一節進行設定。",
                          "サンプルプログラムが設定されていません。Web サービスのアドレスがありません。README の「The web service」の説明に従って設定してください。");
    // No support address: the note says what can't be done and asks nothing.
    for (const QString& none : {QString(), QStringLiteral("  ")})
        expectInEveryLanguage([&] { return keychainNoteText(none); },
                              "After switching computers or resetting the keyring, samples uploaded from the old setup can't be deleted here.",
                              "换了电脑或重置过密钥环后,原来那台设备上传的样本在这里删不到。",
                              "換了電腦或重設過金鑰圈後,原來那台裝置上傳的樣本在這裡刪不到。",
                              "コンピュータを替えた・キーリングをリセットした後は、以前の環境からアップロードしたサンプルをここでは削除できません。");
    // Only the first of the four settings is filled: the link is made from the service's address
    // alone, with the page and its section appended.
    EXPECT_EQ(samplesPrivacyURL({QStringLiteral("https://quorine.example"), {}, {}, {}}),
              QUrl("https://quorine.example/converter-privacy.html#darkroom-samples"));
    // An address with another scheme than the web's gives no link at all, the same empty result
    // with which the consent card leaves its link out.
    EXPECT_FALSE(samplesPrivacyURL({QStringLiteral("ftp://quorine.example"), {}, {}, {}}));
}

// The counters are read straight after the clicks with no event processing between, so the card
// has to call its actions directly from the click and not queue them.
TEST(ImproveConsentCard, ButtonsCallTheirActionsAndTheLinkNeedsAnAddress) {
    int joins = 0, declines = 0;
    ImproveConsentCard card([&] { ++joins; }, [&] { ++declines; }, QUrl("https://quorine.example/converter-privacy.html#darkroom-samples"));
    card.show();
    card.findChild<QPushButton*>("consentDecline")->click();
    card.findChild<QPushButton*>("consentJoin")->click();
    // The second click must count too. QAbstractButton::click() does nothing on a disabled button,
    // so joins == 2 shows that the card doesn't disable itself after the first; what follows a
    // choice is left to the action it was given.
    card.findChild<QPushButton*>("consentJoin")->click();
    EXPECT_EQ(declines, 1);
    EXPECT_EQ(joins, 2);
    // The link is markup inside a label's text, so it is found by its "href". Counting the labels,
    // instead of looking for one, also catches a link shown twice.
    auto links = [](QWidget& w) {
        int n = 0;
        for (QLabel* l : w.findChildren<QLabel*>())
            if (l->text().contains("href")) ++n;
        return n;
    };
    EXPECT_EQ(links(card), 1);
    // Built with empty actions, which is fine as long as nothing clicks its buttons. Without an
    // address no label may carry a link.
    ImproveConsentCard bare({}, {}, std::nullopt);
    EXPECT_EQ(links(bare), 0);
}

// Goes through the real view, model and reporter, with only the service behind them faked. Each
// object is handed the ones declared before it, and destruction runs in reverse, so the view goes
// before its model and the model before the reporter and settings it was given.
TEST(ImproveSettingsView, ControlsReachTheModelAndTheService) {
    // The settings file lies in a directory of this test's own, so a consent given here can't
    // reach another test, and none left elsewhere can turn the switch on beforehand.
    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.path() + QStringLiteral("/settings.ini")};
    ReporterRig rig{std::nullopt, 1500, &defaults};
    DarkroomImproveModel model{*rig.reporter, defaults, rig.consentState};
    ImproveSettingsView view(model, std::nullopt, QStringLiteral("help@x.example"));
    view.show();
    // Coming on screen counts once.
    ASSERT_TRUE(waitUntil([&] { return !model.loading() && model.contributed().has_value(); }, 20000));
    // A finished count of nothing is the number 0, not the dash that stands for an unknown count.
    EXPECT_EQ(view.findChild<QLabel*>("contributedCount")->text(), "0");

    // The click turns the model's consent on at once, while the request goes out later. That is
    // why consentOn() is checked directly, but the service's hops only after the chain has ended.
    view.findChild<QCheckBox*>("consentSwitch")->click();
    EXPECT_TRUE(model.consentOn());
    wait(model.consentChainDone());
    EXPECT_TRUE(rig.service.hops.contains("consent:grant"));
    EXPECT_TRUE(view.findChild<QCheckBox*>("consentSwitch")->isChecked());

    // "Cancel" calls nothing; "Delete" deletes once.
    const auto deletes = [&] { return rig.web.requests(QString::fromLatin1(FakeSampleService::deletePath)).size(); };
    // This click only opens the confirmation. The next check has to stop the test if there is
    // none, because the lines after it look for buttons inside it.
    view.findChild<QPushButton*>("deleteSamplesButton")->click();
    ASSERT_TRUE(view.confirmation());
    EXPECT_TRUE(view.confirmingDelete());
    view.confirmation()->findChild<QPushButton*>("cancelDelete")->click();
    // Lets the cancelled confirmation finish closing before the view is asked about it and before
    // the delete requests are counted. The count is 0 here and 1 at the end, so the one request
    // comes from the confirmed delete.
    QApplication::processEvents();
    EXPECT_FALSE(view.confirmingDelete());
    EXPECT_EQ(deletes(), 0);
    view.findChild<QPushButton*>("deleteSamplesButton")->click();
    view.confirmation()->findChild<QPushButton*>("confirmDelete")->click();
    // Waits for the note and for the end of the deletion together, so what follows looks at a
    // settled state and not at one half done.
    ASSERT_TRUE(waitUntil([&] { return model.deletedNote().has_value() && !model.deleting(); }, 20000));
    EXPECT_EQ(deletes(), 1);
    // The label is looked up after the view has had its events, not kept from earlier, since the
    // note's row need not exist until the deletion has ended.
    QApplication::processEvents();
    ASSERT_TRUE(view.findChild<QLabel*>("deletedNote"));
    EXPECT_EQ(view.findChild<QLabel*>("deletedNote")->text(), *model.deletedNote());
}

// Without a keyring, with one that doesn't answer, or without the service's address, the section says which, with no
// status code and no Retry that could only fail again; nothing is sent.
TEST(ImproveSettingsView, NoKeyringAndNoServiceAreSaidWithoutARetry) {
    const auto problem = [](ImproveSettingsView& view) {
        QApplication::processEvents();
        auto* text = view.findChild<QLabel*>("problemText");
        return text ? text->text() : QStringLiteral("<none>");
    };
    // The language is shared by the whole process and the expected sentences are English, so it is
    // set here and not taken from whichever test ran before.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const struct {
        int status;
        const char* says;
    } keyrings[] = {
        {SecretStatus::noService, "This computer has no keyring, so the sample credential can't be kept and no samples are uploaded."},
        {SecretStatus::timedOut, "The keyring didn't answer, so the sample credential can't be kept and no samples are uploaded."},
    };
    for (const auto& [status, says] : keyrings) {
        SCOPED_TRACE(says);
        QTemporaryDir settingsDir;
        UserDefaults defaults{settingsDir.path() + QStringLiteral("/settings.ini")};
        auto store = std::make_shared<MemoryCredentialStore>();
        // The failure is set before the rig gets the store, so the credential can't be read
        // successfully even once.
        store->failStatus = status;
        ReporterRig rig{std::nullopt, 1500, &defaults, store};
        DarkroomImproveModel model{*rig.reporter, defaults, rig.consentState};
        ImproveSettingsView view(model, std::nullopt, QStringLiteral("help@x.example"));
        view.show();
        // Not loading could also be true before the count has begun; asking for the error text as
        // well makes sure the attempt was made and failed.
        ASSERT_TRUE(waitUntil([&] { return !model.loading() && model.errorText(); }, 20000));
        EXPECT_EQ(problem(view), QString::fromUtf8(says));
        EXPECT_FALSE(problem(view).contains(QString::number(status)));
        EXPECT_FALSE(view.findChild<QWidget*>("retryButton"));
        // The empty list shows that the keyring's failure stops the work before anything goes to
        // the service.
        EXPECT_TRUE(rig.web.requests().isEmpty());
    }
    {
        SCOPED_TRACE("no service");
        QTemporaryDir settingsDir;
        UserDefaults defaults{settingsDir.path() + QStringLiteral("/settings.ini")};
        ReporterRig rig{std::nullopt, 1500, &defaults, nullptr, QString()};
        DarkroomImproveModel model{*rig.reporter, defaults, rig.consentState};
        ImproveSettingsView view(model, std::nullopt, QStringLiteral("help@x.example"));
        view.show();
        ASSERT_TRUE(waitUntil([&] { return !model.loading(); }, 20000));
        view.findChild<QCheckBox*>("consentSwitch")->click();
        // The join has to run to its end first. Otherwise the check for no requests could pass
        // merely because the request hadn't been made yet.
        wait(model.consentChainDone());
        EXPECT_EQ(problem(view), DarkroomServiceNotSetUp().errorDescription());
        EXPECT_FALSE(view.findChild<QWidget*>("retryButton"));
        EXPECT_TRUE(rig.web.requests().isEmpty());
    }
}

// Settings is open while the keyring can't keep the credential, and the user joins: the keyring's daemon is gone, or
// the keyring is locked and the user cancels the prompt to unlock it. The section says which, with a Retry only for
// the prompt. Then the keyring is back or open (the daemon starts, the keyring is unlocked by another program, its
// daemon starts again unlocked): without Settings being opened again or a Retry, the registration the keyring
// couldn't keep and the consent behind it go through, and the section shows the count instead of the failure.
TEST(ImproveSettingsView, TheKeyringsFailureRowFollowsTheKeyring) {
    using Keyring = KeyringDaemon::Keyring;
    // Its login keyring made, then locked for the rest of the run.
    const auto locked = [](KeyringDaemon& daemon) -> ::testing::AssertionResult {
        // Each step's failure is returned at once, so the row reports the step that broke. The
        // first daemon has to be gone before the second is started with its keyring locked.
        if (auto started = daemon.start(); !started) return started;
        if (auto killed = daemon.kill(); !killed) return killed;
        return daemon.start(Keyring::locked);
    };
    const struct {
        const char* name;
        // `before` puts the keyring in its failing state before any view exists, and `back` mends
        // it while the view is open. Both return an assertion result, so a daemon that can't be
        // started fails the row with its own message.
        std::function<::testing::AssertionResult(KeyringDaemon&)> before;
        // What the section says as the user joins, and whether it offers a Retry.
        DarkroomCredentialError failure;
        bool retry;
        std::function<::testing::AssertionResult(KeyringDaemon&)> back;
        // Counted over the whole row, recovery included. The 1 is the prompt cancelled at the
        // join; in the last row the daemon is killed and started again after it and the total must
        // still be 1.
        int promptsShown;
    } rows[] = {
        {"no daemon, then it starts", [](KeyringDaemon&) { return ::testing::AssertionSuccess(); },
         DarkroomCredentialError::keychain(SecretStatus::noService), false, [](KeyringDaemon& daemon) { return daemon.start(); }, 0},
        {"locked and its prompt cancelled, then unlocked by another program", locked,
         DarkroomCredentialError::keychainWrite(SecretStatus::notUnlocked), true,
         [](KeyringDaemon& daemon) { return daemon.unlockElsewhere(); }, 1},
        {"locked and its prompt cancelled, then its daemon started again unlocked", locked,
         DarkroomCredentialError::keychainWrite(SecretStatus::notUnlocked), true,
         [](KeyringDaemon& daemon) {
             if (auto killed = daemon.kill(); !killed) return killed;
             return daemon.start();
         },
         1},
    };
    // The table has to stand before this line, which takes it as a whole. Below it a single row is
    // handled, the one privateBusRow() names, and reading that index relies on the macro having
    // set it.
    MORV_RUN_EACH_ROW_OVER_A_KEYRING_DAEMON(rows);
    const auto& row = rows[*privateBusRow()];
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    // A fresh name for each run keeps a credential saved by another row or an earlier run from
    // being found. With one already there, the registration expected further down wouldn't be
    // needed.
    const QString service = QStringLiteral("com.tenvark.morv.test.install.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeyringDaemon daemon;
    ASSERT_TRUE(row.before(daemon));
    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.path() + QStringLiteral("/settings.ini")};
    // This is the store that talks to the keyring, not the one in memory used above, because the
    // test is about what the keyring's return sets off.
    ReporterRig rig{std::nullopt, 5000, &defaults, std::make_shared<DarkroomKeychainCredentialStore>(service)};
    DarkroomImproveModel model{*rig.reporter, defaults, rig.consentState};
    ImproveSettingsView view(model, std::nullopt, QStringLiteral("help@x.example"));
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !model.loading(); }, 20000));
    view.findChild<QCheckBox*>("consentSwitch")->click();
    wait(model.consentChainDone());
    // Unlike the helper in the test before, this one also takes a hidden label as no problem: the
    // row may stay in the view after the failure has passed.
    const auto problem = [&] {
        QApplication::processEvents();
        auto* text = view.findChild<QLabel*>("problemText");
        return text && text->isVisible() ? text->text() : QStringLiteral("<none>");
    };
    // Only the keyring's own sentence has to be in the row, so the check is for containing it and
    // not for equality.
    EXPECT_TRUE(problem().contains(row.failure.errorDescription())) << problem().toStdString();
    EXPECT_TRUE(rig.status().failureMessage) << "the consent couldn't be sent either";
    EXPECT_EQ(view.findChild<QWidget*>("retryButton") != nullptr, row.retry);

    // From here on nothing is clicked and the view isn't shown again, so whatever clears the
    // failure has to be set off by the keyring's return.
    ASSERT_TRUE(row.back(daemon));
    // The failure row can go while a new count is still running, so the wait also asks for the end
    // of loading before the number is read.
    EXPECT_TRUE(waitUntil([&] { return problem() == QLatin1String("<none>") && !model.loading(); }, 20000)) << problem().toStdString();
    auto* count = view.findChild<QLabel*>("contributedCount");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->text(), "0");
    // The order matters: the install is registered before its consent is sent. Only the first two
    // hops are compared, which leaves room for later ones such as the count.
    EXPECT_EQ(rig.service.hops.mid(0, 2), (QStringList{QStringLiteral("register"), QStringLiteral("consent:grant")}));
    // A second store object under the same name does the reading, so the value must have reached
    // the keyring and not just the memory of the first. The read comes before the prompts are
    // counted, so it mustn't show one either.
    EXPECT_EQ(DarkroomKeychainCredentialStore(service).read().kind, DarkroomCredentialRead::Kind::value);
    EXPECT_EQ(daemon.promptsShown(), row.promptsShown) << "nothing but the join showed a prompt";
}

// The count that coming on screen starts is dropped when the section leaves the screen first.
TEST(ImproveSettingsView, LeavingTheScreenCancelsTheCount) {
    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.path() + QStringLiteral("/settings.ini")};
    ReporterRig rig{std::nullopt, 5000, &defaults};
    // Registered beforehand, so that coming on screen leads to the count request itself, without a
    // registration in the way.
    rig.registerInstall();
    DarkroomImproveModel model{*rig.reporter, defaults, rig.consentState};
    ImproveSettingsView view(model, std::nullopt, QStringLiteral("help@x.example"));
    const QString mine = QString::fromLatin1(FakeSampleService::minePath);
    // The held answer has to be queued before the view is shown, or the count would get the
    // service's ordinary answer and be over before the view could be hidden.
    rig.web.enqueue(mine, FakeResponse::held());
    view.show();
    // Hiding the view before the request has arrived would test a count that never started, so the
    // test waits until the service is holding exactly one.
    ASSERT_TRUE(waitUntil([&] { return rig.web.heldCount(mine) == 1; }, 20000));
    view.hide();
    // The late answer says 7, a number the service wouldn't give here by itself: if it still got
    // through, contributed() would hold 7 instead of being empty.
    rig.web.release(mine, FakeResponse::json(200, R"({"count":7})"));
    ASSERT_TRUE(waitUntil([&] { return !model.loading(); }, 20000));
    EXPECT_FALSE(model.contributed());

    // Showing the view again has to start a new count, so a cancelled one doesn't block the next.
    // Nothing is queued this time, and the service's own answer is 0.
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !model.loading() && model.contributed().has_value(); }, 20000));
    EXPECT_EQ(*model.contributed(), 0);
}

// The settings window as the application opens it, in every language, with a failure row that arrives after
// it opened: the window grows to its content, so no line is cut and no row lies over the next.
TEST(ImproveSettingsView, SettingsWindowFitsItsContentWithTheFailureRow) {
    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.path() + QStringLiteral("/settings.ini")};
    ReporterRig rig{std::nullopt, 5000, &defaults};
    rig.registerInstall();
    DarkroomImproveModel model{*rig.reporter, defaults, rig.consentState};
    // Only the settings hook is filled, as no other part of the application is needed. The hook
    // captures the model by reference, so the model is declared first and outlives the
    // application.
    MORVHEICConverterApp app({.installRawDecoderHooks = {}, .flushSampleQueue = {}, .makeContent = {}, .makeSettings = [&] {
        return new ImproveSettingsView(model, QUrl("https://quorine.example/converter-privacy.html#darkroom-samples"),
                                       QStringLiteral("help@quorine.example"));
    }, .installCommands = {}});
    const QString mine = QString::fromLatin1(FakeSampleService::minePath);
    // Puts a widget's rectangle in the window's coordinates. Widgets with different parents have
    // positions that can't be compared until both are mapped to the same root.
    const auto rect = [](QWidget* w, QWidget* root) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); };
    // The rig keeps every request it got, so the expected total grows with the languages: 1 after
    // the first opening, 2 after the second. An opening that counted twice would break the match.
    qsizetype counts = 0;
    for (LanguageManager::AppLocale locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        // Queued before the window opens, so this opening's count is the one that gets it. The
        // window is laid out without the failure row, and the row comes in when the answer does.
        rig.web.enqueue(mine, FakeResponse::json(500, R"({"error":"internal","message":"The sample service could not count your samples right now."})"));
        // Each opening counts once, and this count fails.
        app.openSettings();
        QWidget* window = app.settingsWindow();
        ASSERT_TRUE(window);
        ++counts;
        ASSERT_TRUE(waitUntil([&] { return rig.web.requests(mine).size() == counts && !model.loading() && model.errorText(); }, 20000));
        // A new row makes the layout post events, and handling those can post more as the window
        // is resized, so one pass might measure it halfway.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        const QString where = LanguageManager::rawValue(locale);
        auto* problem = window->findChild<QLabel*>("problemText");
        auto* retry = window->findChild<QAbstractButton*>("retryButton");
        auto* remove = window->findChild<QPushButton*>("deleteSamplesButton");
        ASSERT_TRUE(problem && retry && remove) << where.toStdString();
        EXPECT_TRUE(problem->isVisible() && retry->isVisible()) << where.toStdString();
        expectUnclipped(window, where);
        // Rows that merely touch are fine: one at y 0 with height 10 covers 0 to 9 and doesn't
        // intersect one that starts at 10.
        EXPECT_FALSE(rect(problem, window).intersects(rect(remove, window))) << where.toStdString();
        EXPECT_FALSE(rect(retry, window).intersects(rect(remove, window))) << where.toStdString();
        // Wrapped text needs more height the narrower it is, so the window is held to what its
        // layout needs at the width it has now, not to a fixed size.
        EXPECT_GE(window->height(), window->layout()->heightForWidth(window->width())) << where.toStdString();
        window->close();
        // Processing events by hand doesn't carry out deletions posted with deleteLater() at this
        // level, so they are sent explicitly. A window closed that way is then gone before the
        // next language opens its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The language manager is shared by all tests in the process, so the last language of the loop
    // is not left behind for tests that expect English.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
}
