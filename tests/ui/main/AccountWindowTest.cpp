// The window's account end to end, offscreen, against the local HTTPS fake service: sign in through the
// sheet, the account menu, "My posts" from the service, sign-out without confirmation and the files gone.
#include "MainWindowFixture.hpp"

#include "account/MacAuthManager.hpp"
#include "community/CommunityTestSupport.hpp"
#include "community/MyPostsViewModel.hpp"
#include "app/Controls.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "ui/main/MyPostsSheet.hpp"
#include "ui/main/SignInSheet.hpp"

#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>

using namespace morv;
using namespace morv::test;

namespace {

struct AccountService {
    FakeWebService service;
    FakePostBackend backend{service, anonKey};
    std::unique_ptr<QNetworkAccessManager> network = service.makeClientManager();
    QTemporaryDir dir;
    std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>();
    std::shared_ptr<ServiceEndpoints> endpoints = std::make_shared<ServiceEndpoints>(
        ServiceEndpoints{service.baseURL(), service.baseURL() + "/sb", anonKey, QStringLiteral("help@x.example")});

    AccountService() {
        PostUploader::removeOrphanJournal(alice);
        backend.tokens.insert(QStringLiteral("acc-1"), alice);
        service.route("/api/auth-login", FakeResponse::json(200, signedInReply(alice, "acc-1")));
        service.route("/sb/rest/v1/user_equipment", FakeResponse::json(200, R"([{"id":"e1","type":"body","name":"F3"}])"));
        service.route("/sb/rest/v1/user_kits", FakeResponse::json(200, "[]"));
    }
    ~AccountService() { PostUploader::removeOrphanJournal(alice); }
    AccountEnvironment environment() {
        return {.network = network.get(), .endpoints = endpoints, .tokens = tokens, .cacheDirectory = cache()};
    }
    QString cache() const { return dir.filePath(QStringLiteral("cache")); }
    QString file(const QString& name) const { return QDir(cache()).filePath(name); }
};

struct AccountWindow : AccountService {
    std::unique_ptr<Window> w = std::make_unique<Window>(ConverterEnvironment{}, environment());
};

// The account's window as the application builds it (its menus, the Edit menu among them), and Settings.
struct AccountApp : AccountService {
    ScriptedServices scripted;
    MORVHEICConverterApp app{{
        .makeContent = [this] { return new ContentView(std::make_unique<AppComposition>(scripted.services(), ConverterEnvironment{}, environment())); },
        .installCommands = [](QMainWindow* w) { DarkroomCommands::install(w); },
    }};
    QPointer<QMainWindow> main = app.mainWindow();
    ContentView& view = *static_cast<ContentView*>(main->centralWidget());

    AccountApp() {
        main->show();
        Window::settle();
    }
    ~AccountApp() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete app.settingsWindow();
        delete main;
    }
};

QAction* item(QMenu* menu, const char* name) {
    for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String(name)) return a;
    return nullptr;
}

} // namespace

TEST(AccountWindow, SignInMenuMyPostsSignOut) {
    AccountWindow a;
    a.backend.addRow(alice, QStringLiteral("Fog at dawn"), QStringLiteral("2026-01-02T03:04:05Z"));
    ContentView& view = *a.w->view;
    a.w->click(QStringLiteral("accountMenu"));
    ASSERT_TRUE(view.signInSheet());
    EXPECT_TRUE(view.controller().showLogin());
    view.signInSheet()->findChild<QLineEdit*>("emailField")->setText(QStringLiteral("me@x.example"));
    view.signInSheet()->findChild<QLineEdit*>("passwordField")->setText(QStringLiteral("pw"));
    static_cast<SignInSheet*>(view.signInSheet())->submitSignIn();
    ASSERT_TRUE(waitUntil([&] { return !view.signInSheet(); }, 20000));
    EXPECT_FALSE(view.controller().showLogin());
    EXPECT_TRUE(view.auth().isLoggedIn());
    // The equipment load starts for the new user.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(a.file("equipment-" + alice + ".json")); }, 20000));

    std::unique_ptr<QMenu> menu(view.buildAccountMenu(&view));
    ASSERT_GE(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[0]->text(), "me@x.example");
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_EQ(item(menu.get(), "myPostsItem")->text(), "My posts");
    EXPECT_TRUE(menu->actions()[2]->isSeparator());
    item(menu.get(), "myPostsItem")->trigger();
    ASSERT_TRUE(view.myPostsSheet());
    auto* posts = static_cast<MyPostsSheet*>(view.myPostsSheet());
    ASSERT_TRUE(waitUntil([&] { return posts->rows().size() == 1; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(a.file("my-posts-" + alice + ".json")); }, 20000));
    posts->close();
    Window::settle();
    EXPECT_FALSE(view.controller().showMyPosts());

    std::unique_ptr<QMenu> again(view.buildAccountMenu(&view));
    item(again.get(), "signOutItem")->trigger();
    EXPECT_FALSE(view.auth().isLoggedIn());
    EXPECT_FALSE(QFile::exists(a.file("equipment-" + alice + ".json")));
    EXPECT_FALSE(QFile::exists(a.file("my-posts-" + alice + ".json")));
    EXPECT_TRUE(view.myPosts().posts().empty());
    Window::settle();
    auto* control = a.w->find<CapsuleButton>(QStringLiteral("accountMenu"));
    ASSERT_TRUE(control);
    EXPECT_EQ(control->look().symbol, "person.crop.circle");
    EXPECT_FALSE(view.statusBannerView());
}

