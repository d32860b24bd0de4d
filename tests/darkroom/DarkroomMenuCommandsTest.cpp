/*
 * Sends undo, redo and the three settings commands through the routing function for six focus
 * states, then checks which entries of the command table are flagged as needing the darkroom.
 */
#include "darkroom/DarkroomMenuCommands.hpp"

#include <gtest/gtest.h>

using namespace morv;

// Where each command goes, from what has focus.
TEST(DarkroomMenuRoute, Table) {
    using namespace DarkroomMenu;
    struct Case {
        Context context;
        Route undo;       // Undo and Redo
        Route clipboard;  // the three darkroom items
    };
    // A blocked update wins over any focus. Text editing comes next: even with the darkroom
    // focused, undo then stays with the focused widget and the clipboard items go nowhere.
    const Case cases[] = {
        {{false, false, false}, Route::focusedWidget, Route::nothing},
        {{false, false, true}, Route::focusedWidget, Route::nothing},
        {{false, true, false}, Route::darkroom, Route::darkroom},
        {{false, true, true}, Route::focusedWidget, Route::nothing},
        {{true, true, false}, Route::nothing, Route::nothing},
        {{true, false, true}, Route::nothing, Route::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.context.updateBlocked << c.context.darkroomFocused << c.context.textEditing);
        EXPECT_EQ(route(Command::undo, c.context), c.undo);
        EXPECT_EQ(route(Command::redo, c.context), c.undo);
        for (Command k : {Command::copySettings, Command::pasteSettings, Command::pasteFromPrevious})
            EXPECT_EQ(route(k, c.context), c.clipboard);
    }
    // Asserted before the loop, which would pass without checking anything on an empty table.
    ASSERT_EQ(commandTable().size(), 5u);
    for (const CommandSpec& spec : commandTable())
        EXPECT_EQ(spec.needsDarkroom, spec.command != Command::undo && spec.command != Command::redo);
}

