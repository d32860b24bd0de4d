// The develop chain against the kernels one at a time in the order the chain is defined (conversion,
// colour finishing, tone, saturation, vignette, film edge over the whole frame, then the manual crop),
// and end to end: negatives made from a known positive develop back into it.
#include "negative/DevelopChain.hpp"
#include "support/reference/ReferenceKernels.hpp"
#include "negative/DensityMath.hpp"
#include "negative/DevelopPass.hpp"
#include "negative/DevelopValues.hpp"
#include "platform/ClampedWarp.hpp"
#include "support/reference/PixelPass.hpp"
#include "support/reference/ToneCurveSteps.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <random>

using namespace morv;

namespace {

// Narrows the double-precision settings to the float triples the kernels take, so both sides of a
// comparison work from values rounded to float.
kernels::F3 f3(const Vec3& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

// A smooth picture with fine noise on top, so that every pixel is different.
Image testNegative(int w, int h, int depth, float noiseAmplitude = 0.02f) {
    cv::Mat f(h, w, CV_32FC4);
    // The seed is fixed and the generator is created anew on each call, so two calls with the same
    // arguments give the same picture. Tests rely on this when they build one scan at several
    // depths.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-noiseAmplitude, noiseAmplitude);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Divides by the size, not by size minus one, so u and v start at 0 and stop just
            // short of 1.
            const float u = float(x) / float(w), v = float(y) / float(h);
            // With the default noise of 0.02 the clamps never act: red runs from about 0.13 to
            // 0.92, green from 0.08 to 0.67 and blue from 0.03 to 0.47. A larger amplitude, such
            // as 0.3, does clip pixels at 0.
            f.at<cv::Vec4f>(y, x) = cv::Vec4f(std::clamp(0.15f + 0.75f * u + noise(rng), 0.0f, 1.0f),
                                              std::clamp(0.1f + 0.55f * v + noise(rng), 0.0f, 1.0f),
                                              std::clamp(0.05f + 0.4f * u * v + noise(rng), 0.0f, 1.0f), 1.0f);
        }
    // Only CV_32F is honoured as asked. Every other depth falls through to the 16-bit conversion
    // below, so an 8-bit scan has to be converted by the caller.
    if (depth == CV_32F) return Image(f);
    cv::Mat out;
    f.convertTo(out, CV_16U, 65535);
    return Image(out);
}

// The chain as defined, step by step with the reference kernels (library pow and log), then the crop.
Image referenceChain(const Image& image, FilmType film, const NegativeAutoProfile& profile, const std::optional<Vec3>& base,
                     const NegativeAdjustments& a) {
    // The settings are turned into kernel parameters by the same function the chain has available,
    // so this reference checks the order and the arithmetic of the pixel steps, not how the
    // parameters are derived.
    const NegativeDevelopValues v = negativeDevelopValues(film, profile, base, a);
    PixelPass pass;
    // Exactly one conversion runs, and it has to be added first because the later steps expect a
    // positive. The two variants share their trailing parameters and differ in how the levels are
    // given: as logarithms and an inverse range, or directly.
    if (v.density) {
        pass.add(kernelStep(DevelopKernel::negConvertDensity,
                            kernels::NegConvertDensity{f3(v.densityParams.lnHi), f3(v.densityParams.invRange),
                                                       f3(v.densityParams.eps), f3(v.G), f3(v.warm), 0.95f, float(v.X),
                                                       f3(v.top), f3(v.bot), 0.03f, 1.2f, f3(v.gtop)}));
    } else {
        pass.add(kernelStep(DevelopKernel::negConvert,
                            kernels::NegConvert{f3(v.lo), f3(v.hi), f3(v.G), f3(v.warm), 0.95f, float(v.X), f3(v.top),
                                                f3(v.bot), 0.03f, 1.2f, f3(v.gtop)}));
    }
    // The matrix and the separate user colour step belong only to colour negatives that have a
    // matrix. The flag must imply that the optional is filled, since it is dereferenced below. A
    // list that does not hold nine numbers drops the matrix step but still leaves the user colour
    // step in place.
    if (v.colorNegative && v.hasMatrix) {
        if (profile.positiveMatrix->size() == 9) {
            const auto& m = *profile.positiveMatrix;
            pass.add(kernelStep(DevelopKernel::positiveMatrix,
                                kernels::PositiveMatrix{kernels::f3(m[0], m[1], m[2]), kernels::f3(m[3], m[4], m[5]),
                                                        kernels::f3(m[6], m[7], m[8]), 0.8f}));
        }
        if (v.userGamma != Vec3{1, 1, 1} || v.userGains != Vec3{1, 1, 1})
            pass.add(kernelStep(DevelopKernel::userColor, kernels::UserColor{f3(v.userGamma), f3(v.userGains), 0.95f, 1.2f}));
    }
    // Contrast maps linearly to the S-curve's strength: the default-like 0 gives 0.2, 0.8 gives
    // 0.52 and −0.5 gives 0. That is why tests which need the conversion alone set the contrast to
    // −0.5. Values outside −0.5 to 2 are clamped.
    pass.add(contrastCurveStep(std::clamp(0.2 + 0.4 * a.contrast, 0.0, 1.0)));
    if (!a.curve.isIdentity()) {
        const auto points = a.curve.sanitizedPoints();
        // Counts the points as they would be once the curve reaches both ends, adding one for a
        // missing start at x = 0 and one for a missing end at x = 1. Points at 0.2 and 0.8 count
        // as 2 + 1 + 1 = 4. Taking front and back needs a list that is not empty.
        const int knots = int(points.size()) + (points.front().x > 0) + (points.back().x < 1);
        // The five-point form is used only when the exact curve is switched off and fewer than six
        // knots are needed; everything else goes through the exact curve.
        pass.add(!a.curveExact && knots < 6 ? fivePointCurveStep(a.curve.toneCurvePoints()) : exactCurveStep(points));
    }
    // Maps −1…1 to a factor of 0…2, so −0.7 becomes 0.3 and −1 becomes 0, which is grey. A
    // saturation of 0 would be a factor of 1, and the step is left out.
    if (a.saturation != 0)
        pass.add(kernelStep(DevelopKernel::negSaturate, kernels::NegSaturate{float(std::clamp(a.saturation, -1.0, 1.0) + 1)}));
    // The vignette is measured on the extent of the whole frame, which is why it has to run before
    // the crop.
    if (a.vignette != 0) {
        const RectD& e = image.extent;
        // Distances are in frame heights. The fourth value is the squared distance from the centre
        // to a corner: for 300 × 200 it is (1.5² + 1) / 4 = 0.8125. The strength is clamped to
        // ±100 before scaling, so 60 gives 0.3 and −150 gives −0.5.
        pass.add(vignetteStep(kernels::NegVignette{float(e.midX()), float(e.midY()), float(1 / e.height),
                                                   float((std::pow(e.width / e.height, 2) + 1) * 0.25),
                                                   float(std::clamp(a.vignette, -100.0, 100.0) * 0.005)}));
    }
    // The film edge needs a measured base that is below 0.95 in all three channels; one brighter
    // channel is enough to leave the step out.
    if (a.keepFilmEdge && base && (*base)[0] < 0.95 && (*base)[1] < 0.95 && (*base)[2] < 0.95)
        pass.add(sprocketHolesStep(kernels::NegSprocketHoles{f3(*base), 0.35f, 0.6f, 1.0f}));
    // The crop works on the finished frame. Moving it earlier would change the vignette's centre
    // and, for a turned crop, would resample values that have not yet been through the non-linear
    // steps.
    return a.crop.apply(pass.run(image), false);
}

// Carries the number of compared pixels beside the worst difference, because a worst value of 0
// alone cannot tell a perfect match from a comparison that looked at nothing.
struct Diff {
    double worst = 0;
    int count = 0;
};
// Largest difference over the colour channels and alpha, within an optional margin from the border.
Diff compare(const Image& got, const Image& want, int margin = 0) {
    Diff d;
    EXPECT_EQ(got.extent, want.extent);
    EXPECT_EQ(got.pixels.size(), want.pixels.size());
    // A size mismatch has already been recorded as a failure by the expectation above; returning
    // here keeps the loop from reading outside the smaller picture. The result then has a count of
    // 0.
    if (got.pixels.size() != want.pixels.size()) return d;
    for (int y = margin; y < got.pixels.rows - margin; ++y)
        for (int x = margin; x < got.pixels.cols - margin; ++x) {
            // Reads four floats per pixel without converting, so both pictures must be 32-bit
            // float with four channels.
            const cv::Vec4f g = got.pixels.at<cv::Vec4f>(y, x), w = want.pixels.at<cv::Vec4f>(y, x);
            for (int c = 0; c < 4; ++c) d.worst = std::max(d.worst, double(std::abs(g[c] - w[c])));
            ++d.count;
        }
    return d;
}

// The levels lie slightly inside the range of testNegative: red goes from about 0.13 to 0.92 while
// the levels are 0.14 and 0.88. Some pixels therefore fall beyond each end, and the clamped parts
// of the conversion are compared as well. No matrix is set; tests that need one add it.
NegativeAutoProfile measuredProfile() {
    NegativeAutoProfile p;
    p.lo = {0.14, 0.1, 0.06};
    p.hi = {0.88, 0.64, 0.46};
    p.gamma = {1.1, 1.0, 0.92};
    p.densityGamma = {1.05, 1.0, 0.95};
    p.neutralGamma = {0.97, 1.0, 1.04};
    // This inner pair sits just within the levels above, 0.16 to 0.86 against 0.14 to 0.88 in red.
    // The gain image test dereferences sMin, so it has to be filled.
    p.sMin = Vec3{0.16, 0.12, 0.07};
    p.sMax = Vec3{0.86, 0.62, 0.44};
    return p;
}

} // namespace

