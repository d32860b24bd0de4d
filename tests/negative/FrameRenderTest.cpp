/*
 * Runs the frame pipeline from a scan file to finished pixels and compares the outcome with what
 * the scan is known to contain. Scans are generated in memory, written to a temporary directory
 * and read back through their URL. The analysis tests check the crop, film base, thumbnails and
 * edge strips found in such a scan; the render tests repeat framing, dust healing, depth
 * conversion and HDR gain by hand or at another size and compare the two results. Many tests share
 * the scan from colourScan(), so none may change it.
 */
#include "support/AddressLimit.hpp"
#include "support/FilmScanFixtures.hpp"
#include "support/SyntheticScan.hpp"
#include "negative/DevelopChain.hpp"
#include "negative/EdgePrintStrip.hpp"
#include "negative/FrameRender.hpp"
#include "negative/RegionSampling.hpp"
#include "imageio/ImageEncoder.hpp"

#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace morv;
namespace P = morv::NegativeFramePipeline;

namespace {

// A generated scan written as a 16-bit TIFF.
struct ScanFile {
    // Deletes the directory when destroyed, so url is usable only as long as its ScanFile lives.
    QTemporaryDir dir;
    test::SyntheticScan scan;
    QUrl url;

    // `withHolder`: a dark film holder around the rebate; without it the rebate is the scan's border.
    ScanFile(FilmType film, int width = 1024, int height = 768, bool withHolder = true) {
        // Both arrays run left, right, top, bottom. With a holder the left border is 20 + 28 = 48
        // pixels wide; without one, the 28 of the rebate remain.
        const int holder[4] = {withHolder ? 20 : 0, withHolder ? 32 : 0, withHolder ? 16 : 0, withHolder ? 24 : 0};
        const int rebate[4] = {28, 20, 32, 16};
        scan = test::syntheticScan(film, width, height, holder, rebate);
        const QString path = dir.filePath(QStringLiteral("scan.tif"));
        test::writeScanTiff(scan.scan, path);
        url = QUrl::fromLocalFile(path);
    }
};

ScanFile& colourScan() {
    // Built on the first call and kept until the program ends, so the scan is generated and
    // written once for the tests that share it.
    static ScanFile file(FilmType::colorNegative);
    return file;
}

// Returns which FrameError f throws; exceptions of other types pass through. When nothing is
// thrown, the returned case is only a filler that could match an expectation, so ADD_FAILURE is
// what fails the test.
P::FrameError::Case failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const P::FrameError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "no FrameError";
    return P::FrameError::Case::unreadable;
}

int longSide(const cv::Mat& m) { return std::max(m.cols, m.rows); }

// The bounding box of the pixels that differ between two same-sized pictures; empty when none do.
cv::Rect changedBox(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff, changed;
    cv::absdiff(a, b, diff);
    // The grey conversion leaves alpha out and rounds, so a step of 1 in blue alone comes out as
    // zero and doesn't count as a change.
    cv::cvtColor(diff, changed, cv::COLOR_RGBA2GRAY);
    std::vector<cv::Point> where;
    cv::findNonZero(changed, where);
    return where.empty() ? cv::Rect() : cv::boundingRect(where);
}

// A mark of a single point. Position is a fraction of the uncropped frame counted from the left
// and top, and the radius a fraction of the frame's shorter side.
NegativeDustMark dustDot(double x, double y, double r) { return {{{x, y}}, r, std::nullopt, NegativeDustMark::Origin::manual}; }

} // namespace

TEST(FrameAnalysis, AColourNegativeGetsCropBaseProfileAndThumbnails) {
    ScanFile& f = colourScan();
    // The arguments after the film type are the geometry, whether to crop, a crop carried over
    // from earlier, and whether to cut edge strips.
    const P::Analysis a = P::analyze(f.url, FilmType::colorNegative, {}, true, std::nullopt, false);
    EXPECT_EQ(a.probe, (P::Probe{1024, 768, 16}));
    ASSERT_TRUE(a.frameCrop);
    // Allows a left margin from the true border up to 0.02 inside the picture; at the top it may
    // also fall 0.005 short.
    EXPECT_NEAR(a.frameCrop->left, f.scan.left + 0.01, 0.01);
    EXPECT_NEAR(a.frameCrop->top, f.scan.top + 0.01, 0.015);
    // The outer ring is mostly the dark holder; the base is read from the rebate inside it.
    ASSERT_TRUE(a.detectedBase);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*a.detectedBase)[c], f.scan.hi[c], 2.0 / 255);
    EXPECT_FALSE(a.looksLikeSlide);
    EXPECT_FALSE(a.edgeStrips);
    EXPECT_FALSE(a.profile.positiveMatrix);  // a TIFF has no cached camera matrix
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.profile.hi[c], f.scan.hi[c], 2.0 / 255);
    for (const cv::Mat* t : {&a.positiveThumb, &a.negativeThumb, &a.orientedThumb}) {
        EXPECT_EQ(t->type(), CV_8UC4);
        EXPECT_LE(longSide(*t), 200);
    }
    // 1024 × 768 scaled to a long side of 200 gives 200 × 150. The other two thumbnails show the
    // cropped frame, so their shorter side isn't fixed here.
    EXPECT_EQ(a.negativeThumb.size(), cv::Size(200, 150));
    EXPECT_EQ(a.positiveThumb.size(), a.orientedThumb.size());
    EXPECT_EQ(longSide(a.orientedThumb), 200);
    EXPECT_EQ(longSide(a.positiveThumb), 200);
    // The positive is the developed negative: its mean is far from the negative's orange.
    EXPECT_GT(cv::mean(a.positiveThumb)[2], cv::mean(a.orientedThumb)[2]);
}

