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
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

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
    int quitsAsked = 0;
    MORVHEICConverterApp app{{
        .makeContent = [this] { return new ContentView(std::make_unique<AppComposition>(scripted.services(), ConverterEnvironment{}, environment())); },
        .installCommands = [](QMainWindow* w) { DarkroomCommands::install(w); },
        .quitAsked = [this] { ++quitsAsked; },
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

// Alice's session adopted by the window's account, under the tokens "acc-<n>" and "ref-<n>".
void signInAsAlice(ContentView& view, const QString& n = QStringLiteral("1")) {
    MacAPIClient::TokenResponse session;
    session.accessToken = QStringLiteral("acc-") + n;
    session.refreshToken = QStringLiteral("ref-") + n;
    session.user = MacAPIClient::SupabaseUser{alice, QStringLiteral("me@x.example")};
    await(view.auth().adoptSession(session));
}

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
    signInAsAlice(view, QStringLiteral("2"));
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
        if (c.signedIn) signInAsAlice(a.view);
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

// The window manager's close of `window`, asked as a taskbar or the title bar's button asks it (_NET_CLOSE_WINDOW to
// the root window): the window manager hands the window WM_DELETE_WINDOW, which Qt drops where a modal window blocks
// it. False where no X server answers.
bool askTheWindowManagerToClose(const QWindow& window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
    if (xcb_connection_has_error(c)) return false;
    const char name[] = "_NET_CLOSE_WINDOW";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    if (!atom) return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window.winId());
    message.type = atom->atom;
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;  // asked by a pager or taskbar: the user's own act
    std::free(atom);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char*>(&message));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return true;
}

// A sheet (sign-in, My posts, the language picker) is up over the window as the application builds it, its event
// loop running as the program runs it: the window's close (Qt's own, and the window manager's as its close button
// asks it) and Ctrl+Q typed into the sheet quit as they do without the sheet: the event loop ends, Qt says the last
// window closed (the program's quit begins there), and the sheet goes with the window. Qt drops the window manager's
// close of a window a modal one blocks, so nothing may be modal over the window; the sheet still holds the window's
// input, as a sheet does. The window manager's close is asked only on an X server under one (the real-screen entry of
// this suite). A suite of its own: the quit ends the process's event loops.
TEST(AccountWindowQuit, TheWindowsCloseAndCtrlQQuitWithASheetUp) {
    const struct {
        const char* name;
        bool signedIn;
        QDialog* (*open)(ContentView& view);
    } sheets[] = {
        {"the sign-in sheet", false, [](ContentView& v) { v.controller().openSignIn(); Window::settle(); return v.signInSheet(); }},
        {"My posts", true, [](ContentView& v) { v.controller().openMyPosts(); Window::settle(); return v.myPostsSheet(); }},
        {"the language picker", false, [](ContentView& v) { v.controller().setShowLangPicker(true); Window::settle(); return v.languageSheet(); }},
    };
    const struct {
        const char* name;
        void (*quit)(QMainWindow& window, QDialog& sheet);
        int quitsAsked;
        bool windowManager = false;
    } ways[] = {
        {"the window's close", [](QMainWindow& window, QDialog&) { window.windowHandle()->close(); }, 0},
        {"the window manager's close", [](QMainWindow& window, QDialog&) { ASSERT_TRUE(askTheWindowManagerToClose(*window.windowHandle())); }, 0, true},
        {"Ctrl+Q in the sheet", [](QMainWindow&, QDialog& sheet) { QTest::keyClick(&sheet, Qt::Key_Q, Qt::ControlModifier); }, 1},
    };
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    const bool underAWindowManager = QGuiApplication::platformName() == QLatin1String("xcb");
    for (const auto& opened : sheets)
    for (const auto& way : ways) {
        if (way.windowManager && !underAWindowManager) continue;
        SCOPED_TRACE(std::string(opened.name) + ", " + way.name);
        AccountApp a;
        if (opened.signedIn) signInAsAlice(a.view);
        QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
        const QPointer<QDialog> sheet = opened.open(a.view);
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data()));
        // A press on the window's content while the sheet is up does nothing there.
        auto* languageButton = a.view.findChild<QAbstractButton*>(QStringLiteral("languageButton"));
        ASSERT_TRUE(languageButton);
        QSignalSpy pressed(languageButton, &QAbstractButton::clicked);
        QTest::mouseClick(languageButton, Qt::LeftButton);
        Window::settle();
        const bool contentHeld = pressed.isEmpty();
        const bool nothingModal = QGuiApplication::modalWindow() == nullptr;

        QTimer::singleShot(0, a.main, [&] { way.quit(*a.main, *sheet); });
        // An event loop the quit didn't end is ended here, with a status of its own.
        QTimer runsOn;
        runsOn.setSingleShot(true);
        QObject::connect(&runsOn, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        runsOn.start(10000);
        const int loopStatus = QApplication::exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto outcome = [](bool held, bool unblocked, int asked, int status, bool last, bool windowGone, bool sheetGone) {
            return QStringLiteral("the content %1; %2 over the window; quit asked %3 time(s); the event loop %4; the last "
                                  "window closed: %5; the window %6; the sheet %7")
                .arg(held ? QStringLiteral("held") : QStringLiteral("took the press"),
                     unblocked ? QStringLiteral("nothing modal") : QStringLiteral("a modal window"))
                .arg(asked)
                .arg(status == 0 ? QStringLiteral("ended") : QStringLiteral("ran on"), last ? QStringLiteral("yes") : QStringLiteral("no"),
                     windowGone ? QStringLiteral("gone") : QStringLiteral("still there"), sheetGone ? QStringLiteral("gone") : QStringLiteral("still up"))
                .toStdString();
        };
        EXPECT_EQ(outcome(contentHeld, nothingModal, a.quitsAsked, loopStatus, !lastWindowClosed.isEmpty(), !a.main || !a.main->isVisible(),
                          !sheet || !sheet->isVisible()),
                  outcome(true, true, way.quitsAsked, 0, true, true, true));
    }
}
