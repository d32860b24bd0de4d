#include "platform/FontRegistry.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"
#include "platform/UserDefaults.hpp"
#include "support/TestSupport.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace morv;

// Each case starts as a fresh process would: no font registered.
TEST(Startup, StepsRunInOrderAndWindowTakesDefaultSize) {
    FontRegistry::unregisterAll();
    std::vector<std::string> steps;
    bool fontsReadyAtHooks = true;
    bool flushed = false;
    MORVHEICConverterApp app({
        .installRawDecoderHooks =
            [&] {
                steps.push_back("hooks");
                fontsReadyAtHooks = FontRegistry::hasFace("DMMono-Regular");
            },
        .flushSampleQueue = [&] { flushed = true; },
        .makeContent = [] {
            auto* w = new QLabel("content");
            w->setMinimumSize(300, 200);
            return w;
        },
        .makeSettings = [] { return new QLabel("settings"); },
        .installCommands = [&](QMainWindow*) { steps.push_back("commands"); },
    });
    EXPECT_FALSE(fontsReadyAtHooks) << "decoder hooks come before the fonts";
    EXPECT_TRUE(FontRegistry::hasFace("DMMono-Regular")) << "fonts registered during start-up";
    EXPECT_FALSE(flushed) << "the flush runs on the event loop, after the initialiser returns";
    EXPECT_TRUE(test::waitUntil([&] { return flushed; }));

    QMainWindow* w = app.mainWindow();
    EXPECT_EQ(w->size(), QSize(620, 560));
    EXPECT_EQ(w->minimumSize(), QSize(300, 200));
    EXPECT_EQ(steps, (std::vector<std::string>{"hooks", "commands"}));

    // The settings window opens even though no darkroom was ever shown.
    app.openSettings();
    ASSERT_TRUE(app.settingsWindow());
    EXPECT_TRUE(app.settingsWindow()->isVisible());
    EXPECT_TRUE(app.settingsWindow()->findChild<QLabel*>());
    w->close();
    app.settingsWindow()->close();
}

TEST(Startup, RegistersResourceFolderAndFontsSubfolderOnly) {
    FontRegistry::unregisterAll();
    QTemporaryDir dir;
    const QString fonts = Paths::resourceFolder() + "/Fonts";
    QDir(dir.path()).mkpath("Fonts/nested");
    ASSERT_TRUE(QFile::copy(fonts + "/Sacramento-Regular.ttf", dir.filePath("Sacramento-Regular.ttf")));
    ASSERT_TRUE(QFile::copy(fonts + "/GreatVibes-Regular.ttf", dir.filePath("Fonts/GreatVibes.TTF")));
    ASSERT_TRUE(QFile::copy(fonts + "/DMMono-Light.ttf", dir.filePath("Fonts/nested/DMMono-Light.ttf")));
    const QStringList registered = FontRegistry::registerFonts(dir.path());
    EXPECT_EQ(registered.size(), 2);
    EXPECT_TRUE(FontRegistry::hasFace("Sacramento-Regular"));
    EXPECT_TRUE(FontRegistry::hasFace("GreatVibes-Regular"));
    EXPECT_FALSE(FontRegistry::hasFace("DMMono-Light")) << "sub-folders of Fonts are not entered";
}

TEST(Startup, NoFontsFolderStartsNormally) {
    FontRegistry::unregisterAll();
    QTemporaryDir dir;
    qputenv("MORV_RESOURCE_DIR", dir.path().toLocal8Bit());
    MORVHEICConverterApp app({.installRawDecoderHooks = {},
                              .flushSampleQueue = {},
                              .makeContent = [] { return new QLabel("x"); },
                              .makeSettings = {},
                              .installCommands = {}});
    EXPECT_FALSE(FontRegistry::hasFace("DMMono-Regular"));
    EXPECT_NE(app.mainWindow(), nullptr);
    app.mainWindow()->close();
    qunsetenv("MORV_RESOURCE_DIR");
}

