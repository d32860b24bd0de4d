/*
 * Translates the user's adjustments and the measured profile into one DevelopPass and runs it over
 * a frame. developNegative sends slides and gain images down their own paths first; for a
 * negative's picture it fills in the pass and lets developCropped run it with the manual crop. The
 * apply functions each set a single step on a whole-image pass and hand the input back when that
 * step's builder yields nothing.
 */
#include "negative/DevelopChain.hpp"

#include "negative/DevelopStages.hpp"
#include "negative/HdrGainImage.hpp"
#include "negative/PositiveDevelopment.hpp"

#include <algorithm>
#include <utility>

namespace morv {

namespace ds = developstages;

namespace {

// The gain image of a slide: plain white (no HDR boost), lined up with its picture.
Image whiteGainImage(const Image& image, const NegativeManualCrop& crop) {
    // White at the picture's own size and extent, so that the same crop places both alike.
    const Image white(cv::Mat(image.pixels.size(), CV_8UC4, cv::Scalar::all(255)), image.extent);
    const Image placed = crop.apply(white, false);
    cv::Mat out;
    placed.pixels.convertTo(out, CV_32F, 1.0 / 255);
    return Image(out, placed.extent);
}

// A pass over the whole image at its own size (the steps on their own).
DevelopPass wholeImagePass(const Image& image) {
    DevelopPass pass;
    ds::frameFor(image, NegativeManualCrop::identity()).place(pass);
    return pass;
}

} // namespace

Image developNegative(const Image& image, FilmType filmType, const NegativeAutoProfile& profile,
                      const std::optional<Vec3>& base, const NegativeAdjustments& a, double hdrHeadroom, bool picture,
                      int outputDepth, bool overwriteImage) {
    if (filmType == FilmType::positive)
        return picture ? developPositive(image, profile, a, outputDepth, overwriteImage) : whiteGainImage(image, a.crop);
    if (image.empty()) return image;

    const NegativeDevelopValues v = negativeDevelopValues(filmType, profile, base, a);
    if (!picture) return hdrGainImage(image, profile, v, hdrHeadroom, a.keepFilmEdge, base, a.crop);

    DevelopPass pass;
    pass.negative = ds::negativeConversion(v);
    // Both steps belong to the matrix path; when they stay unset, DevelopPass can fold the tone
    // table into its per-value input tables.
    if (v.colorNegative && v.hasMatrix) {
        pass.positiveMatrix = ds::positiveMatrix(profile.positiveMatrix);
        pass.userColor = ds::userColor(v.userGamma, v.userGains);
    }
    // Contrast 0 gives a strength of 0.2 and contrast 2 reaches the limit of 1.
    pass.tone = ds::toneTable(std::clamp(0.2 + 0.4 * a.contrast, 0.0, 1.0), a.curve, a.curveExact);
    pass.saturation = ds::saturation(a.saturation);
    // Uses the extent before the crop, so cropping does not move the vignette's centre.
    pass.vignette = ds::vignette(ds::vignetteFactor(a.vignette), image.extent);
    if (a.keepFilmEdge && base) pass.filmEdge = ds::filmEdge(*base);
    pass.outputDepth = outputDepth;
    pass.overwriteSource = overwriteImage;
    return ds::developCropped(std::move(pass), image, a.crop);
}

Image applyPositiveMatrix(const Image& image, const std::optional<std::vector<double>>& matrix) {
    DevelopPass pass = wholeImagePass(image);
    pass.positiveMatrix = ds::positiveMatrix(matrix);
    return pass.positiveMatrix ? pass.run(image) : image;
}

Image applyUserColor(const Image& image, const Vec3& gamma, const Vec3& gains) {
    DevelopPass pass = wholeImagePass(image);
    pass.userColor = ds::userColor(gamma, gains);
    return pass.userColor ? pass.run(image) : image;
}

Image applyCurve(const Image& image, const NegativeCurve& curve, bool exact) {
    DevelopPass pass = wholeImagePass(image);
    // Strength 0 here, whereas developNegative passes 0.2 even at contrast 0.
    pass.tone = ds::toneTable(0, curve, exact);
    return pass.tone ? pass.run(image) : image;
}

Image applySaturation(const Image& image, double amount) {
    DevelopPass pass = wholeImagePass(image);
    pass.saturation = ds::saturation(amount);
    return pass.saturation ? pass.run(image) : image;
}

Image applyVignette(const Image& image, double amount) {
    DevelopPass pass = wholeImagePass(image);
    pass.vignette = ds::vignette(amount, image.extent);
    return pass.vignette ? pass.run(image) : image;
}

Image applyFilmEdge(const Image& developed, const Image& negative, const Vec3& base) {
    DevelopPass pass = wholeImagePass(developed);
    pass.filmEdge = ds::filmEdge(base);
    // Pixels are paired by position, and DevelopPass::run asserts equal sizes, so a mismatch has
    // to leave here.
    if (!pass.filmEdge || developed.pixels.size() != negative.pixels.size()) return developed;
    // The film edge is judged on scan values, which the developed pixels no longer hold.
    pass.filmEdgeNegative = negative.pixels;
    return pass.run(developed);
}

} // namespace morv
