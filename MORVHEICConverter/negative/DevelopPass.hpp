#pragma once
// One fused, parallel pass over the pixels for the develop chain's consecutive colour steps. Each step is
// optional and, when present, runs in chain order on every pixel without any buffer between steps:
// conversion (negative, negative in density, or slide) or the HDR gain, positive matrix, user colour,
// tone table (contrast and user curve), saturation, vignette, film edge. All arithmetic is single
// precision, with the vectorisable transcendentals of FastMath; runs of steps that treat each channel on
// its own are read from tables where that is exact (8- and 16-bit sources) or within 1e-5.
#include "negative/ToneConstants.hpp"
#include "platform/Image.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace morv {

using Vec3f = std::array<float, 3>;

// Conversion of a negative: r = (hi − s) ÷ max(hi − lo, 0.0001) × headroom, or in density
// r = (lnHi − ln(max(decode(s) + eps, 0.000001))) × invRange × headroom; then the shoulder, toe, gamma
// and gain of the shared finish.
struct NegativeConversionArgs {
    bool density = false;
    Vec3f lo{}, hi{1, 1, 1};                     // linear positions
    Vec3f lnHi{}, invRange{1, 1, 1}, eps{};      // density positions
    Vec3f gamma{1, 1, 1}, warm{1, 1, 1};
    float headroom = float(develop::headroom), exposure = 1;
    Vec3f top{}, bot{};
    float toe = float(develop::toe), pw = float(develop::power);
    Vec3f gtop{};
};

// Slide conversion: clamp((s − lo) ÷ max(hi − lo, 0.0001), 0, 1)^gamma × gain × exposure, clamped.
struct PositiveConversionArgs {
    Vec3f lo{}, hi{1, 1, 1}, gamma{1, 1, 1}, gain{1, 1, 1};
    float exposure = 1;
};

// The HDR gain: the negative developed with ceiling 1 and with ceiling hEnc in one go; the output is the
// grey ratio of their brightest channels in linear light, within [1, hLin]. `conversion.exposure` is 1:
// the gain already carries it.
struct HdrGainArgs {
    NegativeConversionArgs conversion;
    Vec3f topH{}, gH{};
    float hEnc = 1, hLin = 1;
};

struct PositiveMatrixArgs {
    std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    float knee = float(develop::positiveMatrixKnee);
};

struct UserColorArgs {
    Vec3f gm{1, 1, 1}, gain{1, 1, 1};
    float knee = float(develop::userColorKnee), pw = float(develop::power);
};

// A map of [0, 1] onto itself (the contrast and user curves, composed), sampled at equal steps and read
// with linear interpolation; inputs are clamped. Built at 8192 intervals; when that strays more than 1e-5
// from the function between samples (only very steep curves do), at 65536.
class ToneTable {
public:
    static constexpr double tolerance = 1e-5;

    template <class F>
    static std::shared_ptr<const ToneTable> build(F&& f) {
        for (int intervals : {8192, 65536}) {
            auto t = std::make_shared<ToneTable>();
            t->intervals_ = intervals;
            t->values_.resize(std::size_t(intervals) + 2);
            for (int i = 0; i <= intervals; ++i) t->values_[std::size_t(i)] = float(f(double(i) / intervals));
            t->values_[std::size_t(intervals) + 1] = t->values_[std::size_t(intervals)];
            bool accurate = true;
            for (int i = 0; i < intervals && accurate; ++i) {
                const double x = (i + 0.5) / intervals;
                accurate = std::abs(double((*t)(float(x))) - f(x)) <= tolerance;
            }
            if (accurate || intervals == 65536) return t;
        }
        return nullptr;
    }
    float operator()(float x) const;
    const float* data() const { return values_.data(); }
    int intervals() const { return intervals_; }

private:
    int intervals_ = 0;
    std::vector<float> values_;
};

// Gain 1 + k × |(p − center) ÷ height|² ÷ norm in linear light, p the pixel's position in the frame.
struct VignetteArgs {
    float cx = 0, cy = 0, invH = 1, norm = 1, k = 0;
};

// Holes and gaps of the film (far brighter than its base in every channel) become `hole`.
struct FilmEdgeArgs {
    Vec3f base{};
    float lo = 0.35f, hi = 0.6f, hole = 1.0f;
};

struct DevelopPass {
    std::optional<NegativeConversionArgs> negative;
    std::optional<PositiveConversionArgs> positive;
    std::optional<HdrGainArgs> hdrGain;
    std::optional<PositiveMatrixArgs> positiveMatrix;
    std::optional<UserColorArgs> userColor;
    std::shared_ptr<const ToneTable> tone;
    std::optional<float> saturation;  // k: 1 keeps the colour, 0 makes it grey
    std::optional<VignetteArgs> vignette;
    std::optional<FilmEdgeArgs> filmEdge;
    // The negative the film edge compares with, on the source's pixel grid; empty: the source itself.
    cv::Mat filmEdgeNegative;

    // Where each output pixel lies in the frame the vignette is centred on: output pixel-space position
    // (column + 0.5, row + 0.5 from the top-left) → frame coordinates, clamped to `frame`'s pixel centres.
    Affine outputToFrame;
    RectD frame;
    double frameScaleX = 1, frameScaleY = 1;

    // Type of the result's channels: CV_32F, or CV_16U / CV_8U for a finished picture that goes straight to
    // a raster (values clamped to [0, 1] and rounded), which saves a float frame and a pass over it.
    int outputDepth = CV_32F;

    // When set, the result is written over the source's own pixels where its pixels are no larger (and there
    // is no warp): for a caller that holds the source alone and needs it no more, so that a full-size render
    // keeps one frame instead of two. Each pixel is read before it is written, so the values are the same.
    bool overwriteSource = false;

    // When set, the result is the developed picture resampled through this map (output pixels → source
    // pixels; bilinear with repeated edges, as Image::transformed with clamped edges) into `warpSize` pixels.
    // Developed and resampled tile by tile, so no developed frame is kept. Float output only.
    std::optional<cv::Matx23d> warp;
    cv::Size warpSize;

    // Runs the pass over the pixels of `source` (8-bit, 16-bit or float RGBA; grey and RGB are widened).
    // The result is RGBA of `outputDepth` with the source's extent (of `warpSize` pixels with a warp; the
    // caller sets its extent).
    Image run(const Image& source) const;
};

} // namespace morv
