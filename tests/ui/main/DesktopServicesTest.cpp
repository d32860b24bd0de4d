// The desktop's file manager and browser as the real window reaches them, on a private bus where nothing starts
// on demand: Show in Files on a converted row and the output-folder button ask the file manager on the bus, else
// the launcher on PATH, one window per folder, and name the folder to the user when neither opened it; links go to
// the launcher and are named when it opened nothing.
#include "MainWindowFixture.hpp"
#include "support/FakeFileManager.hpp"
#include "support/PrivateSessionBus.hpp"

#include "app/FolderNotOpened.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/Workspace.hpp"
#include "ui/main/DesktopWindowServices.hpp"
#include "ui/main/FileListView.hpp"
#include "ui/main/ImproveViews.hpp"
#include "ui/main/UpdateDialogs.hpp"

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;
using namespace morv::test;

namespace {

// The open "couldn't be opened" boxes (of folders, or of links), closing them.
QStringList takeFolderMessages(QLatin1String name = QLatin1String("folderNotOpened")) {
    QApplication::processEvents();
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->objectName() != name) continue;
        texts << box->text();
        box->close();
    }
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
            EXPECT_EQ(Workspace::requestsInFlight(), 1) << "the click returns before the answer";
            ASSERT_TRUE(waitUntil([] { return Workspace::requestsInFlight() == 0; }, 30000));
            EXPECT_EQ(takeFolderMessages(), c.opened ? QStringList() : QStringList{QStringLiteral("The folder couldn't be opened:\n") + click.folder});
            if (fileManager) {
                EXPECT_EQ(fileManager->takeCalls(), QStringList{click.fileManagerCall});
            }
            EXPECT_EQ(launcher.takeLaunched(), launches ? QStringList{click.folder} : QStringList());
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
        EXPECT_EQ(takeFolderMessages(way.box), QStringList{way.said});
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
