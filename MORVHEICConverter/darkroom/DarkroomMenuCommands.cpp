/*
 * Keeps the darkroom's menu commands in one table and answers what the menu asks about them:
 * title, shortcut and destination. Shortcuts are looked up in the table, while titles and routes
 * are worked out afresh from the arguments on each call.
 */
#include "darkroom/DarkroomMenuCommands.hpp"

#include "platform/LanguageManager.hpp"

#include <QKeySequence>


namespace morv::DarkroomMenu {

// Built on the first call and kept until exit, so callers may hold the returned reference.
const std::vector<CommandSpec>& commandTable() {
    static const std::vector<CommandSpec> table{
        {Command::undo, "Ctrl+Z", false},
        {Command::redo, "Ctrl+Shift+Z", false},
        {Command::copySettings, "Ctrl+Shift+C", true},
        {Command::pasteSettings, "Ctrl+Shift+V", true},
        {Command::pasteFromPrevious, "Ctrl+Alt+V", true},
    };
    return table;
}

QString title(Command command) {
    switch (command) {
    case Command::undo: return localized("撤销", "Undo", "復原", "取り消す");
    case Command::redo: return localized("重做", "Redo", "重做", "やり直す");
    case Command::copySettings: return localized("拷贝调整参数", "Copy Settings", "拷貝調整參數", "設定をコピー");
    case Command::pasteSettings: return localized("粘贴调整参数", "Paste Settings", "貼上調整參數", "設定をペースト");
    case Command::pasteFromPrevious: return localized("同上一张", "Paste from Previous", "同上一張", "前のコマと同じ設定");
    }
    return {};
}

// A command without a table row gives an empty sequence, which binds no key.
QKeySequence shortcut(Command command) {
    for (const auto& spec : commandTable())
        if (spec.command == command) return QKeySequence(QString::fromLatin1(spec.shortcut));
    return {};
}

QString shortcutText(Command command) { return shortcut(command).toString(QKeySequence::NativeText); }

// The block is tested first and wins over any focus. With a text field focused inside a darkroom,
// undo goes to the field and copySettings goes nowhere.
Route route(Command command, const Context& context) {
    if (context.updateBlocked) return Route::nothing;
    const bool undoOrRedo = command == Command::undo || command == Command::redo;
    // Text being edited undoes text; the clipboard items leave the text alone too.
    if (!context.darkroomFocused || context.textEditing) return undoOrRedo ? Route::focusedWidget : Route::nothing;
    return Route::darkroom;
}

} // namespace morv::DarkroomMenu
