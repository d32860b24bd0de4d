// The window's account end to end, offscreen, against the local HTTPS fake service: sign in through the
// sheet, the account menu, "My posts" from the service, sign-out without confirmation and the files gone.
#include "DarkroomWindowFixture.hpp"
#include "MainWindowFixture.hpp"

#include "account/MacAuthManager.hpp"
#include "community/CommunityTestSupport.hpp"
#include "community/MyPostsViewModel.hpp"
#include "app/Controls.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "ui/main/MyPostsSheet.hpp"
#include "ui/main/SignInSheet.hpp"
#include "settings/SignatureStore.hpp"
#include "ui/export/SignaturePadSheet.hpp"
#include "support/X11FromOutside.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QWindow>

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
        // Something in it: an empty window has no size, and an X server never shows it.
        .makeSettings = [] { return new QLabel(QStringLiteral("Settings")); },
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

// The item of the window's menus that `keys` trigger.
QAction* menuItem(QMainWindow& window, const char* keys) {
    for (QAction* title : window.menuBar()->actions())
        if (title->menu())
            for (QAction* a : title->menu()->actions())
                if (a->shortcuts().contains(QKeySequence(QString::fromLatin1(keys)))) return a;
    return nullptr;
}

// Each sheet of the window, opened as the window opens it; the user signed in first where the sheet needs it.
struct OpenedSheet {
    const char* name;
    bool signedIn;
    QDialog* (*open)(ContentView& view);
};
const OpenedSheet everySheet[] = {
    {"the sign-in sheet", false, [](ContentView& v) { v.controller().openSignIn(); Window::settle(); return v.signInSheet(); }},
    {"the language picker", false, [](ContentView& v) { v.controller().setShowLangPicker(true); Window::settle(); return v.languageSheet(); }},
    {"My posts", true, [](ContentView& v) { v.controller().openMyPosts(); Window::settle(); return v.myPostsSheet(); }},
    {"the compose sheet", true,
     [](ContentView& v) {
         v.controller().handleDarkroomPost(photo(64, 48, 1), QStringLiteral("Kodak Portra 400"));
         Window::settle();
         return v.composeSheet();
     }},
};

// Whether a window manager runs on the X server: the session that starts one names it.
bool underAWindowManager() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && qEnvironmentVariableIsSet("MORV_TEST_WINDOW_MANAGER_PID");
}

// The window made active as the window manager makes it at a title-bar click, Alt+Tab or a restore, the user coming
// back from `elsewhere` (another application's window); true once the window, or a window over it, has the keyboard.
bool makeActive(QWidget& window, QWidget& elsewhere) {
    elsewhere.show();
    elsewhere.activateWindow();
    if (!QTest::qWaitForWindowActive(&elsewhere)) return false;
    window.activateWindow();
    const bool back = waitUntil([&] { return QApplication::activeWindow() && QApplication::activeWindow() != &elsewhere; });
    Window::settle();
    return back;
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
    ASSERT_TRUE(waitUntil([&] { return posts->rowModel()->rowCount() == 1; }, 20000));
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

// The states the window manager holds for `window` (_NET_WM_STATE), by name; none where no X server answers.
QStringList windowManagerStates(const QWindow& window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
    if (xcb_connection_has_error(c)) return {};
    const char name[] = "_NET_WM_STATE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    if (!atom) return {};
    const xcb_atom_t property = atom->atom;
    std::free(atom);
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, xcb_window_t(window.winId()), property, XCB_ATOM_ATOM, 0, 64), nullptr);
    QStringList states;
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
            xcb_get_atom_name_reply_t* named = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr);
            if (named) states << QString::fromLatin1(xcb_get_atom_name_name(named), xcb_get_atom_name_name_length(named));
            std::free(named);
        }
    }
    std::free(reply);
    return states;
}

