#pragma once
// The per-frame values of the develop chain, computed once per render on the host in double precision:
// levels, gammas, gains, density parameters, soft-end widths and alignment. The per-pixel passes only
// read them.
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "negative/Vec3.hpp"
#include "negative/FilmType.hpp"
#include "negative/ToneConstants.hpp"

#include <optional>

namespace morv {


// Log-density parameters of one frame, per channel (the density normalisation of each channel's levels).
struct DensityParameters {
    Vec3 lnHi{}, invRange{}, eps{};
};
DensityParameters densityParameters(const Vec3& lo, const Vec3& hi);

// Position of scan value v in channel c: 0 at the film base, 1 at the black level.
double linearPosition(double v, double lo, double hi);
double densityPosition(double v, int c, const DensityParameters& d);

// The gamma that brings the middle of the negative's density range to 0.475 (mean over the channels).
double densityAlignment(const Vec3& lo, const Vec3& hi);

struct SoftEndWidths {
    Vec3 top{}, bot{};
};
// Shoulder and toe widths that take the profile's sMin exactly to white and sMax exactly to black.
SoftEndWidths softEndWidths(const NegativeAutoProfile& profile, bool density, const Vec3& lo, const Vec3& hi);

// Width of a shoulder with knee 0.95 that takes value a exactly to `ceiling`; 0 when a does not exceed it.
double shoulderWidthTo(double a, double ceiling);

struct NegativeDevelopValues {
    bool colorNegative = false;
    bool density = false;
    Vec3 lo{}, hi{}, G{1, 1, 1}, warm{1, 1, 1};
    double X = 1;
    Vec3 gain{1, 1, 1};
    Vec3 top{}, bot{}, gtop{};
    bool hasMatrix = false;
    Vec3 userGamma{1, 1, 1}, userGains{1, 1, 1};
    DensityParameters densityParams;
    double k = 1;
};

// Steps 2 to 8 of the negative chain: everything the conversion and the HDR gain need.
NegativeDevelopValues negativeDevelopValues(FilmType filmType, const NegativeAutoProfile& profile,
                                            const std::optional<Vec3>& base, const NegativeAdjustments& adjustments);

// Levels, gamma and gains of a slide, from the automatic profile faded by `fadeRestore`.
struct PositiveDevelopValues {
    Vec3 lo{}, hi{1, 1, 1}, G{1, 1, 1}, gains{1, 1, 1};
    double X = 1;
};
PositiveDevelopValues positiveDevelopValues(const NegativeAutoProfile& profile, const NegativeAdjustments& adjustments);

} // namespace morv
