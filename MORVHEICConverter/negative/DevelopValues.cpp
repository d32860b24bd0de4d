/*
 * Computes the numbers that stay constant over a frame from its automatic profile and the user's
 * adjustments. negativeDevelopValues works in order of dependence: colour gains, then levels, then
 * the density parameters and alignment taken from the clamped levels, then gammas, and last the
 * shoulder and toe widths, which need the results before them. positiveDevelopValues is the
 * shorter route for slides, with the same level limits and gamma floor but no density or shoulder
 * work.
 */
#include "negative/DevelopValues.hpp"

#include "negative/DensityMath.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

namespace {

// The small margins keep values at the very ends from starting a shoulder or toe: at exactly 1 the
// distance equals the room available and widthFor would divide by zero.
constexpr double shoulderTrigger = 1.000001;
constexpr double toeTrigger = -0.000001;

// Shoulder width with knee 0.95 that maps a onto the given ceiling: d ÷ ((d ÷ w)^1.2 − 1)^(1 ÷ 1.2).
double widthFor(double d, double w) {
    // This solves w = d ÷ (1 + (d ÷ s)^1.2)^(1 ÷ 1.2) for s. It needs d > w > 0; below that the
    // root is taken of a negative number and gives NaN, so callers test first.
    return d / std::pow(std::pow(d / w, develop::power) - 1, 1 / develop::power);
}

} // namespace

DensityParameters densityParameters(const Vec3& lo, const Vec3& hi) {
    DensityParameters p;
    for (int c = 0; c < 3; ++c) {
        const DensityNormalization n = densityNormalization(lo[c], hi[c]);
        p.lnHi[c] = n.logBase;
        p.invRange[c] = n.inverseRange;
        p.eps[c] = n.flare;
    }
    return p;
}

// v = hi gives 0 and v = lo gives 1; the floor of 0.0001 prevents a division by zero when the
// levels meet.
double linearPosition(double v, double lo, double hi) { return (hi - v) / std::max(hi - lo, 0.0001); }

double densityPosition(double v, int c, const DensityParameters& d) {
    // The floor inside the logarithm keeps its argument positive when the decoded value plus eps
    // is zero or less.
    return (d.lnHi[c] - std::log(std::max(srgbDecode(v) + d.eps[c], 0.000001))) * d.invRange[c];
}

double densityAlignment(const Vec3& lo, const Vec3& hi) {
    const DensityParameters d = densityParameters(lo, hi);
    double sum = 0;
    for (int c = 0; c < 3; ++c) {
        const double t = develop::headroom * densityPosition((lo[c] + hi[c]) / 2, c, d);
        // Outside 0…1 the logarithm below has no usable value, so such a channel adds a neutral
        // gamma of 1 to the mean.
        if (t <= 0 || t >= 1 || hi[c] <= lo[c]) {
            sum += 1;
        } else {
            // Solves t^g = 0.475: t = 0.3 gives g ≈ 0.62, while t = 0.7 would need about 2.09 and
            // is held at 1, so alignment can lower the gamma but not raise it.
            sum += std::clamp(std::log(0.475) / std::log(t), 0.2, 1.0);
        }
    }
    return sum / 3;
}

double shoulderWidthTo(double a, double ceiling) {
    // The negated test returns 0 for NaN as well. With a = 1.05 and a ceiling of 1, d is 0.1 and w
    // is 0.05, which gives a width of about 0.0805.
    if (!(a > ceiling + 0.000001)) return 0;
    return widthFor(a - develop::headroom, ceiling - develop::headroom);
}

SoftEndWidths softEndWidths(const NegativeAutoProfile& profile, bool density, const Vec3& lo, const Vec3& hi) {
    SoftEndWidths w;
    if (!profile.sMin || !profile.sMax) return w;
    const DensityParameters d = densityParameters(lo, hi);
    const auto position = [&](double v, int c) { return density ? densityPosition(v, c, d) : linearPosition(v, lo[c], hi[c]); };
    for (int c = 0; c < 3; ++c) {
        // Inversion swaps the ends: the low scan value sMin lands high and sets the shoulder, sMax
        // lands low and sets the toe.
        const double a = develop::headroom * position((*profile.sMin)[c], c);
        const double b = develop::headroom * position((*profile.sMax)[c], c);
        // 1 − 0.95 in double precision (0.050000000000000044), as the width of the white shoulder.
        w.top[c] = a > shoulderTrigger ? widthFor(a - develop::headroom, 1 - develop::headroom) : 0;
        if (b < toeTrigger) {
            const double y = develop::toe - b;
            w.bot[c] = widthFor(y, develop::toe);
        }
    }
    return w;
}