TEST(FrameAnalysis, TheDetectedCropLeavesNoBorderStripInTheDevelopedFrame) {
    // Border edges where a scanner puts them, not on whole pixels of the reduced images, and a bottom
    // border (7 %) far wider than the top one (4 %): the crop must take each side's own border away.
    QTemporaryDir dir;
    // Left, right, top, bottom again. Of 1500 × 1000 pixels the borders take 54, 56, 40 and 70, so
    // a crop that used the top's width at the bottom would fall short by 30 rows.
    const int holder[4] = {23, 29, 17, 26}, rebate[4] = {31, 27, 23, 44};
    const test::SyntheticScan s = test::syntheticScan(FilmType::colorNegative, 1500, 1500 * 2 / 3, holder, rebate);
    const QString path = dir.filePath(QStringLiteral("scan.tif"));
    test::writeScanTiff(s.scan, path);
    const QUrl url = QUrl::fromLocalFile(path);

    const P::Analysis a = P::analyze(url, FilmType::colorNegative, {}, true, std::nullopt, false);
    ASSERT_TRUE(a.frameCrop);
    const double got[4] = {a.frameCrop->left, a.frameCrop->right, a.frameCrop->top, a.frameCrop->bottom};
    const double truth[4] = {s.left, s.right, s.top, s.bottom};
    for (int side = 0; side < 4; ++side) {
        // A crop may cut into the picture by up to 2.5 % but must not leave border: the bottom
        // margin has to lie between 0.07 and 0.095.
        EXPECT_GE(got[side], truth[side]) << side;
        EXPECT_LE(got[side], truth[side] + 0.025) << side;
    }

    // The holder develops white and the rebate (film base) black; the picture's margin is mid grey. The
    // outermost rows and columns of the developed frame are all picture.
    P::FrameSettings frame;
    frame.frameCrop = a.frameCrop;
    frame.adjustments.densityInversion = true;
    const cv::Mat developed = P::render(url, frame, FilmType::colorNegative, 600);
    ASSERT_FALSE(developed.empty());
    const int w = developed.cols, h = developed.rows;
    // One-pixel strips along the middle half of each side. Staying away from the corners keeps a
    // border left on one side out of the reading for its neighbour.
    const cv::Rect edges[4] = {{0, h / 4, 1, h / 2}, {w - 1, h / 4, 1, h / 2}, {w / 4, 0, w / 2, 1}, {w / 4, h - 1, w / 2, 1}};
    for (int side = 0; side < 4; ++side) {
        const double mean = cv::mean(developed(edges[side]))[1] / 255;
        // The lower limit catches black left by the rebate and the upper one white left by the
        // holder.
        EXPECT_GT(mean, 0.25) << side;
        EXPECT_LT(mean, 0.9) << side;
    }
}

TEST(FrameAnalysis, TheFilmBaseIsReadFromTheRebateOfTheWholeFrame) {
    ScanFile f(FilmType::colorNegative, 512, 384, false);
    const P::Analysis a = P::analyze(f.url, FilmType::colorNegative, {}, true, std::nullopt, false);
    ASSERT_TRUE(a.detectedBase);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*a.detectedBase)[c], f.scan.hi[c], 2.0 / 255);
    EXPECT_FALSE(a.looksLikeSlide);
    // The same scan called black-and-white has no base.
    EXPECT_FALSE(P::analyze(f.url, FilmType::blackAndWhite, {}, true, std::nullopt, false).detectedBase);
}

