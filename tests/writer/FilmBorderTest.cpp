#include "writer/FilmBorderRenderer.hpp"
#include "writer/HEICConverter.hpp"
#include "imageio/ImageSource.hpp"
#include "support/ImageFixtures.hpp"
#include "support/ResourceFonts.hpp"
#include "platform/FontRegistry.hpp"
#include <QTextLayout>
#include <QGlyphRun>
#include <QFontDatabase>

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;

namespace {

FilmBorderSettings border(FilmBorderStyle style, double even = 0.02, double bottom = 0.09, bool metaLine = true) {
    FilmBorderSettings s;
    s.style = style;
    s.evenFraction = even;
    s.bottomFraction = bottom;
    s.metaLine = metaLine;
    return s;
}

// A handwritten-style mark: an opaque bar on a transparent ground, `w` × `h` pixels.
cv::Mat barMark(int w, int h) {
    cv::Mat m(h, w, CV_8UC4, cv::Scalar(255, 255, 255, 0));
    m(cv::Rect(w / 8, h / 4, w - w / 4, h / 2)).setTo(cv::Scalar(255, 255, 255, 255));
    return m;
}

SignatureSpec drawnSpec(const cv::Mat& mark, SignaturePosition position, double size = 0.04,
                        SignatureTone tone = SignatureTone::gold) {
    return SignatureSpec{SignatureSpec::Drawn{mark}, tone, size, position};
}

SignatureSpec typedSpec(const QString& text, SignatureFontChoice font, SignaturePosition position = SignaturePosition::right) {
    return SignatureSpec{SignatureSpec::Text{text, font}, SignatureTone::paper, 0.04, position};
}

void expectRect(const RectD& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x, x, 1e-9);
    EXPECT_NEAR(r.y, y, 1e-9);
    EXPECT_NEAR(r.width, w, 1e-9);
    EXPECT_NEAR(r.height, h, 1e-9);
}

// Colour of a pixel given in the lower-left, y-up space of an 8-bit image.
cv::Vec4b at(const cv::Mat& m, int x, int yUp) { return m.at<cv::Vec4b>(m.rows - 1 - yUp, x); }

} // namespace

TEST(FilmBorderLayout, GalleryAndEvenExamples) {
    FilmBorderSettings gallery = border(FilmBorderStyle::gallery);
    gallery.signature = drawnSpec(barMark(10, 10), SignaturePosition::right);
    const FilmBorderLayout g = filmBorderLayout(gallery, 6000, 4000, std::nullopt, std::nullopt);
    expectRect(g.canvas, 0, 0, 6160, 4440);
    expectRect(g.photo, 80, 360, 6000, 4000);  // 80 from the left and from the top
    EXPECT_DOUBLE_EQ(signatureTargetHeight(gallery, 6000, 4000), 160);
    gallery.signature->sizeFraction = 0.08;  // 320 is capped at 0.55 × 360
    EXPECT_DOUBLE_EQ(signatureTargetHeight(gallery, 6000, 4000), 198);

    FilmBorderSettings even = border(FilmBorderStyle::even);
    even.signature = drawnSpec(barMark(10, 10), SignaturePosition::left);
    const FilmBorderLayout e = filmBorderLayout(even, 6000, 4000, SizeD{400, 160}, SizeD{900, 72});
    expectRect(e.canvas, 0, 0, 6160, 4160);
    expectRect(e.photo, 80, 80, 6000, 4000);
    ASSERT_TRUE(e.signature);
    expectRect(*e.signature, 160, 160, 400, 160);  // on the photo, 80 in and 80 up
    EXPECT_FALSE(e.metaLine);                       // only the gallery style carries the line

    // Tiny photos still get 1-pixel margins; a narrow bottom is widened to the sides.
    expectRect(filmBorderLayout(border(FilmBorderStyle::even), 3, 2, {}, {}).canvas, 0, 0, 5, 4);
    expectRect(filmBorderLayout(border(FilmBorderStyle::gallery, 0.05, 0.01), 1000, 800, {}, {}).photo, 40, 40, 1000, 800);
    // A signature below the smallest height is raised to it.
    FilmBorderSettings small = border(FilmBorderStyle::none);
    small.signature = drawnSpec(barMark(10, 10), SignaturePosition::left, 0.001);
    EXPECT_DOUBLE_EQ(signatureTargetHeight(small, 600, 400), 4);
    EXPECT_DOUBLE_EQ(signatureTargetHeight(border(FilmBorderStyle::gallery), 600, 400), 0);
}

