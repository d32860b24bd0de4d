#pragma once
// The darkroom's Edit menu: Undo/Redo in place of the standard pair, and Copy Settings, Paste Settings and Paste
// from Previous after the clipboard items. They act on the darkroom of the key window.
#include "darkroom/DarkroomCommands.hpp"

class QMainWindow;
class QMenu;

namespace morv {

// Implemented by the darkroom screen: the darkroom it shows, or null. A screen that comes on or goes off calls
// DarkroomCommands::refreshMenus(), as no focus change may come with it.
class DarkroomFocusSource {
public:
    virtual ~DarkroomFocusSource() = default;
    virtual DarkroomCommandTarget* focusedDarkroom() = 0;
};

namespace DarkroomCommands {

// The darkroom of the key window: found from the focused widget upwards, else any visible darkroom screen
// in the active window. Null when that window shows no darkroom.
DarkroomCommandTarget* focusedDarkroom();
// True when the focused widget is a text field or text view being edited.
bool textEditorHasFocus();

// The routes the menu items take; exposed for the menu and for checks.
void performUndoRoute(UndoAction action);
void performClipboardAction(ClipboardAction action);

// Every installed Edit menu sets its darkroom items' enabled state again, on the next turn of the event loop
// (a screen being shown or hidden has settled by then).
void refreshMenus();

// Adds the Edit menu (Undo, Redo, the clipboard items, then the three darkroom items) to the window.
QMenu* install(QMainWindow* window);

} // namespace DarkroomCommands
} // namespace morv
