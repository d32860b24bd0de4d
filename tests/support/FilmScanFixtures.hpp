#pragma once
// Scans made the usual way: the whole frame, a rim of unexposed film round it and the edge of the holder
// beyond (black, dark grey, or the bare light of a light table), with grain. The picture is a test chart
// (six neutral greys under eighteen colour patches, on a textured table) or a low-contrast pastel
// landscape, exposed onto colour negative film (fog above an orange base, the develop chain's own density
// model) or onto slide film (black rebate). Used by the film-base tests and benchmark, which know the base
// and the greys.
#include "negative/DensityMath.hpp"
#include "negative/DevelopChain.hpp"
#include "negative/DevelopValues.hpp"
#include "negative/FrameRender.hpp"
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "negative/NegativeFrameDetector.hpp"
#include "negative/Vec3.hpp"
#include "platform/Image.hpp"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace morv::test {

enum class FilmHolder { none, black, darkGrey, lightTable };
enum class FilmScene { chart, pastel };

struct FilmScanSpec {
    int width = 1500, height = 1000;
    FilmScene scene = FilmScene::chart;
    bool slide = false;
    // Widths in fractions of the short side, per side (left, right, top, bottom); a rim of 0 leaves the
    // picture running into the holder on that side.
    std::array<double, 4> rim{0.04, 0.04, 0.04, 0.04};
    std::array<double, 4> holder{0.015, 0.015, 0.015, 0.015};
    FilmHolder holderKind = FilmHolder::black;
    bool neutralRim = false;  // a grey border where the film's orange base would be
    int stock = 0;            // which of three orange bases
    double grain = 0.015;     // standard deviation of each pixel's channel noise
    std::uint64_t seed = 1;
};

struct NeutralPatch {
    cv::Rect box;  // scan pixels, inside the patch
    double grey;   // the positive it stands for (encoded)
};

struct FilmScan {
    Image scan;  // 16-bit RGBA, as a scanner delivers it
    int width = 0;
    Vec3 base;   // the film's base: the rim of a negative
    cv::Rect picture;
    std::vector<NeutralPatch> neutrals;  // chart only
};

inline Vec3 filmBaseOf(int stock) {
    static const Vec3 bases[3] = {{217 / 255.0, 153 / 255.0, 102 / 255.0}, {0.78, 0.52, 0.33}, {0.90, 0.70, 0.50}};
    return bases[std::clamp(stock, 0, 2)];
}

// The chart's patches, sRGB: colours row by row, then the six greys.
inline const std::array<Vec3, 24>& chartPatches() {
    static const std::array<Vec3, 24> patches = [] {
        const int bytes[24][3] = {{115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177},
                                  {103, 189, 170}, {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},
                                  {157, 188, 64},  {224, 163, 46},  {56, 61, 150},   {70, 148, 73},   {175, 54, 60},
                                  {231, 199, 31},  {187, 86, 149},  {8, 133, 161},   {243, 243, 242}, {200, 200, 200},
                                  {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52}};
        std::array<Vec3, 24> out;
        for (int i = 0; i < 24; ++i) out[std::size_t(i)] = {bytes[i][0] / 255.0, bytes[i][1] / 255.0, bytes[i][2] / 255.0};
        return out;
    }();
    return patches;
}

// The chart occupies u in [0.14, 0.86], v in [0.18, 0.82] of the picture: 6 × 4 patches with gaps.
inline int chartPatchAt(double u, double v) {
    const double cu = (u - 0.14) / 0.72 * 6, cv = (v - 0.18) / 0.64 * 4;
    if (cu < 0 || cu >= 6 || cv < 0 || cv >= 4) return -1;
    const double fu = cu - std::floor(cu), fv = cv - std::floor(cv);
    if (fu < 0.08 || fu > 0.92 || fv < 0.08 || fv > 0.92) return -2;  // the chart's black frame
    return int(cv) * 6 + int(cu);
}