// Develops each case through developNegative and through referenceChain with identical inputs, and
// allows only a small numeric difference. A step that is added, dropped or reordered on one side
// alone shows up here.
TEST(DevelopChain, MatchesTheStepsOneAtATime) {
    struct Case {
        const char* name;
        FilmType film;
        bool matrix;
        std::optional<Vec3> base;
        void (*adjust)(NegativeAdjustments&);
    };
    // The adjusters are lambdas without captures, so they convert to plain function pointers, and
    // each is applied to fresh default settings. Between them the cases reach both conversions,
    // both kinds of curve and the optional steps of the reference.
    const Case cases[] = {
        {"defaults", FilmType::colorNegative, false, std::nullopt, [](NegativeAdjustments&) {}},
        {"density, balance, exposure lifting highlights", FilmType::colorNegative, false, std::nullopt,
         [](NegativeAdjustments& a) {
             a.densityInversion = true;
             a.autoColorBalance = true;
             a.exposure = 0.35;
             a.black = {0.05, 0.0, -0.05};
         }},
        {"matrix, white balance, curve, saturation, vignette, film edge, crop", FilmType::colorNegative, true,
         Vec3{0.8, 0.56, 0.4},
         [](NegativeAdjustments& a) {
             a.temperature = 0.4;
             a.tint = -0.2;
             a.gamma = {1.1, 0.95, 1.0};
             a.dialAngle = 30;
             a.dialRadius = 0.4;
             a.contrast = 0.8;
             // Six points, the last at 0.9, so the curve needs a seventh knot at its upper end.
             // That is too many for the five-point form, and the exact curve is used whatever the
             // curveExact setting.
             a.curve.points = {{0, 0.03}, {0.15, 0.12}, {0.35, 0.4}, {0.55, 0.6}, {0.75, 0.8}, {0.9, 0.93}};
             a.saturation = 0.5;
             a.vignette = 60;
             a.keepFilmEdge = true;
             a.crop = {0.1, 0.05, 0.8, 0.85, 0, NegativeCropAspect::free, false};
         }},
        {"density with a film base, desaturated, negative vignette", FilmType::colorNegative, true, Vec3{0.7, 0.5, 0.35},
         [](NegativeAdjustments& a) {
             a.densityInversion = true;
             a.saturation = -0.7;
             // Lies beyond the control's range on purpose: both sides have to clamp it to −100 and
             // arrive at a strength of −0.5.
             a.vignette = -150;
             a.white = {-0.1, 0.0, 0.05};
         }},
        {"black and white, five-point curve, grey", FilmType::blackAndWhite, false, Vec3{0.5, 0.5, 0.5},
         [](NegativeAdjustments& a) {
             // Both conditions for the five-point form are met here: the exact curve is off, and
             // the two inner points need only four knots.
             a.curveExact = false;
             a.curve.points = {{0.2, 0.1}, {0.8, 0.9}};
             a.saturation = -1;
             a.contrast = -0.2;
         }},
    };
    for (const Case& c : cases) {
        NegativeAutoProfile profile = measuredProfile();
        // Each group of three sums to 1 (1.35 − 0.25 − 0.1), so the matrix shifts colours against
        // each other while a neutral grey keeps its value.
        if (c.matrix) profile.positiveMatrix = std::vector<double>{1.35, -0.25, -0.1, -0.12, 1.3, -0.18, 0.02, -0.35, 1.33};
        NegativeAdjustments a;
        c.adjust(a);
        // 16-bit sources take the tabulated path, float sources the computed one.
        for (const int depth : {CV_16U, CV_32F}) {
            const Image negative = testNegative(300, 200, depth);
            // The last two arguments ask for the picture: no headroom and picture set to true. The
            // gain image tests pass a headroom and false instead.
            const Image got = developNegative(negative, c.film, profile, c.base, a, 0, true);
            const Image want = referenceChain(negative, c.film, profile, c.base, a);
            const Diff d = compare(got, want);
            EXPECT_GT(d.count, 0) << c.name;
            // The limit is a little more than one 16-bit step, which is 1/65535 or about 1.5e-5.
            EXPECT_LT(d.worst, 2e-5) << c.name << (depth == CV_16U ? " (16-bit)" : " (float)");
        }
    }
}

