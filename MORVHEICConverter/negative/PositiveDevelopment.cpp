/*
 * Develops a slide by collecting the settings for conversion, tone, saturation and vignette in one
 * pass and handing that, with the crop, to the shared develop stage. An empty image comes back
 * unchanged.
 */
#include "negative/PositiveDevelopment.hpp"

#include "negative/DevelopKernels.hpp"
#include "negative/DevelopStages.hpp"

#include <algorithm>
#include <utility>

namespace morv {

namespace ds = developstages;

Image developPositive(const Image& image, const NegativeAutoProfile& profile, const NegativeAdjustments& a,
                      int outputDepth, bool overwriteImage) {
    if (image.empty()) return image;
    const PositiveDevelopValues v = positiveDevelopValues(profile, a);
    DevelopPass pass;
    if (kernelAvailable(DevelopKernel::posConvert))
        pass.positive = PositiveConversionArgs{ds::f3(v.lo), ds::f3(v.hi), ds::f3(v.G), ds::f3(v.gains), float(v.X)};
    // Unlike a negative, a slide gets no S-curve at the default contrast.
    pass.tone = ds::toneTable(std::clamp(0.4 * a.contrast, 0.0, 1.0), a.curve, a.curveExact);
    pass.saturation = ds::saturation(a.saturation);
    // Uses the extent of the whole image, as the crop is passed on only in the last step.
    pass.vignette = ds::vignette(ds::vignetteFactor(a.vignette), image.extent);
    // Slider contrast 1 gives a tone strength of 0.4 above; from 2.5 on it stays at 1.
    pass.outputDepth = outputDepth;
    pass.overwriteSource = overwriteImage;
    return ds::developCropped(std::move(pass), image, a.crop);
}

} // namespace morv