NegativeDevelopValues negativeDevelopValues(FilmType filmType, const NegativeAutoProfile& profile,
                                            const std::optional<Vec3>& base, const NegativeAdjustments& a) {
    NegativeDevelopValues v;
    v.colorNegative = filmType == FilmType::colorNegative;
    v.density = a.densityInversion;

    // Colour set-up: black-and-white film ignores balance, white balance, dial and matrix.
    Vec3 dial{1, 1, 1};
    if (v.colorNegative) {
        if (a.autoColorBalance) v.warm = autoColorBalanceWarm;
        v.hasMatrix = profile.positiveMatrix.has_value();
        if (a.temperature != 0 || a.tint != 0) {
            const Vec3 wb = temperatureTintGains(a.temperature, a.tint);
            // With a matrix, white balance goes to userGains, and gamma and dial go to userGamma
            // further down, so warm and G keep only the automatic part.
            if (v.hasMatrix) {
                v.userGains = wb;
            } else {
                for (int c = 0; c < 3; ++c) v.warm[c] *= wb[c];
            }
        }
        dial = colorDialGains(a.dialAngle, a.dialRadius);
    }

    v.X = 1 + a.exposure;
    const bool useBase = v.colorNegative && base.has_value();
    for (int c = 0; c < 3; ++c) {
        v.gain[c] = v.warm[c] * v.X;
        // Stopping lo at 0.98 leaves room for the 0.02 gap to hi, so the bounds of the next clamp
        // cannot cross.
        v.lo[c] = std::clamp(profile.lo[c] + develop::levelWeight * a.black[c], 0.0, 0.98);
        const double high = useBase ? (*base)[c] : profile.hi[c];
        v.hi[c] = std::clamp(high + develop::levelWeight * a.white[c], v.lo[c] + 0.02, 1.0);
    }
    v.densityParams = densityParameters(v.lo, v.hi);
    v.k = a.densityInversion && a.densityBrightnessAligned ? densityAlignment(v.lo, v.hi) : 1.0;

    for (int c = 0; c < 3; ++c) {
        // k alone serves black-and-white film and a given base. Otherwise the profile's gammas
        // take over, and k is multiplied in only for the neutral density gamma: 0.9 with k = 0.8
        // gives 0.72.
        double g0 = v.k;
        if (v.colorNegative && !useBase) {
            if (a.autoColorBalance) {
                g0 = a.densityInversion ? profile.densityGamma[c] : profile.gamma[c];
            } else {
                g0 = a.densityInversion ? profile.neutralGamma[c] * v.k : 1.0;
            }
        }
        const double m = v.hasMatrix ? 1.0 : a.gamma[c] * dial[c];
        v.G[c] = std::max(g0 * m, 0.1);
        if (v.hasMatrix) v.userGamma[c] = std::max(a.gamma[c] * dial[c], 0.1);
    }

    const SoftEndWidths ends = softEndWidths(profile, v.density, v.lo, v.hi);
    v.top = ends.top;
    v.bot = ends.bot;

    if (profile.sMin) {
        for (int c = 0; c < 3; ++c) {
            if (v.gain[c] <= shoulderTrigger) continue;
            const double p = v.density ? densityPosition((*profile.sMin)[c], c, v.densityParams)
                                       : linearPosition((*profile.sMin)[c], v.lo[c], v.hi[c]);
            // This is where sMin ends up after gamma and gain: position 1 with G = 1 and gain 1.2
            // gives 1.14, above white, so a shoulder is needed. The inner floor keeps a negative
            // position from turning into NaN in the power.
            const double val = v.gain[c] * std::pow(std::max(develop::headroom * p, 0.0), v.G[c]);
            if (val > shoulderTrigger) v.gtop[c] = widthFor(val - develop::headroom, 1 - develop::headroom);
        }
    }
    return v;
}

PositiveDevelopValues positiveDevelopValues(const NegativeAutoProfile& profile, const NegativeAdjustments& a) {
    // Levels and gammas below must come from this restored copy, not from the profile passed in.
    const NegativeAutoProfile slide = profile.fadeRestored(a.fadeRestore);
    const Vec3 dial = colorDialGains(a.dialAngle, a.dialRadius);
    PositiveDevelopValues v;
    if (a.temperature != 0 || a.tint != 0) v.gains = temperatureTintGains(a.temperature, a.tint);
    v.X = 1 + a.exposure;
    for (int c = 0; c < 3; ++c) {
        v.lo[c] = std::clamp(slide.lo[c] + develop::levelWeight * a.black[c], 0.0, 0.98);
        v.hi[c] = std::clamp(slide.hi[c] + develop::levelWeight * a.white[c], v.lo[c] + 0.02, 1.0);
        v.G[c] = std::max(slide.gamma[c] * a.gamma[c] * dial[c], 0.1);
    }
    return v;
}

} // namespace morv
