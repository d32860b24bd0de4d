#pragma once
// The darkroom's five menu commands as data, and where each one goes: a pure decision from what has focus,
// so that the menu binding stays a thin loop over the table.

#include <QString>

#include <vector>

class QKeySequence;

namespace morv::DarkroomMenu {

enum class Command { undo, redo, copySettings, pasteSettings, pasteFromPrevious };

struct CommandSpec {
    Command command;
    const char* shortcut;  // in QKeySequence's portable form
    bool needsDarkroom;    // enabled only while a darkroom is focused
};

// Undo, Redo, then the three clipboard items, in menu order.
const std::vector<CommandSpec>& commandTable();
// The item's title in the interface language.
QString title(Command command);
// The item's shortcut, as the menu binds it.
QKeySequence shortcut(Command command);
// The same shortcut as this desktop writes it (Ctrl, Alt, Shift), for texts that name it.
QString shortcutText(Command command);

struct Context {
    bool updateBlocked = false;    // a forced update blocks the application
    bool darkroomFocused = false;  // the key window shows a darkroom
    bool textEditing = false;      // a text field or text view has focus
};

enum class Route {
    nothing,
    focusedWidget,  // the focused widget undoes or redoes its own text
    darkroom,
};

Route route(Command command, const Context& context);

} // namespace morv::DarkroomMenu