TEST(FrameAnalysis, TheFilmBaseIsReadFromTheRimInsideTheHolder) {
    using test::FilmHolder;
    using test::FilmScene;
    // Widths are fractions and differ per side: a holder of 0.02 becomes 0.02, 0.026, 0.016 and
    // 0.022. The seed comes from the size, so it is fixed for a case, and cases of equal size
    // share it.
    const auto spec = [](int w, int h, FilmScene scene, FilmHolder holder, double holderWidth, std::array<double, 4> rim) {
        test::FilmScanSpec s;
        s.width = w;
        s.height = h;
        s.scene = scene;
        s.holderKind = holder;
        s.holder = {holderWidth, holderWidth * 1.3, holderWidth * 0.8, holderWidth * 1.1};
        s.rim = rim;
        s.seed = std::uint64_t(w + h);
        return s;
    };
    const std::array<double, 4> all4{0.04, 0.035, 0.045, 0.04}, thin{0.02, 0.021, 0.022, 0.02}, wide{0.06, 0.055, 0.06, 0.058};
    const std::array<double, 4> topBottom{0, 0, 0.03, 0.035}, none{0, 0, 0, 0};
    // base tells whether a film base must be found, slide whether the scan must be taken for a
    // slide. No case expects both, and the ones without a rim expect neither.
    struct Case {
        const char* name;
        test::FilmScanSpec spec;
        bool base, slide;
    };
    std::vector<Case> cases = {
        {"chart, black holder", spec(1500, 1000, FilmScene::chart, FilmHolder::black, 0.015, all4), true, false},
        {"pastel, dark grey holder, thin rim", spec(1800, 1200, FilmScene::pastel, FilmHolder::darkGrey, 0.03, thin), true, false},
        {"chart, light table, wide rim", spec(1000, 667, FilmScene::chart, FilmHolder::lightTable, 0.005, wide), true, false},
        {"pastel, black holder, rim on two sides", spec(2000, 1333, FilmScene::pastel, FilmHolder::black, 0.025, topBottom), true, false},
        {"chart, light table, 6000 px", spec(6000, 4000, FilmScene::chart, FilmHolder::lightTable, 0.01, all4), true, false},
        {"pastel, upright frame, black holder", spec(1000, 1250, FilmScene::pastel, FilmHolder::black, 0.02, wide), true, false},
        {"chart, no rim, black holder", spec(1500, 1000, FilmScene::chart, FilmHolder::black, 0.02, none), false, false},
        {"pastel, no rim, light table", spec(1500, 1000, FilmScene::pastel, FilmHolder::lightTable, 0.02, none), false, false},
        {"chart, no rim, no holder", spec(1500, 1000, FilmScene::chart, FilmHolder::none, 0, none), false, false},
    };
    // Differs from the first case only in its neutral rim, and that alone must keep it from being
    // read as film base. back() means the case just pushed, so the flag has to be set before the
    // next push.
    cases.push_back({"chart, grey border, black holder", spec(1500, 1000, FilmScene::chart, FilmHolder::black, 0.015, all4), false, false});
    cases.back().spec.neutralRim = true;
    for (const auto holder : {FilmHolder::black, FilmHolder::darkGrey, FilmHolder::lightTable}) {
        cases.push_back({"slide with its black edge", spec(1500, 1000, FilmScene::pastel, holder, 0.02, all4), false, true});
        cases.back().spec.slide = true;
    }
    cases.push_back({"slide chart with its black edge, light table", spec(1200, 800, FilmScene::chart, FilmHolder::lightTable, 0.01, thin), false, true});
    cases.back().spec.slide = true;

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", holder " << int(c.spec.holderKind));
        const test::FilmScan scan = test::filmScan(c.spec);
        const Image source = test::analysisSource(scan);
        const BorderReading found = readFilmBorder(source);
        EXPECT_EQ(found.base.has_value(), c.base);
        EXPECT_EQ(found.looksLikeSlide, c.slide);
        // A missing base was already judged above; the lines below read its value, which an empty
        // optional doesn't have.
        if (!found.base) continue;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR((*found.base)[i], scan.base[i], 0.01) << i;
        // The chart's greys come out grey with the base found; with the levels alone they do not.
        if (c.spec.scene == FilmScene::chart) {
            EXPECT_LE(test::neutralChroma(scan, source, found.base), 2.0);
            EXPECT_GT(test::neutralChroma(scan, source, std::nullopt), 3.0);
        }
    }
}

TEST(FrameAnalysis, CroppingOffKeepsTheWholeFrameAndCutsEdgeStripsAtTheDefaultMargins) {
    ScanFile& f = colourScan();
    const P::Analysis a = P::analyze(f.url, FilmType::colorNegative, {}, false, std::nullopt, true);
    EXPECT_FALSE(a.frameCrop);
    EXPECT_EQ(a.orientedThumb.size(), a.negativeThumb.size());
    EXPECT_EQ(cv::norm(a.orientedThumb, a.negativeThumb, cv::NORM_INF), 0);
    ASSERT_TRUE(a.edgeStrips);
    const Image source = P::loadSource(f.url, 1400.0, FilmType::colorNegative);
    const auto expected = extractEdgePrintStrips(source, {0.055, 0.055, 0.055, 0.055});
    EXPECT_EQ(*a.edgeStrips, expected);
    EXPECT_EQ(a.edgeStrips->size(), 4u);

    // With cropping on, the strips are the margins of the detected crop.
    const P::Analysis cropped = P::analyze(f.url, FilmType::colorNegative, {}, true, std::nullopt, true);
    ASSERT_TRUE(cropped.edgeStrips && cropped.frameCrop);
    EXPECT_EQ(*cropped.edgeStrips, extractEdgePrintStrips(source, *cropped.frameCrop));
}

TEST(FrameAnalysis, BlackAndWhiteAndSlidesHaveNoBaseAndNoSlideTest) {
    for (FilmType film : {FilmType::blackAndWhite, FilmType::positive}) {
        SCOPED_TRACE(std::string(rawValue(film)));
        ScanFile f(film, 512, 384);
        const P::Analysis a = P::analyze(f.url, film, {}, true, std::nullopt, false);
        EXPECT_FALSE(a.detectedBase);
        // looksLikeSlide stays false here even for FilmType::positive, so it can't be used to ask
        // which film type was chosen.
        EXPECT_FALSE(a.looksLikeSlide);
        EXPECT_TRUE(a.frameCrop);
    }
}