// The picture as the positive it should develop into (encoded), u and v in fractions of the picture.
inline Vec3 filmScenePositive(FilmScene scene, double u, double v) {
    if (scene == FilmScene::chart) {
        const int patch = chartPatchAt(u, v);
        if (patch >= 0) return chartPatches()[std::size_t(patch)];
        if (patch == -2) return {0.12, 0.12, 0.12};
        // A wooden table: warm, with grain running across it.
        const double t = 0.42 + 0.09 * std::sin(u * 57 + 3 * std::sin(v * 9)) + 0.05 * std::cos(v * 41 + u * 7);
        return {t * 1.12, t * 0.95, t * 0.72};
    }
    // Pastel landscape: hazy sky, soft hills, a pale field; nothing darker than 0.4 or brighter than 0.85.
    const double hill = 0.42 + 0.06 * std::sin(u * 7.0) + 0.03 * std::sin(u * 23.0);
    if (v < hill) {
        const double s = v / hill;
        const double cloud = 0.03 * std::sin(u * 17 + v * 5) * std::sin(v * 29);
        return {0.66 + 0.10 * s + cloud, 0.74 + 0.06 * s + cloud, 0.84 - 0.02 * s + cloud};
    }
    const double field = (v - hill) / (1 - hill);
    const double t = 0.04 * std::sin(u * 61 + v * 13) * std::cos(v * 47);
    if (field < 0.35) return {0.58 + t, 0.68 + t, 0.55 + t};
    return {0.80 + t - 0.1 * field, 0.72 + t, 0.60 + t + 0.05 * field};
}

// A scan of the given kind.
inline FilmScan filmScan(const FilmScanSpec& spec) {
    FilmScan out;
    const int w = spec.width, h = spec.height;
    out.width = w;
    const double shortSide = std::min(w, h);
    double hold[4], edge[4];
    for (int i = 0; i < 4; ++i) {
        hold[i] = spec.holderKind == FilmHolder::none ? 0.0 : spec.holder[std::size_t(i)] * shortSide;
        edge[i] = hold[i] + spec.rim[std::size_t(i)] * shortSide;
    }
    const double px0 = edge[0], px1 = w - edge[1], py0 = edge[2], py1 = h - edge[3];
    out.picture = cv::Rect(cv::Point(int(std::ceil(px0)), int(std::ceil(py0))), cv::Point(int(px1), int(py1)));

    const Vec3 base = filmBaseOf(spec.stock);
    const Vec3 lo{56 / 255.0, 31 / 255.0, 20 / 255.0};
    const Vec3 slideLo{20 / 255.0, 15 / 255.0, 26 / 255.0}, slideHi{240 / 255.0, 235 / 255.0, 230 / 255.0};
    out.base = spec.slide ? Vec3{0.03, 0.03, 0.035} : spec.neutralRim ? Vec3{0.70, 0.70, 0.69} : base;
    Vec3 holderValue{0.01, 0.01, 0.012};
    if (spec.holderKind == FilmHolder::darkGrey) holderValue = {0.17, 0.17, 0.18};
    if (spec.holderKind == FilmHolder::lightTable) holderValue = {0.97, 0.98, 0.99};

    DensityNormalization norm[3];
    for (int c = 0; c < 3; ++c) norm[c] = densityNormalization(lo[c], base[c]);
    const double g = densityAlignment(lo, base);
    const double white = std::pow(0.95, g);
    constexpr double fog = 0.06;  // normalised density of unexposed picture area above the bare base

    cv::Mat px(h, w, CV_16UC4);
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            cv::RNG rng(spec.seed * 1000003u + std::uint64_t(y));
            auto* row = px.ptr<cv::Vec4w>(y);
            for (int x = 0; x < w; ++x) {
                const double cx = x + 0.5, cy = y + 0.5;
                const bool inHolder = cx < hold[0] || cx >= w - hold[1] || cy < hold[2] || cy >= h - hold[3];
                const bool inPicture = cx >= px0 && cx < px1 && cy >= py0 && cy < py1;
                Vec3 v = inHolder ? holderValue : out.base;
                if (inPicture) {
                    const Vec3 p = filmScenePositive(spec.scene, (cx - px0) / (px1 - px0), (cy - py0) / (py1 - py0));
                    for (int c = 0; c < 3; ++c) {
                        const double q = std::clamp(p[c], 0.0, 1.0) * white;
                        if (spec.slide) {
                            v[c] = slideLo[c] + q / white * (slideHi[c] - slideLo[c]);
                        } else {
                            const double d = fog + (1 - fog) * std::pow(q, 1 / g) / 0.95;
                            v[c] = srgbEncode(std::clamp(std::exp(norm[c].logBase - d / norm[c].inverseRange) - norm[c].flare, 0.0, 1.0));
                        }
                    }
                }
                cv::Vec4w o;
                for (int c = 0; c < 3; ++c) {
                    const double noisy = inHolder ? v[c] + rng.gaussian(0.004) : v[c] + rng.gaussian(spec.grain);
                    o[c] = cv::saturate_cast<ushort>(std::clamp(noisy, 0.0, 1.0) * 65535.0);
                }
                o[3] = 65535;
                row[x] = o;
            }
        }
    });
    out.scan = Image(px);

    if (spec.scene == FilmScene::chart) {
        const double pw = px1 - px0, ph = py1 - py0;
        for (int i = 18; i < 24; ++i) {
            const int col = i % 6;
            const double u0 = 0.14 + 0.72 * (col + 0.25) / 6, u1 = 0.14 + 0.72 * (col + 0.75) / 6;
            const double v0 = 0.18 + 0.64 * 3.25 / 4, v1 = 0.18 + 0.64 * 3.75 / 4;
            out.neutrals.push_back({cv::Rect(cv::Point(int(px0 + u0 * pw), int(py0 + v0 * ph)),
                                             cv::Point(int(px0 + u1 * pw), int(py0 + v1 * ph))),
                                    chartPatches()[std::size_t(i)][0]});
        }
    }
    return out;
}

