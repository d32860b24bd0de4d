#pragma once
// Everything the user can change about one frame, as one plain value, with its undo history and looks.
#include "negative/NegativeCurve.hpp"
#include "negative/NegativeDustMark.hpp"
#include "negative/NegativeManualCrop.hpp"
#include "negative/Vec3.hpp"

#include <array>
#include <vector>

namespace morv {

struct NegativeAdjustments {
    Vec3 black{0, 0, 0};          // black-level offset; the level moves by 0.3 × black
    Vec3 white{0, 0, 0};          // white-level offset; the level moves by 0.3 × white
    Vec3 gamma{1, 1, 1};          // multiplied into the profile's gamma
    double exposure = 0;          // exposure factor 1 + exposure
    double contrast = 0;
    double dialAngle = 0;         // colour dial, degrees
    double dialRadius = 0;        // 0: no dial correction
    bool autoColorBalance = false;
    NegativeCurve curve = NegativeCurve::identity();
    double saturation = 0;
    bool curveExact = true;       // exact spline rather than the five-point tone curve
    NegativeManualCrop crop = NegativeManualCrop::identity();
    double temperature = 0;
    double tint = 0;
    bool densityInversion = false;
    bool densityBrightnessAligned = true;
    bool keepFilmEdge = false;
    bool flatField = true;        // stored and compared; the develop chain does not read it
    double vignette = 0;
    std::vector<NegativeDustMark> dust;
    double fadeRestore = 1.0;     // strength of the automatic profile on a slide

    // Every field exactly equal, in declaration order; NaN never equals itself.
    bool operator==(const NegativeAdjustments&) const = default;
};

enum class NegativeLook { standard, bright, soft, rich };

inline constexpr std::array<NegativeLook, 4> allNegativeLooks{NegativeLook::standard, NegativeLook::bright,
                                                              NegativeLook::soft, NegativeLook::rich};

// Resets black, white and exposure, sets the look's gamma and contrast, keeps every other field.
NegativeAdjustments apply(NegativeLook look, const NegativeAdjustments& adjustments);

// Per-frame undo history. Never empty; `index` is the current entry.
struct NegativeAdjustmentHistory {
    static constexpr std::size_t capacity = 40;

    std::vector<NegativeAdjustments> entries;
    std::ptrdiff_t index = 0;

    // Records a new state: nothing when it equals the current entry; otherwise drops the redo tail,
    // appends, and keeps at most the newest 40 entries.
    void push(const NegativeAdjustments& state);

    bool operator==(const NegativeAdjustmentHistory&) const = default;
};

// White-balance gains of unit luminance; positive temperature warms, positive tint lowers green.
Vec3 temperatureTintGains(double temperature, double tint);

// The warm balance used in place of (1, 1, 1) when autoColorBalance is on.
inline constexpr Vec3 autoColorBalanceWarm{1.05, 0.95, 1.0};

} // namespace morv