// The main window comes back where and as large as it was at the last quit; without a saved place it takes the
// default size. (The mode keeps its own setting, read by the content at start.)
TEST(Startup, WindowComesBackAsItWasAtTheLastQuit) {
    const QString key = QString::fromLatin1(MORVHEICConverterApp::kGeometryKey);
    UserDefaults::standard().remove(key);
    const auto start = [](const std::function<void(QMainWindow&)>& use) {
        MORVHEICConverterApp app({.installRawDecoderHooks = {},
                                  .flushSampleQueue = {},
                                  .makeContent =
                                      [] {
                                          auto* w = new QLabel("content");
                                          w->setMinimumSize(300, 200);
                                          return w;
                                      },
                                  .makeSettings = {},
                                  .installCommands = {}});
        QPointer<QMainWindow> window = app.mainWindow();
        window->show();
        QCoreApplication::processEvents();
        use(*window);
        QApplication::closeAllWindows();  // as Quit does
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(window);
    };
    const QRect placed(40, 30, 700, 480);
    start([&](QMainWindow& w) {
        EXPECT_EQ(w.size(), QSize(620, 560));
        w.setGeometry(placed);
        QCoreApplication::processEvents();
        ASSERT_EQ(w.geometry(), placed);
    });
    EXPECT_TRUE(UserDefaults::standard().contains(key));
    start([&](QMainWindow& w) {
        EXPECT_EQ(w.geometry(), placed);
        w.setGeometry(placed.translated(20, 10));
    });
    start([&](QMainWindow& w) { EXPECT_EQ(w.geometry(), placed.translated(20, 10)); });
    UserDefaults::standard().remove(key);
}

// Qt's own dialogs speak the interface language from start-up on and switch with it; English is Qt's own.
// Quit asks the quit before any window closes, so that its bound runs from the key press on, and the event loop ends
// also where a window turned its close down; the main window closed by itself is no quit while the Settings window
// stays open.
TEST(Startup, QuitAsksTheQuitBeforeAnyWindowCloses) {
    std::vector<bool> mainShownWhenAsked;
    QMainWindow* window = nullptr;
    MORVHEICConverterApp app({.installRawDecoderHooks = {},
                              .flushSampleQueue = {},
                              .makeContent = [] { return new QLabel("content"); },
                              .makeSettings = [] { return new QLabel("settings"); },
                              .installCommands = {},
                              .openPaths = {},
                              .quitAsked = [&] { mainShownWhenAsked.push_back(window && window->isVisible()); }});
    window = app.mainWindow();
    window->show();
    app.openSettings();
    QCoreApplication::processEvents();
    window->close();
    EXPECT_TRUE(mainShownWhenAsked.empty()) << "closing the main window alone asked the quit";

    window->show();
    QAction* quit = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == localized("退出", "Quit")) quit = action;
    ASSERT_TRUE(quit);
    // A window that turns its close down, as the signature pad does while it asks.
    struct Refusing : QWidget {
        void closeEvent(QCloseEvent* event) override { event->ignore(); }
    };
    Refusing refusing;
    refusing.show();
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    // The window closed may be gone by the loop's end (its deletion may come before the exit).
    const QPointer<QMainWindow> held(window);
    EXPECT_EQ(QApplication::exec(), 0) << "the event loop went on";
    EXPECT_EQ(mainShownWhenAsked, std::vector<bool>{true});
    EXPECT_TRUE(!held || !held->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(Startup, QtDialogsFollowTheInterfaceLanguage) {
    using L = LanguageManager::AppLocale;
    LanguageManager::shared().setLocale(L::ja);
    const auto lookIn = [] {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        return label ? label->text() : QString();
    };
    ASSERT_EQ(lookIn(), "Look in:") << "no translation before the application starts";
    const QLocale before;
    {
        MORVHEICConverterApp app({.installRawDecoderHooks = {},
                                  .flushSampleQueue = {},
                                  .makeContent = [] { return new QLabel("x"); },
                                  .makeSettings = {},
                                  .installCommands = {}});
        struct Case {
            L locale;
            QString lookIn;
            QString qtLocale;  // the default locale Qt's dates, numbers and file types are written in
            QString folderType;  // the file dialog's type of a folder, missing from Qt's own translations
        };
        const Case cases[] = {{L::ja, "アドレス:", "ja_JP", "フォルダ"}, {L::zh, "查找范围：", "zh_CN", "文件夹"},
                              {L::zhHant, "尋找於：", "zh_TW", "資料夾"}, {L::en, "Look in:", "en_US", "Folder"},
                              {L::ja, "アドレス:", "ja_JP", "フォルダ"}};
        const QFileInfo folder(QDir::tempPath());
        for (const Case& c : cases) {
            LanguageManager::shared().setLocale(c.locale);
            EXPECT_EQ(lookIn(), c.lookIn) << LanguageManager::rawValue(c.locale).toStdString();
            EXPECT_EQ(QLocale().name(), c.qtLocale);
            EXPECT_EQ(QFileIconProvider().type(folder), c.folderType);
        }
    }
    // The application gone, its translations and locale go with it.
    EXPECT_EQ(lookIn(), "Look in:");
    EXPECT_EQ(QFileIconProvider().type(QFileInfo(QDir::tempPath())), "Folder");
    EXPECT_EQ(QLocale(), before);
    LanguageManager::shared().setLocale(L::en);
}
