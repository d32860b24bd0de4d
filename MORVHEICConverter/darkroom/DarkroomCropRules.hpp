#pragma once
// The crop draft's geometry: moving the rectangle and dragging a corner while it stays inside the frame as
// the frame is turned by the straighten angle. Fractions of the frame, y down from the top edge.
#include "negative/NegativeManualCrop.hpp"

#include <optional>

namespace morv::DarkroomCropRules {

using Rect = NegativeManualCrop::Rect;

inline constexpr double kAngleLimit = 10;      // degrees either way
inline constexpr double kSmallestSide = 0.05;  // of the frame's width or height, in a corner drag

// The angle within ±10 degrees (NaN stays NaN: nothing to clamp it to).
double clampedAngle(double degrees);

// The start rectangle moved by (tx, ty) fractions of the canvas, as far as it stays inside the frame of
// aspect `frameAspect` turned by `angle` degrees; its size is kept.
Rect moved(const Rect& start, double tx, double ty, double angle, double frameAspect);

// Corner 0 top-left, 1 top-right, 2 bottom-left, any other bottom-right, dragged to the pointer (px, py),
// the opposite corner fixed; keeps `ratio` (width ÷ height) when given, and shrinks towards the fixed
// corner until the rectangle lies inside the turned frame.
Rect draggedCorner(int corner, const Rect& start, double px, double py, double angle, double frameAspect,
                   std::optional<double> ratio);

// Whether every corner of the rectangle lies inside the frame turned by `angle`, to `tolerance`.
bool insideTurnedFrame(const Rect& r, double angle, double frameAspect, double tolerance);

} // namespace morv::DarkroomCropRules