// The scan as the frame analysis sees it: at most 1400 pixels on its longer side.
inline Image analysisSource(const FilmScan& s) { return NegativeFramePipeline::thumbnail(s.scan, 1400); }

// The chart's greys developed with the default preview settings, the frame's measured profile and the
// given base (none: the per-channel levels fallback), after one exposure factor that matches their mean
// luminance to the truth: the mean CIELAB chroma C* of the six greys. `source` is `analysisSource` of the
// scan, whose pixels may since have been let go.
inline double neutralChroma(const FilmScan& s, const Image& source, const std::optional<Vec3>& base) {
    const NegativeCrop crop = NegativeFrameDetector::detect(source, false);
    const NegativeAutoProfile profile = NegativeAutoProfile::analyze(crop.apply(source), FilmType::colorNegative);
    NegativeAdjustments preview;
    preview.densityInversion = true;
    preview.densityBrightnessAligned = true;
    const Image developed = developNegative(source, FilmType::colorNegative, profile, base, preview, 0, true);
    const double scale = double(developed.pixels.cols) / s.width;
    std::vector<Vec3> linear;
    double got = 0, wanted = 0;
    for (const NeutralPatch& p : s.neutrals) {
        const cv::Rect box(int(p.box.x * scale), int(p.box.y * scale), std::max(1, int(p.box.width * scale)),
                           std::max(1, int(p.box.height * scale)));
        const cv::Scalar m = cv::mean(developed.pixels(box & cv::Rect(0, 0, developed.pixels.cols, developed.pixels.rows)));
        const Vec3 lin{srgbDecode(m[0]), srgbDecode(m[1]), srgbDecode(m[2])};
        linear.push_back(lin);
        got += 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
        wanted += srgbDecode(p.grey);
    }
    const double exposure = got > 0 ? wanted / got : 1.0;
    double chroma = 0;
    for (const Vec3& lin : linear) {
        const Vec3 lab = labFromLinear({lin[0] * exposure, lin[1] * exposure, lin[2] * exposure});
        chroma += std::hypot(lab[1], lab[2]);
    }
    return linear.empty() ? 0.0 : chroma / double(linear.size());
}

} // namespace morv::test
