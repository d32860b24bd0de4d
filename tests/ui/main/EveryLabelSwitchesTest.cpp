// A language switch reaches every label: each screen, sheet, popover and menu of the real application window,
// opened in English, reads like a copy built afresh in the new language, both when the switch comes while it is
// open and when it comes after it was opened once.
#include "MainWindowFixture.hpp"

#include "account/MacAuthManager.hpp"
#include "account/MacUpdateChecker.hpp"
#include "account/MacUpdateConfig.hpp"
#include "app/Controls.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "community/CommunityTestSupport.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSupport.hpp"
#include "samples/DarkroomImproveModel.hpp"
#include "samples/SampleTestSupport.hpp"
#include "startup/RawDecoderHooks.hpp"
#include "support/SyntheticScan.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "ui/darkroom/DarkroomView.hpp"
#include "ui/darkroom/FrameDetailView.hpp"
#include "ui/darkroom/LightTableGrid.hpp"
#include "ui/export/SignaturePadSheet.hpp"
#include "ui/inspector/DarkroomExportSettingsButton.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/NegativeHistogramView.hpp"
#include "ui/main/DesktopWindowServices.hpp"
#include "ui/main/ImproveViews.hpp"
#include "ui/main/MyPostsSheet.hpp"
#include "ui/main/UpdateDialogs.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <map>

namespace morv::test {
namespace {

using L = LanguageManager::AppLocale;

// Lets posted work run and the parts a rebuild set aside go, as the event loop would between two user actions. A
// histogram still being measured is waited for: its clip lines are texts of the screen too.
void settleAll() {
    // One pass is not enough: handling an event can post another, or call deleteLater() on a
    // widget. processEvents() leaves deferred deletes queued, so they are sent explicitly. Without
    // that, replaced widgets could still be found by readableTexts() beside their successors.
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Looks through all top-level windows, hidden ones included, and is true as soon as one
    // histogram is still at work.
    const auto measuring = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (const NegativeHistogramView* h : top->findChildren<NegativeHistogramView*>())
                if (h->measuring()) return true;
        return false;
    };
    // A timeout after 20 seconds is recorded as a failure but does not stop the caller, which then
    // reads the texts as they are.
    EXPECT_TRUE(waitUntil([&] { return !measuring(); }, 20000)) << "a histogram still measuring";
    // A measurement that ended during the wait may have posted updates; this last pass delivers
    // them before anything is read.
    QApplication::processEvents();
}

// What a person can read in the open windows: their titles, and the texts, placeholders, help texts and menu
// entries of every shown widget. Sorted, so that two windows built apart compare as lists.
QStringList readableTexts() {
    // A list and not a set: a text shown twice is kept twice, so a label that is doubled or lost
    // after a switch makes the comparison fail even when the same words stand elsewhere.
    QStringList out;
    // Texts that are empty or hold just white space are dropped; the others go in untrimmed, so a
    // difference in spacing counts.
    const auto add = [&out](const QString& text) {
        if (!text.trimmed().isEmpty()) out << text;
    };
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        add(top->windowTitle());
        // findChildren() returns descendants and leaves out the widget it is called on. The window
        // itself is put in front because it can carry texts too: an open QMenu is a top-level
        // widget whose entries would otherwise be missed.
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        widgets.prepend(top);
        for (QWidget* w : widgets) {
            // A popup is a window of its own: it is read as one.
            if (!w->isVisible() || w->window() != top) continue;
            // Help text and accessible name are read from whatever kind of widget it is; the chain
            // below then adds what belongs to its type, at most one branch per widget. For the
            // text fields that is the placeholder and not the content, since what was typed does
            // not depend on the language.
            add(w->toolTip());
            add(w->accessibleName());
            if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
            else if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
            else if (auto* line = qobject_cast<QLineEdit*>(w)) add(line->placeholderText());
            else if (auto* edit = qobject_cast<QTextEdit*>(w)) add(edit->placeholderText());
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) add(plain->placeholderText());
            else if (auto* segments = qobject_cast<MorvSegmented*>(w)) {
                // All options are read, selected or not, so one stale segment is enough to fail.
                for (const MorvSegmented::Option& o : segments->options()) add(o.label);
            } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                // The entries of the closed list are read too, although the box itself shows just
                // the current one.
                for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
            } else if (auto* menu = qobject_cast<QMenu*>(w)) {
                for (QAction* a : menu->actions())
                    if (a->isVisible()) add(a->text());
            } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
                // The menus of the bar are read without opening them, one level deep: the title,
                // then its entries. An action without a menu has a null menu() and gives its own
                // text alone. Unlike in an opened menu, entries are taken here whether or not they
                // are visible.
                for (QAction* a : bar->actions()) {
                    add(a->text());
                    if (a->menu())
                        for (QAction* item : a->menu()->actions()) add(item->text());
                }
            }
        }
    }
    out.sort();
    return out;
}