// Each sheet keeps to its window: moved with it, and where a window manager runs, one taskbar entry for the two.
TEST(AccountWindow, ASheetKeepsToItsWindow) {
    for (const OpenedSheet& opened : everySheet) {
        SCOPED_TRACE(opened.name);
        AccountApp a;
        if (opened.signedIn) signInAsAlice(a.view);
        const QPointer<QDialog> sheet = opened.open(a.view);
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data()));
        const QPoint sheetAt = sheet->pos();
        const QPoint windowAt = a.main->pos();
        a.main->move(windowAt + QPoint(40, 30));
        EXPECT_TRUE(waitUntil([&] { return a.main->pos() != windowAt; }));
        EXPECT_TRUE(waitUntil([&] { return sheet->pos() - sheetAt == a.main->pos() - windowAt; }))
            << "the window moved by (" << (a.main->pos() - windowAt).x() << ", " << (a.main->pos() - windowAt).y() << "), the sheet by ("
            << (sheet->pos() - sheetAt).x() << ", " << (sheet->pos() - sheetAt).y() << ")";
        if (underAWindowManager()) {
            EXPECT_TRUE(waitUntil([&] { return windowManagerStates(*sheet->windowHandle()).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")); }))
                << windowManagerStates(*sheet->windowHandle()).join(' ').toStdString();
        }
        sheet->close();
    }
}

// The keyboard handed to the window from outside while a sheet is up over it (another client's focus, which nothing
// turns away where no window manager runs): the sheet takes it back, as the server has it. A real X server only (the
// real-screen entries of this suite).
TEST(RealScreenSheet, TakesBackTheKeyboardHandedToItsWindow) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    for (const OpenedSheet& opened : everySheet) {
        SCOPED_TRACE(opened.name);
        AccountApp a;
        if (opened.signedIn) signInAsAlice(a.view);
        const QPointer<QDialog> sheet = opened.open(a.view);
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data()));
        const auto sheetWindow = std::uint32_t(sheet->winId());
        ASSERT_TRUE(waitUntil([&] { return windowWithTheKeyboard() == sheetWindow; })) << "the sheet never had the keyboard";
        ASSERT_TRUE(giveTheKeyboardTo(std::uint32_t(a.main->winId())));
        EXPECT_TRUE(waitUntil([&] { return windowWithTheKeyboard() == sheetWindow && QGuiApplication::focusWindow() == sheet->windowHandle(); }, 5000))
            << "the server gives the keyboard to " << std::hex << windowWithTheKeyboard() << " (the window is " << a.main->winId()
            << ", the sheet " << sheetWindow << ")";
        sheet->close();
    }
}

// A sheet (sign-in, My posts, the language picker, the compose sheet) is up over the window as the application builds
// it, its event loop running as the program runs it: the window's close (Qt's own, and the window manager's as its
// close button asks it) and Ctrl+Q typed into the sheet quit as they do without the sheet: the event loop ends, Qt
// says the last window closed (the program's quit begins there), and the sheet goes with the window. Qt drops the window manager's close of a window a modal one blocks: the application
// takes it. The window manager's close is asked only where one runs (the real-screen entries of this suite), Ctrl+Q
// only where none does.
// A suite of its own: the quit ends the process's event loops.
TEST(AccountWindowQuit, TheWindowsCloseAndCtrlQQuitWithASheetUp) {
    enum class Where { anywhere, underAWindowManager };
    const struct {
        const char* name;
        void (*quit)(QMainWindow& window, QDialog& sheet);
        int quitsAsked;
        Where where = Where::anywhere;
    } ways[] = {
        {"the window's close", [](QMainWindow& window, QDialog&) { window.windowHandle()->close(); }, 0},
        {"the window manager's close", [](QMainWindow& window, QDialog&) { ASSERT_TRUE(askTheWindowManagerToClose(std::uint32_t(window.winId()))); }, 0,
         Where::underAWindowManager},
        {"Ctrl+Q in the sheet",
         [](QMainWindow&, QDialog& sheet) {
             // Typed as the keyboard types it, into the window that has it once the sheet has it. A window manager
             // slow to answer may hand the window the keyboard a moment after the sheet had it (the window's own
             // earlier activation); the sheet then takes it back, and a key typed in that moment goes nowhere.
             ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == sheet.windowHandle(); }, 5000))
                 << "the sheet never had the keyboard";
             QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Q, Qt::ControlModifier);
         },
         1},
    };
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    for (const OpenedSheet& opened : everySheet)
    for (const auto& way : ways) {
        if (way.where == Where::underAWindowManager && !underAWindowManager()) continue;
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
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data())) << "the press brought the sheet forward";

        QTimer::singleShot(0, a.main, [&] { way.quit(*a.main, *sheet); });
        // An event loop the quit didn't end is ended here, with a status of its own.
        QTimer runsOn;
        runsOn.setSingleShot(true);
        QObject::connect(&runsOn, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        runsOn.start(10000);
        const int loopStatus = QApplication::exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto outcome = [](bool held, int asked, int status, bool last, bool windowGone, bool sheetGone) {
            return QStringLiteral("the content %1; quit asked %2 time(s); the event loop %3; the last window closed: %4; the "
                                  "window %5; the sheet %6")
                .arg(held ? QStringLiteral("held") : QStringLiteral("took the press"))
                .arg(asked)
                .arg(status == 0 ? QStringLiteral("ended") : QStringLiteral("ran on"), last ? QStringLiteral("yes") : QStringLiteral("no"),
                     windowGone ? QStringLiteral("gone") : QStringLiteral("still there"), sheetGone ? QStringLiteral("gone") : QStringLiteral("still up"))
                .toStdString();
        };
        EXPECT_EQ(outcome(contentHeld, a.quitsAsked, loopStatus, !lastWindowClosed.isEmpty(), !a.main || !a.main->isVisible(),
                          !sheet || !sheet->isVisible()),
                  outcome(true, way.quitsAsked, 0, true, true, true));
    }
}

