/*
 * Cuts the crop margins of synthetic frames into grey strips and checks which margins give a
 * strip, in what order, and where each strip pixel comes from. Most frames hold values computed
 * from row and column, so a strip pixel can be compared with the source position it should have
 * been read from. Margins are fractions of the frame, and a strip needs both a large enough
 * fraction and enough pixels. The last tests check the grey weights, the rotation and the side
 * names on their own.
 */
#include "negative/EdgePrintStrip.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace morv;
using Side = EdgePrintStrip::Side;

namespace {

// A grey 16-bit frame whose value tells where each pixel came from.
std::uint16_t code(int row, int col) { return std::uint16_t((row * 131 + col * 7) % 65536); }

Image codedFrame(int width, int height, RectD extent) {
    cv::Mat px(height, width, CV_16UC4);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            // All three channels get the same value, so the luminance conversion returns it
            // unchanged and the tests can compare exactly.
            const std::uint16_t v = code(r, c);
            px.at<cv::Vec4w>(r, c) = cv::Vec4w(v, v, v, 65535);
        }
    return Image(px, extent);
}

} // namespace

TEST(EdgePrintStrip, CutsEachMarginAtPixelSizeAndTurnsSideMarginsToRunHorizontally) {
    // Offset extent: the strips follow the extent, not the pixel origin.
    const Image frame = codedFrame(2000, 1400, {100, -50, 2000, 1400});
    // Left at 0.01 is below the 0.02 minimum and bottom is 0, so two strips remain: top with 0.05
    // × 1400 = 70 rows and right with 0.03 × 2000 = 60 columns.
    const auto strips = extractEdgePrintStrips(frame, {.left = 0.01, .right = 0.03, .top = 0.05, .bottom = 0});
    ASSERT_EQ(strips.size(), 2u);

    const EdgePrintStrip& top = strips[0];
    EXPECT_EQ(top.side, Side::top);
    EXPECT_EQ(top.width, 2000);
    EXPECT_EQ(top.height, 70);
    ASSERT_EQ(top.pixels.size(), 2000u * 70u);
    for (auto [r, c] : {std::pair{0, 0}, {0, 1999}, {69, 0}, {35, 1234}})
        EXPECT_EQ(top.pixels[std::size_t(r) * 2000 + std::size_t(c)], code(r, c)) << r << "," << c;

    // The right margin is a 60 × 1400 rectangle (source columns 1940…1999), turned clockwise.
    const EdgePrintStrip& right = strips[1];
    EXPECT_EQ(right.side, Side::right);
    EXPECT_EQ(right.width, 1400);
    EXPECT_EQ(right.height, 60);
    ASSERT_EQ(right.pixels.size(), 1400u * 60u);
    // Strip row x, column j ← source row 1399 − j, column 1940 + x.
    for (auto [x, j] : {std::pair{0, 0}, {0, 1399}, {59, 0}, {59, 1399}, {17, 600}})
        EXPECT_EQ(right.pixels[std::size_t(x) * 1400 + std::size_t(j)], code(1399 - j, 1940 + x)) << x << "," << j;
}

TEST(EdgePrintStrip, MarginThresholdsAndMinimumPixelSizes) {
    struct Case {
        const char* name;
        int width, height;
        NegativeCrop margins;
        std::vector<Side> sides;
    };
    // Sizes of 128 and 256 make the fractions exact. 3/128 and 7/256 both exceed 0.02, so there it
    // is the pixel minimum that rejects the strip: 4 px for top, 8 px for left.
    const Case cases[] = {
        {"exactly 0.02 yields a rect", 1000, 1000, {.top = 0.02}, {Side::top}},
        {"0.0199 yields none", 1000, 1000, {.top = 0.0199}, {}},
        {"too narrow image", 15, 400, {.left = 0.3, .right = 0.3, .top = 0.3, .bottom = 0.3}, {}},
        {"too low image", 400, 15, {.left = 0.3, .right = 0.3, .top = 0.3, .bottom = 0.3}, {}},
        {"top 3 px high", 1000, 128, {.top = 3.0 / 128}, {}},
        {"top 4 px high", 1000, 128, {.top = 4.0 / 128}, {Side::top}},
        {"left 7 px wide", 256, 1000, {.left = 7.0 / 256}, {}},
        {"left 8 px wide", 256, 1000, {.left = 8.0 / 256}, {Side::left}},
        {"all four in order", 500, 500, {.left = 0.1, .right = 0.1, .top = 0.1, .bottom = 0.1},
         {Side::top, Side::bottom, Side::left, Side::right}},
    };
    for (const Case& c : cases) {
        const Image frame = codedFrame(c.width, c.height, {0, 0, double(c.width), double(c.height)});
        // Comparing whole lists also fixes the order of the strips.
        std::vector<Side> sides;
        for (const auto& s : extractEdgePrintStrips(frame, c.margins)) sides.push_back(s.side);
        EXPECT_EQ(sides, c.sides) << c.name;
    }
    const auto rects = edgePrintStripRects({0, 0, 1000, 1000}, {.top = 0.02});
    ASSERT_EQ(rects.size(), 1u);
    // The y axis of the extent points up, so the top 20 of 1000 units start at y = 980.
    EXPECT_EQ(rects[0].second, (RectD{0, 980, 1000, 20}));
}

TEST(EdgePrintStrip, GreyIsLuminanceOfTheSixteenBitChannels) {
    cv::Mat px(40, 400, CV_32FC4, cv::Scalar(0, 1, 0, 1));  // pure green, float working image
    // Rows 0 to 19 become the top strip and the green rest the bottom one, so each strip shows a
    // single channel weight: 13933 for red, 46871 for green.
    px.rowRange(0, 20).setTo(cv::Scalar(1, 0, 0, 0));      // pure red, transparent: alpha is ignored
    const auto strips = extractEdgePrintStrips(Image(px), {.top = 0.5, .bottom = 0.5});
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_EQ(strips[0].pixels.front(), std::uint16_t(std::lround(0.2126 * 65535)));
    EXPECT_EQ(strips[1].pixels.front(), std::uint16_t(std::lround(0.7152 * 65535)));
}

TEST(EdgePrintStrip, RotatesClockwise) {
    // (a b), (c d), (e f) → (e c a), (f d b)
    const std::vector<std::uint16_t> src{1, 2, 3, 4, 5, 6};
    // The source is 2 wide and 3 high, the result 3 wide and 2 high; each new row is an old column
    // read from the bottom up.
    EXPECT_EQ(rotateGreyClockwise(src, 2, 3), (std::vector<std::uint16_t>{5, 3, 1, 6, 4, 2}));
    EXPECT_TRUE(rotateGreyClockwise(src, 4, 3).empty());  // size mismatch
}

TEST(EdgePrintStrip, SideRawValues) {
    // The round trip covers each side that allCases lists, while the next line pins one actual
    // spelling.
    for (Side s : allCases<Side>()) EXPECT_EQ(fromRawValue<Side>(rawValue(s)), s);
    EXPECT_EQ(rawValue(Side::left), "left");
    EXPECT_FALSE(fromRawValue<Side>("Top").has_value());
}
