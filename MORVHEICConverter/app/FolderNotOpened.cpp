#include "app/FolderNotOpened.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Workspace.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

namespace morv {

QString folderNotOpenedText(const QString& folder) {
    const QString path = QDir::toNativeSeparators(folder);
    return localized(QStringLiteral("无法打开文件夹:\n") + path, QStringLiteral("The folder couldn't be opened:\n") + path,
                     QStringLiteral("無法打開資料夾:\n") + path, QStringLiteral("フォルダを開けませんでした:\n") + path);
}

QMessageBox* tellFolderNotOpened(const QString& folder, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Warning, Workspace::showInFilesTitle(), folderNotOpenedText(folder), QMessageBox::Ok,
                                parent ? parent : QApplication::activeWindow());
    box->setObjectName(QStringLiteral("folderNotOpened"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

namespace {

// The answer may come after `parent` has gone: the message then goes over the active window.
Workspace::Opened tellWhenNotOpened(const QString& folder, QWidget* parent) {
    return [folder, parent = QPointer<QWidget>(parent)](bool opened) {
        if (!opened) tellFolderNotOpened(folder, parent);
    };
}

} // namespace

void showInFilesOrTell(const QStringList& paths, QWidget* parent) {
    if (paths.isEmpty()) return;
    Workspace::activateFileViewerSelecting(paths, tellWhenNotOpened(QFileInfo(paths.first()).absolutePath(), parent));
}

void openFolderOrTell(const QString& folder, QWidget* parent) {
    Workspace::openFolder(folder, tellWhenNotOpened(folder, parent));
}

void openAddressOrTell(const QUrl& url, QWidget* parent) {
    if (url.isLocalFile()) openFolderOrTell(url.toLocalFile(), parent);
    else Workspace::open(url);
}

} // namespace morv