// Rebuilds the gain image from its reference kernel for both conversions. Unlike the picture, it
// takes no curve, saturation, vignette or film edge step here: one kernel, then the crop.
TEST(DevelopChain, GainImageMatchesItsKernel) {
    NegativeAutoProfile profile = measuredProfile();
    for (const bool density : {false, true}) {
        NegativeAdjustments a;
        a.densityInversion = density;
        a.exposure = 0.4;
        a.crop = {0.05, 0.1, 0.9, 0.8, 0, NegativeCropAspect::free, false};
        const Image negative = testNegative(240, 160, CV_16U);
        const NegativeDevelopValues v = negativeDevelopValues(FilmType::colorNegative, profile, std::nullopt, a);
        // The headroom is needed in two forms, linear for the limit on the gain and sRGB-encoded
        // for the shoulders, which work on encoded values. By the sRGB formula 3 encodes to about
        // 1.61.
        const double hmax = 3, hEnc = srgbEncode(hmax);
        Vec3 topH{}, gH{};
        for (int c = 0; c < 3; ++c) {
            // The lowest value measured on the negative becomes the brightest of the positive, so
            // it sets how wide the shoulders must be. Its position has to come from the same
            // conversion as the pixels, logarithmic or linear.
            const double p = density ? densityPosition((*profile.sMin)[c], c, v.densityParams)
                                     : linearPosition((*profile.sMin)[c], v.lo[c], v.hi[c]);
            // A shoulder is widened only in channels that already have one. The others keep the 0
            // from the initialisation above.
            if (v.top[c] > 0) topH[c] = shoulderWidthTo(0.95 * p, hEnc);
            // The second shoulder sits after gamma and gain, so its input is the position raised
            // to the gamma and multiplied. Holding the base of the power at 0 or more matters
            // because a negative number to a fractional power is NaN.
            if (v.gtop[c] > 0) gH[c] = shoulderWidthTo(v.gain[c] * std::pow(std::max(0.95 * p, 0.0), v.G[c]), hEnc);
        }
        PixelPass pass;
        if (density) {
            pass.add(kernelStep(DevelopKernel::negHdrGainDensity,
                                kernels::NegHdrGainDensity{f3(v.densityParams.lnHi), f3(v.densityParams.invRange),
                                                           f3(v.densityParams.eps), f3(v.G), f3(v.gain), 0.95f, f3(v.top),
                                                           f3(v.bot), 0.03f, 1.2f, f3(v.gtop), f3(topH), f3(gH),
                                                           float(hEnc), float(hmax)}));
        } else {
            pass.add(kernelStep(DevelopKernel::negHdrGain,
                                kernels::NegHdrGain{f3(v.lo), f3(v.hi), f3(v.G), f3(v.gain), 0.95f, f3(v.top), f3(v.bot),
                                                    0.03f, 1.2f, f3(v.gtop), f3(topH), f3(gH), float(hEnc), float(hmax)}));
        }
        const Image want = a.crop.apply(pass.run(negative), false);
        const Image got = developNegative(negative, FilmType::colorNegative, profile, std::nullopt, a, hmax, false);
        // Gains reach 3 here: relative precision.
        EXPECT_LT(compare(got, want).worst, 3 * 2e-5) << (density ? "density" : "linear");
    }
}

namespace {

// A smooth positive picture within what the conversion can reach (at most 0.95^G).
cv::Vec3d positiveAt(int x, int y, int w, int h) {
    // Dividing by size minus one makes the ramps reach 1 at the last pixel, so both sides must be
    // at least 2 to avoid 0/0. Red runs from 0.03 to 0.83, green from 0.04 to 0.79 and blue from
    // 0.05 to 0.75, clear of pure black and white, where clipping would hide the original value.
    const double u = double(x) / (w - 1), v = double(y) / (h - 1);
    return {0.03 + 0.8 * u, 0.04 + 0.75 * v, 0.05 + 0.7 * (u + v) / 2};
}

// sRGB decoding, clamped first so that the power never sees a negative number. The test has its
// own pair of transfer functions, so an error in the library's pair cannot cancel itself out in
// the synthetic scans.
double lin(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// The inverse of lin on 0…1. The two branches meet near 0.0031308, where both give about 0.04045.
double enc(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Builds an opaque scan from a function of column and row. saturate_cast rounds to the nearest
// step and clips to 0…65535, so a value slightly outside 0…1 ends at the limit and does not wrap
// round.
Image sixteenBit(int w, int h, const std::function<cv::Vec3d(int, int)>& scan) {
    cv::Mat m(h, w, CV_16UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3d s = scan(x, y);
            m.at<cv::Vec4w>(y, x) = cv::Vec4w(cv::saturate_cast<uint16_t>(s[0] * 65535), cv::saturate_cast<uint16_t>(s[1] * 65535),
                                              cv::saturate_cast<uint16_t>(s[2] * 65535), 65535);
        }
    return Image(m);
}

// Largest deviation of the developed picture from the known positive, in 0…1.
double deviation(const Image& developed, int w, int h, const std::function<cv::Vec3d(int, int)>& positive) {
    double worst = 0;
    EXPECT_EQ(developed.pixels.cols, w);
    EXPECT_EQ(developed.pixels.rows, h);
    // A size mismatch returns 1, far above every caller's limit, so the caller's own check fails
    // too and the loop never reads past the picture.
    if (developed.pixels.cols != w || developed.pixels.rows != h) return 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The developed picture must be 32-bit float; only the three colours are compared, not
            // alpha.
            const cv::Vec4f d = developed.pixels.at<cv::Vec4f>(y, x);
            const cv::Vec3d p = positive(x, y);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(double(d[c]) - p[c]));
        }
    return worst;
}

} // namespace