TEST(FilmBorderLayout, PlacementPerPositionAndStyle) {
    struct Case {
        FilmBorderStyle style;
        SignaturePosition position;
        double x, y;
    };
    // 6000 × 4000, mark 400 × 160; gallery: s 80, b 360, no inset, centred in the bottom margin.
    const Case cases[] = {
        {FilmBorderStyle::gallery, SignaturePosition::left, 80, 100},
        {FilmBorderStyle::gallery, SignaturePosition::center, 80 + 3000 - 200, 100},
        {FilmBorderStyle::gallery, SignaturePosition::right, 6080 - 400, 100},
        {FilmBorderStyle::even, SignaturePosition::right, 6080 - 80 - 400, 160},
        {FilmBorderStyle::none, SignaturePosition::left, 80, 80},
        {FilmBorderStyle::none, SignaturePosition::center, 3000 - 200, 80},
        {FilmBorderStyle::none, SignaturePosition::right, 6000 - 80 - 400, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style.rawValue().toStdString() + " " + c.position.rawValue().toStdString());
        FilmBorderSettings s = border(c.style);
        s.signature = drawnSpec(barMark(10, 10), c.position);
        const auto layout = filmBorderLayout(s, 6000, 4000, SizeD{400, 160}, std::nullopt);
        ASSERT_TRUE(layout.signature);
        expectRect(*layout.signature, c.x, c.y, 400, 160);
    }
    // A mark wider than 45 % of the photo is scaled down to it, keeping its proportions.
    FilmBorderSettings wide = border(FilmBorderStyle::gallery);
    wide.signature = drawnSpec(barMark(10, 10), SignaturePosition::left);
    const auto layout = filmBorderLayout(wide, 6000, 4000, SizeD{5400, 180}, std::nullopt);
    ASSERT_TRUE(layout.signature);
    expectRect(*layout.signature, 80, 135, 2700, 90);
    // Without a signature in the settings there is no rectangle, whatever size is given.
    EXPECT_FALSE(filmBorderLayout(border(FilmBorderStyle::gallery), 6000, 4000, SizeD{400, 160}, std::nullopt).signature);
}

TEST(FilmBorderLayout, MetaLineBesideTheMarkOrDropped) {
    FilmBorderSettings s = border(FilmBorderStyle::gallery);
    // No mark: the whole width, flush left, centred in the bottom margin.
    auto layout = filmBorderLayout(s, 6000, 4000, std::nullopt, SizeD{2000, 72});
    ASSERT_TRUE(layout.metaLine);
    expectRect(*layout.metaLine, 80, 144, 2000, 72);

    // Centred mark: the line stays left of it, its room is the distance to the mark less one line height.
    s.signature = drawnSpec(barMark(10, 10), SignaturePosition::center);
    layout = filmBorderLayout(s, 6000, 4000, SizeD{400, 160}, SizeD{4000, 72});
    const double room = (80 + 3000 - 200) - 72 - 80;  // 2728
    ASSERT_TRUE(layout.metaLine);
    EXPECT_NEAR(layout.metaLine->x, 80, 1e-9);
    EXPECT_NEAR(layout.metaLine->width, room, 1e-9);
    EXPECT_NEAR(layout.metaLine->height, 72 * room / 4000, 1e-9);
    EXPECT_NEAR(layout.metaLine->midY(), 180, 1e-9);

    // Mark on the left: the line is flush with the photo's right edge.
    s.signature = drawnSpec(barMark(10, 10), SignaturePosition::left);
    layout = filmBorderLayout(s, 6000, 4000, SizeD{400, 160}, SizeD{1000, 72});
    ASSERT_TRUE(layout.metaLine);
    EXPECT_NEAR(layout.metaLine->maxX(), 6080, 1e-9);

    // Shrinking to 40 % is allowed, below it the line is left out.
    s.signature = drawnSpec(barMark(10, 10), SignaturePosition::right);
    const double roomRight = (6080 - 400) - 72 - 80;  // 5528
    EXPECT_TRUE(filmBorderLayout(s, 6000, 4000, SizeD{400, 160}, SizeD{roomRight / 0.4, 72}).metaLine);
    EXPECT_FALSE(filmBorderLayout(s, 6000, 4000, SizeD{400, 160}, SizeD{roomRight / 0.39, 72}).metaLine);
    // Off, or not the gallery style: no line.
    s.metaLine = false;
    EXPECT_FALSE(filmBorderLayout(s, 6000, 4000, SizeD{400, 160}, SizeD{100, 72}).metaLine);
}

TEST(FilmBorderLayout, FittedPhotoStaysInsideTheLimit) {
    const FilmBorderSettings gallery = border(FilmBorderStyle::gallery);
    ASSERT_EQ(filmBorderFitLongEdge(3000, gallery, 6000, 4000), 2921);
    const auto layout = filmBorderLayout(gallery, 2921, 1947, std::nullopt, std::nullopt);
    EXPECT_EQ(layout.canvas.width, 2999);
    EXPECT_EQ(layout.canvas.height, 2161);
}

