#include "darkroom/DarkroomCommands.hpp"

#include "account/MacUpdateConfig.hpp"

namespace morv::DarkroomCommands {
namespace {
bool updateBlocked() { return MacUpdateGate::shared().isBlocked(); }
} // namespace

UndoRoute undoRoute(bool hasDarkroom, bool textEditing) {
    if (updateBlocked()) return UndoRoute::none;
    return !hasDarkroom || textEditing ? UndoRoute::focusedWidget : UndoRoute::darkroom;
}

void perform(DarkroomCommandTarget& darkroom, UndoAction action) {
    action == UndoAction::undo ? darkroom.undo() : darkroom.redo();
}

bool clipboardActionApplies(bool hasDarkroom, bool textEditing) { return hasDarkroom && !textEditing && !updateBlocked(); }

void perform(DarkroomCommandTarget& darkroom, ClipboardAction action) {
    switch (action) {
    case ClipboardAction::copySettings: darkroom.copySettings(); break;
    case ClipboardAction::pasteSettings: darkroom.pasteSettings(); break;
    case ClipboardAction::pasteFromPrevious: darkroom.applyPreviousFrameSettings(); break;
    }
}

} // namespace morv::DarkroomCommands
