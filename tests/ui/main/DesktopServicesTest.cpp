// The desktop's file manager and browser as the real window reaches them, on a private bus where nothing starts
// on demand: Show in Files on a converted row and the output-folder button ask the file manager on the bus, else
// the launcher on PATH, one window per folder, and name the folder to the user when neither opened it; links go to
// the launcher and are named when it opened nothing.
#include "MainWindowFixture.hpp"
#include "support/FakeFileManager.hpp"
#include "support/FatCard.hpp"
#include "support/WindowThreadWatchdog.hpp"
#include "support/PrivateSessionBus.hpp"

#include "app/FolderNotOpened.hpp"
#include "platform/DriveQuestion.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/Workspace.hpp"
#include "settings/OutputFolderReveal.hpp"
#include "settings/OutputSettingsModel.hpp"
#include "ui/inspector/DarkroomExportSettingsPanel.hpp"
#include "ui/main/DesktopWindowServices.hpp"
#include "ui/main/FileListView.hpp"
#include "ui/main/ImproveViews.hpp"
#include "ui/main/UpdateDialogs.hpp"

#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

using namespace morv;
using namespace morv::test;

namespace {

// The "couldn't be opened" boxes (of folders, or of links) shown now, closing them.
QStringList closeFolderMessages(QLatin1String name = QLatin1String("folderNotOpened")) {
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->objectName() != name) continue;
        texts << box->text();
        box->close();
    }
    return texts;
}

// The same once the events waiting have run.
QStringList takeFolderMessages(QLatin1String name = QLatin1String("folderNotOpened")) {
    QApplication::processEvents();
    const QStringList texts = closeFolderMessages(name);
    QApplication::processEvents();
    return texts;
}

// A launcher first on PATH, or none on it: a script that notes each address it is given, runs `before` and exits
// with `code`, as xdg-open exits 3 when it finds no program for folders.
struct LauncherOnPath {
    QTemporaryDir bin;
    QByteArray oldPath = qgetenv("PATH");

    explicit LauncherOnPath(std::optional<int> code, const QByteArray& before = {}) {
        if (code) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            const QByteArray text = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log().toUtf8() + "'\n" + before + "\nexit " +
                                    QByteArray::number(*code) + "\n";
            EXPECT_TRUE(script.open(QIODevice::WriteOnly) && script.write(text) == text.size());
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Without a launcher, nothing else on PATH may stand in for it.
        qputenv("PATH", code ? bin.path().toLocal8Bit() + ':' + oldPath : bin.path().toLocal8Bit());
    }
    ~LauncherOnPath() { qputenv("PATH", oldPath); }
    QString log() const { return bin.filePath(QStringLiteral("launched")); }
    // The addresses it was given so far, and forgets them.
    QStringList takeLaunched() const {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        file.remove();
        return lines;
    }
};

// The shown button of that name: a panel built again leaves its predecessor until it is deleted.
QAbstractButton* shownButton(QWidget& root, const QString& name) {
    for (auto* button : root.findChildren<QAbstractButton*>(name))
        if (button->isVisible()) return button;
    return nullptr;
}

} // namespace

