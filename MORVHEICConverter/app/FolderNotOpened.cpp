#include "app/FolderNotOpened.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Workspace.hpp"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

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

} // namespace morv
