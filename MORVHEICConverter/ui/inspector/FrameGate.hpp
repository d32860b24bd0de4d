#pragma once
// The gate over a card or a group of cards: while closed the content is disabled and drawn at opacity 0.72;
// while open it keeps the enablement its parents give it (a gate can only take away) at full opacity. Layout
// and hit testing are unchanged.
class QWidget;

namespace morv::FrameGate {

inline constexpr double kClosedOpacity = 0.72;

void apply(QWidget& content, bool enabled);
// The opacity the gate draws the content at (1.0 when it never closed).
double opacity(const QWidget& content);

} // namespace morv::FrameGate
