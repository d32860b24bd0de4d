#include "negative/HdrGainImage.hpp"

#include "negative/DensityMath.hpp"
#include "negative/DevelopKernels.hpp"
#include "negative/DevelopStages.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace morv {

namespace ds = developstages;

Image hdrGainImage(const Image& image, const NegativeAutoProfile& profile, const NegativeDevelopValues& v,
                   double hdrHeadroom, bool keepFilmEdge, const std::optional<Vec3>& base, const NegativeManualCrop& crop) {
    if (!kernelAvailable(v.density ? DevelopKernel::negHdrGainDensity : DevelopKernel::negHdrGain)) return {};
    if (image.empty()) return {};
    const double hmax = std::clamp(hdrHeadroom, 1.2, 8.0);
    const double hEnc = srgbEncode(hmax);

    // The SDR shoulder widths with the ceiling hEnc in place of 1: the densest value reaches hEnc.
    Vec3 topH{}, gH{};
    if (profile.sMin) {
        for (int c = 0; c < 3; ++c) {
            const double p = v.density ? densityPosition((*profile.sMin)[c], c, v.densityParams)
                                       : linearPosition((*profile.sMin)[c], v.lo[c], v.hi[c]);
            const double a = develop::headroom * p;
            if (v.top[c] > 0) topH[c] = shoulderWidthTo(a, hEnc);
            if (v.gtop[c] > 0) gH[c] = shoulderWidthTo(v.gain[c] * std::pow(std::max(a, 0.0), v.G[c]), hEnc);
        }
    }

    // The gain kernel carries the conversion's maths itself; it takes the gain with the exposure in it.
    HdrGainArgs args;
    {
        NegativeConversionArgs& c = args.conversion;
        c.density = v.density;
        c.lo = ds::f3(v.lo);
        c.hi = ds::f3(v.hi);
        c.lnHi = ds::f3(v.densityParams.lnHi);
        c.invRange = ds::f3(v.densityParams.invRange);
        c.eps = ds::f3(v.densityParams.eps);
        c.gamma = ds::f3(v.G);
        c.warm = ds::f3(v.gain);
        c.exposure = 1;
        c.top = ds::f3(v.top);
        c.bot = ds::f3(v.bot);
        c.gtop = ds::f3(v.gtop);
    }
    args.topH = ds::f3(topH);
    args.gH = ds::f3(gH);
    args.hEnc = float(hEnc);
    args.hLin = float(hmax);

    DevelopPass pass;
    pass.hdrGain = args;
    // Holes and gaps in the film get the gain 1.
    if (keepFilmEdge && base) pass.filmEdge = ds::filmEdge(*base);
    return ds::developCropped(std::move(pass), image, crop);
}

} // namespace morv
