#include "ui/darkroom/DarkroomMenu.hpp"

#include "platform/LanguageManager.hpp"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace morv::DarkroomCommands {
namespace {

QWidget* textEditor() {
    QWidget* w = QApplication::focusWidget();
    if (!w) return nullptr;
    if (auto* le = qobject_cast<QLineEdit*>(w); le && !le->isReadOnly()) return le;
    if (auto* te = qobject_cast<QTextEdit*>(w); te && !te->isReadOnly()) return te;
    if (auto* pe = qobject_cast<QPlainTextEdit*>(w); pe && !pe->isReadOnly()) return pe;
    if (auto* sb = qobject_cast<QAbstractSpinBox*>(w); sb && !sb->isReadOnly()) return sb;
    return nullptr;
}

// Sends an editing action to the focused widget, as the standard responder chain would.
void sendToFocusedWidget(const char* method) {
    if (QWidget* w = QApplication::focusWidget()) {
        if (auto* sb = qobject_cast<QAbstractSpinBox*>(w)) w = sb->findChild<QLineEdit*>();
        if (w) QMetaObject::invokeMethod(w, method);
    }
}

} // namespace

DarkroomCommandTarget* focusedDarkroom() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (auto* src = dynamic_cast<DarkroomFocusSource*>(w))
            if (auto* target = src->focusedDarkroom()) return target;
    if (QWidget* window = QApplication::activeWindow()) {
        for (QWidget* child : window->findChildren<QWidget*>())
            if (auto* src = dynamic_cast<DarkroomFocusSource*>(child); src && child->isVisible())
                if (auto* target = src->focusedDarkroom()) return target;
    }
    return nullptr;
}

bool textEditorHasFocus() { return textEditor() != nullptr; }

void performUndoRoute(UndoAction action) {
    DarkroomCommandTarget* darkroom = focusedDarkroom();
    switch (undoRoute(darkroom != nullptr, textEditorHasFocus())) {
    case UndoRoute::none: break;
    case UndoRoute::focusedWidget: sendToFocusedWidget(action == UndoAction::undo ? "undo" : "redo"); break;
    case UndoRoute::darkroom: perform(*darkroom, action); break;
    }
}

void performClipboardAction(ClipboardAction action) {
    DarkroomCommandTarget* darkroom = focusedDarkroom();
    if (clipboardActionApplies(darkroom != nullptr, textEditorHasFocus())) perform(*darkroom, action);
}

QMenu* install(QMainWindow* window) {
    QMenu* edit = window->menuBar()->addMenu(QString());
    auto add = [&](const QKeySequence& keys, auto slot) {
        QAction* a = edit->addAction(QString());
        a->setShortcut(keys);
        QObject::connect(a, &QAction::triggered, window, slot);
        return a;
    };
    QAction* undo = add(QKeySequence(QStringLiteral("Ctrl+Z")), [] { performUndoRoute(UndoAction::undo); });
    QAction* redo = add(QKeySequence(QStringLiteral("Ctrl+Shift+Z")), [] { performUndoRoute(UndoAction::redo); });
    edit->addSeparator();
    QAction* cut = add(QKeySequence::Cut, [] { sendToFocusedWidget("cut"); });
    QAction* copy = add(QKeySequence::Copy, [] { sendToFocusedWidget("copy"); });
    QAction* paste = add(QKeySequence::Paste, [] { sendToFocusedWidget("paste"); });
    QAction* selectAll = add(QKeySequence::SelectAll, [] { sendToFocusedWidget("selectAll"); });
    edit->addSeparator();
    QAction* copySettings = add(QKeySequence(QStringLiteral("Ctrl+Shift+C")), [] { performClipboardAction(ClipboardAction::copySettings); });
    QAction* pasteSettings = add(QKeySequence(QStringLiteral("Ctrl+Shift+V")), [] { performClipboardAction(ClipboardAction::pasteSettings); });
    QAction* pastePrevious = add(QKeySequence(QStringLiteral("Ctrl+Alt+V")), [] { performClipboardAction(ClipboardAction::pasteFromPrevious); });

    auto retitle = [=] {
        edit->setTitle(localized("编辑", "Edit"));
        undo->setText(localized("撤销", "Undo", "復原", "取り消す"));
        redo->setText(localized("重做", "Redo", "重做", "やり直す"));
        cut->setText(localized("剪切", "Cut"));
        copy->setText(localized("拷贝", "Copy"));
        paste->setText(localized("粘贴", "Paste"));
        selectAll->setText(localized("全选", "Select All"));
        copySettings->setText(localized("拷贝调整参数", "Copy Settings", "拷貝調整參數", "設定をコピー"));
        pasteSettings->setText(localized("粘贴调整参数", "Paste Settings", "貼上調整參數", "設定をペースト"));
        pastePrevious->setText(localized("同上一张", "Paste from Previous", "同上一張", "前のコマと同じ設定"));
    };
    retitle();
    QObject::connect(&LanguageManager::shared(), &LanguageManager::localeChanged, edit, retitle);

    // The three darkroom items are enabled only while a darkroom is focused.
    auto refresh = [=] {
        const bool has = focusedDarkroom() != nullptr;
        for (QAction* a : {copySettings, pasteSettings, pastePrevious}) a->setEnabled(has);
    };
    refresh();
    QObject::connect(qApp, &QApplication::focusChanged, edit, refresh);
    QObject::connect(edit, &QMenu::aboutToShow, edit, refresh);
    return edit;
}

} // namespace morv::DarkroomCommands