// The texts one list has and the other lacks, for the failure message.
QString difference(const QStringList& shown, const QStringList& fresh) {
    // Equal texts cancel one for one, because removeOne() takes out a single occurrence. With
    // shown = [A, A, B] and fresh = [A, B, C], extra loses one A and the B and ends as [A];
    // missing loses A and B and ends as [C].
    QStringList extra = shown, missing = fresh;
    for (const QString& t : fresh)
        if (extra.contains(t)) extra.removeOne(t);
    for (const QString& t : shown)
        if (missing.contains(t)) missing.removeOne(t);
    return QStringLiteral("\n  shown, not in the fresh copy: ") + extra.join(QStringLiteral(" | ")) +
           QStringLiteral("\n  in the fresh copy, not shown: ") + missing.join(QStringLiteral(" | "));
}

// Removed after the update offer is closed and again in TearDown, because UserDefaults::standard()
// outlives a single window and a dismissal kept there would reach the next one.
const QString kDismissedKey = QStringLiteral("macUpdate.dismissedVersionCode");

// A newer build, offered or (as the minimum) forced.
MacAppConfig offer(int code) {
    // The minimum stays 0 in both uses. The forced screen comes from handing the `macos` part
    // straight to MacUpdateGate, not from this number. Version and message are fixed texts, so
    // they are the same in whichever language a window is built.
    MacUpdateConfig c;
    c.minimumVersionCode = 0;
    c.latestVersionCode = code;
    c.latestVersion = QStringLiteral("9.9.9");
    c.message = QStringLiteral("Faster exports\n- what changed\nFaster exports");
    return {c};
}

// The whole application as it starts: its main window with a signed-in account against the fake service, the
// settings window over a sample programme of its own, and a developed roll of three scans in the darkroom.
struct Application {
    // The order of these members matters. Later ones are built from earlier ones: backend and
    // network from service, sampleDefaults from the path of settingsDir, improve from samples.
    // Members are destroyed in reverse, so what is borrowed by reference or pointer outlives its
    // borrower.
    FakeWebService service;
    FakePostBackend backend{service, anonKey};
    std::unique_ptr<QNetworkAccessManager> network = service.makeClientManager();
    QTemporaryDir dir;
    QTemporaryDir settingsDir;
    // Settings of the sample programme go to a file in a temporary directory, apart from
    // UserDefaults::standard(), so each Application starts with none stored.
    UserDefaults sampleDefaults{settingsDir.path() + QStringLiteral("/settings.ini")};
    ReporterRig samples{std::nullopt, 1500, &sampleDefaults};
    DarkroomImproveModel improve{*samples.reporter, sampleDefaults, samples.consentState};
    std::unique_ptr<MORVHEICConverterApp> app;
    // Turns null by itself when the window is deleted, which the destructor relies on before it
    // calls close().
    QPointer<QMainWindow> window;
    // Not owned: this is the window's central widget and is valid just as long as the window.
    ContentView* view = nullptr;

