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

// The pixels a develop pass runs on and where each of them lies in the frame the chain received. A crop
// that does not turn is cut from the input first (every step works per pixel, so only the shown pixels are
// computed); a turned crop is left to developCropped, which resamples the developed picture.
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
// `crop` must not turn (angle 0).
Frame frameFor(const Image& image, const NegativeManualCrop& crop);

// `pass` (its steps set, its geometry not) run over `image`, then the manual crop applied to the result, as
// the chains order it. A turned crop develops only the part of the frame it reads and resamples that, tile
// by tile for float output, so no developed frame is kept.
Image developCropped(DevelopPass pass, const Image& image, const NegativeManualCrop& crop);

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