// A sheet is up over the window as the application builds it, in the darkroom with a developed roll (Export roll and
// its Ctrl+Shift+E live): nothing beneath it acts, however it is reached: a click, a key, a drop, the window's menus,
// or a shortcut once the window is made active, which brings the sheet forward with the keyboard.
class SheetsOverTheWindow : public DarkroomWindowTest {};

TEST_F(SheetsOverTheWindow, NothingBeneathASheetActs) {
    AccountApp a;
    a.view.resize(1280, 900);
    a.main->resize(1280, 900);
    ASSERT_NO_FATAL_FAILURE(test::dropAndDevelopRoll(a.view, dir));
    Window::settle();
    auto* exportRoll = a.view.findChild<QAbstractButton*>(QStringLiteral("exportRollButton"));
    ASSERT_TRUE(exportRoll && exportRoll->isVisible() && exportRoll->isEnabled());
    DarkroomView* darkroom = nullptr;
    for (auto* shown : a.view.findChildren<DarkroomView*>(QStringLiteral("darkroomView")))
        if (shown->isVisible()) darkroom = shown;
    ASSERT_TRUE(darkroom);
    QAction* undo = menuItem(*a.main, "Ctrl+Z");
    QAction* settings = menuItem(*a.main, "Ctrl+,");
    ASSERT_TRUE(undo && settings);
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("Another application"));
    elsewhere.resize(240, 160);
    const QString photos = dir.filePath(QStringLiteral("more"));
    QDir().mkpath(photos);
    const QStringList more = writePhotoSet(photos);

    // What each way in would set off, had it reached the window.
    struct Reached {
        QSignalSpy exportRoll, undo, settings;
        bool dropTaken = false, menuOpened = false;
    };
    const struct {
        const char* name;
        void (*in)(AccountApp& a, QWidget& elsewhere, Reached& reached, const QStringList& more);
        bool madeActive;
    } ways[] = {
        {"a click on Export roll",
         [](AccountApp& a, QWidget&, Reached&, const QStringList&) {
             auto* button = a.view.findChild<QAbstractButton*>(QStringLiteral("exportRollButton"));
             QTest::mouseClick(a.main->windowHandle(), Qt::LeftButton, {}, button->mapTo(a.main.data(), button->rect().center()));
         },
         false},
        {"Space to Export roll, which had the keyboard",
         [](AccountApp& a, QWidget&, Reached&, const QStringList&) { QTest::keyClick(a.main->windowHandle(), Qt::Key_Space); }, false},
        {"a drop of photos on the darkroom",
         [](AccountApp& a, QWidget&, Reached& reached, const QStringList& more) {
             DarkroomView* screen = nullptr;
             for (auto* shown : a.view.findChildren<DarkroomView*>(QStringLiteral("darkroomView")))
                 if (shown->isVisible()) screen = shown;
             QMimeData files;
             QList<QUrl> urls;
             for (const QString& path : more) urls << QUrl::fromLocalFile(path);
             files.setUrls(urls);
             const QPoint at(screen->width() / 2, screen->height() / 2);
             QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(screen, &enter);
             QDropEvent dropped(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(screen, &dropped);
             reached.dropTaken = enter.isAccepted() || dropped.isAccepted();
         },
         false},
        {"a click on the window's Edit menu",
         [](AccountApp& a, QWidget&, Reached& reached, const QStringList&) {
             QMenuBar* bar = a.main->menuBar();
             QAction* title = nullptr;
             for (QAction* t : bar->actions())
                 if (t->menu() && t->menu()->actions().contains(menuItem(*a.main, "Ctrl+Z"))) title = t;
             QTest::mouseClick(a.main->windowHandle(), Qt::LeftButton, {}, bar->mapTo(a.main.data(), bar->actionGeometry(title).center()));
             Window::settle();
             if (QWidget* popup = QApplication::activePopupWidget()) {
                 reached.menuOpened = true;
                 popup->close();
             }
         },
         false},
        {"Ctrl+Z once the window is made active",
         [](AccountApp& a, QWidget& elsewhere, Reached&, const QStringList&) {
             ASSERT_TRUE(makeActive(*a.main, elsewhere));
             QTest::keyClick(a.main->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
         },
         true},
        {"Ctrl+Shift+E once the window is made active",
         [](AccountApp& a, QWidget& elsewhere, Reached&, const QStringList&) {
             ASSERT_TRUE(makeActive(*a.main, elsewhere));
             QTest::keyClick(a.main->windowHandle(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
         },
         true},
        {"Ctrl+, once the window is made active",
         [](AccountApp& a, QWidget& elsewhere, Reached&, const QStringList&) {
             ASSERT_TRUE(makeActive(*a.main, elsewhere));
             QTest::keyClick(a.main->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
         },
         true},
    };
    for (const OpenedSheet& opened : everySheet) {
        if (opened.signedIn && !a.view.auth().isLoggedIn()) signInAsAlice(a.view);
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(opened.name) + ", " + way.name);
            exportRoll->setFocus();
            const QPointer<QDialog> sheet = opened.open(a.view);
            ASSERT_TRUE(sheet);
            ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data()));
            const std::size_t frames = a.view.darkroom().queue().items.size();
            Reached reached{QSignalSpy(exportRoll, &QAbstractButton::clicked), QSignalSpy(undo, &QAction::triggered),
                            QSignalSpy(settings, &QAction::triggered)};
            ASSERT_NO_FATAL_FAILURE(way.in(a, elsewhere, reached, more));
            Window::settle();
            const auto outcome = [](bool exported, bool undone, bool settingsOpened, bool dropTaken, bool menuOpened, bool sheetHasTheKeyboard) {
                const auto say = [](bool yes, const char* so, const char* otherwise) { return QLatin1String(yes ? so : otherwise); };
                return QStringLiteral("Export roll %1; Undo %2; Settings %3; the drop %4; a menu %5; the sheet %6")
                    .arg(say(exported, "clicked", "untouched"), say(undone, "triggered", "untouched"), say(settingsOpened, "opened", "unopened"),
                         say(dropTaken, "taken", "refused"), say(menuOpened, "opened", "unopened"),
                         say(sheetHasTheKeyboard, "has the keyboard", "lost the keyboard"))
                    .toStdString();
            };
            // A shortcut presses the button at once and clicks it a moment later.
            EXPECT_EQ(outcome(!reached.exportRoll.isEmpty() || exportRoll->isDown(), !reached.undo.isEmpty(), !reached.settings.isEmpty(),
                              reached.dropTaken || a.view.darkroom().queue().items.size() != frames, reached.menuOpened,
                              !way.madeActive || QApplication::activeWindow() == sheet.data()),
                      outcome(false, false, false, false, false, true));
            ASSERT_TRUE(sheet);
            sheet->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            Window::settle();
            ASSERT_FALSE(sheet);
            if (QWidget* settingsWindow = a.app.settingsWindow(); settingsWindow->isVisible()) settingsWindow->close();
            a.main->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(a.main.data()));
        }
    }
}

