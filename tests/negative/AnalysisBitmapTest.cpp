/*
 * Checks the colour math and the pixel sampling that film measurement is built on. Conversions
 * between sRGB, density and Lab are compared with fixed numbers or with a slower formula written
 * out in the test. The bitmap cases start either from a small rendered image or from a bitmap
 * filled by hand, so that which pixel indices survive a filter can be stated exactly. Pixels are
 * addressed by row-major index, four bytes each, and the selection functions hand back index lists
 * that the percentile and colour helpers take as input.
 */
#include "negative/AnalysisBitmap.hpp"
#include "negative/DensityMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morv;

namespace {
using Indices = std::vector<std::int64_t>;

// Fills the fields directly instead of rendering, so the bytes are exactly those given. The later
// selection rules turn on single byte steps, which a conversion could blur.
AnalysisBitmap bitmapOf(int width, int height, cv::Vec4b fill) {
    AnalysisBitmap b;
    b.width = width;
    b.pixelCount = std::int64_t(width) * height;
    b.rgba.resize(std::size_t(b.pixelCount) * 4);
    for (std::int64_t i = 0; i < b.pixelCount; ++i)
        for (int c = 0; c < 4; ++c) b.rgba[std::size_t(i) * 4 + std::size_t(c)] = fill[c];
    return b;
}
void setPixel(AnalysisBitmap& b, std::int64_t i, cv::Vec4b v) {
    for (int c = 0; c < 4; ++c) b.rgba[std::size_t(i) * 4 + std::size_t(c)] = v[c];
}
// The result is ascending, and the vector comparisons in the tests depend on order as well as
// content.
Indices allBut(std::int64_t n, const Indices& left) {
    Indices out;
    for (std::int64_t i = 0; i < n; ++i)
        if (std::find(left.begin(), left.end(), i) == left.end()) out.push_back(i);
    return out;
}
} // namespace