    Application() {
        // The token must match the one in the session adopted below, as the backend knows the user
        // by it. The single post added here is the one row the "my posts sheet" step waits for.
        backend.tokens.insert(QStringLiteral("acc-1"), alice);
        backend.addRow(alice, QStringLiteral("Fog at dawn"), QStringLiteral("2026-01-02T03:04:05Z"));
        // The routes are in place before the window exists, so no request it makes can come too
        // early for its answer. The equipment reply holds one camera body, the kits reply an empty
        // list.
        service.route("/api/auth-login", FakeResponse::json(200, signedInReply(alice, "acc-1")));
        service.route("/sb/rest/v1/user_equipment", FakeResponse::json(200, R"([{"id":"e1","type":"body","name":"F3"}])"));
        service.route("/sb/rest/v1/user_kits", FakeResponse::json(200, "[]"));
        auto endpoints = std::make_shared<ServiceEndpoints>(
            ServiceEndpoints{service.baseURL(), service.baseURL() + "/sb", anonKey, QStringLiteral("help@x.example")});
        // `network` and `improve` are passed as plain pointers to members of this struct, so the
        // application built from them must be gone before they are.
        const AccountEnvironment account{.network = network.get(),
                                         .endpoints = endpoints,
                                         .tokens = std::make_shared<MemoryTokenStore>(),
                                         .cacheDirectory = dir.filePath(QStringLiteral("cache")),
                                         .improve = &improve};
        // The content factory copies `account`, but the settings factory captures `this` and reads
        // `improve` when it is called. The Application must therefore stay at its address for as
        // long as `app` exists.
        app = std::make_unique<MORVHEICConverterApp>(MORVHEICConverterApp::Parts{
            .installRawDecoderHooks = &installRawDecoderHooks,
            .flushSampleQueue = {},
            .makeContent =
                [account] { return new ContentView(std::make_unique<AppComposition>(desktopWindowServices(), ConverterEnvironment{}, account)); },
            .makeSettings = [this] { return new ImproveSettingsView(improve, std::nullopt, QStringLiteral("help@x.example")); },
            .installCommands = [](QMainWindow* w) { DarkroomCommands::install(w); },
            .openPaths = {}});
        window = app->mainWindow();
        view = qobject_cast<ContentView*>(window->centralWidget());
        // A fixed size gives the windows under comparison the same room for their layout. The
        // window has to be shown, since readableTexts() skips hidden ones.
        window->resize(1280, 860);
        window->show();
        settleAll();
        // The session is handed over directly instead of going through the sign-in form. The cache
        // file named after the user then serves as the sign that the equipment has arrived, so its
        // texts cannot be missing from one copy and present in another.
        MacAPIClient::TokenResponse session;
        session.accessToken = QStringLiteral("acc-1");
        session.refreshToken = QStringLiteral("r-1");
        session.user = MacAPIClient::SupabaseUser{alice, QStringLiteral("me@x.example")};
        await(view->auth().adoptSession(session));
        // The equipment of the new user is in before anything is read.
        EXPECT_TRUE(waitUntil(
            [&] { return QFile::exists(dir.filePath(QStringLiteral("cache/equipment-") + alice + QStringLiteral(".json"))); }, 20000));
        settleAll();
    }
    ~Application() {
        // The gate is shared by the whole process; a block left in it would cover the next
        // Application's window as well.
        MacUpdateGate::shared().setBlocked(std::nullopt);
        if (window) window->close();
        // Work posted by closing runs while the application object still exists. Only then is it
        // destroyed, with the fake service and the models still alive, and the last pass clears
        // the deletions that this leaves behind.
        settleAll();
        app.reset();
        settleAll();
    }
    MainWindowController& controller() { return view->controller(); }
    // Looked up by object name on each call and not stored, so no pointer is carried over a
    // rebuild of the content. Null when there is no such view.
    DarkroomView* darkroomScreen() { return view->findChild<DarkroomView*>(QStringLiteral("darkroomView")); }

    // Three small colour negatives dropped on the darkroom, as a hand drags them in, and developed.
    void developRoll(const QString& folder) {
        // The mode comes first and is settled, because the drop is sent to the darkroom view at
        // its laid-out size. A failed ASSERT_ returns from this function alone; the caller carries
        // on.
        controller().setModeSelection(AppMode::darkroom);
        settleAll();
        QList<QUrl> urls;
        for (const char* name : {"f1.tif", "f2.tif", "f3.tif"}) urls << QUrl::fromLocalFile(folder + "/" + name);
        DarkroomView* screen = darkroomScreen();
        ASSERT_TRUE(screen);
        // The drag and drop events keep a pointer to this object and do not own it, so it has to
        // live until both are handled.
        QMimeData files;
        files.setUrls(urls);
        const QPoint at(screen->width() / 2, screen->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(screen, &enter);
        // Events sent by hand reach the view whether or not it took the drag. In a real drag, Qt
        // delivers the drop just to a widget that accepted the enter event, so that is checked
        // here.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(screen, &dropped);
        DarkroomViewModel& vm = view->darkroom();
        // All three conditions are needed: the size rules out a queue that has not been filled
        // yet, the progress tells that three are done, and isRunning() that the run itself has
        // ended.
        ASSERT_TRUE(waitUntil([&] { return vm.queue().items.size() == 3u && vm.queue().progress().first == 3 && !vm.isRunning(); }, 120000));
        settleAll();
    }
    // The frame shown alone, once its preview is in.
    void openSingleFrame() {
        // Needs a roll from developRoll() with at least two frames and the darkroom in front,
        // since it clicks on the second tile.
        DarkroomViewModel& vm = view->darkroom();
        DarkroomView* screen = darkroomScreen();
        LightTableGrid* grid = screen->lightTable();
        // The index counts from 0, so 1 is the second frame. The scroll offset is taken off to get
        // from the grid's content to its viewport: a tile centred at y = 500 with the bar at 120
        // is clicked at 380.
        const QRectF second = grid->tileRect(1);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                           QPoint(int(second.center().x()), int(second.center().y()) - grid->verticalScrollBar()->value()));
        ASSERT_EQ(screen->currentStage(), screen->frameDetail());
        // An image alone is not enough, as it may be stale or the selected frame not ready for the
        // tools. Reading earlier would make the texts depend on timing.
        ASSERT_TRUE(waitUntil(
            [&] { return !vm.preview().previewImage().isNull() && !vm.preview().previewIsStale() && vm.tools().selectedFrameReady(); },
            30000));
        settleAll();
    }
};

