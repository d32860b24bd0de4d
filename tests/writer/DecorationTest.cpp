// Where the watermark and the brand band land, found from the pixels they change.
#include "writer/HEICConverter.hpp"
#include "platform/FontLookup.hpp"
#include "support/ResourceFonts.hpp"

#include <gtest/gtest.h>

using namespace morv;

namespace {

struct Box {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;  // inclusive pixel bounds, rows from the top
    bool empty() const { return right < 0; }
};

// Bounding box of the pixels that differ from `background` in any colour channel.
Box changedPixels(const cv::Mat& m, const cv::Vec4b& background, int fromRow = 0) {
    Box b;
    for (int y = fromRow; y < m.rows; ++y) {
        const auto* p = m.ptr<cv::Vec4b>(y);
        for (int x = 0; x < m.cols; ++x) {
            if (p[x][0] == background[0] && p[x][1] == background[1] && p[x][2] == background[2]) continue;
            b.left = std::min(b.left, x), b.right = std::max(b.right, x);
            b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        }
    }
    return b;
}

class Decoration : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_GE(test::registerResourceFonts(), 7); }
};

} // namespace

TEST_F(Decoration, FacesComeFromTheResources) {
    // No platform serif here: the watermark's serif is the bundled display face; the band's label is DM Mono.
    EXPECT_EQ(WatermarkFont(WatermarkFont::serif).nsFont(20).family(), "Playfair Display");
    ASSERT_TRUE(fontNamed("DMMono-Regular", 12));
    EXPECT_EQ(fontNamed("DMMono-Regular", 12)->family(), "DM Mono");
    EXPECT_FALSE(fontNamed("PingFangSC-Semibold", 12));
}

TEST_F(Decoration, WatermarkAnchors) {
    // 2000 × 1500: long side 2000, margin 40, text 50 px high (2.5 %).
    const int W = 2000, H = 1500;
    const double margin = 40, size = 50;
    for (const auto position : WatermarkPosition::allCases) {
        for (const auto font : WatermarkFont::allCases) {
            SCOPED_TRACE(WatermarkPosition(position).rawValue().toStdString() + " " + WatermarkFont(font).rawValue().toStdString());
            cv::Mat img(H, W, CV_8UC4, cv::Scalar(0, 0, 0, 255));
            WatermarkSettings s;
            s.enabled = true;
            s.text = "MORV";
            s.position = position;
            s.fontStyle = font;
            HEICConverter::applyWatermark(img, s);
            const Box ink = changedPixels(img, {0, 0, 0, 255});
            ASSERT_FALSE(ink.empty());
            EXPECT_GT(ink.bottom - ink.top, size * 0.4);  // capitals are most of the line's height
            EXPECT_LT(ink.bottom - ink.top, size);
            switch (WatermarkPosition(position).column()) {
            case 0: EXPECT_NEAR(ink.left, margin, 0.12 * size); break;
            case 1: EXPECT_NEAR((ink.left + ink.right) / 2.0, W / 2.0, 0.1 * size); break;
            case 2: EXPECT_NEAR(ink.right, W - margin, 0.12 * size); break;
            }
            switch (WatermarkPosition(position).row()) {
            case 0:  // the line's top (above the capitals) sits at the margin
                EXPECT_GE(ink.top, margin);
                EXPECT_LE(ink.top, margin + 0.5 * size);
                break;
            case 1: EXPECT_NEAR((ink.top + ink.bottom) / 2.0, H / 2.0, 0.25 * size); break;
            case 2:  // the line's bottom (below the baseline) sits at the margin
                EXPECT_LE(ink.bottom, H - margin);
                EXPECT_GE(ink.bottom, H - margin - 0.4 * size);
                break;
            }
        }
    }
}

