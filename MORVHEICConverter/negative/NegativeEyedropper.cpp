/*
 * Turns a picked scan value into slider settings by solving the tone formula backwards, channel by
 * channel. Both solvers first work out the current ends L and H from the profile plus the black
 * and white sliders, then solve for one slider and pin it to its range. On negatives a high scan
 * value renders dark, so the black point moves H and the white point moves L; on slides it is the
 * other way round. Results are built in a copy of the adjustments, so a channel that fails drops
 * the channels already solved too.
 */
#include "negative/NegativeEyedropper.hpp"

#include "negative/DensityMath.hpp"
#include "negative/DevelopValues.hpp"
#include "negative/PositiveMatrixColor.hpp"

#include <algorithm>
#include <cmath>

namespace morv::NegativeEyedropperSolver {

namespace {

constexpr double levelWeight = develop::levelWeight;

// Clamps a solved slider value into its range, noting when it lay strictly outside.
double pin(double v, double lo, double hi, bool& clamped) {
    // The flag is set but not reset here, so one flag can collect the outcome of three channels.
    if (v < lo || v > hi) clamped = true;
    return std::clamp(v, lo, hi);
}

Vec3 whiteBalance(const NegativeAdjustments& a) {
    if (a.temperature == 0 && a.tint == 0) return {1, 1, 1};
    return temperatureTintGains(a.temperature, a.tint);
}

// Falls as the scan value rises. The 1e-6 floor keeps the logarithm finite when the decoded value
// plus flare is zero or less.
double logDensity(double v, const DensityNormalization& n) {
    return n.logBase - std::log(std::max(1e-6, srgbDecode(v) + n.flare));
}

// Rebuilds the tone t that the picked value has before the user's gamma, then finds the gamma that
// brings it to 0.5 after all gains. With a positive matrix the channels mix, so the profile
// exponent has to be applied before the matrix and the user's gamma after it.
std::optional<Result> solveGray(const Vec3& p, const NegativeAutoProfile& profile, const std::optional<Vec3>& base,
                                bool color, const NegativeAdjustments& a, const Vec3& L, const Vec3& H) {
    const double e = 1 + a.exposure;
    // Written as a negated comparison so that NaN is rejected as well; the checks below do the
    // same.
    if (!(e > 0.0001)) return std::nullopt;
    Vec3 pre{1, 1, 1}, post{1, 1, 1}, dial{1, 1, 1};
    const std::vector<double>* matrix = nullptr;
    if (color) {
        const Vec3 balance = a.autoColorBalance ? autoColorBalanceWarm : Vec3{1, 1, 1};
        const Vec3 w = whiteBalance(a);
        if (profile.positiveMatrix) matrix = &*profile.positiveMatrix;
        for (std::size_t c = 0; c < 3; ++c) {
            // Without a matrix the white balance multiplies before the gamma; with one it moves
            // behind it, into post. Counting it in both places would apply it twice.
            pre[c] = matrix ? balance[c] : balance[c] * w[c];
            post[c] = matrix ? w[c] : 1.0;
        }
        dial = colorDialGains(a.dialAngle, a.dialRadius);
    }
    const double align = a.densityInversion && a.densityBrightnessAligned ? densityAlignment(L, H) : 1.0;

    Vec3 t{}, k{};
    for (std::size_t c = 0; c < 3; ++c) {
        if (a.densityInversion) {
            const DensityNormalization n = densityNormalization(L[c], H[c]);
            t[c] = 0.95 * n.inverseRange * logDensity(p[c], n);
        } else {
            // The tone runs from 0 at H to 0.95 at L: with L 0.1, H 0.9 and a picked 0.5 it is
            // 0.95 * 0.4 / 0.8 = 0.475.
            t[c] = 0.95 * (H[c] - p[c]) / std::max(0.0001, H[c] - L[c]);
        }
        // Near 1 the logarithm of t goes to zero and near 0 it grows without bound, so no usable
        // gamma could be solved there.
        if (!(t[c] > 0.02 && t[c] < 0.98)) return std::nullopt;
        // The profile exponent the develop model applies before the user's gamma.
        if (!color) {
            // align is already 1 without density inversion, so this serves both modes.
            k[c] = align;
        } else if (!a.densityInversion) {
            k[c] = a.autoColorBalance && !base ? profile.gamma[c] : 1.0;
        } else if (base) {
            k[c] = align;
        } else {
            k[c] = a.autoColorBalance ? profile.densityGamma[c] : profile.neutralGamma[c] * align;
        }
    }

    Result r{a, false};
    if (!matrix) {
        for (std::size_t c = 0; c < 3; ++c) {
            // Solves e * pre * t^(k * dial * gamma) = 0.5. With e, pre, k and dial at 1 and t =
            // 0.25, gamma is log 0.5 / log 0.25 = 0.5. A target of 1 or more, such as 0.5 / 0.4 =
            // 1.25, can't be reached by raising t to a positive power.
            const double target = 0.5 / (e * pre[c]);
            if (!(target > 0.0001 && target < 1)) return std::nullopt;
            const double q = k[c] * dial[c];
            if (!(std::abs(q) > 1e-6)) return std::nullopt;
            r.adjustments.gamma[c] = std::log(target) / (std::log(t[c]) * q);
        }
    } else {
        Vec3 v{};
        // All three channels must be ready before the matrix is applied, hence the separate loop.
        for (std::size_t c = 0; c < 3; ++c) v[c] = std::clamp(e * pre[c] * std::pow(t[c], std::max(k[c], 0.1)), 0.0, 1.0);
        const Vec3 m = positiveMatrixColor(v, *matrix);
        for (std::size_t c = 0; c < 3; ++c) {
            if (!(m[c] > 0.02 && m[c] < 0.98)) return std::nullopt;
            // The white balance follows the gamma here, so it is divided out of the target: a gain
            // of 1.25 gives 0.4, and m = 0.16 with a dial gain of 1 then gives a gamma of 0.5.
            const double target = 0.5 / post[c];
            if (!(target > 0.0001 && target < 1)) return std::nullopt;
            if (!(std::abs(dial[c]) > 1e-6)) return std::nullopt;
            r.adjustments.gamma[c] = std::log(target) / (std::log(m[c]) * dial[c]);
        }
    }
    // A solved gamma of 4.2 becomes 3.0 and sets the flag; the spot then misses mid grey.
    for (std::size_t c = 0; c < 3; ++c) r.adjustments.gamma[c] = pin(r.adjustments.gamma[c], 0.3, 3.0, r.clamped);
    return r;
}

} // namespace

std::optional<Result> solve(NegativeEyedropper point, const Vec3& picked, const NegativeAutoProfile& profile,
                            const std::optional<Vec3>& base, FilmType filmType, const NegativeAdjustments& a) {
    if (filmType == FilmType::positive) return solvePositive(point, picked, profile, a);
    const bool color = filmType == FilmType::colorNegative;
    const std::optional<Vec3> filmBase = color ? base : std::nullopt;
    // The white slider counts from this reference, the film base if there is one, so H below and
    // the black point must use the same one.
    const Vec3& hiRef = filmBase ? *filmBase : profile.hi;
    Vec3 L{}, H{};
    for (std::size_t c = 0; c < 3; ++c) {
        // Capping L at 0.98 lets H stay 0.02 above it without passing 1.
        L[c] = std::clamp(profile.lo[c] + levelWeight * a.black[c], 0.0, 0.98);
        H[c] = std::max(L[c] + 0.02, std::min(hiRef[c] + levelWeight * a.white[c], 1.0));
    }
    Result r{a, false};
    switch (point) {
    case NegativeEyedropper::blackPoint:
        // The film base renders black: the high end moves onto the picked value.
        for (std::size_t c = 0; c < 3; ++c) {
            if (!(picked[c] > L[c] + 0.0001)) return std::nullopt;
            // Inverts the formula for H: a picked 0.85 against a reference of 0.9 gives -0.05 /
            // levelWeight.
            r.adjustments.white[c] = pin((picked[c] - hiRef[c]) / levelWeight, -1, 1, r.clamped);
        }
        return r;
    case NegativeEyedropper::whitePoint:
        // The dense end renders white: it moves so the picked value lands at full white.
        for (std::size_t c = 0; c < 3; ++c) {
            if (!(picked[c] < H[c] - 0.0001)) return std::nullopt;
            // Places the low end so that the picked tone becomes exactly 1 despite the 0.95
            // factor: with H 0.9 and a picked 0.5 the target is 0.52, and 0.95 * 0.4 / 0.38 = 1.
            double target = H[c] - 0.95 * (H[c] - picked[c]);
            if (a.densityInversion) {
                const DensityNormalization n = densityNormalization(L[c], H[c]);
                // d is the log of the linear value whose density is 0.95 times the picked one;
                // exp, subtracting the flare and encoding then undo logDensity in reverse order.
                const double d = n.logBase - 0.95 * logDensity(picked[c], n);
                target = srgbEncode(std::clamp(std::exp(d) - n.flare, 0.0, 1.0));
            }
            r.adjustments.black[c] = pin((target - profile.lo[c]) / levelWeight, -1, 1, r.clamped);
        }
        return r;
    case NegativeEyedropper::grayPoint: return solveGray(picked, profile, filmBase, color, a, L, H);
    }
    return std::nullopt;
}

std::optional<Result> solvePositive(NegativeEyedropper point, const Vec3& picked, const NegativeAutoProfile& profile,
                                    const NegativeAdjustments& a) {
    // The slider offsets below count from the fade-restored ends, not from the stored profile's.
    const NegativeAutoProfile slide = profile.fadeRestored(a.fadeRestore);
    const Vec3 dial = colorDialGains(a.dialAngle, a.dialRadius);
    Vec3 L{}, H{};
    for (std::size_t c = 0; c < 3; ++c) {
        L[c] = std::clamp(slide.lo[c] + levelWeight * a.black[c], 0.0, 0.98);
        H[c] = std::min(1.0, std::max(L[c] + 0.02, slide.hi[c] + levelWeight * a.white[c]));
    }
    Result r{a, false};
    switch (point) {
    case NegativeEyedropper::blackPoint:
        for (std::size_t c = 0; c < 3; ++c) {
            // The new low end must stay below H, or no range would be left.
            if (!(picked[c] < H[c] - 0.0001)) return std::nullopt;
            r.adjustments.black[c] = pin((picked[c] - slide.lo[c]) / levelWeight, -1, 1, r.clamped);
        }
        return r;
    case NegativeEyedropper::whitePoint:
        for (std::size_t c = 0; c < 3; ++c) {
            if (!(picked[c] > L[c] + 0.0001)) return std::nullopt;
            r.adjustments.white[c] = pin((picked[c] - slide.hi[c]) / levelWeight, -1, 1, r.clamped);
        }
        return r;
    case NegativeEyedropper::grayPoint: {
        const Vec3 w = whiteBalance(a);
        const double e = 1 + a.exposure;
        if (!(e > 0.0001)) return std::nullopt;
        for (std::size_t c = 0; c < 3; ++c) {
            // Rises with the scan value and has no 0.95 factor: L 0.1, H 0.9 and a picked 0.3 give
            // 0.25.
            const double t = (picked[c] - L[c]) / std::max(0.0001, H[c] - L[c]);
            if (!(t > 0.02 && t < 0.98)) return std::nullopt;
            const double target = 0.5 / (w[c] * e);
            if (!(target > 0.0001 && target < 1)) return std::nullopt;
            // The dial gain and the profile's gamma both multiply the user's gamma in the
            // exponent, so they are divided out together; a product near zero would leave the
            // slider without effect.
            const double q = dial[c] * slide.gamma[c];
            if (!(std::abs(q) > 1e-6)) return std::nullopt;
            r.adjustments.gamma[c] = pin(std::log(target) / (std::log(t) * q), 0.3, 3.0, r.clamped);
        }
        return r;
    }
    }
    return std::nullopt;
}

} // namespace morv::NegativeEyedropperSolver