// One row of the table that both freshCopies() and the test walk through. A row is opened several
// times in the same window, so `close` has to leave things such that `open` works again.
struct Surface {
    // Also the key under which the fresh texts are stored: two rows with one name would overwrite
    // each other, and a `closesInto` that matches no row makes the lookup throw.
    const char* name;
    std::function<void(Application&)> open;
    std::function<void(Application&)> close;
    // Null when it stays open through a switch. A popup of the window's content closes with the content it
    // hangs from (which is built anew); the switch is then checked on the screen left, the row named here.
    const char* closesInto = nullptr;
};

// Every surface the window reaches, each opened in its mode; closing leaves the state it was opened in.
std::vector<Surface> surfaces() {
    using Step = std::function<void(Application&)>;
    // Builds an opening step: go to the mode, let it settle, then do the extra action if there is
    // one. The settling lets the screen of that mode come up before the action looks for its
    // widgets. Mode and action are captured by value because the step outlives this call.
    const auto in = [](AppMode m, Step then = {}) -> Step {
        return [m, then](Application& a) {
            a.controller().setModeSelection(m);
            settleAll();
            if (then) then(a);
        };
    };
    // Does nothing when no popup is open, which is the case after a switch has already closed it.
    const auto closePopup = [](Application&) {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    };
    // The two plain screens, "converter" and "darkroom light table", close by going to the other
    // mode, so opening them again is a real change of mode. The other rows name their own mode in
    // `open` and do not depend on the row before.
    return {
        {"converter", in(AppMode::convert), in(AppMode::darkroom)},
        {"watch popover", in(AppMode::convert, [](Application& a) { a.controller().setShowWatchPopover(true); }),
         [](Application& a) { a.controller().setShowWatchPopover(false); }},
        {"watermark popover", in(AppMode::convert, [](Application& a) { a.controller().setShowWatermarkPopover(true); }),
         [](Application& a) { a.controller().setShowWatermarkPopover(false); }},
        {"language sheet", in(AppMode::convert, [](Application& a) { a.view->openLanguagePicker(); }),
         [](Application& a) { a.controller().setShowLangPicker(false); }},
        {"sign-in sheet", in(AppMode::convert, [](Application& a) { a.controller().openSignIn(); }),
         [](Application& a) { a.controller().setShowLogin(false); }},
        {"account menu", in(AppMode::convert,
                            [](Application& a) {
                                auto* control = a.view->findChild<QAbstractButton*>(QStringLiteral("accountMenu"));
                                ASSERT_TRUE(control && control->isVisible());
                                QTest::mouseClick(control, Qt::LeftButton);
                                // Without this check a click that opened nothing would pass
                                // unnoticed in the fresh copy, and the plain converter would be
                                // recorded as the menu's texts.
                                ASSERT_TRUE(QApplication::activePopupWidget());
                            }),
         closePopup, "converter"},
        {"my posts sheet", in(AppMode::convert,
                              [](Application& a) {
                                  // Waits for the one post the constructor put in the backend and
                                  // for the end of loading, so that neither an empty list nor a
                                  // loading state is read.
                                  a.controller().openMyPosts();
                                  auto* sheet = qobject_cast<MyPostsSheet*>(a.view->myPostsSheet());
                                  ASSERT_TRUE(sheet);
                                  ASSERT_TRUE(waitUntil([&] { return sheet->rowModel()->rowCount() == 1 && !a.view->myPosts().isLoading(); }, 20000));
                              }),
         [](Application& a) { a.controller().setShowMyPosts(false); }},
        {"update offer", in(AppMode::convert,
                            [](Application& a) {
                                // The configuration is applied directly, so the offer does not
                                // hang on a reply from the service.
                                a.view->updateChecker().apply(offer(2000000));
                                ASSERT_TRUE(a.view->updatePrompt().offer());
                            }),
         [](Application& a) {
             if (QDialog* sheet = a.view->updatePrompt().offer()) sheet->close();
             // Closed is Later, which is remembered: forgotten, the same build is offered again.
             UserDefaults::standard().remove(kDismissedKey);
         }},
        {"forced update screen", in(AppMode::convert, [](Application&) { MacUpdateGate::shared().setBlocked(offer(1000000).macos); }),
         [](Application&) { MacUpdateGate::shared().setBlocked(std::nullopt); }},
        {"settings window", in(AppMode::convert,
                               [](Application& a) {
                                   // The settings are a window of their own. readableTexts() takes
                                   // them in together with the main window behind, and waiting for
                                   // the load to end keeps passing states out of the lists.
                                   a.app->openSettings();
                                   ASSERT_TRUE(waitUntil([&] { return !a.improve.loading(); }, 20000));
                               }),
         [](Application& a) { a.app->settingsWindow()->close(); }},
        {"post sheet", in(AppMode::convert,
                          [](Application& a) {
                              // The film name is a literal and reads the same in any language. The
                              // sheet is awaited, as it need not exist when the call returns.
                              a.controller().handleDarkroomPost(testPicture(64, 48, QByteArray()), QStringLiteral("Portra 400"));
                              ASSERT_TRUE(waitUntil([&] { return a.view->composeSheet() != nullptr; }, 20000));
                          }),
         [](Application& a) { a.controller().clearComposePayload(); }},
        {"darkroom light table", in(AppMode::darkroom), in(AppMode::convert)},
        {"export panel", in(AppMode::darkroom,
                            [](Application& a) {
                                // Opened through the button's own method and not by a click; the
                                // two checks make sure the panel really is open before its texts
                                // are taken.
                                auto* button = a.view->findChild<DarkroomExportSettingsButton*>(QStringLiteral("exportSettingsSlot"));
                                ASSERT_TRUE(button && button->isVisible());
                                button->setOpen(true);
                                ASSERT_TRUE(button->isOpen());
                            }),
         closePopup, "darkroom light table"},
        // The pad is a window of its own, beside the main window, as the export panel's "Write…" opens it.
        {"signature pad", in(AppMode::darkroom, [](Application&) { SignaturePadSheet::present([] {}); }),
         [](Application&) { SignaturePadSheet::closeWindow(); }},
        {"single frame with every inspector card", in(AppMode::darkroom, [](Application& a) { a.openSingleFrame(); }),
         [](Application& a) { a.darkroomScreen()->leaveDetail(); }},
    };
}