// Runs the conversion backwards to make a scan from a known positive, then expects developing to
// return that positive. Being independent of the reference kernels, it also catches an error that
// those kernels and the chain would share.
TEST(DevelopChain, ColourNegativeDevelopsBackIntoItsPositive) {
    // The film's own levels and base, and the user's per-channel gammas; no S-curve (contrast −0.5).
    NegativeAutoProfile profile;
    profile.lo = {0.12, 0.08, 0.05};
    const Vec3 base{0.85, 0.6, 0.42};
    const Vec3 gamma{1.15, 1.0, 0.9};
    const int w = 120, h = 80;
    for (const bool density : {false, true}) {
        NegativeAdjustments a;
        a.contrast = -0.5;
        a.gamma = gamma;
        a.densityInversion = density;
        a.densityBrightnessAligned = false;
        const auto scan = [&](int x, int y) {
            const cv::Vec3d p = positiveAt(x, y, w, h);
            cv::Vec3d s;
            for (int c = 0; c < 3; ++c) {
                // Undoes the last stage first. For red 0.5 and gamma 1.15 the power gives 0.547,
                // and dividing by 0.95 gives a position of 0.576.
                const double r = std::pow(p[c], 1 / gamma[c]) / 0.95;  // the position before gamma
                // The film base serves as the upper level, so a position of 0 lands on the base
                // colour, which develops to black.
                const double lo = profile.lo[c], hi = base[c];
                if (!density) {
                    // A negative falls as the positive rises. The red position 0.576 gives 0.85 −
                    // 0.576 × 0.73 ≈ 0.429; developing takes it back through (0.85 − 0.429) /
                    // 0.73.
                    s[c] = hi - r * (hi - lo);
                } else {
                    // In the density variant positions are even steps in the logarithm of linear
                    // light. The small offset is a fraction of the base's own light; it is added
                    // before the logarithm and subtracted again after the exponential, so it has
                    // to be the same value in both places.
                    const double eps = 0.008 * lin(hi), lnHi = std::log(lin(hi) + eps);
                    // The two lower limits keep the logarithm's argument positive and the divisor
                    // above zero, even if the levels meet. For red the range is about 3.61.
                    const double invRange = 1 / std::max(lnHi - std::log(std::max(lin(lo) + eps, 1e-6)), 0.001);
                    // The red position 0.576 becomes exp(−0.360 − 0.576 × 3.61) less the offset,
                    // about 0.082 in linear light, which encodes to 0.317. The linear variant puts
                    // the same positive at 0.429.
                    s[c] = enc(std::exp(lnHi - r / invRange) - eps);
                }
            }
            return s;
        };
        const Image negative = sixteenBit(w, h, scan);
        const Image developed = developNegative(negative, FilmType::colorNegative, profile, base, a, 0, true);
        // Two 8-bit steps, about 0.008, leave room for the scan's 16-bit rounding and the
        // conversion's own approximations.
        EXPECT_LT(deviation(developed, w, h, [&](int x, int y) { return positiveAt(x, y, w, h); }), 2.0 / 255)
            << (density ? "density" : "linear");
    }
}

// First shows that a grey scan develops back into its positive, then that colour controls and a
// coloured film base change nothing at all for this film type.
TEST(DevelopChain, BlackAndWhiteIgnoresColourSettingsAndBase) {
    NegativeAutoProfile profile;
    profile.lo = {0.1, 0.1, 0.1};
    profile.hi = {0.9, 0.9, 0.9};
    const double g = 1.1;
    const int w = 100, h = 60;
    const auto grey = [&](int x, int y) {
        const double p = positiveAt(x, y, w, h)[0];
        return cv::Vec3d(p, p, p);
    };
    const Image negative = sixteenBit(w, h, [&](int x, int y) {
        // The same inversion with levels 0.9 and 0.1, hence the factor 0.8. A grey of 0.5 gives
        // 0.5^(1/1.1) / 0.95 ≈ 0.561 and a scan value of about 0.452.
        const double s = 0.9 - std::pow(grey(x, y)[0], 1 / g) / 0.95 * 0.8;
        return cv::Vec3d(s, s, s);
    });
    NegativeAdjustments plain;
    plain.contrast = -0.5;
    plain.gamma = {g, g, g};
    // Starts from the plain settings so that contrast and gamma agree; only the colour controls
    // set below, and the base passed to the call, differ.
    NegativeAdjustments coloured = plain;
    coloured.temperature = 0.8;
    coloured.tint = -0.5;
    coloured.dialAngle = 70;
    coloured.dialRadius = 0.9;
    coloured.autoColorBalance = true;

    const Image developed = developNegative(negative, FilmType::blackAndWhite, profile, std::nullopt, plain, 0, true);
    EXPECT_LT(deviation(developed, w, h, grey), 2.0 / 255);
    const Image withColour =
        developNegative(negative, FilmType::blackAndWhite, profile, Vec3{0.6, 0.4, 0.3}, coloured, 0, true);
    // Demands exact equality, not closeness: even a tiny tint from one of the colour controls
    // would fail.
    EXPECT_EQ(cv::norm(withColour.pixels, developed.pixels, cv::NORM_INF), 0.0);
}