// The service not answering the launch's refresh: the window itself says so (not only the sign-in sheet), the stored
// sign-in stays, and Dismiss takes the banner away.
TEST(AccountWindow, TheServiceNotAnsweringAtLaunchIsSaidInTheWindow) {
    AccountWindow a;
    UserDefaults::standard().setString(QStringLiteral("morv.auth.storedUser"), alice);
    const auto forget = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("morv.auth.storedUser")); });
    a.tokens->saveRefreshToken(QStringLiteral("kept"));
    a.service.route(ClientRig::tokenPath, FakeResponse::json(503, "down"));
    ContentView& view = *a.w->view;
    await(view.auth().restoreSession());
    Window::settle();
    EXPECT_FALSE(view.auth().isLoggedIn());
    ASSERT_TRUE(view.statusBannerView());
    EXPECT_EQ(view.statusBannerView()->objectName(), "serviceBanner");
    EXPECT_EQ(view.statusBannerView()->findChild<QLabel*>("bannerText")->text(),
              "The service isn't answering, so your sign-in couldn't be checked. It is kept and tried again at the next start.");
    view.statusBannerView()->findChild<QAbstractButton*>("bannerButton")->click();
    Window::settle();
    EXPECT_FALSE(view.statusBannerView());
    drainKeychain();
    EXPECT_EQ(a.tokens->token(), "kept");
}