// Sets the shared state, such as locale, stored defaults and the saved darkroom session, to a
// known start and clears it afterwards, since all of it outlives a single window.
class LanguageSwitchEverywhere : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageManager::shared().setLocale(L::en);
        UserDefaults::standard().setString("app_mode", "convert");
        // Removed here and again before each Application is built: developRoll() waits for exactly
        // three items, and frames brought back from an earlier session would upset that count.
        QFile::remove(darkroomSupportDirectory() + "/session.json");
        // Every inspector card open, so that all of their texts are on screen.
        for (auto flag : {InspectorContext::OpenFlag::levels, InspectorContext::OpenFlag::curve, InspectorContext::OpenFlag::finishing,
                          InspectorContext::OpenFlag::exif, InspectorContext::OpenFlag::presets})
            UserDefaults::standard().setBool(InspectorContext::key(flag), true);
        const int holder[4] = {12, 16, 10, 14};
        const int rebate[4] = {14, 12, 16, 10};
        const SyntheticScan scan = syntheticScan(FilmType::colorNegative, 480, 320, holder, rebate);
        // One synthetic scan is written under three names, so the windows all work on the same
        // pictures and differences in their texts do not come from the files.
        for (const char* name : {"f1.tif", "f2.tif", "f3.tif"}) writeScanTiff(scan.scan, scans.filePath(name));
    }
    void TearDown() override {
        LanguageManager::shared().setLocale(L::en);
        UserDefaults::standard().remove("app_mode");
        UserDefaults::standard().remove(kDismissedKey);
        for (auto flag : {InspectorContext::OpenFlag::levels, InspectorContext::OpenFlag::curve, InspectorContext::OpenFlag::finishing,
                          InspectorContext::OpenFlag::exif, InspectorContext::OpenFlag::presets})
            UserDefaults::standard().remove(InspectorContext::key(flag));
        QFile::remove(darkroomSupportDirectory() + "/session.json");
    }

    // Every surface opened in a window built in `locale`, its texts by name.
    std::map<std::string, QStringList> freshCopies(L locale) {
        // The locale is set before the window is built, so the widgets are constructed in it
        // rather than switched to it. It is still set on return; the caller goes back to English
        // itself.
        std::map<std::string, QStringList> texts;
        LanguageManager::shared().setLocale(locale);
        QFile::remove(darkroomSupportDirectory() + "/session.json");
        // Destroyed on return. That matters because readableTexts() reads the top-level windows of
        // the whole process: two applications alive together would end up in one list.
        Application fresh;
        fresh.developRoll(scans.path());
        for (const Surface& s : surfaces()) {
            s.open(fresh);
            settleAll();
            // Read after settling and before closing, under the row's own name, also for popups
            // that do not survive a switch.
            texts[s.name] = readableTexts();
            s.close(fresh);
            settleAll();
        }
        return texts;
    }

    // Belongs to the fixture and not to an Application, so the same files serve all the windows
    // built during the test. The directory is deleted with it.
    QTemporaryDir scans;
};