// A slide is already a positive, so its levels and gammas are undone without inversion. The film
// base handed in is unrelated to the expected picture, so it must have no influence.
TEST(DevelopChain, SlideDevelopsBackIntoItsPositive) {
    NegativeAutoProfile profile = measuredProfile();
    profile.lo = {0.05, 0.04, 0.06};
    profile.hi = {0.9, 0.85, 0.95};
    profile.gamma = {1.2, 1.1, 0.9};
    const int w = 120, h = 80;
    // A faded slide: the positive squeezed between the profile's levels and bent by its gammas.
    const Image slide = sixteenBit(w, h, [&](int x, int y) {
        const cv::Vec3d p = positiveAt(x, y, w, h);
        cv::Vec3d s;
        // The inverse of levels followed by gamma, without the 0.95 factor used for negatives. Red
        // 0.5 becomes 0.05 + 0.5^(1/1.2) × 0.85 ≈ 0.527.
        for (int c = 0; c < 3; ++c) s[c] = profile.lo[c] + std::pow(p[c], 1 / profile.gamma[c]) * (profile.hi[c] - profile.lo[c]);
        return s;
    });
    NegativeAdjustments a;  // default contrast: no S-curve on a slide
    const Image developed = developNegative(slide, FilmType::positive, profile, Vec3{0.5, 0.4, 0.3}, a, 0, true);
    EXPECT_LT(deviation(developed, w, h, [&](int x, int y) { return positiveAt(x, y, w, h); }), 2.0 / 255);

    // Without restoring, the slide keeps its own values; out-of-range strengths clamp.
    struct Case { double fade, same; };
    // A strength of −1 has to behave like 0 and leave the scan's values alone; 2 has to behave
    // like 1 and restore the positive fully.
    for (const Case c : {Case{0, 0}, Case{-1, 0}, Case{2, 1}}) {
        a.fadeRestore = c.fade;
        const Image out = developNegative(slide, FilmType::positive, profile, std::nullopt, a, 0, true);
        const auto expected = [&](int x, int y) {
            return c.same == 1 ? positiveAt(x, y, w, h) : [&] {
                const cv::Vec4w s = slide.pixels.at<cv::Vec4w>(y, x);
                return cv::Vec3d(s[0] / 65535.0, s[1] / 65535.0, s[2] / 65535.0);
            }();
        };
        // Untouched values must come back to within less than one 16-bit step, while a restored
        // picture gets the same two 8-bit steps as above.
        EXPECT_LT(deviation(out, w, h, expected), c.same == 1 ? 2.0 / 255 : 1e-5) << c.fade;
    }
}

// Compares a cropped development with a crop taken from the developed whole. If the vignette were
// centred on the crop, or the turn made before developing, the two would differ.
TEST(DevelopChain, CropIsTakenFromTheDevelopedFrameAndVignetteStaysOnTheFrame) {
    const NegativeAutoProfile profile = measuredProfile();
    const Image negative = testNegative(301, 201, CV_16U, 0);
    NegativeAdjustments a;
    a.vignette = 80;
    a.saturation = 0.3;
    const Image whole = developNegative(negative, FilmType::colorNegative, profile, std::nullopt, a, 0, true);

    NegativeAdjustments cropped = a;
    cropped.crop = {0.25, 0.2, 0.5, 0.4, 0, NegativeCropAspect::free, false};
    const Image part = developNegative(negative, FilmType::colorNegative, profile, std::nullopt, cropped, 0, true);
    // Across, 0.25 × 301 = 75.25 and 0.75 × 301 = 225.75 move in to 76 and 225, which leaves 149
    // columns. Down, 40.2 and 120.6 move in to 41 and 120, which leaves 79 rows.
    EXPECT_EQ(part.extent, (RectD{0, 0, 149, 79}));  // snapped inwards to whole pixels
    const Image expected = cropped.crop.apply(whole, false);
    EXPECT_LT(compare(part, expected).worst, 1e-6);

    // Straightened: the developed frame is turned, as the chain orders (turning the negative first shows
    // at clipped and saturated pixels). Crops near the frame's edges read clamped edge pixels too.
    for (const NegativeManualCrop::Rect r : {NegativeManualCrop::Rect{0.25, 0.2, 0.5, 0.4}, NegativeManualCrop::Rect{0, 0, 1, 1},
                                             NegativeManualCrop::Rect{0.6, 0.05, 0.4, 0.9}}) {
        for (const double angle : {7.0, -3.5}) {
            NegativeAdjustments turned = cropped;
            turned.crop.x = r.x, turned.crop.y = r.y, turned.crop.w = r.w, turned.crop.h = r.h;
            turned.crop.angle = angle;
            NegativeAdjustments unturned = turned;
            // The identity crop removes the cut as well as the angle, so this development gives
            // the whole, unturned frame for the crop to be applied to afterwards.
            unturned.crop = NegativeManualCrop::identity();
            const Image straightened = developNegative(negative, FilmType::colorNegative, profile, std::nullopt, turned, 0, true);
            const Image developedWhole = developNegative(negative, FilmType::colorNegative, profile, std::nullopt, unturned, 0, true);
            EXPECT_LT(compare(straightened, turned.crop.apply(developedWhole, false)).worst, 1e-6) << r.x << " " << angle;
        }
    }
}

// A slide's picture and a negative's gain image, like a negative's picture, are developed over the whole
// frame and straightened afterwards: both are non-linear (levels, gamma, clamps, a gain of at least 1), so
// turning the scan first would give other values wherever neighbouring pixels differ.
TEST(DevelopChain, SlideAndGainImageAreStraightenedAfterDevelopment) {
    const Image scan = testNegative(241, 163, CV_16U);
    NegativeAutoProfile slideProfile;
    // These levels lie well inside the scan's range, 0.2 to 0.75 against about 0.13 to 0.92 in
    // red. Many pixels clip, and clipping is what makes turning before developing visibly
    // different from turning after it.
    slideProfile.lo = {0.2, 0.15, 0.1};
    slideProfile.hi = {0.75, 0.6, 0.4};
    slideProfile.gamma = {1.4, 0.8, 1.2};
    const Vec3 base{0.5, 0.4, 0.3};
    struct Case {
        const char* name;
        FilmType film;
        bool picture;
        NegativeAutoProfile profile;
    };
    const Case cases[] = {
        {"slide", FilmType::positive, true, slideProfile},
        {"gain", FilmType::colorNegative, false, measuredProfile()},
    };
    for (const Case& c : cases) {
        NegativeAdjustments a;
        a.exposure = 0.5;
        a.contrast = 0.7;
        a.saturation = 0.4;
        a.vignette = 60;
        a.keepFilmEdge = true;
        const Image whole = developNegative(scan, c.film, c.profile, base, a, 4, c.picture);
        // Stops the test here, since an empty picture is a possible result for the gain image and
        // there would be nothing to crop or compare.
        ASSERT_FALSE(whole.empty()) << c.name;
        // Small and large turns, and a crop at the frame's edge that reads clamped edge pixels.
        for (const NegativeManualCrop::Rect r : {NegativeManualCrop::Rect{0.2, 0.15, 0.55, 0.6}, NegativeManualCrop::Rect{0.55, 0, 0.45, 1}}) {
            for (const double angle : {1.5, -32.0}) {
                NegativeAdjustments turned = a;
                turned.crop = {r.x, r.y, r.w, r.h, angle, NegativeCropAspect::free, false};
                const Image got = developNegative(scan, c.film, c.profile, base, turned, 4, c.picture);
                const Diff d = compare(got, turned.crop.apply(whole, false));
                EXPECT_GT(d.count, 0) << c.name;
                EXPECT_LT(d.worst, 1e-6) << c.name << " " << r.x << " " << angle;
            }
        }
    }
}

