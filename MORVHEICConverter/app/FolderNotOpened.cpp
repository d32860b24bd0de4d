/*
 * Shows one warning box per folder or address that couldn't be opened. The callers hand the
 * opening to Workspace with a callback; a failure reaches tell, which looks the subject up in the
 * shared table and either reuses the visible box or makes a new one. The table holds guarded
 * pointers, since each box deletes itself on closing.
 */
#include "app/FolderNotOpened.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Workspace.hpp"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

namespace morv {
namespace {

// The box that shows for each folder or address, until it is closed.
QHash<QString, QPointer<QMessageBox>> showing;

// The answer may come after `parent` has gone: the message then goes over the active window.
QMessageBox* tell(const QString& subject, const QString& title, const QString& text, const QString& name, QWidget* parent) {
    if (QMessageBox* shown = showing.value(subject); shown && shown->isVisible()) {
        shown->setText(text);
        shown->raise();
        return shown;
    }
    // Entries whose box has closed read as null and are dropped here, so the table doesn't grow
    // with each failed folder.
    showing.removeIf([](const auto& entry) { return entry.value().isNull(); });
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent ? parent : QApplication::activeWindow());
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    showing.insert(subject, box);
    // open() returns at once, unlike exec(), so no nested event loop runs inside the callback that
    // reported the failure.
    box->open();
    return box;
}

} // namespace

QString folderNotOpenedText(const QString& folder, const QString& why) {
    const QString path = QDir::toNativeSeparators(folder) + (why.isEmpty() ? QString() : QStringLiteral("\n\n") + why);
    return localized(QStringLiteral("无法打开文件夹:\n") + path, QStringLiteral("The folder couldn't be opened:\n") + path,
                     QStringLiteral("無法打開資料夾:\n") + path, QStringLiteral("フォルダを開けませんでした:\n") + path);
}

QString linkNotOpenedText(const QUrl& url) {
    const QString address = url.toDisplayString();
    return localized(QStringLiteral("无法打开链接:\n") + address, QStringLiteral("The link couldn't be opened:\n") + address,
                     QStringLiteral("無法打開連結:\n") + address, QStringLiteral("リンクを開けませんでした:\n") + address);
}

QMessageBox* tellFolderNotOpened(const QString& folder, QWidget* parent, const QString& why) {
    // The cleaned path is the key: "/a/b/" and "/a//b" both become "/a/b" and share one box, while
    // the text shows the folder as it was given.
    return tell(QDir::cleanPath(folder), Workspace::showInFilesTitle(), folderNotOpenedText(folder, why), QStringLiteral("folderNotOpened"), parent);
}

void showInFilesOrTell(const QStringList& paths, QWidget* parent) {
    // The guarded pointer turns null if the parent is destroyed before the answer comes; a raw
    // pointer would dangle.
    Workspace::activateFileViewerSelecting(paths, [parent = QPointer<QWidget>(parent)](const QString& folder, bool opened) {
        if (!opened) tellFolderNotOpened(folder, parent);
    });
}

void openFolderOrTell(const QString& folder, QWidget* parent) {
    Workspace::openFolder(folder, [folder, parent = QPointer<QWidget>(parent)](bool opened) {
        if (!opened) tellFolderNotOpened(folder, parent);
    });
}

void openAddressOrTell(const QUrl& url, QWidget* parent) {
    if (url.isLocalFile()) return openFolderOrTell(url.toLocalFile(), parent);
    Workspace::open(url, [url, parent = QPointer<QWidget>(parent)](bool opened) {
        // The window's own name stands as the title: a link has no command of its own to name.
        if (!opened) tell(url.toString(QUrl::FullyEncoded), QString(), linkNotOpenedText(url), QStringLiteral("linkNotOpened"), parent);
    });
}

} // namespace morv
