/*
 * Estimates one gamma per channel from sampled scan colours. Each pass inverts the samples with
 * the current gamma, keeps mid-tones that are neither clipped nor too dark or light, and takes the
 * least saturated of them as grey. The channel medians of that group then correct the gamma, which
 * feeds the next pass. The result is eased back toward 1 at the end.
 */
#include "negative/NeutralBalance.hpp"

#include "negative/ByteLookup.hpp"
#include "negative/DensityMath.hpp"
#include "negative/DevelopValues.hpp"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace morv {

namespace {

// One sample's state within a pass; chroma is valid only while kept is true.
struct Candidate {
    Vec3 p;
    double chroma = 0;
    bool kept = false;
};

} // namespace

Vec3 neutralBalanceGamma(const std::vector<Vec3>& samples, const Vec3& lo, const Vec3& hi) {
    DensityNormalization norm[3];
    for (int c = 0; c < 3; ++c) norm[c] = densityNormalization(lo[std::size_t(c)], hi[std::size_t(c)]);
    const double g0 = densityAlignment(lo, hi);
    const std::size_t n = samples.size();

    Vec3 gamma{1, 1, 1};
    std::vector<Candidate> all(n);
    std::vector<double> chromas, channel;
    for (int iteration = 1; iteration <= 3; ++iteration) {
        // Inverted value p = d^(g0 × gamma) of a scan value, and its linear light, per channel.
        const auto inverted = [&](int c) {
            return [n = norm[c], e = g0 * gamma[std::size_t(c)]](double v) {
                const double raw = 0.95 * (n.logBase - std::log(std::max(1e-6, srgbDecode(v) + n.flare))) * n.inverseRange;
                const double d = raw >= 1 ? 1.0 : raw > 0 ? raw : 0.0;  // NaN → 0
                const double p = std::pow(d, e);
                return p >= 1 ? 1.0 : p > 0 ? p : 0.0;
            };
        };
        const auto linear = [&](int c) { return [f = inverted(c)](double v) { return srgbDecode(f(v)); }; };
        // The lookups are rebuilt in each pass because the exponent contains the gamma that the
        // previous pass changed.
        const ByteLookup p0(inverted(0)), p1(inverted(1)), p2(inverted(2));
        const ByteLookup l0(linear(0)), l1(linear(1)), l2(linear(2));

        cv::parallel_for_(cv::Range(0, int(n)), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i) {
                const Vec3& s = samples[std::size_t(i)];
                Candidate& cand = all[std::size_t(i)];
                cand.p = {p0(s[0]), p1(s[1]), p2(s[2])};
                // The candidates are reused between passes, so a sample kept last time must be
                // cleared before the early exits below. Each parallel step writes only its own
                // element.
                cand.kept = false;
                // Besides dropping clipped samples, these bounds keep every median between 0.02
                // and 0.98, so its logarithm, a divisor further down, cannot be zero.
                if (std::max({cand.p[0], cand.p[1], cand.p[2]}) >= 0.98 || std::min({cand.p[0], cand.p[1], cand.p[2]}) <= 0.02)
                    continue;
                const Vec3 lab = labFromLinear({l0(s[0]), l1(s[1]), l2(s[2])});
                if (!(lab[0] > 25 && lab[0] < 80)) continue;
                cand.chroma = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
                cand.kept = true;
            }
        });
        chromas.clear();
        for (const Candidate& c : all)
            if (c.kept) chromas.push_back(c.chroma);
        const std::size_t count = chromas.size();
        // Too few samples in a later pass end the loop with the gamma reached so far, not with 1.
        if (count < 50) break;

        // Chromas and inverted values are finite by construction (clamped), so plain ordering is safe.
        const std::size_t t = std::size_t(std::floor(0.3 * double(count - 1)));
        std::nth_element(chromas.begin(), chromas.begin() + std::ptrdiff_t(t), chromas.end());
        // With 50 samples, t is floor(0.3 × 49) = 14, so the 15th smallest chroma is the limit.
        // Ties are included, so the group below is never empty.
        const double threshold = chromas[t];
        Vec3 l{};
        for (std::size_t c = 0; c < 3; ++c) {
            channel.clear();
            for (const Candidate& cand : all)
                if (cand.kept && cand.chroma <= threshold) channel.push_back(cand.p[c]);
            const std::size_t mid = (channel.size() - 1) / 2;
            std::nth_element(channel.begin(), channel.begin() + std::ptrdiff_t(mid), channel.end());
            l[c] = std::log(std::max(0.0001, channel[mid]));
        }
        const double mean = (l[0] + l[1] + l[2]) / 3;
        for (std::size_t c = 0; c < 3; ++c) {
            // As log p is proportional to gamma, this moves each channel's median onto the mean
            // logarithm. Medians 0.5, 0.4 and 0.5 have logarithms −0.693, −0.916 and −0.693 with
            // mean −0.767, so a gamma of 1 becomes about 1.107, 0.837 and 1.107.
            const double g = gamma[c] * mean / l[c];
            gamma[c] = std::isnan(g) ? 0.8333333333333334 : std::clamp(g, 0.8333333333333334, 1.2);
        }
    }
    return {(gamma[0] - 1) * 0.75 + 1, (gamma[1] - 1) * 0.75 + 1, (gamma[2] - 1) * 0.75 + 1};
}

} // namespace morv