// A warped pass develops and resamples tile by tile; it must equal developing the whole frame and then
// resampling it, bit for bit, also where tiles meet, near the edges (clamped reads) and for turns and scales
// that make each tile read a slanted, wider source area.
TEST(DevelopChain, WarpedPassEqualsDevelopingThenResampling) {
    const Image negative = testNegative(613, 457, CV_16U);
    DevelopPass pass;
    NegativeConversionArgs conversion;
    conversion.lo = {0.1f, 0.05f, 0.02f};
    conversion.hi = {0.9f, 0.7f, 0.5f};
    pass.negative = conversion;
    pass.positiveMatrix = PositiveMatrixArgs{{1.3f, -0.2f, -0.1f, -0.1f, 1.25f, -0.15f, 0.0f, -0.3f, 1.3f}};
    pass.saturation = 1.3f;
    // The centre is deliberately not the middle of the 613 × 457 frame, which is at 306.5 and
    // 228.5. A warped pass has to work out the vignette from source positions, not from positions
    // in its output.
    pass.vignette = VignetteArgs{300, 220, 1.0f / 457, 0.8f, 0.3f};
    pass.filmEdge = FilmEdgeArgs{{0.5f, 0.4f, 0.3f}};
    pass.outputToFrame = Affine{1, 0, 0, 1, 0, 0};
    pass.frame = negative.extent;
    // Run before any warp is set, so this is the whole frame at its own size, the picture that is
    // resampled below for comparison.
    const Image developed = pass.run(negative);
    // Moves a point near the middle to the origin, so that the rotations that follow turn about it
    // and not about the frame's corner.
    const Affine about = Affine::translation(-306, -228);
    // The first case only turns. The second also covers an area wider than the frame and scales
    // unevenly, 700 to 351 across and 520 to 777 down. The third shears, scales and shifts.
    const struct {
        Affine transform;
        RectD out;
        cv::Size size;
    } cases[] = {
        {about.then(Affine::rotation(0.05)).then(Affine::translation(306, 228)), {20, 15, 560, 420}, {560, 420}},
        {about.then(Affine::rotation(-0.7)).then(Affine::translation(300, 230)), {-40, -30, 700, 520}, {351, 777}},
        {Affine{1.7, 0.2, -0.1, 0.6, 5, -40}, {0, 0, 613, 457}, {900, 301}},
    };
    for (const auto& c : cases) {
        DevelopPass warped = pass;
        // The warp is built from the same transform, output area and size as the reference
        // resampling below; a mismatch in one of them would compare different places.
        warped.warp = outputToSourcePixels(negative, c.transform, c.out, c.size);
        warped.warpSize = c.size;
        const cv::Mat got = warped.run(negative).pixels;
        // Edge handling must be clamping, as in the warped pass, because parts of the outputs read
        // beyond the frame.
        const cv::Mat expected = developed.transformed(c.transform, c.out, c.size, Image::Edges::clamp).pixels;
        // Has to stop the test on a mismatch, as cv::norm cannot compare pictures of different
        // sizes.
        ASSERT_EQ(got.size(), c.size);
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << c.size.width;
    }
}

// With the conversion kernel off the picture comes out as the scan itself; with the gain kernel
// off there is no gain image at all. The contrast of −0.5 takes the S-curve out, so no later step
// alters the scan.
TEST(DevelopChain, UnavailableKernelsPassTheirInputOn) {
    const Image negative = testNegative(80, 60, CV_16U);
    NegativeAdjustments a;
    a.contrast = -0.5;
    {
        // The switch is an object in its own block, so its lifetime ends before the next kernel is
        // switched off.
        KernelSwitchedOff off(DevelopKernel::negConvert);
        const Image out = developNegative(negative, FilmType::colorNegative, measuredProfile(), std::nullopt, a, 0, true);
        cv::Mat expected;
        negative.pixels.convertTo(expected, CV_32F, 1.0 / 65535);
        EXPECT_LT(cv::norm(out.pixels, expected, cv::NORM_INF), 1e-6);
    }
    {
        KernelSwitchedOff off(DevelopKernel::negHdrGain);
        EXPECT_TRUE(developNegative(negative, FilmType::colorNegative, measuredProfile(), std::nullopt, a, 2, false).empty());
    }
}