TEST_F(LanguageSwitchEverywhere, EveryOpenAndReopenedViewReadsAsAFreshCopy) {
    const L others[] = {L::zh, L::zhHant, L::ja};
    std::map<L, std::map<std::string, QStringList>> fresh;
    // All fresh copies are taken before the long-lived English window is built, so that there is
    // one application at a time.
    for (const L locale : others) fresh[locale] = freshCopies(locale);

    LanguageManager::shared().setLocale(L::en);
    QFile::remove(darkroomSupportDirectory() + "/session.json");
    Application a;
    a.developRoll(scans.path());
    for (const Surface& s : surfaces()) {
        for (const L locale : others) {
            const std::string language = LanguageManager::rawValue(locale).toStdString();
            const std::map<std::string, QStringList>& copies = fresh.at(locale);

            // Switched while it is open.
            s.open(a);
            settleAll();
            const QStringList english = readableTexts();
            LanguageManager::shared().setLocale(locale);
            settleAll();
            const QStringList whileOpen = readableTexts();
            // For the account menu, `closesInto` is "converter": the switch closes the menu, so
            // what is left must read like the fresh converter screen. Rows without it are compared
            // with their own copy.
            const QStringList& expected = copies.at(s.closesInto ? s.closesInto : s.name);
            EXPECT_EQ(whileOpen, expected) << s.name << ", switched to " << language << " while open:"
                                           << difference(whileOpen, expected).toStdString();
            // Guards against an empty success. If setLocale() changed nothing, the fresh copy
            // would be in English too and the comparison above would still hold.
            EXPECT_NE(whileOpen, english) << s.name << " in " << language;
            // Back to English with the surface still open, and only then closed, so the second
            // half begins in the same state as the first.
            LanguageManager::shared().setLocale(L::en);
            settleAll();
            s.close(a);
            settleAll();

            // Switched after it was opened once (and closed again).
            s.open(a);
            // This first opening is in English and its texts are not read. It is there so that
            // anything kept after closing was made in English and has to follow a switch that
            // comes while it is out of sight.
            settleAll();
            s.close(a);
            settleAll();
            LanguageManager::shared().setLocale(locale);
            settleAll();
            s.open(a);
            settleAll();
            const QStringList reopened = readableTexts();
            // Compared under the row's own name even for popups, because here the popup is opened
            // after the switch and is on screen when read.
            EXPECT_EQ(reopened, copies.at(s.name)) << s.name << ", opened again after a switch to " << language << ":"
                                                   << difference(reopened, copies.at(s.name)).toStdString();
            // Closed before the return to English, so the next language or row finds the surface
            // closed.
            s.close(a);
            settleAll();
            LanguageManager::shared().setLocale(L::en);
            settleAll();
        }
    }
}

} // namespace
} // namespace morv::test
