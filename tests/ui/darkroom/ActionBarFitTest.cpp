// Which of the action bar's controls stay in its row and which move into the overflow menu, by row width.
#include "ui/darkroom/ActionBarFit.hpp"

#include <gtest/gtest.h>

namespace morv {
namespace {

using ActionBarFit::Control;

// Four controls of 100, moving in the order 2, 0, 1; the last one stays. Spacing 10, menu button 40.
std::vector<Control> four() { return {{100, 1}, {100, 2}, {100, 0}, {100, 9, true}}; }

TEST(ActionBarFit, LeastUsedMoveFirstAndTheRollExportStays) {
    struct Case {
        const char* what;
        int room;
        std::vector<bool> inRow;
    };
    const Case cases[] = {
        {"everything fits, exactly", 430, {true, true, true, true}},
        {"one short: the least used moves, the menu button takes its place", 429, {true, true, false, true}},
        {"the menu button and its gap are counted", 370, {true, true, false, true}},
        {"one short again: the next least used moves", 369, {false, true, false, true}},
        {"only what stays and the menu", 259, {false, false, false, true}},
        {"narrower still: what stays never moves", 20, {false, false, false, true}},
    };
    for (const Case& c : cases) {
        const std::vector<bool> got = ActionBarFit::fit(four(), {c.room, 10, 40});
        EXPECT_EQ(got, c.inRow) << c.what;
        // What is left never passes the room, unless only the controls that stay are left.
        if (got[0] || got[1] || got[2]) { EXPECT_LE(ActionBarFit::rowWidth(four(), got, {c.room, 10, 40}), c.room) << c.what; }
    }
}

TEST(ActionBarFit, AbsentControlsTakeNoRoomAndNeverMove) {
    std::vector<Control> controls = four();
    controls[2].present = false;  // e.g. the undo that shows only after an apply
    // 3 × 100 + 2 × 10 fits 320 without a menu.
    EXPECT_EQ(ActionBarFit::fit(controls, {320, 10, 40}), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(ActionBarFit::rowWidth(controls, {true, true, true, true}, {320, 10, 40}), 320);
    // One short: the next least used (order 1) moves; the absent one is not counted as moved.
    EXPECT_EQ(ActionBarFit::fit(controls, {319, 10, 40}), (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(ActionBarFit::rowWidth(controls, {false, true, true, true}, {319, 10, 40}), 100 + 10 + 100 + 10 + 40);
}

} // namespace
} // namespace morv