// Checks the stand-alone functions, each of which applies a single step to an already developed
// picture, against that step's kernel.
TEST(DevelopChain, StepsOnTheirOwnMatchTheirKernels) {
    const Image developed = testNegative(90, 70, CV_32F);
    // The strong noise scatters scan pixels both above and below the film base, so the film edge
    // is tested on either side of it.
    const Image negative = testNegative(90, 70, CV_16U, 0.3f);
    const std::vector<double> matrix{1.4, -0.3, -0.1, -0.2, 1.35, -0.15, 0.05, -0.4, 1.35};
    const Vec3 base{0.3, 0.25, 0.2};
    const NegativeCurve curve{{{0, 0.1}, {0.3, 0.2}, {0.7, 0.85}, {1, 0.95}}};
    struct Case {
        const char* name;
        Image got;
        std::shared_ptr<const PixelStep> step;
    };
    // The expected parameters are worked out by hand: a saturation of −0.6 is a factor of 0.4, and
    // the vignette's centre 45, 35 is the middle of 90 × 70. The vignette function takes the
    // kernel's strength directly, not the −100…100 scale of the settings.
    const Case cases[] = {
        {"matrix", applyPositiveMatrix(developed, matrix),
         kernelStep(DevelopKernel::positiveMatrix, kernels::PositiveMatrix{kernels::f3(1.4, -0.3, -0.1), kernels::f3(-0.2, 1.35, -0.15),
                                                                           kernels::f3(0.05, -0.4, 1.35), 0.8f})},
        {"user colour", applyUserColor(developed, {0.8, 1.0, 1.3}, {1.2, 1.0, 0.9}),
         kernelStep(DevelopKernel::userColor, kernels::UserColor{{0.8f, 1.0f, 1.3f}, {1.2f, 1.0f, 0.9f}, 0.95f, 1.2f})},
        {"curve", applyCurve(developed, curve, true), exactCurveStep(curve.sanitizedPoints())},
        {"saturation", applySaturation(developed, -0.6), kernelStep(DevelopKernel::negSaturate, kernels::NegSaturate{0.4f})},
        {"vignette", applyVignette(developed, -0.4), vignetteStep(kernels::NegVignette{45, 35, 1.0f / 70, float((std::pow(90.0 / 70, 2) + 1) * 0.25), -0.4f})},
    };
    for (const Case& c : cases) EXPECT_LT(compare(c.got, PixelPass().add(c.step).run(developed)).worst, 2e-5) << c.name;

    // The film edge reads the negative beside the developed picture.
    cv::Mat neg32;
    // The kernel compares the scan with the base in 0…1, so the 16-bit values have to be scaled
    // first.
    negative.pixels.convertTo(neg32, CV_32F, 1.0 / 65535);
    const Image edge = applyFilmEdge(developed, negative, base);
    const kernels::NegSprocketHoles holes{f3(base), 0.35f, 0.6f, 1.0f};
    double worst = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            cv::Vec4f want = developed.pixels.at<cv::Vec4f>(y, x);
            // Called directly on one pixel: the first pointer is the developed pixel, changed in
            // place, and the second is the scan pixel at the same position.
            holes(&want[0], &neg32.at<cv::Vec4f>(y, x)[0]);
            const cv::Vec4f got = edge.pixels.at<cv::Vec4f>(y, x);
            for (int ch = 0; ch < 4; ++ch) worst = std::max(worst, double(std::abs(got[ch] - want[ch])));
        }
    EXPECT_LT(worst, 1e-6);
    // Neutral settings add nothing.
    EXPECT_EQ(applySaturation(developed, 0).pixels.data, developed.pixels.data);
    // Comparing data pointers shows that a neutral setting hands back the same pixel buffer
    // without a pass or a copy.
    EXPECT_EQ(applyCurve(developed, NegativeCurve::identity(), true).pixels.data, developed.pixels.data);
}

// Values no control can make (they reach the chain only from a damaged or hostile file) and scans holding
// NaN or infinities: the render finishes, and every output value is a number within its range.
TEST(DevelopChain, ValuesBeyondAnyControlStillGiveNumbers) {
    constexpr double huge = 1e39;  // beyond float: infinite once the pass narrows it
    const double nan = std::nan("");
    using Adjust = void (*)(NegativeAdjustments&);
    struct Case { const char* name; Adjust adjust; };
    const Case cases[] = {
        {"exposure 1e39", [](NegativeAdjustments& a) { a.exposure = huge; }},
        {"exposure -1e39", [](NegativeAdjustments& a) { a.exposure = -huge; }},
        {"gamma 1e30", [](NegativeAdjustments& a) { a.gamma = {1e30, 1e30, 1e30}; }},
        {"gamma 1e39 and -1", [](NegativeAdjustments& a) { a.gamma = {huge, -1, 0}; }},
        {"dial far out", [](NegativeAdjustments& a) { a.dialAngle = huge; a.dialRadius = huge; }},
        {"white balance far out", [](NegativeAdjustments& a) { a.temperature = huge; a.tint = -huge; }},
        {"levels far out", [](NegativeAdjustments& a) { a.black = {huge, -huge, 0}; a.white = {-huge, huge, 0}; }},
        {"contrast, saturation, vignette", [](NegativeAdjustments& a) { a.contrast = huge; a.saturation = huge; a.vignette = huge; }},
        {"everything NaN", [](NegativeAdjustments& a) {
             // Made again inside the lambda: the outer nan is no compile-time constant, so using
             // it would need a capture, and a lambda with a capture does not convert to the
             // function pointer. huge is constexpr and can be used as it is.
             const double n = std::nan("");
             a.exposure = a.contrast = a.dialAngle = a.dialRadius = a.temperature = a.tint = a.saturation = n;
             a.vignette = a.fadeRestore = n;
             a.gamma = a.black = a.white = {n, n, n};
             a.curve.points = {{0, n}, {n, 1}};
         }},
        {"density, balance, curve, film edge", [](NegativeAdjustments& a) {
             a.exposure = huge;
             a.densityInversion = true;
             a.autoColorBalance = true;
             a.keepFilmEdge = true;
             a.curve.points = {{0, 0.1}, {0.5, 0.7}, {1, 1}};
         }},
    };
    // A float scan with NaN and infinities in it, as a damaged float TIFF or RAW could deliver.
    Image damaged = testNegative(70, 50, CV_32F);
    // Two separate pixels, one all NaN and one with both infinities, are enough to check that bad
    // input does not reach the output as a non-number.
    damaged.pixels.at<cv::Vec4f>(3, 4) = cv::Vec4f(nan, nan, nan, 1);
    damaged.pixels.at<cv::Vec4f>(5, 6) = cv::Vec4f(INFINITY, -INFINITY, nan, 1);
    cv::Mat eight;
    testNegative(70, 50, CV_32F).pixels.convertTo(eight, CV_8U, 255);
    // One source for each depth the chain reads, plus the damaged float scan, as each depth may
    // take its own path through the pass.
    const Image sources[] = {testNegative(70, 50, CV_16U), Image(eight), testNegative(70, 50, CV_32F), damaged};

    NegativeAutoProfile profile = measuredProfile();
    NegativeAutoProfile withMatrix = profile;
    withMatrix.positiveMatrix = std::vector<double>{1.35, -0.25, -0.1, -0.12, 1.3, -0.18, 0.02, -0.35, 1.33};
    const auto inRange = [](const Image& image, double lo, double hi) {
        cv::Mat f;
        image.pixels.convertTo(f, CV_32F);
        for (int y = 0; y < f.rows; ++y)
            for (int x = 0; x < f.cols * f.channels(); ++x) {
                const float v = f.ptr<float>(y)[x];
                // Written as a negated test on purpose: NaN fails both comparisons and is
                // therefore rejected, while asking for v < lo or v > hi would let it through.
                if (!(v >= lo && v <= hi)) return false;
            }
        // An empty picture counts as a failure, so a render that gives up does not pass as one
        // whose values are all in range.
        return !f.empty();
    };
    for (const Case& c : cases) {
        NegativeAdjustments a;
        c.adjust(a);
        for (const Image& source : sources)
            for (const FilmType film : {FilmType::colorNegative, FilmType::blackAndWhite, FilmType::positive})
                for (const NegativeAutoProfile* p : {&profile, &withMatrix}) {
                    // Only the colour negative gets a film base; the other two film types run
                    // without one.
                    const std::optional<Vec3> base = film == FilmType::colorNegative ? std::optional(Vec3{0.8, 0.6, 0.4}) : std::nullopt;
                    EXPECT_TRUE(inRange(developNegative(source, film, *p, base, a, 0, true), 0, 1)) << c.name;
                    // A 16-bit value cannot leave this range, so here the check amounts to the
                    // render finishing with a picture.
                    EXPECT_TRUE(inRange(developNegative(source, film, *p, base, a, 0, true, CV_16U), 0, 65535)) << c.name;
                    if (film != FilmType::positive) {
                        // With a headroom of 4 no gain may exceed 4. Slides are left out of the
                        // gain check.
                        EXPECT_TRUE(inRange(developNegative(source, film, *p, base, a, 4, false), 0, 4)) << c.name << " (gain)";
                    }
                }
    }
}