TEST(DesktopServices, ShowInFilesAsksTheFileManagerThenTheLauncherAndNamesAFolderNothingOpened) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    UserDefaults::standard().remove("morv.export.format");
    QTemporaryDir src;

    // The real window with the desktop's services.
    QMainWindow window;
    auto* view = new ContentView(std::make_unique<AppComposition>(desktopWindowServices(), ConverterEnvironment{},
                                                                  AccountEnvironment{.tokens = std::make_shared<MemoryTokenStore>()}));
    window.setCentralWidget(view);
    window.resize(view->minimumSizeHint());
    window.show();
    ConverterViewModel& vm = view->converter();

    struct Case {
        const char* name;
        std::optional<bool> fileManagerShows;  // none: no file manager on the bus
        std::optional<int> launcherExit;       // none: no launcher on PATH
        bool opened;
    };
    const Case cases[] = {
        {"a file manager on the bus", true, 3, true},
        {"a file manager that refuses, a launcher that opens", false, 0, true},
        {"a launcher that finds no program for folders", std::nullopt, 3, false},
        {"a launcher that opens", std::nullopt, 0, true},
        {"no file manager and no launcher", std::nullopt, std::nullopt, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A photo converted into a folder of its own, and the output folder another: a folder that opened is
        // answered so for a while without asking again.
        QTemporaryDir converted, output;
        const QString shot = src.filePath(QStringLiteral("shot-%1.png").arg(++number));
        encodeImage(photo(48, 32, number), ImageFileType::png, shot, {.threads = 1});
        vm.outputSettings().outputMode.set(OutputMode::custom(converted.path()));
        vm.addFiles({shot});
        ASSERT_TRUE(waitUntil([&] { return !vm.isAddingFiles() && vm.tasks().size() == number; }, 10000));
        vm.startConversion();
        ASSERT_TRUE(waitUntil([&] { return !vm.isConverting(); }, 60000));
        const ConversionTask task = vm.tasks().last();
        ASSERT_EQ(task.status, ConversionTask::Status::completed);
        vm.outputSettings().outputMode.set(OutputMode::custom(output.path()));
        Window::settle();
        FileRow* row = view->findChild<FileListView*>()->row(task.id);
        ASSERT_TRUE(row);
        auto* showInFiles = row->findChild<QAbstractButton*>(QStringLiteral("revealButton"));
        auto* outputFolder = shownButton(*view, QStringLiteral("revealOutputButton"));
        ASSERT_TRUE(showInFiles && outputFolder);

        std::optional<FakeFileManager> fileManager;
        if (c.fileManagerShows) {
            ASSERT_TRUE(fileManager.emplace(!*c.fileManagerShows).registered());
        }
        const LauncherOnPath launcher(c.launcherExit);
        const bool launches = c.launcherExit && !c.fileManagerShows.value_or(false);
        const struct {
            QAbstractButton* button;
            QString fileManagerCall;
            QString folder;
        } clicks[] = {{showInFiles, "ShowItems " + QUrl::fromLocalFile(task.outputURL).toString(), converted.path()},
                      {outputFolder, "ShowFolders " + QUrl::fromLocalFile(output.path()).toString(), output.path()}};
        for (const auto& click : clicks) {
            SCOPED_TRACE(click.fileManagerCall.toStdString());
            QTest::mouseClick(click.button, Qt::LeftButton);
            // The output folder is asked for once its drive has answered, off the window's thread.
            if (click.button == showInFiles) {
                EXPECT_EQ(Workspace::requestsInFlight(), 1) << "the click returns before the answer";
            }
            // What the click came to, once the file manager, the launcher or the message has had it. Looked at
            // between events while no request waits: a launcher still running may not have written its log yet.
            QStringList calls, launched, said;
            ASSERT_TRUE(waitUntil([&] {
                if (Workspace::requestsInFlight() != 0) return false;
                if (fileManager) calls += fileManager->takeCalls();
                launched += launcher.takeLaunched();
                said += closeFolderMessages();
                return !(calls.isEmpty() && launched.isEmpty() && said.isEmpty());
            }, 30000));
            EXPECT_EQ(said, c.opened ? QStringList() : QStringList{QStringLiteral("The folder couldn't be opened:\n") + click.folder});
            EXPECT_EQ(calls, fileManager ? QStringList{click.fileManagerCall} : QStringList());
            EXPECT_EQ(launched, launches ? QStringList{click.folder} : QStringList());
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

QString folderSaid(const QString& folder) {
    return QStringLiteral("The folder couldn't be opened:\n") + folder;
}

QString linkSaid(const QUrl& url) {
    return QStringLiteral("The link couldn't be opened:\n") + url.toDisplayString();
}

} // namespace

// A file manager may open a window for every item it is given: an export of six frames opens one window of
// their folder, and an export that went to two folders one of each.
// A file manager that takes the call but answers only after the caller gave up waiting (one that starts slowly):
// it shows the folder all the same, and the launcher must not open a second window beside it.
TEST(DesktopServices, AFileManagerThatAnswersTooLateIsTheOnlyOneAsked) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    QTemporaryDir folder;
    LauncherOnPath launcher(0);
    FakeFileManager fileManager(FakeFileManager::Answer::silent);
    ASSERT_TRUE(fileManager.registered());
    std::optional<bool> opened;
    Workspace::openFolder(folder.path(), [&](bool shown) { opened = shown; });
    ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }, 20000)) << "the call never ended";
    EXPECT_TRUE(*opened) << "the file manager that took the call is there";
    EXPECT_EQ(fileManager.takeCalls(), QStringList{"ShowFolders " + QUrl::fromLocalFile(folder.path()).toString()});
    QTest::qWait(300);
    EXPECT_TRUE(launcher.takeLaunched().isEmpty()) << "a second window was asked of the launcher";
}

