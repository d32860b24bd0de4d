#pragma once
// The darkroom's menu commands apart from any widget: where Undo/Redo and the three settings items go, given
// whether a darkroom is focused and whether text is being edited. The menu that calls them sits with the screens.

namespace morv {

// What the commands call on a darkroom.
class DarkroomCommandTarget {
public:
    virtual ~DarkroomCommandTarget() = default;
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual void copySettings() = 0;
    // The two pastes start asynchronous work and report their own refusals.
    virtual void pasteSettings() = 0;
    virtual void applyPreviousFrameSettings() = 0;
};

namespace DarkroomCommands {

enum class UndoAction { undo, redo };
enum class ClipboardAction { copySettings, pasteSettings, pasteFromPrevious };

// Undo/Redo go nowhere while an update blocks the app, to the focused widget while text is being edited or no
// darkroom is focused, else to the darkroom.
enum class UndoRoute { none, focusedWidget, darkroom };
UndoRoute undoRoute(bool hasDarkroom, bool textEditing);
void perform(DarkroomCommandTarget& darkroom, UndoAction action);

// The settings items apply only to a focused darkroom, while no text is edited and no update blocks the app.
bool clipboardActionApplies(bool hasDarkroom, bool textEditing);
void perform(DarkroomCommandTarget& darkroom, ClipboardAction action);

} // namespace DarkroomCommands
} // namespace morv
