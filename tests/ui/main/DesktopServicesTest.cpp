// The desktop's file manager as the window reaches it: when nothing opens a folder, the user is told which.
#include "support/TestSupport.hpp"
#include "support/UrlRecorder.hpp"

#include "platform/LanguageManager.hpp"
#include "ui/main/DesktopWindowServices.hpp"

#include <QApplication>
#include <QDesktopServices>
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

} // namespace

// The test session's bus has no file manager and the headless platform opens no address.
TEST(DesktopServices, AFolderNothingOpensIsNamedToTheUser) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shot.heic"));
    const WindowServices services = desktopWindowServices();
    const QString said = QStringLiteral("The folder couldn't be opened:\n") + dir.path();

    services.revealFiles({file});
    EXPECT_EQ(takeFolderMessages(), QStringList{said}) << "Show in Files";
    services.openURL(QUrl::fromLocalFile(dir.path()));
    EXPECT_EQ(takeFolderMessages(), QStringList{said}) << "the output folder";

    // A file manager that takes local addresses.
    UrlRecorder opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    services.revealFiles({file});
    services.openURL(QUrl::fromLocalFile(dir.path()));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(dir.path())}));
    EXPECT_TRUE(takeFolderMessages().isEmpty()) << "a folder that opened needs no word";
}
