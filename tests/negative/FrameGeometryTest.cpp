/*
 * Checks how a picture is turned, cut and straightened by comparing single pixels and extents with
 * results worked out by hand. The test pictures show where a pixel came from: small letter grids
 * are read back as strings, and float pictures store each pixel's own column and row. Extents are
 * checked next to the pixels, because some steps keep the source's origin and others reset it to
 * zero. The last test joins these steps and checks that mark coordinates follow the pixels.
 */
#include "negative/DustCanvas.hpp"
#include "negative/NegativeCrop.hpp"
#include "negative/NegativeGeometry.hpp"
#include "negative/NegativeManualCrop.hpp"
#include "negative/NegativeViewGeometry.hpp"
#include "platform/Image.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace morv;

namespace {
// Letters as pixel values, one string per row, top row first.
Image letters(const std::vector<std::string>& rows, RectD extent) {
    // The first row sets the width, so there must be at least one row and none may be shorter than
    // it. The letter goes into channel 0.
    cv::Mat m(int(rows.size()), int(rows[0].size()), CV_8UC4);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) m.at<cv::Vec4b>(r, c) = cv::Vec4b(uchar(rows[r][c]), 0, 0, 255);
    return Image(m, extent);
}

// Undoes letters() by reading channel 0 back. The pixels must be 8-bit with four channels, as at<>
// reinterprets the bytes and doesn't convert them.
std::vector<std::string> rowsOf(const Image& img) {
    std::vector<std::string> rows;
    for (int r = 0; r < img.pixels.rows; ++r) {
        std::string row;
        for (int c = 0; c < img.pixels.cols; ++c) row += char(img.pixels.at<cv::Vec4b>(r, c)[0]);
        rows.push_back(row);
    }
    return rows;
}

// Every pixel holds its own source position: (column, row, 0, 1).
Image positions(int w, int h) {
    cv::Mat m(h, w, CV_32FC4);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) m.at<cv::Vec4f>(r, c) = cv::Vec4f(float(c), float(r), 0, 1);
    return Image(m);
}

using O = NegativeOrientation;
} // namespace

TEST(NegativeGeometry, EveryOrientationFlipAndMirrorLandsWhereExpected) {
    // Flip and mirror act before the turn. With flip and rotate90, ABC/DEF first becomes DEF/ABC,
    // and the clockwise turn then gives AD, BE, CF; turning first would give FC, EB, DA.
    struct Case { bool flip, mirror; O o; std::vector<std::string> rows; };
    const Case cases[] = {
        {false, false, O::upright, {"ABC", "DEF"}},   {false, false, O::rotate90, {"DA", "EB", "FC"}},
        {false, false, O::rotate180, {"FED", "CBA"}}, {false, false, O::rotate270, {"CF", "BE", "AD"}},
        {true, false, O::upright, {"DEF", "ABC"}},    {true, false, O::rotate90, {"AD", "BE", "CF"}},
        {true, false, O::rotate180, {"CBA", "FED"}},  {true, false, O::rotate270, {"FC", "EB", "DA"}},
        {false, true, O::upright, {"CBA", "FED"}},    {false, true, O::rotate90, {"FC", "EB", "DA"}},
        {false, true, O::rotate180, {"DEF", "ABC"}},  {false, true, O::rotate270, {"AD", "BE", "CF"}},
        {true, true, O::upright, {"FED", "CBA"}},     {true, true, O::rotate90, {"CF", "BE", "AD"}},
        {true, true, O::rotate180, {"ABC", "DEF"}},   {true, true, O::rotate270, {"DA", "EB", "FC"}},
    };
    const Image source = letters({"ABC", "DEF"}, {10, 20, 3, 2});
    for (const auto& c : cases) {
        const Image out = NegativeGeometry{c.flip, c.o, c.mirror}.apply(source);
        const std::string what = std::string(rawValue(c.o)) + (c.flip ? " flip" : "") + (c.mirror ? " mirror" : "");
        EXPECT_EQ(rowsOf(out), c.rows) << what;
        // An upright result keeps its origin (10, 20) even when flipped or mirrored. A turned one
        // starts at zero, and quarter turns also swap width and height.
        const RectD expected = c.o == O::upright         ? RectD{10, 20, 3, 2}
                               : c.o == O::rotate180     ? RectD{0, 0, 3, 2}
                                                         : RectD{0, 0, 2, 3};
        EXPECT_EQ(out.extent, expected) << what;
    }
}