TEST_F(Decoration, WatermarkColourOpacityAndSmallestSize) {
    WatermarkSettings s;
    s.enabled = true;
    s.text = "MORV";
    s.color = WatermarkColor::black;
    s.opacity = 0.5;
    s.position = WatermarkPosition::midCenter;
    s.sizePercent = 0.05;
    cv::Mat img(1500, 2000, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    HEICConverter::applyWatermark(img, s);
    Box ink = changedPixels(img, {128, 128, 128, 255});
    ASSERT_FALSE(ink.empty());
    double darkest = 255;
    for (int y = ink.top; y <= ink.bottom; ++y)
        for (int x = ink.left; x <= ink.right; ++x) darkest = std::min<double>(darkest, img.at<cv::Vec4b>(y, x)[0]);
    EXPECT_NEAR(darkest, 64, 2);  // black at half opacity over mid grey, never darker

    s.sizePercent = 0.001;  // 2 px, raised to the 8 px floor
    img.setTo(cv::Scalar(128, 128, 128, 255));
    HEICConverter::applyWatermark(img, s);
    ink = changedPixels(img, {128, 128, 128, 255});
    ASSERT_FALSE(ink.empty());
    EXPECT_LE(ink.bottom - ink.top + 1, 8);
    EXPECT_GE(ink.bottom - ink.top + 1, 4);
}

TEST_F(Decoration, BrandBandHeightsAndHairline) {
    struct Case { int width; int band; };
    for (const Case c : {Case{1000, 95}, Case{500, 80}, Case{3000, 260}, Case{4800, 260}}) {
        const cv::Mat img(100, c.width, CV_8UC4, cv::Scalar(0, 0, 255, 255));
        for (const bool dark : {false, true}) {
            const cv::Mat out = HEICConverter::applyBrandBand(img, {std::nullopt, "", dark});
            ASSERT_EQ(out.rows, 100 + c.band) << c.width;
            EXPECT_EQ(out.cols, c.width);
            EXPECT_EQ(out.at<cv::Vec4b>(50, c.width / 2), cv::Vec4b(0, 0, 255, 255)) << "the picture stays on top";
            const cv::Vec4b background = dark ? cv::Vec4b(0, 0, 0, 255) : cv::Vec4b(250, 246, 236, 255);
            EXPECT_EQ(out.at<cv::Vec4b>(out.rows - 2, c.width - 2), background);
            // The band's first row, away from any text: the paper hairline darkens it, the dark band has none.
            const cv::Vec4b first = out.at<cv::Vec4b>(100, c.width - 2);
            if (dark) {
                EXPECT_EQ(first, background) << c.width;
            } else {
                EXPECT_LT(first[0], background[0]) << c.width;
                // The hairline is width / 2400 thick (at least half a pixel): past 2400 it reaches the second row.
                const cv::Vec4b second = out.at<cv::Vec4b>(101, c.width - 2);
                EXPECT_EQ(second[0] < background[0], c.width > 2400) << c.width;
                const cv::Vec4b third = out.at<cv::Vec4b>(102, c.width - 2);
                EXPECT_EQ(third, background) << c.width;
            }
        }
    }
}

TEST_F(Decoration, BrandBandBlocks) {
    const int W = 2000;
    const cv::Mat img(200, W, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    const cv::Vec4b paper(250, 246, 236, 255);
    const double B = 190, edge = 0.025 * W;

    // Wordmark only: ink starts at the left edge inset and stays in the left part.
    const Box wordmark = changedPixels(HEICConverter::applyBrandBand(img, {std::nullopt, "", false}), paper, 202);
    ASSERT_FALSE(wordmark.empty());
    EXPECT_NEAR(wordmark.left, edge, 0.02 * B);
    EXPECT_LT(wordmark.right, W / 2);
    EXPECT_NEAR((wordmark.top + wordmark.bottom) / 2.0, 200 + B / 2, 0.12 * B);

    // With a film name and label the right block ends at the right inset.
    const cv::Mat full = HEICConverter::applyBrandBand(img, {QString("Kodak Portra 400"), "Color negative", false});
    const Box right = changedPixels(full.colRange(W / 2, W), paper, 202);
    ASSERT_FALSE(right.empty());
    EXPECT_NEAR(W / 2 + right.right, W - edge, 0.02 * B);
    EXPECT_GT(right.bottom - right.top, 0.13 * B);  // two lines stacked

    // On a narrow image a short name fits; one that would need shrinking below 40 % is left out, and the
    // wordmark stays.
    const cv::Mat narrowImg(200, 300, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    const Box shortName = changedPixels(HEICConverter::applyBrandBand(narrowImg, {QString("HP5"), "B&W", false}), paper, 202);
    EXPECT_GT(shortName.right, 300 - 0.025 * 300 - 4);
    const QString longName = QString("Kodak Portra 400 ").repeated(6);
    const Box longInk = changedPixels(HEICConverter::applyBrandBand(narrowImg, {longName, "Color negative", false}), paper, 202);
    ASSERT_FALSE(longInk.empty());
    EXPECT_LT(longInk.right, 150);
}

TEST_F(Decoration, SixteenBitPixelsTakeTheSameDrawing) {
    cv::Mat img(300, 400, CV_16UC4, cv::Scalar(0, 0, 0, 65535));
    WatermarkSettings s;
    s.enabled = true;
    s.text = "MORV";
    s.sizePercent = 0.1;
    HEICConverter::applyWatermark(img, s);
    cv::Mat eight;
    img.convertTo(eight, CV_8UC4, 1.0 / 257);
    const Box ink = changedPixels(eight, {0, 0, 0, 255});
    ASSERT_FALSE(ink.empty());
    EXPECT_NEAR(ink.right, 400 - 8, 5);
    const cv::Mat banded = HEICConverter::applyBrandBand(img, {std::nullopt, "Slide", false});
    EXPECT_EQ(banded.type(), CV_16UC4);
    EXPECT_EQ(banded.at<cv::Vec4w>(banded.rows - 2, 2), cv::Vec4w(250 * 257, 246 * 257, 236 * 257, 65535));
}
