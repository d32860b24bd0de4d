// The desktop's file manager as the real window reaches it, on a private bus where nothing starts on demand:
// Show in Files on a converted row and the output-folder button ask the file manager on the bus, else the
// launcher on PATH, and name the folder to the user when neither opened it.
#include "MainWindowFixture.hpp"
#include "support/FakeFileManager.hpp"
#include "support/PrivateSessionBus.hpp"

#include "platform/UserDefaults.hpp"
#include "platform/Workspace.hpp"
#include "ui/main/DesktopWindowServices.hpp"
#include "ui/main/FileListView.hpp"

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;
using namespace morv::test;

namespace {

// The open "couldn't be opened" boxes, closing them.
QStringList takeFolderMessages() {
    QApplication::processEvents();
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->objectName() != QLatin1String("folderNotOpened")) continue;
        texts << box->text();
        box->close();
    }
    QApplication::processEvents();
    return texts;
}

// A launcher first on PATH, or none on it: a script that notes each address it is given and exits with `code`,
// as xdg-open exits 3 when it finds no program for folders.
struct LauncherOnPath {
    QTemporaryDir bin;
    QByteArray oldPath = qgetenv("PATH");

    explicit LauncherOnPath(std::optional<int> code) {
        if (code) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            const QByteArray text = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log().toUtf8() + "'\nexit " + QByteArray::number(*code) + "\n";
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

} // namespace

TEST(DesktopServices, ShowInFilesAsksTheFileManagerThenTheLauncherAndNamesAFolderNothingOpened) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    UserDefaults::standard().remove("morv.export.format");
    QTemporaryDir src, out;
    const QString shot = src.filePath(QStringLiteral("shot.png"));
    encodeImage(photo(48, 32, 1), ImageFileType::png, shot, {.threads = 1});

    // The real window with the desktop's services; one photo converted into `out`.
    QMainWindow window;
    auto* view = new ContentView(std::make_unique<AppComposition>(desktopWindowServices(), ConverterEnvironment{},
                                                                  AccountEnvironment{.tokens = std::make_shared<MemoryTokenStore>()}));
    window.setCentralWidget(view);
    window.resize(view->minimumSizeHint());
    window.show();
    ConverterViewModel& vm = view->converter();
    vm.outputSettings().outputMode.set(OutputMode::custom(out.path()));
    vm.addFiles({shot});
    ASSERT_TRUE(waitUntil([&] { return !vm.isAddingFiles() && vm.tasks().size() == 1; }, 10000));
    vm.startConversion();
    ASSERT_TRUE(waitUntil([&] { return !vm.isConverting(); }, 60000));
    const ConversionTask task = vm.tasks().first();
    ASSERT_EQ(task.status, ConversionTask::Status::completed);
    QApplication::processEvents();
    FileRow* row = view->findChild<FileListView*>()->row(task.id);
    ASSERT_TRUE(row);
    auto* showInFiles = row->findChild<QAbstractButton*>(QStringLiteral("revealButton"));
    auto* outputFolder = view->findChild<QAbstractButton*>(QStringLiteral("revealOutputButton"));
    ASSERT_TRUE(showInFiles && outputFolder);

    const QString fileURI = QUrl::fromLocalFile(task.outputURL).toString(), folderURI = QUrl::fromLocalFile(out.path()).toString();
    const QString said = QStringLiteral("The folder couldn't be opened:\n") + out.path();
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeFileManager> fileManager;
        if (c.fileManagerShows) ASSERT_TRUE(fileManager.emplace(!*c.fileManagerShows).registered());
        const LauncherOnPath launcher(c.launcherExit);
        const bool launches = c.launcherExit && !c.fileManagerShows.value_or(false);
        const struct {
            QAbstractButton* button;
            QString fileManagerCall;
        } clicks[] = {{showInFiles, "ShowItems " + fileURI}, {outputFolder, "ShowFolders " + folderURI}};
        for (const auto& click : clicks) {
            SCOPED_TRACE(click.fileManagerCall.toStdString());
            QTest::mouseClick(click.button, Qt::LeftButton);
            EXPECT_EQ(Workspace::requestsInFlight(), 1) << "the click returns before the answer";
            ASSERT_TRUE(waitUntil([] { return Workspace::requestsInFlight() == 0; }, 30000));
            EXPECT_EQ(takeFolderMessages(), c.opened ? QStringList() : QStringList{said});
            if (fileManager) EXPECT_EQ(fileManager->takeCalls(), QStringList{click.fileManagerCall});
            EXPECT_EQ(launcher.takeLaunched(), launches ? QStringList{out.path()} : QStringList());
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