TEST(FilmBorderRenderer, WriterDrawsTheBorderWithinTheLimit) {
    QTemporaryDir dir;
    FilmBorderSettings s = border(FilmBorderStyle::gallery, 0.02, 0.09, false);
    s.signature = drawnSpec(barMark(400, 100), SignaturePosition::center, 0.04, SignatureTone::white);
    const QString to = dir.filePath("framed.png");
    HEICConverter::write(test::gradient8(1200, 800), {.decorate = {.maxLongEdge = 600, .border = s},
                                                      .encode = {.format = OutputFormat::png, .quality = 0.9},
                                                      .store = {.to = to}});
    const DecodedImage back = ImageSource::open(to).decode();
    // Fit 600 → 583 → 583 × 389, s 8, b 35: 599 × 432.
    ASSERT_EQ(back.pixels.size(), cv::Size(599, 432));
    EXPECT_EQ(at(back.pixels, 1, 1), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(at(back.pixels, 598, 431), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(at(back.pixels, 299, 17), cv::Vec4b(255, 255, 255, 255));  // the mark, centred in the margin
}

TEST(FilmBorderRenderer, NothingToDrawReturnsThePhotoItself) {
    const Image photo(cv::Mat(20, 30, CV_8UC4, cv::Scalar(10, 20, 30, 255)));
    const Image out = renderFilmBorder(photo, border(FilmBorderStyle::none), QStringLiteral("Roll 12"));
    EXPECT_EQ(out.pixels.data, photo.pixels.data);
}

TEST(FilmBorderRenderer, GalleryBorderWithDrawnMark) {
    const cv::Mat photoPixels(400, 600, CV_8UC4, cv::Scalar(90, 120, 150, 255));
    FilmBorderSettings s = border(FilmBorderStyle::gallery, 0.02, 0.12, false);
    s.signature = drawnSpec(barMark(800, 200), SignaturePosition::right, 0.05);
    const Image out = renderFilmBorder(Image(photoPixels), s, std::nullopt);
    // s = 8, b = 48: 616 × 456; the mark is 20 high, 80 wide, right-aligned, centred in the bottom margin.
    ASSERT_EQ(out.pixels.size(), cv::Size(616, 456));
    ASSERT_EQ(out.pixels.type(), CV_8UC4);
    EXPECT_EQ(at(out.pixels, 2, 2), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(at(out.pixels, 615, 455), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(at(out.pixels, 8, 48), cv::Vec4b(90, 120, 150, 255));    // photo's lower-left pixel
    EXPECT_EQ(at(out.pixels, 607, 447), cv::Vec4b(90, 120, 150, 255));  // photo's upper-right pixel
    EXPECT_EQ(at(out.pixels, 7, 48), cv::Vec4b(0, 0, 0, 255));
    // The mark's rectangle is x 528…608, y 14…34; its opaque bar is the middle half of it, in gold.
    EXPECT_EQ(at(out.pixels, 568, 24), cv::Vec4b(232, 201, 143, 255));
    EXPECT_EQ(at(out.pixels, 530, 15), cv::Vec4b(0, 0, 0, 255));  // transparent corner of the mark
    EXPECT_EQ(at(out.pixels, 500, 24), cv::Vec4b(0, 0, 0, 255));
}

TEST(FilmBorderRenderer, NoBorderPutsTheMarkOnThePhotoAndKeepsDepth) {
    cv::Mat photoPixels(400, 600, CV_16UC4, cv::Scalar(0, 0, 65535, 65535));
    FilmBorderSettings s = border(FilmBorderStyle::none);
    s.signature = drawnSpec(barMark(400, 100), SignaturePosition::left, 0.1, SignatureTone::white);
    const Image out = renderFilmBorder(Image(photoPixels), s, std::nullopt);
    ASSERT_EQ(out.pixels.size(), cv::Size(600, 400));
    ASSERT_EQ(out.pixels.type(), CV_16UC4);
    EXPECT_NE(out.pixels.data, photoPixels.data);
    // Mark 160 × 40 at (8, 8): its bar covers x 28…148, y 18…38.
    EXPECT_EQ(out.pixels.at<cv::Vec4w>(400 - 1 - 28, 80), cv::Vec4w(65535, 65535, 65535, 65535));
    EXPECT_EQ(out.pixels.at<cv::Vec4w>(400 - 1 - 28, 300), cv::Vec4w(0, 0, 65535, 65535));
    EXPECT_EQ(photoPixels.at<cv::Vec4w>(400 - 1 - 28, 80), cv::Vec4w(0, 0, 65535, 65535));  // input untouched
}

TEST(FilmBorderRenderer, EmptyMarksFail) {
    FilmBorderSettings s = border(FilmBorderStyle::gallery);
    s.signature = drawnSpec(cv::Mat(), SignaturePosition::left);
    const Image photo(cv::Mat(40, 60, CV_8UC4, cv::Scalar::all(255)));
    for (const SignatureSpec& spec : {drawnSpec(cv::Mat(), SignaturePosition::left),
                                      typedSpec(QStringLiteral(" \n\t "), SignatureFontChoice::sacramento)}) {
        s.signature = spec;
        try {
            renderFilmBorder(photo, s, std::nullopt);
            ADD_FAILURE() << "no error";
        } catch (const FilmBorderError& e) {
            EXPECT_EQ(e.kind(), FilmBorderError::Kind::emptyMark);
        }
    }
}

class FilmBorderText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_GE(test::registerResourceFonts(), 4); }
};

TEST_F(FilmBorderText, TypedMarkIsFittedToTheHeightInEachFace) {
    for (const auto font : SignatureFontChoice::allCases) {
        SCOPED_TRACE(SignatureFontChoice(font).rawValue().toStdString());
        const Image mark = renderSignatureMark(SignatureSpec::Text{QStringLiteral("Ansel"), font}, SignatureTone::gold, 160);
        EXPECT_NEAR(mark.extent.height, 160, 2);
        EXPECT_GT(mark.extent.width, 160);
        double maxAlpha = 0;
        cv::Mat alpha;
        cv::extractChannel(mark.pixels, alpha, 3);
        cv::minMaxLoc(alpha, nullptr, &maxAlpha);
        EXPECT_GT(maxAlpha, 0.9);
    }
}

// The handwriting faces draw typed signatures (Chinese ones too) and nothing else: none is a family of the font
// database, so none can stand in for a face missing from the interface (a machine without a Chinese or Japanese
// face drew every such label in Long Cang).
TEST_F(FilmBorderText, HandwritingFacesDrawSignaturesAndAreNeverTheInterfacesFallback) {
    const QStringList families = QFontDatabase::families();
    for (const auto font : SignatureFontChoice::allCases) {
        const QString face = SignatureFontChoice(font).faceName();
        const auto raw = FontRegistry::handwritingFace(face, 40);
        ASSERT_TRUE(raw) << face.toStdString();
        EXPECT_FALSE(families.contains(raw->familyName())) << raw->familyName().toStdString() << " can stand in for the interface's";
        EXPECT_FALSE(FontRegistry::face(face, 40)) << face.toStdString();
    }
    const Image chinese = renderSignatureMark(SignatureSpec::Text{QStringLiteral("安塞尔"), SignatureFontChoice::longcang}, SignatureTone::gold, 120);
    EXPECT_NEAR(chinese.extent.height, 120, 2);
    cv::Mat alpha;
    cv::extractChannel(chinese.pixels, alpha, 3);
    EXPECT_GT(cv::sum(alpha)[0], 0.05 * alpha.total()) << "the Chinese signature has no ink";
    // What the interface's font draws Chinese and Japanese with, whatever this machine has.
    QTextLayout layout(QStringLiteral("简体中文 繁體中文 日本語 ひらがな"), QFont());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
        EXPECT_FALSE(QStringList({"Sacramento", "Great Vibes", "Long Cang"}).contains(run.rawFont().familyName())) << run.rawFont().familyName().toStdString();
}

TEST_F(FilmBorderText, MetaLineIsDrawnOrLeftOut) {
    const auto one = renderMetaLineText(QStringLiteral("Roll 12  ·  f/8"), 72);
    const auto two = renderMetaLineText(QStringLiteral("Roll 12\nf/8"), 72);
    ASSERT_TRUE(one && two);
    EXPECT_NEAR(one->extent.height, 72, 2);
    EXPECT_NEAR(two->extent.height, 72, 2);
    EXPECT_LT(two->extent.width, one->extent.width / 2);  // the break is kept: two short lines

    const cv::Mat photoPixels(400, 600, CV_8UC4, cv::Scalar(200, 200, 200, 255));
    const FilmBorderSettings s = border(FilmBorderStyle::gallery, 0.02, 0.2);
    const auto bottomInk = [&](const std::optional<QString>& text) {
        const Image out = renderFilmBorder(Image(photoPixels), s, text);
        const cv::Mat margin = out.pixels(cv::Rect(0, out.pixels.rows - 80, out.pixels.cols, 80));
        return cv::sum(margin)[0] / 255.0;
    };
    EXPECT_EQ(bottomInk(QStringLiteral(" \u00A0\u3000\t ")), 0.0);
    EXPECT_EQ(bottomInk(std::nullopt), 0.0);
    EXPECT_GT(bottomInk(QStringLiteral("Roll 12")), 20.0);
}
