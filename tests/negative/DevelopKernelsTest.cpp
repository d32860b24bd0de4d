/*
 * Checks the film development arithmetic one RGBA pixel at a time, then checks that PixelPass runs
 * the same kernels over whole images. The first group feeds scalar curves and pixel functors with
 * inputs whose results can be worked out by hand, using double precision helpers for the expected
 * values. The PixelPass group builds steps from those functors, chains them with add and run, and
 * compares a chained run with separate runs. It also covers input conversion to float and what
 * happens to a step while its kernel is switched off. The last test pins how clamps and the tone
 * table treat NaN and infinities.
 */
#include "support/reference/ReferenceKernels.hpp"
#include "support/reference/PixelPass.hpp"
#include "negative/DevelopPass.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morv;
using namespace morv::kernels;

namespace {
const F3 zero{0, 0, 0}, one{1, 1, 1};

// Shoulder width that takes `a` exactly to 1 with knee 0.95, and toe width that takes `b` exactly to 0.
double topFor(double a) {
    // The shoulder adds d ÷ (1 + u^1.2)^(1/1.2) to the knee, with u = d ÷ width. Setting that
    // equal to w and solving for the width gives the return value. For a = 1.3, d is 0.35 and d ÷
    // w is 7, so the width is about 0.054. `a` must be above 1, or the inner power minus 1 is not
    // positive and no finite width exists.
    const double d = a - 0.95, w = 1 - 0.95;
    return d / std::pow(std::pow(d / w, 1.2) - 1, 1 / 1.2);
}
double botFor(double b) {
    // Mirror image of topFor, measured down from the toe knee 0.03. `b` must be below 0 so that y
    // ÷ 0.03 exceeds 1.
    const double y = 0.03 - b;
    return y / std::pow(std::pow(y / 0.03, 1.2) - 1, 1 / 1.2);
}

// sRGB transfer curve and its inverse in double precision, so expected values do not inherit the
// kernels' float rounding.
double decode(double c) { return c < 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double encode(double v) { return v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
} // namespace

TEST(DevelopKernels, ShoulderAndToeLandOnTheirTargets) {
    for (double a : {1.01, 1.3, 2.5}) {
        const float top = float(topFor(a));
        EXPECT_NEAR(shoulder(float(a), 0.95f, top, 1.2f), 1.0f, 2e-6) << a;
        EXPECT_NEAR(softEnd(float(a), top, 0, 0.95f, 0.03f, 1.2f), 1.0f, 2e-6) << a;
    }
    for (double b : {-0.01, -0.2, -1.0}) {
        const float bot = float(botFor(b));
        EXPECT_NEAR(toe(float(b), 0.03f, bot, 1.2f), 0.0f, 2e-6) << b;
        EXPECT_NEAR(lowEnd(float(b), bot, 0.03f, 1.2f), 0.0f, 2e-6) << b;
    }
    // The shoulder approaches knee + width without reaching it; the toe the mirror image.
    EXPECT_LT(shoulder(1000.0f, 0.95f, 0.05f, 1.2f), 1.0f);
    EXPECT_GT(shoulder(1000.0f, 0.95f, 0.05f, 1.2f), 0.99f);
    // One width above the knee u is 1, so the added part is 0.05 ÷ 2^(1/1.2), giving about 0.978.
    EXPECT_NEAR(shoulder(1.0f, 0.95f, 0.05f, 1.2f), 0.95 + 0.05 / std::pow(2.0, 1 / 1.2), 1e-6);
    EXPECT_GT(toe(-1000.0f, 0.03f, 0.03f, 1.2f), 0.0f);
}

TEST(DevelopKernels, FinishWithoutShoulderOrToeIsClampedGammaAndGain) {
    struct Case { float r, gm, gain, out; };
    // Both ends clip: −0.5 gives 0, and 0.81 becomes 0.9 after gamma, then 1.8 after gain, and
    // ends at 1.
    const Case cases[] = {{-0.5f, 1, 1, 0},      {0.5f, 2, 1, 0.25f},   {0.5f, 1, 1.5f, 0.75f},
                          {1.7f, 0.5f, 1, 1},    {0.81f, 0.5f, 2, 1},   {0.25f, 0.5f, 0.5f, 0.25f}};
    for (const auto& c : cases)
        EXPECT_NEAR(finishC(c.r, 0, 0, c.gm, c.gain, 0, 0.95f, 0.03f, 1.2f), c.out, 1e-6) << c.r;
}

TEST(DevelopKernels, LateShoulderSwitchesAtTheSmallestWidth) {
    // g = 0: shoulder before gamma and gain (so gain 1.5 clips); g > 0: after them (soft).
    const float early = finishC(1.2f, 0.05f, 0, 1, 1.5f, 0, 0.95f, 0.03f, 1.2f);
    // A width of 1e-7 can lift a value by no more than 1e-7 above the knee, so the late result is
    // 0.95 however bright the input. The early shoulder gives about 0.995, which gain 1.5 pushes
    // past 1.
    const float late = finishC(1.2f, 0.05f, 0, 1, 1.5f, 0.0000001f, 0.95f, 0.03f, 1.2f);
    EXPECT_EQ(early, 1.0f);
    EXPECT_NEAR(late, 0.95f, 1e-6);
    // In the HDR finish a gtop of exactly 0 takes the early shoulder too, 1e-7 the late one.
    const F3 r{1.2f, 1.2f, 1.2f}, gain{1.5f, 1.5f, 1.5f}, top{0.05f, 0.05f, 0.05f}, topH{0.5f, 0.5f, 0.5f};
    const F3 smallest{0.0000001f, 0.0000001f, 0.0000001f};
    const float earlyGain = hdrGainOut(r, top, zero, one, gain, zero, topH, zero, 0.95f, 0.03f, 1.2f, 4, 8);
    const float lateGain = hdrGainOut(r, top, zero, one, gain, smallest, topH, zero, 0.95f, 0.03f, 1.2f, 4, 8);
    EXPECT_NE(earlyGain, lateGain);
    // The seventh argument picks the order. At 0 the shoulder of width 0.5 comes first, giving
    // about 1.135 × 1.5 = 1.70, which is not clipped at 1 because the limit here is 4.
    EXPECT_EQ(hdrFinish(1.2f, 0.5f, 0, 1, 1.5f, 0, 0.0f, 0.95f, 0.03f, 1.2f, 4),
              std::pow(shoulder(1.2f, 0.95f, 0.5f, 1.2f), 1.0f) * 1.5f);
    // With a nonzero seventh argument the early shoulder is skipped, so 1.2 × 1.5 = 1.8 comes
    // through unbent.
    EXPECT_FLOAT_EQ(hdrFinish(1.2f, 0.5f, 0, 1, 1.5f, 0, 1.0f, 0.95f, 0.03f, 1.2f, 4), 1.8f);
}

TEST(DevelopKernels, HdrGainStaysBetweenOneAndTheHeadroom) {
    for (float r : {-1.0f, 0.0f, 0.2f, 0.95f, 1.5f, 5.0f})
        for (float gain : {0.5f, 1.0f, 3.0f})
            for (float hLin : {1.2f, 4.0f}) {
                // Unequal channels, some negative and some far above 1, so the bounds are also
                // tested away from neutral greys.
                const F3 rr{r, r * 0.5f, r * 2}, g{gain, gain, gain}, gH{0.3f, 0.3f, 0.3f};
                const float out = hdrGainOut(rr, zero, zero, one, g, zero, gH, gH, 0.95f, 0.03f, 1.2f, 2, hLin);
                EXPECT_GE(out, 1.0f);
                EXPECT_LE(out, hLin);
            }
    float px[4] = {1.0f, 1.0f, 1.0f, 0.3f};  // film base: black in SDR
    NegHdrGain{one, F3{1, 1, 1}, one, one, 0.95f, zero, zero, 0.03f, 1.2f, zero, zero, zero, 2, 4}(px);
    // A black SDR pixel gets the neutral gain 1, and alpha is overwritten with 1 although it came
    // in as 0.3.
    EXPECT_EQ(px[0], 1.0f);
    EXPECT_EQ(px[3], 1.0f);
}

TEST(DevelopKernels, ConversionsDivideByTheSmallestRange) {
    // Both ends are 0.5, so the divisor falls back to its floor of 0.0001: 0.00005 ÷ 0.0001 × 0.95
    // = 0.475. The float rounding of 0.49995 is magnified ten thousand times by that division,
    // hence the wide tolerance.
    float neg[4] = {0.49995f, 0.5f, 0.6f, 0.2f};
    const F3 half{0.5f, 0.5f, 0.5f};
    NegConvert{half, half, one, one, 0.95f, 1, zero, zero, 0.03f, 1.2f, zero}(neg);
    EXPECT_NEAR(neg[0], 0.475f, 1e-3);
    EXPECT_EQ(neg[1], 0.0f);
    EXPECT_EQ(neg[2], 0.0f);
    EXPECT_EQ(neg[3], 1.0f);

    // The positive runs upwards from the low end without headroom, so 0.00005 ÷ 0.0001 = 0.5 and
    // 0.9 clips to 1. Unlike NegConvert, it leaves alpha alone.
    float pos[4] = {0.50005f, 0.4f, 0.9f, 0.2f};
    PosConvert{half, half, one, one, 1}(pos);
    EXPECT_NEAR(pos[0], 0.5f, 1e-3);
    EXPECT_EQ(pos[1], 0.0f);
    EXPECT_EQ(pos[2], 1.0f);
    EXPECT_EQ(pos[3], 0.2f);
}

TEST(DevelopKernels, ConversionWorkedValues) {
    // Neutral levels: s becomes 0.95 × (1 − s), scaled by warm × exposure.
    struct Case { float s, warm, exposure, out; };
    const Case cases[] = {{0.0f, 1, 1, 0.95f}, {0.5f, 1, 1, 0.475f}, {1.0f, 1, 1, 0}, {0.5f, 1.05f, 1.5f, 0.748125f},
                          {1.2f, 1, 1, 0}};
    for (const auto& c : cases) {
        float px[4] = {c.s, c.s, c.s, 0};
        NegConvert{zero, one, one, F3{c.warm, c.warm, c.warm}, 0.95f, c.exposure, zero, zero, 0.03f, 1.2f, zero}(px);
        EXPECT_NEAR(px[1], c.out, 1e-6) << c.s;
    }
    // Density: the base value maps to 0 and the dense end to the headroom.
    const double lo = 0.1, hi = 0.8, eps = 0.008 * decode(hi), lnHi = std::log(decode(hi) + eps);
    const double invRange = 1 / std::max(lnHi - std::log(decode(lo) + eps), 0.001);
    const NegConvertDensity k{F3{float(lnHi), float(lnHi), float(lnHi)}, F3{float(invRange), float(invRange), float(invRange)},
                              F3{float(eps), float(eps), float(eps)}, one, one, 0.95f, 1, zero, zero, 0.03f, 1.2f, zero};
    float px[4] = {float(hi), float(lo), 0.45f, 0};
    k(px);
    EXPECT_NEAR(px[0], 0.0f, 1e-5);
    EXPECT_NEAR(px[1], 0.95f, 1e-5);
    // 0.45 is halfway between 0.1 and 0.8 on a linear scale, but its logarithm lies just 0.335 of
    // the way from the dense end, so the result is about 0.318 instead of 0.475.
    EXPECT_NEAR(px[2], 0.95 * 0.33497, 1e-4);
}

TEST(DevelopKernels, UserColorCompressesOnlyLiftedHighlights) {
    // Knee 0.8: only a gain above 1 that lifts a value above the knee is compressed.
    struct Case { float e, gm, gain, out; };
    // 1.4 with gain 1 is clipped, not compressed, because the gain lifts nothing. 0.9 × 1.5 = 1.35
    // is compressed to about 0.961 with width 0.2, the distance from the knee to 1.
    const Case cases[] = {{1.0f, 1, 1.0f, 1.0f},   {0.9f, 1, 0.8f, 0.72f},  {0.5f, 1, 1.5f, 0.75f},
                          {0.25f, 0.5f, 1, 0.5f}, {1.4f, 1, 1, 1.0f},      {0.9f, 1, 1.5f, shoulder(1.35f, 0.8f, 0.2f, 1.2f)}};
    for (const auto& c : cases) {
        float px[4] = {c.e, c.e, c.e, 0.4f};
        UserColor{F3{c.gm, c.gm, c.gm}, F3{c.gain, c.gain, c.gain}, 0.8f, 1.2f}(px);
        EXPECT_NEAR(px[0], c.out, 1e-6) << c.e << " " << c.gain;
        EXPECT_EQ(px[3], 0.4f);
    }
    EXPECT_LT(shoulder(1.35f, 0.8f, 0.2f, 1.2f), 1.0f);
}

TEST(DevelopKernels, PositiveMatrixPullsOnlyOutOfGamutColours) {
    const PositiveMatrix identity{F3{1, 0, 0}, F3{0, 1, 0}, F3{0, 0, 1}, 0.8f};
    float mild[4] = {0.5f, 0.45f, 0.4f, 0.7f};
    identity(mild);
    EXPECT_NEAR(mild[0], 0.5f, 1e-5);
    EXPECT_NEAR(mild[2], 0.4f, 1e-5);
    EXPECT_EQ(mild[3], 0.7f);

    // Pure red uses the whole way to the edge (u = 1): k = (0.8 + 0.2 × 0.5) ÷ 1 = 0.9.
    float red[4] = {1, 0, 0, 1};
    identity(red);
    // Linear luminance of pure red. The pull goes towards the grey of that luminance: red becomes
    // 0.921 and green and blue 0.021 in linear light, so the weighted sum stays 0.2126.
    const double y = 0.2126;
    EXPECT_NEAR(red[0], encode(y + (1 - y) * 0.9), 1e-5);
    EXPECT_NEAR(red[1], encode(y - y * 0.9), 1e-5);

    // A grey equals its own luminance, so there is no direction in which to measure the way to the
    // edge. It must still come back unchanged.
    float greyPx[4] = {0.5f, 0.5f, 0.5f, 1};
    identity(greyPx);
    EXPECT_NEAR(greyPx[0], 0.5f, 1e-5);
    EXPECT_NEAR(greyPx[1], 0.5f, 1e-5);
}

TEST(DevelopKernels, SaturateAndVignette) {
    float same[4] = {0.8f, 0.3f, 0.1f, 0.5f};
    NegSaturate{1}(same);
    EXPECT_NEAR(same[0], 0.8f, 1e-5);
    EXPECT_NEAR(same[1], 0.3f, 1e-5);
    float grey[4] = {0.8f, 0.3f, 0.1f, 0.5f};
    NegSaturate{0}(grey);
    // Full desaturation weighs linear light, giving about 0.463 once encoded. The same weights on
    // the encoded values would give 0.392.
    const double lum = 0.2126 * decode(0.8) + 0.7152 * decode(0.3) + 0.0722 * decode(0.1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey[c], encode(lum), 1e-5);
    EXPECT_EQ(grey[3], 0.5f);

    // 300 × 200 frame: norm = ((1.5)² + 1) × 0.25; a corner has gain 1 + k, the centre 1.
    const NegVignette v{150, 100, 1.0f / 200, float((1.5 * 1.5 + 1) * 0.25), 0.5f};
    float centre[4] = {0.5f, 0.5f, 0.5f, 1};
    v(centre, 150, 100);
    EXPECT_NEAR(centre[0], 0.5f, 1e-6);
    float corner[4] = {0.5f, 0.5f, 0.5f, 1};
    // The offsets are −150 ÷ 200 = −0.75 and 100 ÷ 200 = 0.5. Their squares add up to 0.8125,
    // which equals norm, so the full factor 1.5 applies, in linear light.
    v(corner, 0, 200);
    EXPECT_NEAR(corner[0], encode(decode(0.5) * 1.5), 1e-5);
    float none[4] = {0.3f, 0.3f, 0.3f, 1};
    NegVignette{150, 100, 1.0f / 200, 0.8125f, 0}(none, 0, 0);
    EXPECT_NEAR(none[0], 0.3f, 1e-6);
}

TEST(DevelopKernels, SprocketHolesReplaceOnlyFarBrighterThanBase) {
    // Base colour, the limits 0.35 and 0.6 between which the replacement fades in, and the fill
    // value. Halfway, 0.25 moves half the distance to 1.0, which is 0.625.
    const NegSprocketHoles k{F3{0.6f, 0.4f, 0.2f}, 0.35f, 0.6f, 1.0f};
    struct Case { F3 orig; float out; };
    // e = (orig − base) ÷ (1 − base); the smallest channel decides.
    const Case cases[] = {{F3{0.74f, 0.61f, 0.48f}, 0.25f},     // e = 0.35 everywhere: unchanged
                          {F3{0.84f, 0.76f, 0.68f}, 1.0f},      // e = 0.6: hole
                          {F3{1.0f, 1.0f, 0.3f}, 0.25f},        // one channel near the base
                          {F3{0.79f, 0.685f, 0.58f}, 0.625f}};  // e = 0.475: t = 0.5, w = 0.5
    for (const auto& c : cases) {
        float pos[4] = {0.25f, 0.25f, 0.25f, 0.5f};
        const float orig[4] = {c.orig[0], c.orig[1], c.orig[2], 1};
        k(pos, orig);
        EXPECT_NEAR(pos[0], c.out, 1e-5);
        EXPECT_EQ(pos[3], 1.0f);
    }
}

TEST(PixelPass, FusedStepsEqualStepsOneAtATime) {
    cv::Mat m(37, 53, CV_16UC4);
    cv::randu(m, 0, 65535);
    // The fractional and negative origin shows that a pass carries the extent through unchanged.
    const Image src(m, {3.5, -2, 53, 37});
    const auto convert = kernelStep(DevelopKernel::negConvert,
                                    NegConvert{F3{0.1f, 0.1f, 0.1f}, F3{0.9f, 0.8f, 0.7f}, F3{1.1f, 1, 0.9f}, one, 0.95f,
                                               1.2f, F3{0.1f, 0.1f, 0.1f}, F3{0.02f, 0.02f, 0.02f}, 0.03f, 1.2f, zero});
    const auto saturate = kernelStep(DevelopKernel::negSaturate, NegSaturate{1.4f});
    // The vignette centre is the middle of that extent: 3.5 + 53 ÷ 2 = 30 and −2 + 37 ÷ 2 = 16.5.
    const auto vignette = vignetteStep(NegVignette{30, 16.5f, 1.0f / 37, 0.5f, -0.4f});
    const auto holes = sprocketHolesStep(NegSprocketHoles{F3{0.5f, 0.4f, 0.3f}, 0.35f, 0.6f, 1.0f});

    const Image fused = PixelPass().add(convert).add(saturate).add(vignette).add(holes).run(src);
    // One at a time: the holes step reads the original negative, so it is checked against a pass whose
    // input is the negative and whose first steps produce the same positive.
    Image step = PixelPass().add(convert).run(src);
    step = PixelPass().add(saturate).run(step);
    step = PixelPass().add(vignette).run(step);
    // A pass without steps just converts to unit float, which yields the negative in the form the
    // holes functor reads.
    const Image negative = PixelPass().run(src);
    // Copying a cv::Mat shares its pixels, and the loop below writes in place, so a deep copy
    // keeps `step` intact.
    cv::Mat expected = step.pixels.clone();
    for (int r = 0; r < expected.rows; ++r)
        for (int c = 0; c < expected.cols; ++c)
            NegSprocketHoles{F3{0.5f, 0.4f, 0.3f}, 0.35f, 0.6f, 1.0f}(expected.ptr<float>(r) + 4 * c,
                                                                     negative.pixels.ptr<float>(r) + 4 * c);
    EXPECT_EQ(fused.extent, src.extent);
    // Zero tolerance: chaining must not change a single bit compared with storing the float image
    // between steps.
    EXPECT_EQ(cv::norm(fused.pixels, expected, cv::NORM_INF), 0.0);
}

TEST(PixelPass, ConvertsInputsToUnitFloat) {
    // Three channels gain an alpha of 1, and 51 ÷ 255 = 0.2. The four-channel case below keeps its
    // own alpha of 0.
    cv::Mat bytes(1, 2, CV_8UC3, cv::Scalar(255, 51, 0));
    const Image out = PixelPass().run(Image(bytes));
    EXPECT_EQ(out.pixels.type(), CV_32FC4);
    EXPECT_LT(cv::norm(out.pixels.at<cv::Vec4f>(0, 1) - cv::Vec4f(1.0f, 0.2f, 0.0f, 1.0f)), 1e-7);
    cv::Mat words(1, 1, CV_16UC4, cv::Scalar(65535, 0, 65535, 0));
    EXPECT_EQ(PixelPass().run(Image(words)).pixels.at<cv::Vec4f>(0, 0), cv::Vec4f(1, 0, 1, 0));
}

TEST(PixelPass, SwitchedOffKernelPassesItsInputOn) {
    const Image src(cv::Mat(4, 4, CV_32FC4, cv::Scalar(0.2, 0.4, 0.6, 1)));
    {
        // The kernel is off for the lifetime of this object, and the checks after the block rely
        // on its destructor to switch it back on.
        KernelSwitchedOff off(DevelopKernel::negSaturate);
        EXPECT_FALSE(kernelAvailable(DevelopKernel::negSaturate));
        EXPECT_TRUE(kernelAvailable(DevelopKernel::negConvert));
        PixelPass pass;
        // Saturation 0 would turn this coloured image grey, so an unchanged result proves that the
        // step was dropped.
        pass.add(kernelStep(DevelopKernel::negSaturate, NegSaturate{0}));
        EXPECT_TRUE(pass.empty());
        EXPECT_EQ(cv::norm(pass.run(src).pixels, src.pixels, cv::NORM_INF), 0.0);
        KernelSwitchedOff holes(DevelopKernel::negSprocketHoles), vig(DevelopKernel::negVignette);
        EXPECT_FALSE(sprocketHolesStep(NegSprocketHoles{zero, 0, 1, 1}));
        EXPECT_FALSE(vignetteStep(NegVignette{0, 0, 1, 1, 1}));
    }
    EXPECT_TRUE(kernelAvailable(DevelopKernel::negSaturate));
    EXPECT_TRUE(kernelStep(DevelopKernel::negSaturate, NegSaturate{0}));
}

// A NaN that gets through a clamp becomes an out-of-range table index further on.
TEST(DevelopKernels, ClampsTakeNaNToTheLowEnd) {
    const float nan = std::nanf("");
    EXPECT_EQ(clamp01(nan), 0.0f);
    EXPECT_EQ(clamp01(INFINITY), 1.0f);
    EXPECT_EQ(clamp01(-INFINITY), 0.0f);
    // The table runs from 0.25 at 0 to 0.75 at 1, so the two results below show which end NaN and
    // infinity were taken to.
    const auto table = ToneTable::build([](double x) { return 0.25 + 0.5 * x; });
    ASSERT_TRUE(table);
    EXPECT_FLOAT_EQ((*table)(nan), 0.25f);
    EXPECT_FLOAT_EQ((*table)(INFINITY), 0.75f);
}
