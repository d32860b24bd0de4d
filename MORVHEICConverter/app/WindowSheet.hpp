#pragma once
// A sheet over its window, as the platform's sheets are: while it is up nothing of the window acts (a click, a key,
// a shortcut, a drop, its menus), a press there or the window made active brings the sheet forward with the
// keyboard, and the sheet keeps to its window as the window moves, rises and is minimised. The window itself stays
// the user's: its close, the window manager's close and Ctrl+Q quit as they do without the sheet, which goes with the
// window (the window manager's close of a window a modal one blocks is the application's to take: Qt drops it).
class QDialog;

namespace morv {

// Shows `sheet` (a dialog whose parent is a widget of its window) as such a sheet.
void openAsSheet(QDialog* sheet);

} // namespace morv