namespace {

// A stroke on the signature pad's canvas, as a mouse draws it.
void drawAStroke(QWidget* canvas) {
    const auto send = [canvas](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, canvas->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
        QCoreApplication::sendEvent(canvas, &event);
    };
    send(QEvent::MouseButtonPress, {40, 40}, Qt::LeftButton);
    send(QEvent::MouseMove, {120, 80}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {120, 80}, Qt::NoButton);
}

// The windows of ours still up, by class.
QStringList windowsUp() {
    QStringList up;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) up << QString::fromLatin1(w->metaObject()->className());
    up.sort();
    return up;
}

// Runs the event loop as the program runs it; `step` is called every 20 ms until it returns true. The loop's status:
// 1 where nothing ended it within 10 s.
int runLoop(const std::function<bool()>& step) {
    QTimer poll, runsOn;
    bool done = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!done) done = step();
    });
    poll.start(20);
    runsOn.setSingleShot(true);
    QObject::connect(&runsOn, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    runsOn.start(10000);
    return QApplication::exec();
}

} // namespace

// The program ends with its main window, whatever other window of ours is up (Settings, the signature pad, the pad's
// question, a sheet): the window's close and Ctrl+Q end the event loop with every window of ours gone, and the pad's
// Save writes nothing after it. A window of ours destroyed from beneath (its platform window gone, as the X server's
// destroy takes it) leaves the main window as it was: a click opens the language picker, Ctrl+, Settings, Ctrl+Q quits.
// A suite of its own: the quit ends the process's event loops.
TEST(AccountWindowEnd, TheProgramEndsWithItsMainWindowWhateverElseIsUp) {
    struct Beside {
        const char* name;
        bool signedIn;
        std::function<void(AccountApp&)> open;  // may run a loop of its own (the question)
        std::function<QWidget*(AccountApp&)> up;
    };
    const auto pad = [](AccountApp&) {
        SignaturePadSheet::present({});
        drawAStroke(SignaturePadSheet::openWindow()->findChild<SignaturePadSheet*>()->canvas());
    };
    const auto shown = [](QWidget* w) { return w && w->isVisible() ? w : nullptr; };
    std::vector<Beside> besides{
        {"Settings", false, [](AccountApp& a) { a.app.openSettings(); }, [shown](AccountApp& a) { return shown(a.app.settingsWindow()); }},
        {"the signature pad", false, pad, [shown](AccountApp&) { return shown(SignaturePadSheet::openWindow()); }},
        {"the pad's question", false,
         [pad](AccountApp& a) {
             pad(a);
             SignaturePadSheet::openWindow()->findChild<SignaturePadSheet*>()->cancel();
         },
         [shown](AccountApp&) { return shown(qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); }},
    };
    for (const OpenedSheet& sheet : everySheet)
        besides.push_back({sheet.name, sheet.signedIn, [open = sheet.open](AccountApp& a) { open(a.view); },
                           [shown](AccountApp& a) -> QWidget* {
                               for (QDialog* s : {a.view.signInSheet(), a.view.languageSheet(), a.view.myPostsSheet(), a.view.composeSheet()})
                                   if (shown(s)) return s;
                               return nullptr;
                           }});
    enum class Way { mainWindowsClose, destroyedFromBeneath, ctrlQ };
    const std::pair<Way, const char*> ways[] = {
        {Way::mainWindowsClose, "the main window's close"}, {Way::destroyedFromBeneath, "its window destroyed from beneath"}, {Way::ctrlQ, "Ctrl+Q"}};
    const bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
    // The main window given the keyboard as the user's click on it gives it. On an X server also by another client, as
    // a window manager does: Qt's own request carries the time of its last event, which openbox may turn down as older
    // than the window it gave the keyboard to since.
    const auto comeBackTo = [xcb](QMainWindow& main) {
        if (xcb) giveTheKeyboardTo(std::uint32_t(main.winId()));
        main.activateWindow();
        return QTest::qWaitForWindowActive(&main);
    };
    // The window with the keyboard, `fallback`'s where the server hasn't said yet.
    const auto keyboard = [](QWidget* fallback) { return QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : fallback->windowHandle(); };
    ASSERT_NO_THROW(SignatureStore::deleteSignature());
    for (const Beside& beside : besides)
    for (const auto& [way, wayName] : ways) {
        SCOPED_TRACE(std::string(beside.name) + ", " + wayName);
        AccountApp a;
        if (beside.signedIn) signInAsAlice(a.view);
        QPointer<SignaturePadSheet> padSheet;
        // The open settles the window as it goes; what the user does next comes once it is done, or from within a
        // loop of its own (the question's), never from within its settling, which the main window's end would pull
        // from under it.
        bool opening = false;
        QTimer::singleShot(0, a.main, [&] {
            opening = true;
            beside.open(a);
            opening = false;
        });
        // What the main window did once the other window was destroyed: a click, Ctrl+, and Ctrl+Q, each done. Each
        // step on a turn of the event loop of its own, as the user's would come.
        QStringList used;
        QString typedInto;
        QPointer<QWidget> other;
        int step = 0;
        const int status = runLoop([&] {
            switch (step) {
            case 0:
                if (opening && QThread::currentThread()->loopLevel() < 2) return false;
                other = beside.up(a);
                if (!other) return false;
                if (QWidget* w = SignaturePadSheet::openWindow()) padSheet = w->findChild<SignaturePadSheet*>();
                if (way == Way::mainWindowsClose) {
                    // On an X server as the window manager (or, without one, a taskbar) asks it.
                    if (xcb) askTheWindowManagerToClose(std::uint32_t(a.main->winId()));
                    else a.main->windowHandle()->close();
                    return true;
                }
                if (way == Way::ctrlQ) {
                    // Typed once the window has the keyboard, as the keyboard types it.
                    if (!QTest::qWaitFor([&] { return other && QApplication::activeWindow() == other->window(); }, 5000)) typedInto = "(never had the keyboard) ";
                    if (!other) return true;
                    typedInto += keyboard(other)->objectName() + "/" + QString::fromLatin1(keyboard(other)->metaObject()->className()) + " active " +
                                (QApplication::activeWindow() ? QString::fromLatin1(QApplication::activeWindow()->metaObject()->className()) : "none");
                    QTest::keyClick(keyboard(other), Qt::Key_Q, Qt::ControlModifier);
                    return true;
                }
                // On an X server by another client, else its platform window destroyed under Qt.
                if (xcb) destroyFromOutside(std::uint32_t(other->winId()));
                else other->windowHandle()->destroy();
                ++step;
                return false;
            case 1: {
                if (other && other->isVisible()) return false;
                // The keyboard goes on somewhere first as the window goes (a window manager hands it to the window the
                // destroyed one belonged to): the user's click on the main window comes after that.
                (void)QTest::qWaitFor([] { return QApplication::activeWindow() != nullptr; }, 2000);
                auto* language = a.view.findChild<QAbstractButton*>(QStringLiteral("languageButton"));
                if (!language || !comeBackTo(*a.main)) return true;
                QTest::mouseClick(language, Qt::LeftButton);
                ++step;
                return false;
            }
            case 2:
                if (!a.view.languageSheet() || !a.view.languageSheet()->isVisible()) return false;
                used << "click";
                a.view.languageSheet()->reject();
                ++step;
                return false;
            case 3:
                if (a.view.languageSheet()) return false;
                if (!comeBackTo(*a.main)) return true;
                QTest::keyClick(a.main->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
                ++step;
                return false;
            default:
                if (!a.app.settingsWindow()->isVisible()) return false;
                used << "Ctrl+," << "Ctrl+Q";
                QTest::keyClick(keyboard(a.app.settingsWindow()), Qt::Key_Q, Qt::ControlModifier);
                return true;
            }
        });
        if (padSheet) padSheet->save();
        const QStringList usedExpected = way == Way::destroyedFromBeneath ? QStringList{"click", "Ctrl+,", "Ctrl+Q"} : QStringList{};
        EXPECT_EQ(status, 0) << "the event loop ran on; step " << step << ", typed into " << typedInto.toStdString() << " modal "
                             << (QApplication::activeModalWidget() ? QApplication::activeModalWidget()->metaObject()->className() : "none")
                             << " picker flag " << a.view.controller().showLangPicker() << " picker " << (a.view.languageSheet() != nullptr)
                             << " active " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none")
                             << " settings " << (a.app.settingsWindow()->isVisible() ? "up" : "down");
        EXPECT_EQ(used, usedExpected) << "the main window didn't take what was done there";
        EXPECT_EQ(windowsUp(), QStringList{}) << "a window of ours outlived the main window";
        EXPECT_FALSE(SignatureStore::hasSignature()) << "the pad saved after the main window went";
        SignatureStore::deleteSignature();
    }
}

// Ctrl+Q while a popup menu has the keyboard (opened as a menu bar opens it, or run in a loop of its own as a context
// menu is) quits. The keys come as a user's do, each queued with its window: the quit's end of the main window may
// come between two of them. (QTest's click hands all its keys the one window it was given, its Ctrl release one the
// quit had freed.)
TEST(AccountWindowEnd, CtrlQQuitsWhileAPopupMenuIsOpen) {
    const bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
    for (const bool ownLoop : {false, true}) {
        SCOPED_TRACE(ownLoop ? "a menu in a loop of its own" : "a menu popped up");
        AccountApp a;
        a.main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(a.main));
        QMenu* menu = a.main->menuBar()->actions().value(0)->menu();
        ASSERT_TRUE(menu);
        QTimer::singleShot(0, a.main, [&] {
            if (ownLoop) menu->exec(a.main->mapToGlobal(QPoint(20, 20)));
            else menu->popup(a.main->mapToGlobal(QPoint(20, 20)));
        });
        bool typed = false;
        const int status = runLoop([&] {
            // Typed at the menu once it is on screen, as the user sees it.
            if (QApplication::activePopupWidget() != menu || !menu->windowHandle() || !menu->windowHandle()->isExposed()) return false;
            if (xcb) {
                typed = typeThroughTheServer(QStringLiteral("ctrl+q"));
            } else {
                // No keyboard but Qt's: each key posted to the popup's window, as the platform queues a key for it.
                QWindow* popup = menu->windowHandle();
                QCoreApplication::postEvent(popup, new QKeyEvent(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier));
                QCoreApplication::postEvent(popup, new QKeyEvent(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, QStringLiteral("q")));
                QCoreApplication::postEvent(popup, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Q, Qt::ControlModifier, QStringLiteral("q")));
                QCoreApplication::postEvent(popup, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier));
                typed = true;
            }
            return true;
        });
        ASSERT_TRUE(typed) << "Ctrl+Q never typed: the menu never showed, or xdotool failed (scripts/setup installs it)";
        EXPECT_EQ(status, 0) << "Ctrl+Q did nothing";
        EXPECT_EQ(a.quitsAsked, 1);
        EXPECT_EQ(windowsUp(), QStringList{});
    }
}