// A full-size render develops over the canvas's own pixels where they are large enough: the picture is the
// one a separate output gets, pixel for pixel, at every source and output depth, for a canvas cut out of a
// larger scan (as the frame inset cuts it), with the film edge (which reads the source pixel) and crops.
TEST(DevelopChain, DevelopingOverTheSourceGivesTheSamePicture) {
    struct Case {
        const char* name;
        FilmType film;
        std::optional<Vec3> base;
        void (*adjust)(NegativeAdjustments&);
    };
    const Case cases[] = {
        {"defaults", FilmType::colorNegative, std::nullopt, [](NegativeAdjustments&) {}},
        {"film edge, vignette, curve, crop", FilmType::colorNegative, Vec3{0.8, 0.56, 0.4},
         [](NegativeAdjustments& a) {
             a.densityInversion = true;
             a.curve.points = {{0, 0.03}, {0.35, 0.4}, {0.75, 0.8}, {0.9, 0.93}};
             a.saturation = 0.4;
             a.vignette = 60;
             a.keepFilmEdge = true;
             a.crop = {0.1, 0.05, 0.8, 0.85, 0, NegativeCropAspect::free, false};
         }},
        {"straightened crop", FilmType::colorNegative, std::nullopt,
         [](NegativeAdjustments& a) { a.crop = {0.1, 0.1, 0.7, 0.7, 4, NegativeCropAspect::free, false}; }},
        {"slide", FilmType::positive, std::nullopt, [](NegativeAdjustments& a) { a.saturation = -0.3; }},
    };
    const NegativeAutoProfile profile = measuredProfile();
    for (const Case& c : cases) {
        NegativeAdjustments a;
        c.adjust(a);
        for (const int sourceDepth : {CV_8U, CV_16U, CV_32F}) {
            const Image scan = testNegative(317, 211, CV_32F);
            cv::Mat deep;
            // Every depth is made from the same float scan, scaled by that depth's unit value, so
            // the cases differ only in precision.
            scan.pixels.convertTo(deep, sourceDepth, Image::unitValue(sourceDepth));
            const cv::Rect inset(17, 11, 280, 186);
            for (const int outputDepth : {CV_8U, CV_16U, CV_32F}) {
                // The straightened crop resamples a float picture from a separate buffer.
                if (c.name == std::string("straightened crop") && outputDepth == CV_32F) continue;
                const std::string what = std::string(c.name) + ", " + std::to_string(sourceDepth) + " -> " + std::to_string(outputDepth);
                // A fresh clone for each run, because developing in place destroys the canvas. The
                // cut shares the larger buffer, so its rows are not contiguous, and the buffer
                // stays alive through OpenCV's reference count after the temporary is gone.
                const Image canvas(deep.clone()(inset), RectD{0, 0, double(inset.width), double(inset.height)});
                // A separate, tightly packed copy with the same pixels gives the reference
                // picture, which must not depend on the canvas's row layout.
                const Image kept(canvas.pixels.clone(), canvas.extent);
                const Image want = developNegative(kept, c.film, profile, c.base, a, 0, true, outputDepth);
                // Has to come before the next call, which may overwrite the canvas. Here it proves
                // that developing without the last argument leaves its source alone.
                EXPECT_EQ(cv::norm(kept.pixels, canvas.pixels, cv::NORM_INF), 0) << what << ": the source was written";
                const Image got = developNegative(canvas, c.film, profile, c.base, a, 0, true, outputDepth, true);
                // Type and size must agree before cv::norm can compare the pictures, so these
                // checks stop the test.
                ASSERT_EQ(got.pixels.type(), want.pixels.type()) << what;
                ASSERT_EQ(got.pixels.size(), want.pixels.size()) << what;
                EXPECT_EQ(got.extent, want.extent) << what;
                EXPECT_EQ(cv::norm(got.pixels, want.pixels, cv::NORM_INF), 0) << what;
                // Written over the canvas when its pixels are as large: no second frame (a straightened crop is
                // developed there and resampled into a smaller one).
                const bool fits = CV_ELEM_SIZE(CV_MAKETYPE(outputDepth, 4)) <= CV_ELEM_SIZE(CV_MAKETYPE(sourceDepth, 4));
                // The u member identifies the underlying buffer even for a cut-out view. A pixel
                // takes 4, 8 or 16 bytes at the three depths, so 8-bit output fits over a 16-bit
                // canvas, but 16-bit output over an 8-bit one needs a buffer of its own.
                EXPECT_EQ(got.pixels.u == canvas.pixels.u, fits && a.crop.angle == 0) << what;
            }
        }
    }
}