TEST(FrameAnalysis, CarriesAFrameCropOverToTheCurrentGeometry) {
    const NegativeGeometry upright;
    NegativeGeometry turned;
    turned.orientation = NegativeOrientation::rotate180;
    NegativeGeometry flipped;
    flipped.flipVertical = true;
    NegativeGeometry quarter;
    quarter.orientation = NegativeOrientation::rotate90;
    // Margins are listed left, right, top, bottom. A half turn swaps both pairs; the vertical flip
    // swaps only top and bottom; for rotate90 the old bottom 0.04 becomes left, top becomes right,
    // left becomes top and right becomes bottom. Each margin is also held within 0 … 0.49, so two
    // opposite ones can't use up the whole side.
    const struct {
        const char* name;
        NegativeCrop crop;
        NegativeGeometry to;
        NegativeCrop expected;
    } cases[] = {
        {"rotate180", {0.1, 0.02, 0.03, 0.04}, turned, {0.02, 0.1, 0.04, 0.03}},
        {"vertical flip", {0.1, 0.02, 0.03, 0.04}, flipped, {0.1, 0.02, 0.04, 0.03}},
        // A quarter turn clockwise on screen: the left margin goes to the top.
        {"rotate90", {0.1, 0.02, 0.03, 0.04}, quarter, {0.04, 0.03, 0.1, 0.02}},
        {"clamped to 0.49", {0.6, 0, 0, 0}, turned, {0, 0.49, 0, 0}},
        {"negative to 0", {-0.2, 0.1, 0, 0}, upright, {0, 0.1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NegativeCrop got = P::carryCrop(c.crop, upright, c.to, 1500, 1000);
        EXPECT_NEAR(got.left, c.expected.left, 1e-9);
        EXPECT_NEAR(got.right, c.expected.right, 1e-9);
        EXPECT_NEAR(got.top, c.expected.top, 1e-9);
        EXPECT_NEAR(got.bottom, c.expected.bottom, 1e-9);
    }
    const NegativeCrop nan{std::numeric_limits<double>::quiet_NaN(), 0.1, 0.1, 0.1};
    EXPECT_EQ(P::carryCrop(nan, upright, upright, 100, 100).left, 0);
    // Without a size even the limit of 0.49 isn't applied.
    EXPECT_EQ(P::carryCrop({0.6, 0, 0, 0}, upright, turned, 0, 100).left, 0.6);  // no size: unchanged

    // The analysis uses the carried crop instead of detecting one.
    ScanFile& f = colourScan();
    // The crop was made upright and the frame is now turned by 180 degrees, so its left margin 0.1
    // has to come back as the right one.
    const P::Analysis a = P::analyze(f.url, FilmType::colorNegative, turned, true,
                                     P::PreviousCrop{{0.1, 0.02, 0.03, 0.04}, upright}, false);
    ASSERT_TRUE(a.frameCrop);
    EXPECT_NEAR(a.frameCrop->right, 0.1, 1e-9);
    EXPECT_NEAR(a.frameCrop->left, 0.02, 1e-9);
}

TEST(FrameAnalysis, ThumbnailsAreNeverEnlarged) {
    const Image small(cv::Mat(50, 80, CV_8UC4, cv::Scalar::all(9)));
    EXPECT_EQ(P::thumbnail(small, 200).pixels.size(), small.pixels.size());
    const Image big(cv::Mat(500, 1000, CV_8UC4, cv::Scalar::all(9)));
    EXPECT_EQ(P::thumbnail(big, 200).pixels.size(), cv::Size(200, 100));
    EXPECT_EQ(P::thumbnail(big, 200).extent, (RectD{0, 0, 200, 100}));
}

TEST(FrameRender, WithoutACropTheFrameDevelopsAtTheDefaultInset) {
    ScanFile& f = colourScan();
    P::FrameSettings frame;
    frame.adjustments.densityInversion = true;
    const cv::Mat deep = P::renderForExport(f.url, frame, FilmType::colorNegative, true);
    EXPECT_EQ(deep.type(), CV_16UC4);
    const Image source = P::loadSource(f.url, std::nullopt, FilmType::colorNegative);
    const Image framed = P::framedImage(source, {}, std::nullopt);
    EXPECT_EQ(deep.size(), framed.pixels.size());
    // The default inset removes 0.055 on both sides, so 0.89 of 1024 columns remain, about 911.
    EXPECT_NEAR(deep.cols, 1024 * 0.89, 2);

    const cv::Mat eight = P::renderForExport(f.url, frame, FilmType::colorNegative, false);
    EXPECT_EQ(eight.type(), CV_8UC4);
    cv::Mat deepAs8;
    // 257 is 65535 ÷ 255, the factor between the two depths. The outputs may differ by 1 because
    // each is rounded by itself.
    deep.convertTo(deepAs8, CV_8U, 1.0 / 257);
    EXPECT_LE(cv::norm(eight, deepAs8, cv::NORM_INF), 1);

    const cv::Mat bounded = P::render(f.url, frame, FilmType::colorNegative, 512);
    EXPECT_EQ(bounded.type(), CV_8UC4);
    // The limit of 512 applies to the whole scan before the inset, so the result is only about 456
    // wide.
    EXPECT_NEAR(bounded.cols, 512 * 0.89, 2);

    // Keeping the film edge develops the whole oriented frame.
    frame.adjustments.keepFilmEdge = true;
    EXPECT_EQ(P::renderForExport(f.url, frame, FilmType::colorNegative, false).size(), cv::Size(1024, 768));

    // A detected crop is used as it stands.
    frame.adjustments.keepFilmEdge = false;
    frame.frameCrop = NegativeCrop{0.25, 0.25, 0.25, 0.25};
    EXPECT_EQ(P::renderForExport(f.url, frame, FilmType::colorNegative, false).size(), cv::Size(512, 384));
}

TEST(FrameRender, DustIsHealedAtTheInsetPositionAndABadMarkFailsTheRender) {
    ScanFile& f = colourScan();
    P::FrameSettings frame;
    frame.adjustments.densityInversion = true;
    // Both renders get this one profile, worked out from the framed picture, so the mark is the
    // only setting that differs between them.
    frame.profile = NegativeAutoProfile::analyze(
        P::framedImage(P::loadSource(f.url, std::nullopt, FilmType::colorNegative), {}, std::nullopt), FilmType::colorNegative);
    const cv::Mat clean = P::renderForExport(f.url, frame, FilmType::colorNegative, false);

    // A stored mark at the frame's centre lands at the rendered image's centre (the inset is symmetric).
    frame.adjustments.dust = {dustDot(0.5, 0.3, 0.02)};
    const cv::Mat healed = P::renderForExport(f.url, frame, FilmType::colorNegative, false);
    ASSERT_EQ(healed.size(), clean.size());
    const cv::Rect box = changedBox(healed, clean);
    ASSERT_FALSE(box.empty());
    // Centre (0.5, 0.3) of the full frame maps to (0.5, (0.3 − 0.055) ÷ 0.89) of the inset frame.
    EXPECT_NEAR(box.x + box.width / 2.0, 0.5 * clean.cols, 2);
    EXPECT_NEAR(box.y + box.height / 2.0, (0.3 - 0.055) / 0.89 * clean.rows, 2);
    // The radius counts against the shorter side of the full frame, 768, and not of the inset one:
    // 15.4 pixels, so a box of about 31 plus 3 of slack.
    EXPECT_LE(box.width, 2 * 0.02 * 768 + 3);

    // One bad mark fails the whole render even though the first mark is valid. failureOf() can't
    // be used, since the value of first() is checked as well.
    frame.adjustments.dust = {dustDot(0.5, 0.5, 0.02), dustDot(0.2, 0.2, std::numeric_limits<double>::quiet_NaN())};
    try {
        P::renderForExport(f.url, frame, FilmType::colorNegative, false);
        ADD_FAILURE() << "no error";
    } catch (const P::FrameError& e) {
        EXPECT_EQ(e.errorCase(), P::FrameError::Case::dustFailed);
        EXPECT_EQ(e.first(), 1);
    }
}

// The negative picture is the scan itself (not developed) on the frame's dust canvas: in the frame's geometry,
// cut to its frame crop or the default inset, or whole with the film edge kept; healed with the marks where
// the user put them; then the manual crop.
TEST(FrameRender, TheNegativePictureIsTheFramedHealedScan) {
    ScanFile& f = colourScan();
    const Image source = P::loadSource(f.url, std::nullopt, FilmType::colorNegative);
    const auto rendered = [&](const P::FrameSettings& frame) {
        // 1024 is the scan's own long side, so nothing is scaled and the result can be compared
        // pixel for pixel with frames cut from the full-size source.
        return P::renderNegative(f.url, frame, FilmType::colorNegative, 1024);
    };
    const auto same = [](const cv::Mat& a, const Image& b) {
        const cv::Mat expected = P::rasterize(b, false);
        // The size is compared first because cv::norm throws for pictures of different sizes; &&
        // then skips it.
        return a.size() == expected.size() && a.type() == CV_8UC4 && cv::norm(a, expected, cv::NORM_INF) == 0;
    };

    P::FrameSettings frame;
    frame.geometry = {true, NegativeOrientation::rotate90, false};
    EXPECT_TRUE(same(rendered(frame), frame.geometry.applyWithDefaultInset(source))) << "no crop: the default inset";
    EXPECT_EQ(rendered(frame).size(), P::framedImage(source, frame.geometry, std::nullopt).pixels.size());

    frame.frameCrop = NegativeCrop{0.25, 0.25, 0.25, 0.25};
    // The crop's margins belong to the turned frame, so the geometry has to be applied before the
    // crop.
    EXPECT_TRUE(same(rendered(frame), frame.frameCrop->apply(frame.geometry.apply(source)))) << "frame crop";
    frame.adjustments.keepFilmEdge = true;
    // frameCrop is still set here; keepFilmEdge overrides it.
    EXPECT_TRUE(same(rendered(frame), frame.geometry.apply(source))) << "film edge kept";

    frame.adjustments.keepFilmEdge = false;
    frame.adjustments.crop.w = 0.5;
    // The quarter turn makes the scan 768 × 1024, the frame crop halves it to 384 × 512, and w =
    // 0.5 halves the width again. With the limit of 512 all of this happens at half the size.
    EXPECT_EQ(rendered(frame).size(), cv::Size(192, 512)) << "manual crop after the frame crop";
    EXPECT_EQ(P::renderNegative(f.url, frame, FilmType::colorNegative, 512).size(), cv::Size(96, 256));

    // Without a frame crop a mark is placed through the default inset, as in the developed frame.
    P::FrameSettings plain;
    const cv::Mat clean = rendered(plain);
    plain.adjustments.dust = {dustDot(0.5, 0.3, 0.02)};
    const cv::Mat healed = rendered(plain);
    ASSERT_EQ(healed.size(), clean.size());
    const cv::Rect box = changedBox(healed, clean);
    ASSERT_FALSE(box.empty());
    EXPECT_NEAR(box.x + box.width / 2.0, 0.5 * clean.cols, 2);
    EXPECT_NEAR(box.y + box.height / 2.0, (0.3 - kDefaultFrameMargin) / (1 - 2 * kDefaultFrameMargin) * clean.rows, 2);

    plain.adjustments.dust = {dustDot(0.5, 0.5, 0.02), dustDot(0.2, 0.2, std::numeric_limits<double>::quiet_NaN())};
    try {
        rendered(plain);
        ADD_FAILURE() << "no error";
    } catch (const P::FrameError& e) {
        EXPECT_EQ(e.errorCase(), P::FrameError::Case::dustFailed);
        EXPECT_EQ(e.first(), 1);
    }
    EXPECT_EQ(failureOf([] {
                  P::renderNegative(QUrl::fromLocalFile(QStringLiteral("/nonexistent/scan.tif")), {},
                                    FilmType::colorNegative, 512);
              }),
              P::FrameError::Case::unreadable);
}

// A mark heals the same part of the frame in the bounded preview as in the full-size export, whatever the
// geometry and framing: the preview's healed pixels are the export's, scaled down.
TEST(FrameRender, AMarkHealsTheSamePixelsInThePreviewAndTheExport) {
    // A 1900 × 1300 checkerboard (the preview's 1400 × 958 does not divide it evenly), so every pixel a heal
    // touches changes.
    QTemporaryDir dir;
    cv::Mat board(1300, 1900, CV_32FC4);
    for (int y = 0; y < board.rows; ++y)
        for (int x = 0; x < board.cols; ++x) {
            // Squares of 24 pixels, smaller than the mark's radius of 39 (3 % of 1300), so the
            // mark covers both shades. The channel factors give the board a colour tint.
            const float v = (x / 24 + y / 24) % 2 ? 0.75f : 0.25f;
            board.at<cv::Vec4f>(y, x) = cv::Vec4f(v, v * 0.8f, v * 0.6f, 1);
        }
    const QUrl url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("board.tif")));
    test::writeScanTiff(Image(board), url.toLocalFile());

    const auto changed = [](const cv::Mat& a, const cv::Mat& b) {
        cv::Mat diff, grey, mask;
        cv::absdiff(a, b, diff);
        cv::cvtColor(diff, grey, cv::COLOR_RGBA2GRAY);
        // Only differences above 24 of 255 count, which leaves out small deviations and gives a
        // mask of 0 and 255.
        cv::threshold(grey, mask, 24, 255, cv::THRESH_BINARY);
        return mask;
    };
    const NegativeCrop detected{0.12, 0.05, 0.08, 0.15};
    NegativeManualCrop manual;
    manual.x = 0.2, manual.y = 0.1, manual.w = 0.7, manual.h = 0.75, manual.angle = 3;
    using O = NegativeOrientation;
    struct Case {
        const char* name;
        NegativeGeometry geometry;
        std::optional<NegativeCrop> frameCrop;
        bool keepFilmEdge;
        NegativeManualCrop crop;
    };
    const Case cases[] = {
        {"upright, default inset", {false, O::upright, false}, std::nullopt, false, {}},
        {"quarter turn, default inset", {false, O::rotate90, false}, std::nullopt, false, {}},
        {"half turn, detected crop", {false, O::rotate180, false}, detected, false, {}},
        {"three quarters, detected crop", {false, O::rotate270, false}, detected, false, {}},
        {"flip, detected crop", {true, O::upright, false}, detected, false, {}},
        {"mirror, default inset", {false, O::upright, true}, std::nullopt, false, {}},
        {"flip, mirror and quarter turn, detected crop", {true, O::rotate90, true}, detected, false, {}},
        {"mirror and three quarters, film edge kept", {false, O::rotate270, true}, detected, true, {}},
        {"quarter turn and flip, detected crop, manual crop", {true, O::rotate90, false}, detected, false, manual},
        {"half turn and mirror, default inset, manual crop", {false, O::rotate180, true}, std::nullopt, false, manual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P::FrameSettings frame;
        frame.profile = NegativeAutoProfile::analyze(Image(board), FilmType::colorNegative);
        frame.adjustments.densityInversion = true;
        frame.geometry = c.geometry;
        frame.frameCrop = c.frameCrop;
        frame.adjustments.keepFilmEdge = c.keepFilmEdge;
        frame.adjustments.crop = c.crop;
        // Each size needs its own render without dust, made before the mark is set; the mask is
        // the difference between the two.
        const cv::Mat cleanPreview = P::render(url, frame, FilmType::colorNegative, 1400);
        const cv::Mat cleanExport = P::renderForExport(url, frame, FilmType::colorNegative, false);
        frame.adjustments.dust = {dustDot(0.62, 0.41, 0.03)};
        const cv::Mat preview = changed(P::render(url, frame, FilmType::colorNegative, 1400), cleanPreview);
        cv::Mat full = changed(P::renderForExport(url, frame, FilmType::colorNegative, false), cleanExport), scaled;
        // Area averaging turns the full-size mask into coverage per preview pixel, and the
        // threshold keeps those covered by about half or more.
        cv::resize(full, scaled, preview.size(), 0, 0, cv::INTER_AREA);
        cv::threshold(scaled, scaled, 127, 255, cv::THRESH_BINARY);

        // About the disc of the mark's radius (3 % of the 958-pixel shorter side), not a sliver.
        const double area = cv::countNonZero(preview);
        // 0.03 × 958 gives a radius of 28.7 and a disc of about 2588 pixels; more than half of
        // that must have changed.
        EXPECT_GT(area, 0.5 * std::numbers::pi * 28.7 * 28.7);
        const double both = cv::countNonZero(preview & scaled), either = cv::countNonZero(preview | scaled);
        // Shared pixels divided by pixels in either mask. For discs of this size a shift of 2.5
        // pixels already brings the ratio just below 0.9. Empty masks fail too, since 0 ÷ 0 is NaN
        // and no NaN is greater than 0.9.
        EXPECT_GT(both / either, 0.9) << "preview " << cv::boundingRect(preview) << ", export scaled down "
                                       << cv::boundingRect(scaled);
    }
}

TEST(FrameRender, RasterFailuresNameTheDepth) {
    EXPECT_EQ(failureOf([] { P::rasterize(Image(), true); }), P::FrameError::Case::deepRenderFailed);
    EXPECT_EQ(failureOf([] { P::rasterize(Image(), false); }), P::FrameError::Case::renderFailed);
}

TEST(HdrRender, GainIsHalfSizeClampedAndItsPeakIsTheHeadroom) {
    // 5 × 3 gain: red 0.5 … 100 across, green constant 80 (the headroom is read from red only).
    cv::Mat g(3, 5, CV_32FC4);
    // Each channel tests something else: red spans both limits, green lies above the upper limit
    // of 64, blue below the lower limit of 1, and alpha must become 1.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) g.at<cv::Vec4f>(y, x) = cv::Vec4f(x < 2 ? 0.5f : (x < 4 ? 10.0f : 100.0f), 80, 0.2f, 0.3f);
    const Image finished = P::hdrGainFinish(Image(g));
    EXPECT_EQ(finished.pixels.size(), cv::Size(3, 2));  // ⌈5/2⌉ × ⌈3/2⌉
    EXPECT_EQ(finished.extent, (RectD{0, 0, 3, 2}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const auto v = finished.pixels.at<cv::Vec4f>(y, x);
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(v[k], 1.0f);
                EXPECT_LE(v[k], 64.0f);
            }
            EXPECT_EQ(v[1], 64.0f);
            EXPECT_EQ(v[2], 1.0f);
            EXPECT_EQ(v[3], 1.0f);
        }
    const double headroom = P::hdrHeadroom(finished);
    EXPECT_EQ(headroom, 64.0);  // the red 100 is stored as 64
    double redPeak = 0;
    for (int x = 0; x < 3; ++x) redPeak = std::max(redPeak, double(finished.pixels.at<cv::Vec4f>(0, x)[0]));
    EXPECT_EQ(headroom, redPeak);

    const Image low(cv::Mat(4, 4, CV_32FC4, cv::Scalar(0.3, 0.3, 0.3, 1)));
    // A gain below 1 throughout is raised to 1, which means no headroom; NaN pixels also end at 1.
    EXPECT_EQ(P::hdrHeadroom(P::hdrGainFinish(low)), 1.0);
    EXPECT_EQ(P::hdrHeadroom(Image(cv::Mat(2, 2, CV_32FC4, cv::Scalar::all(std::numeric_limits<double>::quiet_NaN())))), 1.0);
}

// A frame cut at a fractional origin still gets a gain image whose extent is its own pixel grid: half the
// frame's pixels, rounded up, and not a row or column more.
TEST(HdrRender, TheFinishedGainsExtentIsItsPixels) {
    const cv::Mat whole(810, 1001, CV_32FC4, cv::Scalar(2, 2, 2, 1));
    // The origins are fractional, odd or zero. Halving the third frame's span of 1 to 721 gives
    // 0.5 to 360.5, which touches 361 columns, while 360 are wanted. The last frame, 1001 × 810,
    // must give 501 × 405.
    const Image frames[] = {
        NegativeCrop::applyDefaultInset(Image(whole)),                  // origin (55.055, 44.55)
        NegativeCrop{0.1, 0.1005, 0.1, 0.1}.apply(Image(whole)),
        Image(cv::Mat(720, 720, CV_32FC4, cv::Scalar(2, 2, 2, 1)), {1, 1, 720, 720}),  // odd whole origin
        Image(whole),
    };
    for (const Image& frame : frames) {
        const Image gain = P::hdrGainFinish(frame);
        SCOPED_TRACE(::testing::Message() << "frame " << frame.pixels.cols << " × " << frame.pixels.rows << " at ("
                                          << frame.extent.x << ", " << frame.extent.y << ")");
        EXPECT_EQ(gain.pixels.size(), cv::Size((frame.pixels.cols + 1) / 2, (frame.pixels.rows + 1) / 2));
        EXPECT_EQ(gain.extent.width, gain.pixels.cols);
        EXPECT_EQ(gain.extent.height, gain.pixels.rows);
        // integral() rounds to whole pixels, so an extent equal to it has a whole origin as well
        // as whole sizes.
        EXPECT_EQ(gain.extent, gain.extent.integral()) << "whole pixels";
    }
}

TEST(HdrRender, RendersTheBaseAndAHalfSizeGain) {
    ScanFile& f = colourScan();
    P::FrameSettings frame;
    frame.adjustments.densityInversion = true;
    frame.frameCrop = NegativeCrop{0.1, 0.1005, 0.1, 0.1};  // an odd width
    const P::HDRRender hdr = P::renderHDR(f.url, frame, FilmType::colorNegative, true, 4.0);
    EXPECT_EQ(hdr.base.type(), CV_16UC4);
    // About 818.7 columns are left and must come out odd, or the rounding up below wouldn't be
    // tested.
    ASSERT_EQ(hdr.base.cols % 2, 1);
    EXPECT_EQ(hdr.gain.type(), CV_32FC4);
    cv::Mat half, back;
    // Converting to 16-bit floats and back changes nothing if the values were already rounded to
    // that precision.
    hdr.gain.convertTo(half, CV_16F);
    half.convertTo(back, CV_32F);
    EXPECT_EQ(cv::norm(back, hdr.gain, cv::NORM_INF), 0) << "values are at half-float precision";
    EXPECT_EQ(hdr.gain.cols, (hdr.base.cols + 1) / 2);
    EXPECT_EQ(hdr.gain.rows, (hdr.base.rows + 1) / 2);
    cv::Mat gain32;
    hdr.gain.convertTo(gain32, CV_32F);
    double lo = 0, hi = 0;
    // reshape(1) lays the four channels out as one, so the limits cover alpha as well.
    cv::minMaxLoc(gain32.reshape(1), &lo, &hi);
    EXPECT_GE(lo, 1.0);
    EXPECT_LE(hi, 4.0 + 1e-3);
    EXPECT_GE(hdr.headroom, 1.0);
    EXPECT_NEAR(hdr.headroom, hi, 0.002 * hi);  // half-float rounding of the same peak

    ScanFile slide(FilmType::positive, 256, 192);
    // A slide gets no extra brightness: gain and headroom stay at exactly 1 although up to 4 is
    // allowed.
    const P::HDRRender flat = P::renderHDR(slide.url, {}, FilmType::positive, false, 4.0);
    EXPECT_EQ(flat.base.type(), CV_8UC4);
    cv::Mat flat32;
    flat.gain.convertTo(flat32, CV_32F);
    cv::minMaxLoc(flat32.reshape(1), &lo, &hi);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 1.0);
    EXPECT_EQ(flat.headroom, 1.0);
}

