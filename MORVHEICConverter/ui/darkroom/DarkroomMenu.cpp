/*
 * Builds the window's Edit menu and decides where each command goes when it is triggered, not when
 * the menu is built. Undo, redo and the settings commands look up the focused darkroom and text
 * editor afresh and let the route rules choose; cut, copy, paste and select all go to the focused
 * widget by slot name. Installed menus are kept in one static list, and focus changes lead to a
 * deferred pass over it that enables or disables the settings items.
 */
#include "ui/darkroom/DarkroomMenu.hpp"

#include "darkroom/DarkroomMenuCommands.hpp"
#include "platform/LanguageManager.hpp"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

namespace morv::DarkroomCommands {
namespace {

// A read-only field counts as no editor, so the route rules treat it like a button or any other
// widget.
QWidget* textEditor() {
    QWidget* w = QApplication::focusWidget();
    if (!w) return nullptr;
    if (auto* le = qobject_cast<QLineEdit*>(w); le && !le->isReadOnly()) return le;
    if (auto* te = qobject_cast<QTextEdit*>(w); te && !te->isReadOnly()) return te;
    if (auto* pe = qobject_cast<QPlainTextEdit*>(w); pe && !pe->isReadOnly()) return pe;
    if (auto* sb = qobject_cast<QAbstractSpinBox*>(w); sb && !sb->isReadOnly()) return sb;
    return nullptr;
}

// Sends an editing action to the focused widget, as the standard responder chain would: a widget without
// it (a button, a slider) lets it pass unanswered.
void sendToFocusedWidget(const char* method) {
    QWidget* w = QApplication::focusWidget();
    // A spin box has no undo, cut or paste slots of its own; its inner line edit has them, so the
    // action is sent there.
    if (auto* sb = qobject_cast<QAbstractSpinBox*>(w)) w = sb->findChild<QLineEdit*>();
    // The slot lookup needs the full signature, "undo()" for "undo". Checking first avoids the
    // warning Qt prints when a missing method is invoked.
    if (w && w->metaObject()->indexOfSlot(QByteArray(method).append("()").constData()) >= 0)
        QMetaObject::invokeMethod(w, method);
}

// The installed menus' darkroom items, whose enabled state follows the focused darkroom.
struct DarkroomItems {
    // Turns null when the menu is destroyed. The actions are the menu's children, so their plain
    // pointers may be used only while this one is set.
    QPointer<QMenu> menu;
    QList<QAction*> actions;
};
std::vector<DarkroomItems>& installedItems() {
    static std::vector<DarkroomItems> items;
    return items;
}

void refreshNow() {
    // Entries of destroyed menus must go first, since the loop below would otherwise touch deleted
    // actions.
    std::erase_if(installedItems(), [](const DarkroomItems& items) { return !items.menu; });
    const bool has = focusedDarkroom() != nullptr;
    for (const DarkroomItems& items : installedItems())
        for (QAction* a : items.actions) a->setEnabled(has);
}

// The focus moves in the middle of a widget tree's destruction too (a focused child that goes clears the
// focus), when the active window's child lists hold the entries already deleted: the refresh runs on the next
// turn of the event loop instead, once for a burst of changes.
void refreshSoon() {
    // The timer belongs to the application object and dies with it; the guarded pointer then turns
    // null.
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(qApp);
        timer->setSingleShot(true);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, timer, &refreshNow);
    }
    // Starting a timer that is already running restarts it, which folds a burst of calls into one
    // refresh.
    timer->start();
}

} // namespace

// A source that answers null doesn't end the search: the climb goes on to the outer widgets, then
// to the active window's visible children.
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
    // The darkroom case dereferences the target, so undoRoute may choose that route only when its
    // first argument is true.
    switch (undoRoute(darkroom != nullptr, textEditorHasFocus())) {
    case UndoRoute::none: break;
    case UndoRoute::focusedWidget: sendToFocusedWidget(action == UndoAction::undo ? "undo" : "redo"); break;
    case UndoRoute::darkroom: perform(*darkroom, action); break;
    }
}

void performClipboardAction(ClipboardAction action) {
    DarkroomCommandTarget* darkroom = focusedDarkroom();
    // As with undo, the rule must say no when there is no darkroom, because the target is
    // dereferenced here.
    if (clipboardActionApplies(darkroom != nullptr, textEditorHasFocus())) perform(*darkroom, action);
}

QMenu* install(QMainWindow* window) {
    QMenu* edit = window->menuBar()->addMenu(QString());
    auto add = [&](const QKeySequence& keys, auto slot) {
        QAction* a = edit->addAction(QString());
        a->setShortcut(keys);
        // With the window as context the connection ends when the window goes.
        QObject::connect(a, &QAction::triggered, window, slot);
        return a;
    };
    using DarkroomMenu::Command;
    const auto keys = &DarkroomMenu::shortcut;
    QAction* undo = add(keys(Command::undo), [] { performUndoRoute(UndoAction::undo); });
    QAction* redo = add(keys(Command::redo), [] { performUndoRoute(UndoAction::redo); });
    edit->addSeparator();
    QAction* cut = add(QKeySequence::Cut, [] { sendToFocusedWidget("cut"); });
    QAction* copy = add(QKeySequence::Copy, [] { sendToFocusedWidget("copy"); });
    QAction* paste = add(QKeySequence::Paste, [] { sendToFocusedWidget("paste"); });
    QAction* selectAll = add(QKeySequence::SelectAll, [] { sendToFocusedWidget("selectAll"); });
    edit->addSeparator();
    QAction* copySettings = add(keys(Command::copySettings), [] { performClipboardAction(ClipboardAction::copySettings); });
    QAction* pasteSettings = add(keys(Command::pasteSettings), [] { performClipboardAction(ClipboardAction::pasteSettings); });
    QAction* pastePrevious = add(keys(Command::pasteFromPrevious), [] { performClipboardAction(ClipboardAction::pasteFromPrevious); });

    // Captures the action pointers by value, because the locale connection keeps a copy that runs
    // long after install has returned.
    auto retitle = [=] {
        edit->setTitle(localized("编辑", "Edit"));
        undo->setText(DarkroomMenu::title(Command::undo));
        redo->setText(DarkroomMenu::title(Command::redo));
        cut->setText(localized("剪切", "Cut"));
        copy->setText(localized("拷贝", "Copy"));
        paste->setText(localized("粘贴", "Paste"));
        selectAll->setText(localized("全选", "Select All"));
        copySettings->setText(DarkroomMenu::title(Command::copySettings));
        pasteSettings->setText(DarkroomMenu::title(Command::pasteSettings));
        pastePrevious->setText(DarkroomMenu::title(Command::pasteFromPrevious));
    };
    retitle();
    // The menu is the context here, so no language change reaches its actions once it is gone.
    QObject::connect(&LanguageManager::shared(), &LanguageManager::localeChanged, edit, retitle);

    // The three darkroom items are enabled only while a darkroom is focused.
    installedItems().push_back({edit, {copySettings, pasteSettings, pastePrevious}});
    // Sets the first state at once, as no focus change need follow the installation.
    refreshNow();
    // A disabled action's shortcut doesn't fire, so the state has to follow the focus even while
    // the menu stays closed.
    QObject::connect(qApp, &QApplication::focusChanged, edit, &refreshSoon);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, edit, &refreshSoon);
    // Refreshes directly, since a deferred pass could come after the menu has opened with the old
    // state.
    QObject::connect(edit, &QMenu::aboutToShow, edit, &refreshNow);
    return edit;
}

void refreshMenus() { refreshSoon(); }

} // namespace morv::DarkroomCommands
