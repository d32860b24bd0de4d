#pragma once
// Scrolling never edits: combo boxes, sliders and spin boxes that sit in a scrolling column take the mouse
// wheel only while they have the keyboard focus; otherwise the wheel scrolls the column around them. They
// also stop taking the focus from the wheel itself, so a scroll that passes over one does not arm it.
// One filter on the application covers every window; installing it again does nothing.
class QWidget;

namespace morv {

void installScrollWheelGuard();

// Whether `widget` is one of the guarded kinds (combo box, slider, spin box; never a scroll bar).
bool isWheelGuarded(const QWidget* widget);

} // namespace morv
