/*
 * Measures how far a frame's sampled values reach and widens the levels where they cut those
 * values off. clipStats supplies the low and high value per channel, and recover takes them
 * together with the adjustments and the automatic profile. It rebuilds the effective levels,
 * solves for wider ones and converts these back into black and white offsets. Channels are handled
 * separately, but they share the clamped and unchanged flags of the result.
 */
#include "negative/NegativeClipRecovery.hpp"

#include "negative/AnalysisBitmap.hpp"
#include "negative/DensityMath.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

std::vector<std::int64_t> centralPixelIndices(std::int64_t count, std::int64_t width) {
    std::vector<std::int64_t> out;
    // The width test comes first because the remainder by a zero width is undefined. A negative
    // count gives an empty list.
    if (width <= 0 || count % width != 0) {
        out.resize(std::size_t(std::max<std::int64_t>(count, 0)));
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::int64_t(i);
        return out;
    }
    const auto [x0, x1] = centralSpan(width);
    const auto [y0, y1] = centralSpan(count / width);
    out.reserve(std::size_t((x1 - x0) * (y1 - y0)));
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x) out.push_back(y * width + x);
    return out;
}

namespace NegativeClipRecovery {

std::optional<std::pair<Vec3, Vec3>> clipStats(const Image& image, FilmType filmType, bool centralOnly) {
    const AnalysisBitmap bitmap = renderAnalysisBitmap(image, 256);
    if (bitmap.pixelCount <= 0) return std::nullopt;
    std::vector<std::int64_t> indices;
    if (filmType == FilmType::colorNegative) {
        indices = colorNegativeSampleIndices(bitmap);
    } else if (filmType == FilmType::positive && centralOnly) {
        indices = centralPixelIndices(bitmap.pixelCount, bitmap.width);
    } else {
        indices.resize(std::size_t(bitmap.pixelCount));
        for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = std::int64_t(i);
    }
    // Without this, the size minus one below would wrap round for an empty list.
    if (indices.empty()) return std::nullopt;
    Vec3 lo{}, hi{};
    std::vector<double> values(indices.size());
    for (int c = 0; c < 3; ++c) {
        for (std::size_t k = 0; k < indices.size(); ++k)
            values[k] = bitmap.rgba[std::size_t(indices[k]) * 4 + std::size_t(c)] / 255.0;
        std::sort(values.begin(), values.end());
        const double last = double(values.size() - 1);
        lo[c] = values[std::size_t(last * 0.05 / 100)];
        hi[c] = values[std::size_t(last * 99.95 / 100)];
    }
    return std::pair{lo, hi};
}

Result recover(const NegativeAdjustments& adjustments, const NegativeAutoProfile& profile0, const Vec3& sl,
               const Vec3& sh) {
    // The levels must be those of the faded profile, since the offsets written back at the end are
    // differences from it.
    const NegativeAutoProfile p = profile0.fadeRestored(adjustments.fadeRestore);
    const Vec3 dial = colorDialGains(adjustments.dialAngle, adjustments.dialRadius);
    Result result{adjustments, false, true};
    for (int c = 0; c < 3; ++c) {
        const double L = std::clamp(p.lo[c] + 0.3 * adjustments.black[c], 0.0, 0.98);
        // Keeps H at least 0.02 above L. As L stops at 0.98, the cap at 1 cannot close that gap.
        const double H = std::min(std::max(p.hi[c] + 0.3 * adjustments.white[c], L + 0.02), 1.0);
        const double g = std::max(p.gamma[c] * adjustments.gamma[c] * dial[c], 0.1);
        // The positions between the levels that come out at 2/255 and 253/255 once raised to g.
        // For g = 1 they are 0.0078 and 0.9922.
        const double a = std::pow(2.0 / 255, 1 / g), b = std::pow(253.0 / 255, 1 / g);

        // A level already at 0 or 1 cannot move further out, so values cut off there are left
        // alone.
        const bool needL = L > 0 && sl[c] <= L;
        const bool needH = sh[c] >= H && H < 1;
        if (!needL && !needH) continue;

        // Each move only ever widens the levels; a move past 0 or 1 is limited and reported.
        auto lower = [&](double from, double against) {
            const double candidate = (sl[c] - a * against) / (1 - a);
            if (!(candidate < from)) return from;
            if (candidate < 0) result.clamped = true;
            return std::max(candidate, 0.0);
        };
        // The matching equation for the upper level: (sh − against) ÷ (H − against) = b.
        auto raise = [&](double from, double against) {
            const double candidate = (sh[c] - against) / b + against;
            if (!(candidate > from)) return from;
            if (candidate > 1) result.clamped = true;
            return std::min(candidate, 1.0);
        };
        double newL = needL ? lower(L, H) : L;
        double newH = needH ? raise(H, newL) : H;
        // Each solution depends on the opposite level, and the first lower still used the old H. A
        // second round brings the two closer to agreement.
        if (needL && needH) {
            newL = lower(newL, newH);
            newH = raise(newH, newL);
        }
        // The tolerance stops rounding noise from counting as a change. The offset undoes the
        // factor 0.3: a profile level of 0.1 and a new level of 0.04 give black −0.2.
        if (newL < L - 1e-12) {
            double black = (newL - p.lo[c]) / 0.3;
            if (black < -1) {
                black = -1;
                result.clamped = true;
            }
            result.adjustments.black[c] = black;
            result.unchanged = false;
        }
        if (newH > H + 1e-12) {
            double white = (newH - p.hi[c]) / 0.3;
            if (white > 1) {
                white = 1;
                result.clamped = true;
            }
            result.adjustments.white[c] = white;
            result.unchanged = false;
        }
    }
    return result;
}

} // namespace NegativeClipRecovery
} // namespace morv
