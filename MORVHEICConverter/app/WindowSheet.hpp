#pragma once
// A sheet over its window, as the platform's sheets are: while it is up the window's content takes no input (a press
// there brings the sheet forward), and the window itself stays the user's: its close, and Ctrl+Q, quit as they do
// without the sheet, which goes with the window. A modal Qt dialog would not do: Qt drops the window manager's close
// of a window a modal dialog blocks.
class QDialog;

namespace morv {

// Shows `sheet` (a dialog whose parent is a widget of its window) as such a sheet; it need not be modal.
void openAsSheet(QDialog* sheet);

} // namespace morv
