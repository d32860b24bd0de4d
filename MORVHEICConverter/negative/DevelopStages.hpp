#pragma once
// Building blocks shared by the negative chain, the slide chain and the HDR gain: the frame geometry the
// fused pass runs on, and the host-side arguments of each optional step (nothing when the step is neutral
// or its kernel is unavailable).
#include "negative/DevelopPass.hpp"
#include "negative/DevelopValues.hpp"
#include "negative/NegativeCurve.hpp"
#include "negative/NegativeManualCrop.hpp"

#include <optional>
#include <vector>

namespace morv::developstages {

inline Vec3f f3(const Vec3& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

// The pixels a develop pass runs on: the input after the manual crop (which the chain would apply last:
// every step before it works per pixel, so only the shown pixels are computed), and where each of them
// lies in the uncropped frame.
struct Frame {
    Image source;
    Affine outputToFrame;  // output pixel position → frame coordinates
    RectD frame;           // the extent the chain received
    double scaleX = 1, scaleY = 1;

    void place(DevelopPass& pass) const {
        pass.outputToFrame = outputToFrame;
        pass.frame = frame;
        pass.frameScaleX = scaleX;
        pass.frameScaleY = scaleY;
    }
};
Frame frameFor(const Image& image, const NegativeManualCrop& crop);

// The contrast S-curve of the given strength followed by the user curve, as one table; nothing when both
// are neutral.
std::shared_ptr<const ToneTable> toneTable(double contrastStrength, const NegativeCurve& curve, bool exact);

std::optional<NegativeConversionArgs> negativeConversion(const NegativeDevelopValues& v);
std::optional<PositiveMatrixArgs> positiveMatrix(const std::optional<std::vector<double>>& matrix);
std::optional<UserColorArgs> userColor(const Vec3& gamma, const Vec3& gains);
std::optional<float> saturation(double amount);
std::optional<VignetteArgs> vignette(double factor, const RectD& frame);
std::optional<FilmEdgeArgs> filmEdge(const Vec3& base);

// clamp(vignette, −100, 100) × 0.005
double vignetteFactor(double vignette);

} // namespace morv::developstages