TEST(NegativeGeometry, FlipAndMirrorUndoThemselves) {
    const Image source = letters({"ABC", "DEF"}, {5.5, -2, 3, 2});
    for (const NegativeGeometry g : {NegativeGeometry{true, O::upright, false}, NegativeGeometry{false, O::upright, true}}) {
        const Image twice = g.apply(g.apply(source));
        EXPECT_EQ(rowsOf(twice), rowsOf(source));
        EXPECT_EQ(twice.extent, source.extent);
    }
    // The default geometry hands back the source's own pixel buffer: the data pointers are
    // compared, so a copy with equal content would fail.
    const Image same = NegativeGeometry{}.apply(source);
    EXPECT_EQ(same.extent, source.extent);
    EXPECT_EQ(same.pixels.data, source.pixels.data);
}

TEST(NegativeGeometry, QuarterTurnOfALargerFrame) {
    const Image out = NegativeGeometry{false, O::rotate90, false}.apply(positions(300, 200));
    EXPECT_EQ(out.extent, (RectD{0, 0, 200, 300}));
    // The former top row is now the right-hand column, read top to bottom.
    for (int r : {0, 150, 299}) EXPECT_EQ(out.pixels.at<cv::Vec4f>(r, 199), cv::Vec4f(float(r), 0, 0, 1));
}

TEST(NegativeGeometry, DefaultInsetKeepsTheMiddle) {
    const Image out = NegativeGeometry{}.applyWithDefaultInset(Image(cv::Mat(800, 1000, CV_8UC4, cv::Scalar::all(0))));
    // The inset takes 5.5 % off each side: 55 of 1000 columns and 44 of 800 rows, leaving 890 ×
    // 712.
    EXPECT_EQ(out.extent, (RectD{55, 44, 890, 712}));
    EXPECT_EQ(out.pixels.size(), cv::Size(890, 712));
}

TEST(NegativeCrop, CutsFractionsAndKeepsPosition) {
    const Image src = positions(100, 50).translated(10, 20);
    // bottom is measured from the low-y edge, the picture's bottom: it removes the last rows.
    const Image out = NegativeCrop{0.1, 0.2, 0.0, 0.2}.apply(src);
    // The fields are left, right, top, bottom. Left takes 10 columns and right 20, which leaves
    // 70; bottom takes 10 of 50 rows. The origin moves from (10, 20) by the left and bottom cuts
    // to (20, 30).
    EXPECT_EQ(out.extent, (RectD{20, 30, 70, 40}));
    ASSERT_EQ(out.pixels.size(), cv::Size(70, 40));
    EXPECT_EQ(out.pixels.at<cv::Vec4f>(0, 0), cv::Vec4f(10, 0, 0, 1));
    EXPECT_EQ(out.pixels.at<cv::Vec4f>(39, 69), cv::Vec4f(79, 39, 0, 1));

    // Left and right together exceed the whole width (0.7 + 0.6), yet one column remains at the
    // left cut, 700.
    const Image strip = NegativeCrop{0.7, 0.6, 0, 0}.apply(Image(cv::Mat(10, 1000, CV_8UC4, cv::Scalar::all(0))));
    EXPECT_DOUBLE_EQ(strip.extent.x, 700);
    EXPECT_NEAR(strip.extent.width, 1, 1e-9);
    EXPECT_EQ(strip.pixels.cols, 1);
}

TEST(NegativeManualCrop, IdentityAndPlainCrops) {
    const Image src = positions(1001, 1001);
    const Image same = NegativeManualCrop::identity().apply(src, false);
    EXPECT_EQ(same.pixels.data, src.pixels.data);
    EXPECT_EQ(NegativeManualCrop::identity().apply(src, true).pixels.data, src.pixels.data);

    NegativeManualCrop crop;
    crop.x = crop.y = 0.25;
    crop.w = crop.h = 0.5;
    const Image out = crop.apply(src, false);
    // The cut runs from 250.25 to 750.75 and only pixels wholly inside it stay: columns 251 to
    // 749, which makes 499 and not 500.
    EXPECT_EQ(out.extent, (RectD{0, 0, 499, 499}));
    ASSERT_EQ(out.pixels.size(), cv::Size(499, 499));
    EXPECT_EQ(out.pixels.at<cv::Vec4f>(0, 0), cv::Vec4f(251, 251, 0, 1));
    EXPECT_EQ(out.pixels.at<cv::Vec4f>(498, 498), cv::Vec4f(749, 749, 0, 1));

    // x and y count from the left and top edges.
    NegativeManualCrop corner;
    corner.w = 0.5;
    corner.h = 0.25;
    corner.y = 0.75;
    const Image bottomLeft = corner.apply(positions(100, 100).translated(3, 4), false);
    EXPECT_EQ(bottomLeft.extent, (RectD{0, 0, 50, 25}));
    EXPECT_EQ(bottomLeft.pixels.at<cv::Vec4f>(0, 0), cv::Vec4f(0, 75, 0, 1));
}