// The user dismissed the keyring's prompt during the sign-in (to create a keyring, or to unlock it), or the keyring
// didn't answer its save: the sheet closes signed in, and the window says why the sign-in isn't kept until the notice
// is dismissed.
TEST(AccountWindow, ASignInTheKeyringDidNotKeepIsSaidOnTheWindow) {
    enum class Keyring { declined, locked, silent };
    struct Case {
        Keyring keyring;
        const char* en;
        const char* zh;
        const char* zhHant;
        const char* ja;
    };
    const Case cases[] = {
        {Keyring::declined, "No keyring was set up, so your sign-in isn't kept on this computer: you stay signed in until you quit.",
         "密钥环没有建立,这台电脑无法保存登录:退出应用之前会一直保持登录。", "金鑰圈沒有建立,這台電腦無法保存登入:結束應用程式之前會一直保持登入。",
         "キーリングが作成されなかったため、このコンピュータにサインインを保存できません。終了するまではサインインしたままです。"},
        {Keyring::locked, "The keyring wasn't unlocked, so your sign-in isn't kept on this computer: you stay signed in until you quit.",
         "密钥环没有解锁,这台电脑无法保存登录:退出应用之前会一直保持登录。", "金鑰圈沒有解鎖,這台電腦無法保存登入:結束應用程式之前會一直保持登入。",
         "キーリングのロックが解除されなかったため、このコンピュータにサインインを保存できません。終了するまではサインインしたままです。"},
        {Keyring::silent, "The keyring didn't answer, so your sign-in isn't kept on this computer: you stay signed in until you quit.",
         "密钥环没有响应,这台电脑无法保存登录:退出应用之前会一直保持登录。", "金鑰圈沒有回應,這台電腦無法保存登入:結束應用程式之前會一直保持登入。",
         "キーリングが応答しなかったため、このコンピュータにサインインを保存できません。終了するまではサインインしたままです。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.en);
        AccountWindow a;
        a.tokens->declined = c.keyring == Keyring::declined;
        a.tokens->notUnlocked = c.keyring == Keyring::locked;
        a.tokens->noKeyring = a.tokens->unanswering = c.keyring == Keyring::silent;
        ContentView& view = *a.w->view;
        a.w->click(QStringLiteral("accountMenu"));
        ASSERT_TRUE(view.signInSheet());
        view.signInSheet()->findChild<QLineEdit*>("emailField")->setText(QStringLiteral("me@x.example"));
        view.signInSheet()->findChild<QLineEdit*>("passwordField")->setText(QStringLiteral("pw"));
        static_cast<SignInSheet*>(view.signInSheet())->submitSignIn();
        ASSERT_TRUE(waitUntil([&] { return !view.signInSheet(); }, 20000));
        EXPECT_TRUE(view.auth().isLoggedIn());
        Window::settle();
        ASSERT_TRUE(view.statusBannerView());
        EXPECT_EQ(view.statusBannerView()->objectName(), "keepBanner");
        expectInEveryLanguage(
            [&] {
                Window::settle();
                return view.statusBannerView() ? view.statusBannerView()->findChild<QLabel*>("bannerText")->text() : QString();
            },
            c.en, c.zh, c.zhHant, c.ja);
        auto* button = view.statusBannerView()->findChild<QAbstractButton*>("bannerButton");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), "Dismiss");
        button->click();
        Window::settle();
        EXPECT_FALSE(view.statusBannerView());
        EXPECT_TRUE(view.auth().isLoggedIn());
    }
}

