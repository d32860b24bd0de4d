#pragma once
// The develop chain: one frame of film (after geometry, frame crop and dust healing) into its finished
// picture, or into the grey gain image of an HDR export. Every per-pixel step runs fused in one pass, and
// the manual crop comes last. A crop that does not turn is cut from the input first, which only skips hidden
// pixels; a straightened crop develops the part of the frame it reads and resamples the developed values
// tile by tile, since resampling the scan before the non-linear steps would change pixels near edges. The
// one step that depends on position (the vignette) is computed where each pixel lies in the uncropped frame.
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "negative/Vec3.hpp"
#include "platform/Image.hpp"
#include "negative/FilmType.hpp"

#include <optional>
#include <vector>

namespace morv {

// The finished picture (picture true) or the HDR gain image (picture false) of a frame. Never fails: a
// step whose kernel is unavailable leaves its input unchanged (an unavailable HDR kernel gives an empty
// image). The result's extent is the manual crop's, at the origin, or the input's when the crop is the
// identity. Pixels are float RGBA, or, for a picture with `outputDepth` CV_16U or CV_8U, RGBA of that depth
// holding the picture clamped to [0, 1]. With `overwriteImage` a picture is written over the image's own
// pixels where they are large enough (see DevelopPass::overwriteSource): for a caller that holds them alone
// and needs them no more.
Image developNegative(const Image& image, FilmType filmType, const NegativeAutoProfile& profile,
                      const std::optional<Vec3>& base, const NegativeAdjustments& adjustments, double hdrHeadroom,
                      bool picture, int outputDepth = CV_32F, bool overwriteImage = false);

// The chain's steps on their own, each one pass over the image; a neutral setting returns the image as is.
Image applyPositiveMatrix(const Image& image, const std::optional<std::vector<double>>& matrix);
Image applyUserColor(const Image& image, const Vec3& gamma, const Vec3& gains);
Image applyCurve(const Image& image, const NegativeCurve& curve, bool exact);
Image applySaturation(const Image& image, double amount);
// `amount` is the vignette factor: clamp(vignette, −100, 100) × 0.005.
Image applyVignette(const Image& image, double amount);
// `developed` and `negative` share one pixel grid.
Image applyFilmEdge(const Image& developed, const Image& negative, const Vec3& base);

} // namespace morv