TEST(NegativeManualCrop, StraightenTurnsClockwiseForPositiveAngles) {
    // A marker right of the centre moves below it under a clockwise quarter turn.
    cv::Mat m(101, 101, CV_32FC4, cv::Scalar(0.5, 0.5, 0.5, 1));
    // With 101 pixels a side, the centre is pixel (50, 50) itself. The marker sits 30 columns to
    // its right and must end 30 rows below it.
    m.at<cv::Vec4f>(50, 80) = cv::Vec4f(1, 0, 0, 1);
    const Image src(m);
    NegativeManualCrop crop;
    crop.angle = 90;
    const Image shown = crop.apply(src, true);
    EXPECT_EQ(shown.extent, src.extent);
    EXPECT_NEAR(shown.pixels.at<cv::Vec4f>(80, 50)[0], 1.0f, 1e-4);
    EXPECT_NEAR(shown.pixels.at<cv::Vec4f>(50, 80)[0], 0.5f, 1e-4);

    crop.angle = 10;
    // With true the turned picture keeps its full frame; with false, further down, the cut is made
    // and edge pixels fill what the turn leaves empty.
    const Image kept = crop.apply(src, true);
    EXPECT_EQ(kept.extent, src.extent);
    EXPECT_EQ(kept.pixels.size(), src.pixels.size());
    EXPECT_EQ(kept.pixels.at<cv::Vec4f>(0, 0)[3], 0.0f) << "corners outside the turned picture are empty";

    const Image cut = crop.apply(src, false);
    EXPECT_EQ(cut.extent, (RectD{0, 0, 101, 101}));
    EXPECT_EQ(cut.pixels.at<cv::Vec4f>(0, 0)[3], 1.0f) << "clamped edges leave no empty corners";
    EXPECT_NEAR(cut.pixels.at<cv::Vec4f>(0, 0)[0], 0.5f, 1e-4);
}

// Marks mapped onto a frame's dust canvas land on the same picture detail that the canvas shows there, under
// every geometry and framing.
TEST(NegativeViewGeometry, AgreesWithTheDustCanvas) {
    const int w = 40, h = 30;
    const Image source = positions(w, h);
    const std::optional<NegativeCrop> crops[] = {NegativeCrop{0.1, 0.2, 0.1, 0.2}, std::nullopt};
    for (auto o : allCases<NegativeOrientation>())
        for (bool flip : {false, true})
            for (bool mirror : {false, true})
                for (const auto& frame : crops)
                    for (bool keepEdge : {false, true}) {
                        const NegativeGeometry geo{flip, o, mirror};
                        const auto canvas = NegativeDust::frameCanvas(source, geo, frame, keepEdge);
                        const Image& shown = canvas.image;
                        // These pixels must survive each framing. The largest margin, 0.2, can
                        // land on either end of a side after a turn or flip, and leaves at least
                        // columns 8 to 31 and rows 6 to 23.
                        for (auto [c, r] : {std::pair{12, 10}, std::pair{20, 15}, std::pair{25, 18}}) {
                            // The half aims at the pixel's centre, so that flooring the mapped
                            // position further down finds one clear pixel. Upright with the 0.1
                            // left margin, column 12 becomes 12.5 − 4 = 8.5 and floors to 8.
                            const NegativeDustMark m{{{(c + 0.5) / w, (r + 0.5) / h}}, 0.01, std::nullopt,
                                                     NegativeDustMark::Origin::manual};
                            const auto v = canvas.view.mapMarkToView(m, shown.pixels.cols, shown.pixels.rows);
                            const int vc = int(std::floor(v.points[0].x * shown.pixels.cols));
                            const int vr = int(std::floor(v.points[0].y * shown.pixels.rows));
                            ASSERT_TRUE(vc >= 0 && vr >= 0 && vc < shown.pixels.cols && vr < shown.pixels.rows);
                            EXPECT_EQ(shown.pixels.at<cv::Vec4f>(vr, vc), cv::Vec4f(float(c), float(r), 0, 1))
                                << rawValue(o) << flip << mirror << bool(frame) << keepEdge << " at " << c << "," << r;
                        }
                    }
}