TEST(AccountWindow, SessionBannerOpensTheSameSheet) {
    AccountWindow a;
    ContentView& view = *a.w->view;
    view.auth().setSessionExpired(true);
    Window::settle();
    ASSERT_TRUE(view.statusBannerView());
    EXPECT_EQ(view.statusBannerView()->objectName(), "sessionBanner");
    auto* button = view.statusBannerView()->findChild<QAbstractButton*>("bannerButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "Sign in");
    button->click();
    EXPECT_TRUE(view.signInSheet());
}

TEST(AccountWindow, ALanguageChangeLoadsTheEquipmentAgain) {
    AccountWindow a;
    ContentView& view = *a.w->view;
    a.backend.tokens.insert(QStringLiteral("acc-2"), alice);
    MacAPIClient::TokenResponse session;
    session.accessToken = QStringLiteral("acc-2");
    session.refreshToken = QStringLiteral("ref-2");
    session.user = MacAPIClient::SupabaseUser{alice, QStringLiteral("me@x.example")};
    await(view.auth().adoptSession(session));
    const auto loads = [&] { return a.service.requests("/sb/rest/v1/user_equipment").size(); };
    ASSERT_TRUE(waitUntil([&] { return loads() == 1; }, 20000));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    ASSERT_TRUE(waitUntil([&] { return loads() >= 2; }, 20000));
    QTest::qWait(100);
    EXPECT_LE(loads(), 3);
    EXPECT_FALSE(view.controller().gearError());
}

// Settings is the active window when a sheet of the main window closes (the user clicked there, or answered the
// keyring's prompt its Retry showed); the window manager's focus-in from that click comes late and makes the
// closed sheet the active window again, with the focus on one of its fields, just before the sheet goes. It
// goes without taking the application down, and the window has no sheet open after it.
TEST(AccountWindow, ASheetClosedWhileSettingsIsActiveGoesWithoutACrash) {
    struct Case {
        const char* name;
        bool signedIn;
        const char* closeButton;
        std::function<QDialog*(AccountApp&)> open;
    };
    const Case cases[] = {
        {"My posts", true, "closeButton",
         [](AccountApp& a) {
             std::unique_ptr<QMenu> menu(a.view.buildAccountMenu(&a.view));
             item(menu.get(), "myPostsItem")->trigger();
             return a.view.myPostsSheet();
         }},
        {"the sign-in sheet", false, "notNowButton",
         [](AccountApp& a) {
             auto* account = a.view.findChild<QAbstractButton*>(QStringLiteral("accountMenu"));
             if (account) QTest::mouseClick(account, Qt::LeftButton);
             return a.view.signInSheet();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountApp a;
        if (c.signedIn) {
            MacAPIClient::TokenResponse session;
            session.accessToken = QStringLiteral("acc-1");
            session.refreshToken = QStringLiteral("ref-1");
            session.user = MacAPIClient::SupabaseUser{alice, QStringLiteral("me@x.example")};
            await(a.view.auth().adoptSession(session));
        }
        const QPointer<QDialog> sheet = c.open(a);
        ASSERT_TRUE(sheet);
        Window::settle();
        QApplication::setActiveWindow(sheet);
        ASSERT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "a field of the sheet has the focus";

        a.app.openSettings();
        QApplication::setActiveWindow(a.app.settingsWindow());
        Window::settle();
        ASSERT_EQ(QApplication::activeWindow(), a.app.settingsWindow());
        auto* close = sheet->findChild<QAbstractButton*>(QString::fromLatin1(c.closeButton));
        ASSERT_TRUE(close);
        QTest::mouseClick(close, Qt::LeftButton);
        ASSERT_FALSE(sheet->isVisible());
        ASSERT_TRUE(sheet) << "it goes on the next turn of the event loop";

        QApplication::setActiveWindow(sheet);
        ASSERT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "the late focus-in gives a field of the sheet the focus";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(sheet);
        Window::settle();
        EXPECT_FALSE(a.view.myPostsSheet());
        EXPECT_FALSE(a.view.signInSheet());
        EXPECT_FALSE(a.view.controller().showMyPosts());
        EXPECT_FALSE(a.view.controller().showLogin());
    }
}
