/*
 * Decides where the darkroom's menu commands go and calls the target. Both questions pass through
 * routeNow, which combines the update gate's present state with the caller's two flags and leaves
 * the rule itself to DarkroomMenu::route. The perform functions check nothing, so callers ask for
 * the route first.
 */
#include "darkroom/DarkroomCommands.hpp"

#include "account/MacUpdateConfig.hpp"
#include "darkroom/DarkroomMenuCommands.hpp"

namespace morv::DarkroomCommands {
namespace {
DarkroomMenu::Route routeNow(DarkroomMenu::Command command, bool hasDarkroom, bool textEditing) {
    // The gate is read on each call, so an answer kept from earlier may be stale once an update
    // starts or stops blocking.
    return DarkroomMenu::route(command, {MacUpdateGate::shared().isBlocked(), hasDarkroom, textEditing});
}
} // namespace

UndoRoute undoRoute(bool hasDarkroom, bool textEditing) {
    switch (routeNow(DarkroomMenu::Command::undo, hasDarkroom, textEditing)) {
    case DarkroomMenu::Route::nothing: return UndoRoute::none;
    case DarkroomMenu::Route::focusedWidget: return UndoRoute::focusedWidget;
    case DarkroomMenu::Route::darkroom: return UndoRoute::darkroom;
    }
    return UndoRoute::none;
}

void perform(DarkroomCommandTarget& darkroom, UndoAction action) {
    action == UndoAction::undo ? darkroom.undo() : darkroom.redo();
}

// Copy stands in for all three settings items, so they are enabled and disabled together.
bool clipboardActionApplies(bool hasDarkroom, bool textEditing) {
    return routeNow(DarkroomMenu::Command::copySettings, hasDarkroom, textEditing) == DarkroomMenu::Route::darkroom;
}

void perform(DarkroomCommandTarget& darkroom, ClipboardAction action) {
    switch (action) {
    case ClipboardAction::copySettings: darkroom.copySettings(); break;
    case ClipboardAction::pasteSettings: darkroom.pasteSettings(); break;
    case ClipboardAction::pasteFromPrevious: darkroom.applyPreviousFrameSettings(); break;
    }
}

} // namespace morv::DarkroomCommands
