/*
 * Reduces the profiles of a roll to one shared profile, channel by channel, and adds a shared base
 * and matrix when enough frames supply them. Each statistic gathers one channel with channel() and
 * picks an element with quantile, so every shared level or gamma is a value some frame really had.
 * Only the matrix is averaged.
 */
#include "roll/NegativeRollAnalysis.hpp"

#include <algorithm>
#include <cmath>

namespace morv::NegativeRollAnalysis {

namespace {

// A strict weak order with every NaN after every number (NaNs equivalent to each other); plain `<` would make
// std::sort undefined once a NaN is present.
bool ascendingNaNLast(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// The member pointer lets one helper serve all five per-channel fields.
template <class Field>
std::vector<double> channel(const std::vector<NegativeAutoProfile>& profiles, Field field, int c) {
    std::vector<double> values;
    values.reserve(profiles.size());
    for (const auto& p : profiles) values.push_back((p.*field)[c]);
    return values;
}

} // namespace

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end(), ascendingNaNLast);
    // Rounds down: with 4 values, q 0.5 gives index floor(1.5) = 1, the lower middle one, and q
    // 0.75 gives index 2.
    const auto index = std::size_t(std::floor(q * double(values.size() - 1)));
    return values[index];
}

std::optional<Result> analyze(const std::vector<NegativeAutoProfile>& profiles,
                              const std::vector<std::optional<Vec3>>& bases) {
    const std::size_t n = profiles.size();
    if (n < 3) return std::nullopt;

    NegativeAutoProfile shared;
    for (int c = 0; c < 3; ++c) {
        // Quartiles ignore a few extreme frames; effectiveProfile later widens the range for a
        // frame that exceeds it.
        shared.lo[c] = quantile(channel(profiles, &NegativeAutoProfile::lo, c), 0.25);
        shared.hi[c] = quantile(channel(profiles, &NegativeAutoProfile::hi, c), 0.75);
        if (shared.hi[c] - shared.lo[c] < 0.02) return std::nullopt;
        shared.gamma[c] = quantile(channel(profiles, &NegativeAutoProfile::gamma, c), 0.5);
        shared.densityGamma[c] = quantile(channel(profiles, &NegativeAutoProfile::densityGamma, c), 0.5);
        shared.neutralGamma[c] = quantile(channel(profiles, &NegativeAutoProfile::neutralGamma, c), 0.5);
    }
    shared.sMin.reset();
    shared.sMax.reset();

    std::vector<Vec3> known;
    for (const auto& b : bases)
        if (b) known.push_back(*b);
    // A third of the frames rounded up, but at least two: 3 frames need 2 bases, 7 need 3 and 10
    // need 4.
    const std::size_t needed = std::max<std::size_t>(2, (n + 2) / 3);
    std::optional<Vec3> base;
    if (known.size() >= needed) {
        Vec3 median{};
        for (int c = 0; c < 3; ++c) {
            std::vector<double> values;
            for (const Vec3& b : known) values.push_back(b[c]);
            median[c] = quantile(std::move(values), 0.5);
        }
        base = median;
    }

    std::vector<const std::vector<double>*> matrices;
    for (const auto& p : profiles)
        if (p.positiveMatrix && p.positiveMatrix->size() == 9) matrices.push_back(&*p.positiveMatrix);
    // One frame without a nine-element matrix drops the shared one, and effectiveProfile then uses
    // each frame's own.
    if (matrices.size() == n) {
        std::vector<double> mean(9, 0.0);
        for (const auto* m : matrices)
            for (int i = 0; i < 9; ++i) mean[i] += (*m)[i];
        for (double& v : mean) v /= double(n);
        shared.positiveMatrix = std::move(mean);
    } else {
        shared.positiveMatrix.reset();
    }
    return Result{shared, base};
}

} // namespace morv::NegativeRollAnalysis