TEST(DesktopServices, ShowInFilesOpensOneWindowPerFolderWithOneOfItsFilesSelected) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    auto files = [](const QTemporaryDir& dir, int count) {
        QStringList paths;
        for (int i = 1; i <= count; ++i) paths << dir.filePath(QStringLiteral("frame-%1.jpg").arg(i));
        return paths;
    };
    auto showItem = [](const QString& path) { return QStringLiteral("ShowItems ") + QUrl::fromLocalFile(path).toString(); };
    // The folders by letter: 'a' holds six of the files, 'b' two.
    struct Case {
        const char* name;
        bool twoFolders;
        std::optional<bool> fileManagerShows;  // none: no file manager on the bus
        std::optional<int> launcherExit;       // none: no launcher on PATH
        const char *calls, *launched, *messages;
    };
    const Case cases[] = {
        {"six files of one folder", false, true, 0, "a", "", ""},
        {"files of two folders", true, true, 0, "ab", "", ""},
        {"a file manager that refuses, a launcher that opens", true, false, 0, "ab", "ab", ""},
        {"a launcher that finds no program for folders", true, std::nullopt, 3, "", "ab", "ab"},
        {"nothing opens", false, std::nullopt, std::nullopt, "", "", "a"},
    };
    const WindowServices services = desktopWindowServices();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Folders of its own: one that opened is answered so for a while without asking again.
        QTemporaryDir a, b;
        const QStringList six = files(a, 6), two = files(b, 2);
        const auto each = [&](const char* folders, const std::function<QString(const QTemporaryDir&, const QString& first)>& what) {
            QStringList out;
            for (const char* f = folders; *f; ++f) out << (*f == 'a' ? what(a, six[0]) : what(b, two[0]));
            return out;
        };
        std::optional<FakeFileManager> fileManager;
        if (c.fileManagerShows) {
            ASSERT_TRUE(fileManager.emplace(!*c.fileManagerShows).registered());
        }
        const LauncherOnPath launcher(c.launcherExit);
        services.revealFiles(c.twoFolders ? QStringList{six[0], two[0], six[1], two[1], six[2]} : six);
        ASSERT_TRUE(waitUntil([] { return Workspace::requestsInFlight() == 0; }, 30000));
        if (fileManager) {
            EXPECT_EQ(fileManager->takeCalls(), each(c.calls, [&](const QTemporaryDir&, const QString& first) { return showItem(first); }));
        }
        // The folders answer in any order.
        EXPECT_EQ(sorted(launcher.takeLaunched()), sorted(each(c.launched, [](const QTemporaryDir& dir, const QString&) { return dir.path(); })));
        EXPECT_EQ(sorted(takeFolderMessages()), sorted(each(c.messages, [](const QTemporaryDir& dir, const QString&) { return folderSaid(dir.path()); })));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Clicks that come before the answer join the request still waiting for it, and a folder or an address that