TEST(FrameRender, DevelopingStraightToIntegerDepthsMatchesTheFloatPicture) {
    const test::SyntheticScan& s = colourScan().scan;
    NegativeAdjustments a;
    a.densityInversion = true;
    a.exposure = 0.8;  // push some values past white, so the clamp is exercised
    a.vignette = 30;
    const NegativeAutoProfile profile = NegativeAutoProfile::analyze(s.scan, FilmType::colorNegative);
    const Image f = developNegative(s.scan, FilmType::colorNegative, profile, std::nullopt, a, 0, true);
    for (const int depth : {CV_16U, CV_8U}) {
        // The last argument selects the output depth; without it the picture is float and is
        // converted by rasterize. Both ways may differ by 1 from rounding.
        const Image direct = developNegative(s.scan, FilmType::colorNegative, profile, std::nullopt, a, 0, true, depth);
        ASSERT_EQ(direct.pixels.type(), CV_MAKETYPE(depth, 4));
        EXPECT_EQ(direct.extent, f.extent);
        EXPECT_LE(cv::norm(direct.pixels, P::rasterize(f, depth == CV_16U), cv::NORM_INF), 1) << depth;
        EXPECT_EQ(P::rasterize(direct, depth == CV_16U).data, direct.pixels.data);  // no second copy
    }
}

