#pragma once
// The values the darkroom's controls can make, which is all a settings file written by the app holds. A file
// read back may hold anything: its readers check or clamp every number against these before it reaches the
// develop engine, where values far outside them (beyond float range, say) turn into infinities and NaN.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace morv::controls {

struct ValueRange {
    double lo, hi;
    const char* text;  // as the readers' messages show it

    bool contains(double v) const { return v >= lo && v <= hi; }  // NaN is outside
    // NaN gives `fallback`.
    double clamp(double v, double fallback) const { return std::isnan(v) ? fallback : std::clamp(v, lo, hi); }
};

// Exposure, temperature, tint, saturation, and the black and white levels.
inline constexpr ValueRange unit{-1, 1, "−1…1"};
inline constexpr ValueRange contrast{-1, 2, "−1…2"};
// The gamma row moves from e^ln 0.3 to e^ln 3, which is 3.0000000000000004 in doubles.
inline constexpr ValueRange gamma{0.3, 3.0000000000000004, "0.3…3"};
inline constexpr ValueRange dialAngle{0, 360, "0…360"};
// The dial radius, fade restore, a film base's channels and curve coordinates.
inline constexpr ValueRange fraction{0, 1, "0…1"};
// No control sets the vignette; the develop chain limits it to this.
inline constexpr ValueRange vignette{-100, 100, "−100…100"};

// One adjustment field as its control makes it: the range, the value it rests at (a reset, a reader's
// fallback for a value that is not a number) and how far one arrow key moves its slider, as a share of the
// range. The inspector's sliders and the settings-file readers take these and restate none of them.
struct AdjustmentControl {
    ValueRange range;
    double defaultValue;
    double keyStep = 0.01;

    // Into the range; NaN gives the default.
    double clamp(double v) const { return range.clamp(v, defaultValue); }
};

namespace field {
inline constexpr AdjustmentControl exposure{unit, 0};
inline constexpr AdjustmentControl contrast{controls::contrast, 0};
inline constexpr AdjustmentControl saturation{unit, 0};
inline constexpr AdjustmentControl temperature{unit, 0};
inline constexpr AdjustmentControl tint{unit, 0};
// Each of the three channels of the levels.
inline constexpr AdjustmentControl black{unit, 0};
inline constexpr AdjustmentControl white{unit, 0};
inline constexpr AdjustmentControl gamma{controls::gamma, 1};
inline constexpr AdjustmentControl dialAngle{controls::dialAngle, 0};
inline constexpr AdjustmentControl dialRadius{fraction, 0};
inline constexpr AdjustmentControl fadeRestore{fraction, 1};
inline constexpr AdjustmentControl vignette{controls::vignette, 0};
} // namespace field

// Dust marks: points lie on the frame, the brush and the detector make radii up to 0.05 of the shorter side,
// and a heal source is never more than a frame away.
inline constexpr ValueRange dustRadius{0, 0.05, "0…0.05"};
inline constexpr ValueRange dustOffset{-1, 1, "−1…1"};
// The app thins every brushed stroke to at most this many points; healing costs pixels × points.
inline constexpr std::size_t dustStrokePoints = 64;

// A curve as the app stores it is already well formed (at most 16 points, each [x, y] with both in 0…1, x
// increasing by more than 0.0001): sanitising it changes nothing. The position of the first point that
// breaks the rule for its points, or nothing; the count is the caller's to check.
std::optional<std::size_t> firstStrayCurvePoint(const std::vector<std::vector<double>>& points);

} // namespace morv::controls