// couldn't be opened has one box at a time: a later failure while it shows raises it instead of stacking another.
TEST(DesktopServices, ClicksBeforeTheAnswerAskOnceAndShowOneBoxAtATime) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir out;
    const QStringList files{out.filePath(QStringLiteral("a.jpg")), out.filePath(QStringLiteral("b.jpg"))};
    const QUrl link(QStringLiteral("https://quorine.example/converter-privacy.html#darkroom-samples"));
    const WindowServices services = desktopWindowServices();
    // No file manager, and a launcher that takes a moment to find no program: every request ends with it.
    const LauncherOnPath launcher(3, "sleep 0.3");
    struct Way {
        const char* name;
        std::function<void(int click)> click;
        QString launched;
        QLatin1String box;
        QString said;
    };
    const Way ways[] = {
        {"Show in Files, and the output folder in between",
         [&](int click) { click == 1 ? services.openURL(QUrl::fromLocalFile(out.path())) : services.revealFiles(files); }, out.path(),
         QLatin1String("folderNotOpened"), folderSaid(out.path())},
        {"a link", [&](int) { services.openURL(link); }, link.toString(QUrl::FullyEncoded), QLatin1String("linkNotOpened"), linkSaid(link)},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        for (int click = 0; click < 3; ++click) {
            way.click(click);
            QApplication::processEvents();
        }
        EXPECT_EQ(Workspace::requestsInFlight(), 1) << "the three clicks wait for one answer";
        ASSERT_TRUE(waitUntil([] { return Workspace::requestsInFlight() == 0; }, 30000));
        EXPECT_EQ(launcher.takeLaunched(), QStringList{way.launched});
        way.click(0);
        ASSERT_TRUE(waitUntil([] { return Workspace::requestsInFlight() == 0; }, 30000));
        EXPECT_EQ(launcher.takeLaunched(), QStringList{way.launched}) << "a click after the answer asks again";
        QString said = way.said;
        if (way.box == QLatin1String("folderNotOpened")) {
            // Why it can't be opened, found by a later click while the box shows, is said in that box.
            services.tellFolderNotOpened(out.path(), QStringLiteral("Why"));
            said += QStringLiteral("\n\nWhy");
        }
        EXPECT_EQ(takeFolderMessages(way.box), QStringList{said});
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A file manager answers before its window shows, and a press then would open another window of the folder:
// presses for a folder that opened, right after the answer, hear that it opened and ask nothing, until a
// while has passed. A folder that didn't open is asked for again at once.
TEST(DesktopServices, PressesRightAfterAFolderOpenedOpenNoOtherWindow) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const WindowServices services = desktopWindowServices();
    struct Case {
        const char* name;
        std::optional<bool> fileManagerShows;  // none: no file manager on the bus
        int launcherExit;
        bool opened;
    };
    const Case cases[] = {
        {"a file manager on the bus", true, 0, true},
        {"a file manager that refuses, a launcher that opens", false, 0, true},
        {"a launcher that finds no program for folders", std::nullopt, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir out;
        const QString file = out.filePath(QStringLiteral("frame-1.jpg"));
        const QString showItem = QStringLiteral("ShowItems ") + QUrl::fromLocalFile(file).toString();
        std::optional<FakeFileManager> fileManager;
        if (c.fileManagerShows) {
            ASSERT_TRUE(fileManager.emplace(!*c.fileManagerShows).registered());
        }
        const LauncherOnPath launcher(c.launcherExit);
        const bool launches = !c.fileManagerShows.value_or(false);
        auto press = [&](const std::function<void()>& how) {
            how();
            EXPECT_EQ(Workspace::requestsInFlight(), 1) << "the press returns before the answer";
            ASSERT_TRUE(waitUntil([] { return Workspace::requestsInFlight() == 0; }, 30000));
        };
        const std::function<void()> showInFiles = [&] { services.revealFiles({file}); };
        const std::function<void()> outputFolder = [&] { services.openURL(QUrl::fromLocalFile(out.path())); };

        press(showInFiles);
        QElapsedTimer since;
        since.start();
        EXPECT_EQ(fileManager ? fileManager->takeCalls() : QStringList(), fileManager ? QStringList{showItem} : QStringList());
        EXPECT_EQ(launcher.takeLaunched(), launches ? QStringList{out.path()} : QStringList());
        // Four more presses, and the output folder's button among them, each after the answer to the last.
        for (const auto& how : {showInFiles, showInFiles, outputFolder, showInFiles}) press(how);
        const int asked = c.opened ? 0 : 4;
        EXPECT_EQ(fileManager ? fileManager->takeCalls().size() : 0, 0);
        EXPECT_EQ(launcher.takeLaunched(), QStringList(asked, out.path()));
        EXPECT_EQ(takeFolderMessages(), c.opened ? QStringList() : QStringList{folderSaid(out.path())});

        // Once the while has passed, a press asks again.
        if (c.opened) QTest::qWait(std::max(0, int(Workspace::kOpenedFolderHold.count() - since.elapsed())) + 50);
        press(showInFiles);
        EXPECT_EQ(fileManager ? fileManager->takeCalls() : QStringList(), fileManager ? QStringList{showItem} : QStringList());
        EXPECT_EQ(launcher.takeLaunched(), launches ? QStringList{out.path()} : QStringList());
        takeFolderMessages();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every link (the sample programme's, the update's download, the header's home page) goes to the launcher, and
// only a launcher that exits 0 opened it: a launcher that finds no program, one that crashes, or none at all
// leaves a box that names the address.
TEST(DesktopServices, LinksGoToTheLauncherAndSayWhenNothingOpenedThem) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const QUrl privacy(QStringLiteral("https://quorine.example/converter-privacy.html#darkroom-samples"));
    const QUrl download(QStringLiteral("https://quorine.example/download/quorine-2.0.tar.gz"));
    const QUrl home(QStringLiteral("https://quorine.example/"));
    ImproveConsentCard card([] {}, [] {}, privacy);
    QLabel* learnMore = nullptr;
    for (QLabel* label : card.findChildren<QLabel*>())
        if (label->text().contains(QLatin1String("href="))) learnMore = label;
    ASSERT_TRUE(learnMore);
    MacUpdateConfig update;
    update.downloadUrl = download.toString();
    const WindowServices services = desktopWindowServices();
    const struct {
        const char* name;
        std::function<void()> open;
        QUrl url;
    } ways[] = {
        {"the sample programme's privacy link", [&] { emit learnMore->linkActivated(privacy.toString()); }, privacy},
        {"the update's download", [&] { UpdateActions::standard().openDownload(update); }, download},
        {"the header's home page", [&] { services.openURL(home); }, home},
    };
    const struct {
        const char* name;
        std::optional<int> launcherExit;
        QByteArray before;
        bool opened;
    } cases[] = {
        {"a launcher that opens", 0, {}, true},
        {"a launcher that finds no program", 3, {}, false},
        {"a launcher that crashes", 0, "kill -KILL $$", false},
        {"no launcher", std::nullopt, {}, false},
    };
    for (const auto& c : cases)
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            const LauncherOnPath launcher(c.launcherExit, c.before);
            way.open();
            ASSERT_TRUE(waitUntil([] { return Workspace::requestsInFlight() == 0; }, 30000));
            EXPECT_EQ(launcher.takeLaunched(), c.launcherExit ? QStringList{way.url.toString(QUrl::FullyEncoded)} : QStringList());
            EXPECT_EQ(takeFolderMessages(QLatin1String("linkNotOpened")), c.opened ? QStringList() : QStringList{linkSaid(way.url)});
        }
    expectInEveryLanguage([&] { return linkNotOpenedText(home); }, "The link couldn't be opened:\nhttps://quorine.example/",
                          "无法打开链接:\nhttps://quorine.example/", "無法打開連結:\nhttps://quorine.example/",
                          "リンクを開けませんでした:\nhttps://quorine.example/");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The program's threads hold the quit signals back for the one thread that hears them: the launcher, and what it
// starts, hold none back, or a logout's SIGTERM would never reach the browser it opened. The launcher reads its own
// mask with the shell's builtins: a command it ran would show the mask the shell gives its children. A program
// started as any other holds them back, and the reader sees that.
TEST(DesktopServices, TheLauncherStartsWithNoSignalHeldBack) {
    sigset_t quitSignals, before;
    sigemptyset(&quitSignals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&quitSignals, signal);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &quitSignals, &before), 0);
    const auto restored = qScopeGuard([&] { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); });
    const auto bit = [](int signal) { return 1ull << (signal - 1); };
    const struct {
        const char* name;
        bool throughShowInFiles;  // else started from this thread as a plain QProcess
        unsigned long long held;
    } cases[] = {
        {"the launcher as a link starts it", true, 0},
        {"the same program started as any other", false, bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherOnPath launcher(0, "while read -r name value; do\n"
                                         "  if [ \"$name\" = SigBlk: ]; then printf '%s\\n' \"$value\" > \"$0.held\"; fi\n"
                                         "done < /proc/$$/status");
        const QString url = QStringLiteral("https://quorine.example/");
        if (c.throughShowInFiles) {
            Workspace::open(QUrl(url), [](bool) {});
            ASSERT_TRUE(waitUntil([] { return Workspace::requestsInFlight() == 0; }, 30000));
        } else {
            QProcess plain;
            plain.start(launcher.bin.filePath(QStringLiteral("xdg-open")), {url});
            ASSERT_TRUE(plain.waitForFinished(30000));
        }
        QFile held(launcher.bin.filePath(QStringLiteral("xdg-open.held")));
        ASSERT_TRUE(held.open(QIODevice::ReadOnly)) << "the launcher didn't run";
        const QByteArray mask = held.readAll().trimmed();
        ASSERT_FALSE(mask.isEmpty());
        EXPECT_EQ(mask.toULongLong(nullptr, 16) & (bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP)), c.held) << mask.toStdString();
    }
}