TEST(FrameRender, AScanWithoutMemoryIsAFailedRenderNotAnUnreadableFile) {
    // The decoder can't have the memory for the picture: the render's out-of-memory error, by its depth.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString path = dir.filePath("scan.jpg");
    DecodedImage scan;
    // Four bytes for each of 12 million pixels make 48,000,000 bytes, well above the limit of 24
    // MiB (25,165,824 bytes) set in the child.
    scan.pixels = cv::Mat(3000, 4000, CV_8UC4, cv::Scalar(200, 150, 100, 255));
    // Encoding has to happen before the address space is limited.
    encodeImage(scan, ImageFileType::jpeg, path, {});
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        // The child reports through its exit code: 0 for the expected error case, 2 for another
        // FrameError, 1 if nothing was thrown.
        EXPECT_EXIT(
            {
                test::limitAddressSpace(std::uint64_t(24) << 20);
                int code = 1;
                try {
                    P::renderForExport(QUrl::fromLocalFile(path), {}, FilmType::colorNegative, deep);
                } catch (const P::FrameError& e) {
                    const auto expected = deep ? P::FrameError::Case::deepRenderFailed : P::FrameError::Case::outOfMemory;
                    code = e.errorCase() == expected ? 0 : 2;
                }
                test::endChild(code, dir);
            },
            testing::ExitedWithCode(0), "");
    }
}