TEST(DensityMath, TransferAndNormalisation) {
    EXPECT_EQ(srgbDecode(-0.1), 0.0);
    // NaN decodes to 0 like a negative value, and input above 1 is held at 1, so out-of-range
    // pixels cannot spread into the logarithms.
    EXPECT_EQ(srgbDecode(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(srgbDecode(1.2), 1.0);
    // The threshold itself belongs to the linear segment, hence the exact division.
    EXPECT_EQ(srgbDecode(0.04045), 0.04045 / 12.92);
    EXPECT_NEAR(srgbEncode(srgbDecode(0.5)), 0.5, 1e-12);

    // The second argument is the film base, density 0, and the first the dense end, density 1.
    // Decoded, 0.8 is about 0.6038; flare is 0.008 of that, logBase is ln(0.6038 + 0.0048) ≈
    // -0.4965, and inverseRange is one over the distance to ln(0.0100 + 0.0048) ≈ -4.2095.
    const auto n = densityNormalization(0.1, 0.8);
    EXPECT_NEAR(n.flare, 0.0048306, 1e-7);
    EXPECT_NEAR(n.logBase, -0.4964988, 1e-7);
    EXPECT_NEAR(n.inverseRange, 0.2693222, 1e-7);
    EXPECT_NEAR(n.density(0.8), 0.0, 1e-12);
    EXPECT_NEAR(n.density(0.1), 1.0, 1e-12);
    EXPECT_NEAR(n.density(0.45), 0.33497, 1e-5);

    // Equal ends would divide by zero; the result is instead that of a log range of 0.001.
    EXPECT_EQ(densityNormalization(0.3, 0.3).inverseRange, 1000.0);
    const auto zero = densityNormalization(0, 0);
    EXPECT_EQ(zero.flare, 0.0);
    // This is ln(1e-6): the argument of the logarithm has a floor, so black input stays finite.
    EXPECT_EQ(zero.logBase, -13.815510557964274);
    EXPECT_EQ(zero.inverseRange, 1000.0);
}

TEST(DensityMath, LabAndColourDial) {
    struct Lab { Vec3 rgb, lab; };
    const Lab labs[] = {{{1, 1, 1}, {100, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, {{0.5, 0.5, 0.5}, {53.389, 0, 0}}};
    for (const auto& c : labs)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(labFromSRGB(c.rgb)[i], c.lab[i], 1e-3) << c.rgb[0];

    struct Dial { double angle, radius; Vec3 gains; };
    // Radius is held to 0…1, so 2 acts as 1 and -1 as 0. The gains follow 1 - 0.35 × radius ×
    // cosine, with the channels 120° apart: at angle 0 red gets 0.65 and the others 1 + 0.175.
    const Dial dials[] = {{123, 0, {1, 1, 1}},          {0, 1, {0.65, 1.175, 1.175}},     {0, 2, {0.65, 1.175, 1.175}},
                          {90, 0.5, {1.0, 0.84845, 1.15155}}, {45, -1, {1, 1, 1}}};
    for (const auto& d : dials) {
        const Vec3 g = colorDialGains(d.angle, d.radius);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[i], d.gains[i], 1e-5) << d.angle << " " << d.radius;
        // Three cosines 120° apart cancel, so the dial shifts colour while the gains keep their
        // sum.
        EXPECT_NEAR(g[0] + g[1] + g[2], 3.0, 1e-12);
    }
}

TEST(AnalysisBitmap, SizeFollowsTheExtent) {
    struct Case { double w, h, maxSide; std::int64_t width, count; };
    // The longer side shrinks to maxSide and sides are rounded: 4000 × 256 ÷ 6000 = 170.67 gives
    // 171. Smaller images are not enlarged. For 1000 × 1 the height 0.256 rounds to 0, which
    // leaves an empty bitmap.
    const Case cases[] = {{1000, 500, 256, 256, 256 * 128}, {4000, 6000, 256, 171, 171 * 256},
                          {100, 50, 256, 100, 5000},         {257, 3, 256, 256, 768},
                          {0, 50, 256, 0, 0},                {1000, 1, 256, 0, 0}};
    for (const auto& c : cases) {
        // Few pixels cover a large extent: the rendering follows the extent.
        const Image img(cv::Mat(std::max(1, int(c.h) / 10), std::max(1, int(c.w) / 10), CV_8UC4, cv::Scalar::all(9)),
                        {0, 0, c.w, c.h});
        const auto b = renderAnalysisBitmap(img, c.maxSide);
        EXPECT_EQ(b.width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(b.pixelCount, c.count) << c.w << "x" << c.h;
        EXPECT_EQ(b.rgba.size(), std::size_t(c.count) * 4);
    }
}

TEST(AnalysisBitmap, BytesAreTheImageValues) {
    cv::Mat m(2, 2, CV_32FC4, cv::Scalar(0.2, 1.5, -0.3, 1));
    m.at<cv::Vec4f>(1, 0) = cv::Vec4f(0, 0.5, 1, 1);  // bottom-left pixel is index 2
    // Values are clamped, scaled by 255 and rounded: 0.2 gives 51, 1.5 gives 255, -0.3 gives 0,
    // and 0.5 gives 127.5, stored as 128.
    const auto b = renderAnalysisBitmap(Image(m), 256);
    EXPECT_EQ((std::vector<std::uint8_t>(b.rgba.begin(), b.rgba.begin() + 4)), (std::vector<std::uint8_t>{51, 255, 0, 255}));
    EXPECT_EQ(b.rgba[8 + 2], 255);
    EXPECT_EQ(b.rgba[8 + 1], 128);
}

TEST(AnalysisBitmap, UsablePixelsAndRedCeiling) {
    auto b = bitmapOf(4, 1, {100, 100, 100, 255});
    setPixel(b, 0, {248, 248, 248, 255});
    setPixel(b, 1, {248, 248, 247, 255});
    setPixel(b, 2, {7, 7, 7, 255});
    setPixel(b, 3, {7, 7, 8, 255});
    // Pixels 0 and 2 drop out because all three channels reach 248 or stay at 7; one channel a
    // step away keeps pixels 1 and 3. The mask marks pixel 3 but counts only when the last
    // argument is true.
    EXPECT_EQ(usableSampleIndices({false, false, false, true}, b, false), (Indices{1, 3}));
    EXPECT_EQ(usableSampleIndices({false, false, false, true}, b, true), (Indices{1}));

    // With every red at 255 nothing is left to rank, and the ceiling falls back to 1.
    EXPECT_EQ(redCeiling(bitmapOf(3, 3, {255, 0, 0, 255})), 1.0);
    auto reds = bitmapOf(101, 1, {255, 0, 0, 255});
    for (int i = 0; i < 100; ++i) setPixel(reds, i, {std::uint8_t(i), 0, 0, 255});
    EXPECT_DOUBLE_EQ(redCeiling(reds), 98 / 255.0);  // index ⌊99 × 99 ÷ 100⌋ of 0…99, red 255 left out
}

TEST(AnalysisBitmap, ColourNegativeSampleSelection) {
    const cv::Vec4b plain{100, 100, 100, 255}, blue{10, 10, 200, 255}, white{250, 250, 250, 255};
    {   // No blue-dominant pixels: near-white pixels only are removed.
        auto b = bitmapOf(10, 10, plain);
        Indices whites;
        for (int i = 0; i < 30; ++i) setPixel(b, i * 3, white), whites.push_back(i * 3);
        EXPECT_EQ(colorNegativeSampleIndices(b), allBut(100, whites));
        // The even indices add to the whites already set: 50 plus the 15 odd multiples of three
        // make 65, leaving 35 of 100.
        for (int i = 0; i < 100; i += 2) setPixel(b, i, white);  // fewer than half remain: every pixel
        EXPECT_EQ(colorNegativeSampleIndices(b).size(), 100u);
    }
    {   // More than a quarter blue-dominant: the mask is ignored.
        auto b = bitmapOf(10, 10, plain);
        // 30 of 100 is just over the quarter, so even the blue pixels stay in the sample.
        for (int i = 0; i < 30; ++i) setPixel(b, i, blue);
        EXPECT_EQ(colorNegativeSampleIndices(b).size(), 100u);
    }
    {   // Few blue pixels: removed with their neighbours.
        auto b = bitmapOf(10, 10, plain);
        setPixel(b, 55, blue);
        // Index 55 is row 5, column 5; the gaps are the 3 × 3 block around it.
        EXPECT_EQ(colorNegativeSampleIndices(b), allBut(100, {44, 45, 46, 54, 55, 56, 64, 65, 66}));
    }
    {   // Their neighbourhoods would leave fewer than half: only the blue pixels themselves go.
        auto b = bitmapOf(10, 10, plain);
        // Nine blue pixels are under the quarter, so the mask applies, but their 3 × 3 blocks tile
        // a 9 × 9 area: 81 pixels would go and only 19 remain.
        Indices blues;
        for (int y : {1, 4, 7})
            for (int x : {1, 4, 7}) setPixel(b, y * 10 + x, blue), blues.push_back(y * 10 + x);
        EXPECT_EQ(colorNegativeSampleIndices(b), allBut(100, blues));
    }
    EXPECT_TRUE(colorNegativeSampleIndices(AnalysisBitmap{}).empty());
}

TEST(AnalysisBitmap, CentralSpan) {
    // Each end loses 12 percent, rounded down, and the span excludes its end: 256 gives 30.72, so
    // 30 to 226. Below 9 the cut is 0 and the axis stays whole.
    const std::pair<std::int64_t, std::pair<std::int64_t, std::int64_t>> cases[] = {
        {256, {30, 226}}, {100, {12, 88}}, {9, {1, 8}}, {8, {0, 8}}, {1, {0, 1}}, {0, {0, 0}}};
    for (const auto& [n, span] : cases) EXPECT_EQ(centralSpan(n), span) << n;
}

TEST(AnalysisBitmap, OrderStatisticsAndGridHelpers) {
    auto b = bitmapOf(5, 1, {0, 0, 0, 255});
    // Sorted, these are 10, 20, 30, 40, 255; the percentile takes the value at the truncated
    // index, without interpolating. Red holds the pixel's own index, so a mixed-up pixel would
    // show.
    const std::uint8_t greens[] = {40, 10, 255, 30, 20};
    for (int i = 0; i < 5; ++i) setPixel(b, i, {std::uint8_t(i), greens[i], 7, 255});
    const Indices all{0, 1, 2, 3, 4};
    EXPECT_DOUBLE_EQ(channelPercentile(1, all, b.rgba, 0), 10 / 255.0);
    EXPECT_DOUBLE_EQ(channelPercentile(1, all, b.rgba, 100), 1.0);
    EXPECT_DOUBLE_EQ(channelPercentile(1, all, b.rgba, 50), 30 / 255.0);
    EXPECT_DOUBLE_EQ(channelPercentile(1, all, b.rgba, 74), 30 / 255.0);  // ⌊2.96⌋
    EXPECT_DOUBLE_EQ(channelPercentile(1, {0, 2}, b.rgba, 100), 1.0);

    // Colours come back in the order the indices were given, not in pixel order.
    EXPECT_EQ(pixelColors({3, 0}, b.rgba), (std::vector<Vec3>{{3 / 255.0, 30 / 255.0, 7 / 255.0}, {0, 40 / 255.0, 7 / 255.0}}));

    const std::vector<double> grid{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // 4 wide, 3 rows
    // Only the column is mirrored: column 0 of row 1 reads column 3, index 4 + 3 = 7.
    EXPECT_EQ(mirroredValue(0, 1, grid, 4), 7);
    EXPECT_EQ(mirroredValue(3, 2, grid, 4), 8);
    // Both ranges exclude their end, so equal bounds give an empty grid.
    EXPECT_EQ(subgrid(grid, 1, 3, 1, 3, 4), (std::vector<double>{5, 6, 9, 10}));
    EXPECT_TRUE(subgrid(grid, 2, 2, 0, 3, 4).empty());
}

TEST(DensityMath, LabAgreesWithTheDefinitionEverywhere) {
    // The fast cube root against the library's, through the whole conversion, over the colour cube.
    const auto reference = [](const Vec3& rgb) {
        const double r = srgbDecode(rgb[0]), g = srgbDecode(rgb[1]), b = srgbDecode(rgb[2]);
        // Near 0 the cube root becomes infinitely steep, so Lab switches to a straight line there;
        // both branches must be covered.
        const auto f = [](double t) { return t > 0.008856451679035631 ? std::cbrt(t) : (903.2962962962963 * t + 16) / 116; };
        // The divisors are the sums of their matrix rows, so white gives 1 on each axis and a and
        // b vanish for greys.
        const double fx = f((0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.9505), fy = f(0.2126 * r + 0.7152 * g + 0.0722 * b),
                     fz = f((0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.089);
        return Vec3{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
    };
    // One maximum over some 165,000 colours replaces an assertion per colour.
    double worst = 0;
    for (int r = 0; r <= 255; r += 3)
        for (int g = 0; g <= 255; g += 5)
            for (int b = 0; b <= 255; b += 7) {
                const Vec3 rgb{r / 255.0, g / 255.0, b / 255.0};
                const Vec3 got = labFromSRGB(rgb), want = reference(rgb);
                for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
            }
    EXPECT_LT(worst, 1e-11);
    // Linear input must match the path through encoding and decoding; that round trip adds
    // rounding error, hence the looser tolerance.
    const Vec3 lin = labFromLinear({0.2, 0.3, 0.4}), enc = labFromSRGB({srgbEncode(0.2), srgbEncode(0.3), srgbEncode(0.4)});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lin[i], enc[i], 1e-9);
}