namespace {

// Why no FAT card can be had here, if none can (the cases that need one then skip).
std::optional<QString> noCardHere() {
    QTemporaryDir folder;
    FatCard card(folder.path());
    return card.make();
}

// The window with the desktop's services, the converter's button that shows the output folder, and the darkroom's
// (its export settings' panel, over the same settings, as its popover holds it).
struct OutputFolderButtons {
    QMainWindow window;
    ContentView* view = new ContentView(std::make_unique<AppComposition>(
        desktopWindowServices(), ConverterEnvironment{}, AccountEnvironment{.tokens = std::make_shared<MemoryTokenStore>()}));
    OutputSettingsModel& settings = view->converter().outputSettings();
    DarkroomExportSettingsPanel panel{settings, std::nullopt};

    OutputFolderButtons() {
        window.setCentralWidget(view);
        window.resize(view->minimumSizeHint());
        window.show();
        panel.show();
        Window::settle();
    }
    ~OutputFolderButtons() {
        closeFolderMessages();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Chooses the folder, and waits for its drive to be noted.
    void choose(const QString& folder) {
        settings.outputMode.set(OutputMode::custom(folder));
        EXPECT_TRUE(waitUntil([&] { return settings.outputMode().driveNoted(); }, 10000));
        Window::settle();
    }
    // The buttons as they are shown now: the converter's is built again as the folder changes.
    std::vector<std::pair<const char*, QAbstractButton*>> buttons() {
        QAbstractButton* darkroom = nullptr;
        for (auto* button : panel.findChildren<QAbstractButton*>())
            if (button->toolTip() == Workspace::showInFilesTitle()) darkroom = button;
        return {{"the converter's", shownButton(*view, QStringLiteral("revealOutputButton"))}, {"the darkroom's", darkroom}};
    }
};

// What a click came to within `patience`: the folders the launcher was given (no file manager on this bus) and the
// messages shown, once one of them has it. Looked at between events while no request waits: a launcher still
// running may not have written its log yet.
std::pair<QStringList, QStringList> answerTo(const LauncherOnPath& launcher, int patience = 10000) {
    QStringList launched, said;
    waitUntil([&] {
        if (Workspace::requestsInFlight() != 0) return false;
        launched += launcher.takeLaunched();
        said += closeFolderMessages();
        return !(launched.isEmpty() && said.isEmpty());
    }, patience);
    return {launched, said};
}

} // namespace

// The output folder is a card's own folder or a folder on it, and the card is out: neither button that shows the
// folder opens or makes anything at the card's bare mount point, nor makes that folder anew once an automounter has
// removed it (either would hide the card's files once it is back, or keep it from mounting); each says that the
// drive isn't there. With the card back, the folder on it opens, made where it was missing.
TEST(OutputFolderOnACard, TheShowButtonsMakeNothingWhileTheCardIsOutAndSaySo) {
    if (!privateBusProvider()) {
        if (const auto why = noCardHere()) GTEST_SKIP() << why->toStdString();
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) FAIL() << why->toStdString();
    const QString mountPoint = card.mountPoint();
    const LauncherOnPath launcher(0);
    OutputFolderButtons f;
    const QString folders[] = {mountPoint, mountPoint + "/Converted"};
    for (int turn = 0; turn < 2; ++turn) {
        const QString& folder = folders[turn];
        SCOPED_TRACE(folder.toStdString());
        f.choose(folder);
        ASSERT_EQ(f.settings.outputMode().drive(), mountPoint);
        card.takeOut();
        const QString said = folderSaid(folder) + "\n\nThe drive it is on (" + mountPoint + ") isn't there — plug it in again";
        for (const bool mountPointRemoved : {false, true}) {
            SCOPED_TRACE(mountPointRemoved ? "its mount point removed" : "its mount point left");
            if (mountPointRemoved) {
                ASSERT_TRUE(QDir().rmdir(mountPoint));
            }
            for (const auto& [name, button] : f.buttons()) {
                SCOPED_TRACE(name);
                ASSERT_TRUE(button);
                QTest::mouseClick(button, Qt::LeftButton);
                const auto [launched, messages] = answerTo(launcher);
                EXPECT_EQ(messages, QStringList{said});
                EXPECT_EQ(launched, QStringList()) << "the bare folder was opened";
                if (mountPointRemoved) EXPECT_FALSE(QFileInfo::exists(mountPoint)) << "the card's folder was made anew";
                else EXPECT_EQ(QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
                    << "made on the disk below the card";
            }
        }
        // Back: one button a turn (a folder that opened is answered so for a while, without asking again).
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        ASSERT_TRUE(card.putIn());
        const auto [name, button] = f.buttons()[turn];
        SCOPED_TRACE(name);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(answerTo(launcher), std::pair(QStringList{folder}, QStringList()));
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_TRUE(isMountRoot(mountPoint));
    }
    const OutputMode elsewhere = OutputMode::custom(root.filePath("gone/out")).onDrive(root.filePath("gone"));
    const QString gone = root.filePath("gone");
    expectInEveryLanguage([&] { return folderNotOpenedText(elsewhere.customFolder(), OutputFolderReveal::of(elsewhere).why).replace(gone, "G"); },
                          "The folder couldn't be opened:\nG/out\n\nThe drive it is on (G) isn't there — plug it in again",
                          "无法打开文件夹:\nG/out\n\n它所在的磁盘(G)不在了 —— 请重新插上",
                          "無法打開資料夾:\nG/out\n\n它所在的磁碟(G)不在了 —— 請重新插上",
                          "フォルダを開けませんでした:\nG/out\n\nそのドライブ(G)がありません —— もう一度接続してください");
}

// The threads of this process.
int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// The output folder is on a card that stops answering: a click on either button that shows it returns at once,
// and the window goes on answering while the card doesn't; after about a second the user is told that the drive
// isn't answering, and clicks meanwhile ask the card nothing new (one thread waits on it, however many clicks).
// The folder opens, once, made on the card, once it answers.
TEST(OutputFolderOnACard, TheShowButtonsDoNotWaitForACardThatHangsAndSaySo) {
    if (!privateBusProvider()) {
        if (const auto why = noCardHere()) GTEST_SKIP() << why->toStdString();
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) FAIL() << why->toStdString();
    const LauncherOnPath launcher(0);
    OutputFolderButtons f;
    // A folder of each button's own: one that opened is answered so for a while, without asking again.
    for (const int turn : {0, 1}) {
        const QString folder = card.mountPoint() + "/Converted " + QString::number(turn);
        f.choose(folder);
        const auto [name, button] = f.buttons()[turn];
        SCOPED_TRACE(name);
        ASSERT_TRUE(button);
        int threads = 0;
        std::optional<WindowThreadWatchdog> watchdog;  // from once the card is stopped
        EXPECT_TRUE(returnsWhileTheCardHangs(card, [&] {
            watchdog.emplace(watchingCard(card));
            QTest::mouseClick(button, Qt::LeftButton);
            for (int i = 0; i < 10; ++i) QApplication::processEvents();
            threads = threadCount();
        })) << "the click waited for the card";
        EXPECT_EQ(answerTo(launcher, 200), std::pair(QStringList(), QStringList())) << "answered at once while the card hangs";
        watchdog->end();
        EXPECT_FALSE(watchdog->driveWait()) << watchdog->summary();
        const QString said = folderSaid(folder) + "\n\nThe drive it is on (" + card.mountPoint() + ") isn't answering — it opens once the drive answers";
        EXPECT_EQ(answerTo(launcher, 3000), std::pair(QStringList(), QStringList{said}));
        for (int click = 0; click < 30; ++click) {
            QTest::mouseClick(button, Qt::LeftButton);
            QApplication::processEvents();
        }
        EXPECT_LE(threadCount(), threads + 2) << "the clicks asked the card again";
        EXPECT_EQ(closeFolderMessages(), QStringList{said}) << "a click while the card hangs says so again";
        card.thaw();
        EXPECT_EQ(answerTo(launcher), std::pair(QStringList{folder}, QStringList()));
        EXPECT_EQ(answerTo(launcher, 500), std::pair(QStringList(), QStringList())) << "opened more than once";
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    expectInEveryLanguage([] { return driveNotAnsweringText("/media/card"); },
                          "The drive it is on (/media/card) isn't answering — it opens once the drive answers",
                          "它所在的磁盘(/media/card)没有响应 —— 磁盘响应后会打开", "它所在的磁碟(/media/card)沒有回應 —— 磁碟回應後會打開",
                          "そのドライブ(/media/card)が応答しません —— 応答があり次第開きます");
}
