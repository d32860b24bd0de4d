#pragma once
// Which of the action bar's controls keep their place in the row and which move into its overflow menu.
// A title is never shortened: when the row is too narrow for every control at its natural width, controls
// move out one by one, the least used first, until the rest and the menu button fit. Controls that must stay
// (the roll export, a live comparison under way) never move; the row keeps its order either way.
#include <vector>

namespace morv::ActionBarFit {

struct Control {
    int width = 0;        // natural width; a control that is not shown at all is left out by `present`
    int moveOrder = 0;    // the lowest moves first
    bool stays = false;   // never moves into the menu
    bool present = true;
};

struct Row {
    int room = 0;         // width the row is given
    int spacing = 0;      // between neighbours, also before the menu button
    int menuButton = 0;   // width of the overflow menu's button
};

// One entry per control: true while it stays in the row. Absent controls count as staying and take no room.
std::vector<bool> fit(const std::vector<Control>& controls, const Row& row);

// Width the present controls take side by side, with an optional menu button at the end.
int rowWidth(const std::vector<Control>& controls, const std::vector<bool>& inRow, const Row& row);

} // namespace morv::ActionBarFit
