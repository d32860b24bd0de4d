/*
 * Checks the search for dust on synthetic images: flat grey fields with darker rectangles whose
 * centre, area and depth are known exactly. The lower level tests follow the detector's own path,
 * from a contrast response through connected components to scored, sorted and capped marks. The
 * SuspectDust tests run the whole pipeline step on a displayed image, where candidates are mapped
 * back to stored coordinates and dropped if they touch marks that already exist. Expected
 * positions are pixel centres divided by the image size.
 */
#include "negative/FrameRender.hpp"
#include "negative/NegativeDustDetect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morv;
namespace Detect = morv::NegativeDustDetect;

namespace {

struct Field {
    int w, h;
    std::vector<Vec3> px;
    Field(int w_, int h_, double grey) : w(w_), h(h_), px(std::size_t(w_) * h_, Vec3{grey, grey, grey}) {}
    // There is no bounds check, so the rectangle must lie inside the field. Later fills overwrite
    // earlier ones.
    void fill(int x0, int y0, int cw, int ch, double v) {
        for (int y = y0; y < y0 + ch; ++y)
            for (int x = x0; x < x0 + cw; ++x) px[std::size_t(y) * w + x] = {v, v, v};
    }
    Detect::Detection detect(FilmType film = FilmType::colorNegative, double sensitivity = 0.5, int limit = 300) const {
        return Detect::detect(w, h, px, film, sensitivity, limit);
    }
    Image image() const {
        cv::Mat m(h, w, CV_32FC4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Vec3& c = px[std::size_t(y) * w + x];
                m.at<cv::Vec4f>(y, x) = cv::Vec4f(float(c[0]), float(c[1]), float(c[2]), 1);
            }
        return Image(m);
    }
};

} // namespace

TEST(DustDetect, NothingToFindOnEmptyOrUniformImages) {
    EXPECT_EQ(Detect::detect(0, 0, {}, FilmType::colorNegative, 0.5, 300).found, 0);
    EXPECT_TRUE(Detect::detect(0, 10, {}, FilmType::colorNegative, 0.5, 300).marks.empty());
    const Field flat(50, 40, 0.6);
    std::vector<double> lum(flat.px.size(), 0.6);
    // Exactly 0 is required, since rounding noise on a flat area could otherwise grow into
    // components at a low threshold.
    for (double v : Detect::response(lum, 50, 40)) ASSERT_EQ(v, 0.0);
    EXPECT_EQ(flat.detect().found, 0);
}

TEST(DustDetect, AnIsolatedPixelHasItsContrastAsResponseButIsIgnored) {
    Field f(30, 30, 0.8);
    f.fill(15, 15, 1, 1, 0.2);
    std::vector<double> lum;
    for (const auto& c : f.px) lum.push_back(c[0]);
    const auto resp = Detect::response(lum, 30, 30);
    // The response is the depth relative to the surroundings: 0.6 ÷ 0.8 = 0.75.
    EXPECT_NEAR(resp[15 * 30 + 15], (0.8 - 0.2) / 0.8, 1e-6);
    // 0.19 is the threshold at sensitivity 0.5, so the pixel does pass it in detect() and is
    // dropped later for its size.
    EXPECT_EQ(Detect::components(resp, 30, 30, 0.19).size(), 1u);
    EXPECT_EQ(f.detect().found, 0);  // one pixel is below the four a candidate needs
}

TEST(DustDetect, ASpeckIsOnePointAndALineAPolylineOnNegativesOnly) {
    Field speck(100, 80, 0.8);
    speck.fill(40, 30, 3, 3, 0.2);
    for (FilmType film : {FilmType::colorNegative, FilmType::blackAndWhite, FilmType::positive}) {
        const auto d = speck.detect(film);
        ASSERT_EQ(d.marks.size(), 1u) << rawValue(film);
        const auto& m = d.marks[0];
        ASSERT_EQ(m.points.size(), 1u);
        // Columns 40 to 42 have their centre at 41.5, as the middle of a pixel counts as half.
        EXPECT_NEAR(m.points[0].x, 41.5 / 100, 1e-9);
        EXPECT_NEAR(m.points[0].y, 31.5 / 80, 1e-9);
        // The radius is that of a circle with the speck's area of 9 pixels, times 1.6 plus 1:
        // about 3.7 pixels, stored as a fraction of the height, here the shorter side.
        EXPECT_NEAR(m.radius, (std::sqrt(9 / std::numbers::pi) * 1.6 + 1) / 80, 1e-9);
        EXPECT_EQ(m.origin, NegativeDustMark::Origin::automatic);
        EXPECT_FALSE(m.offset);
    }

    Field line(120, 100, 0.8);
    line.fill(30, 50, 40, 2, 0.2);  // 40 long, 2 wide
    const auto neg = line.detect(FilmType::colorNegative);
    ASSERT_EQ(neg.marks.size(), 1u);
    const auto& pts = neg.marks[0].points;
    ASSERT_EQ(pts.size(), 7u);  // both ends and five bin means
    // The ends are the centres of the outermost pixels, 30 and 69.
    EXPECT_NEAR(pts.front().x * 120, 30.5, 1e-9);
    EXPECT_NEAR(pts.back().x * 120, 69.5, 1e-9);
    // The line covers rows 50 and 51, with centres at 50.5 and 51.5. Bin means give 51, but an end
    // point may sit on either row, hence the tolerance of just over half a pixel.
    for (const auto& p : pts) EXPECT_NEAR(p.y * 100, 51, 0.51);
    for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i].x, pts[i - 1].x);
    // Area 80 ÷ length 40 gives the mean width 2, so the radius is 2 × 0.8 + 1 = 2.6 pixels.
    EXPECT_NEAR(neg.marks[0].radius, (80.0 / 40 * 0.8 + 1) / 100, 1e-9);
    EXPECT_EQ(line.detect(FilmType::blackAndWhite).marks.size(), 1u);
    // On slides a long thin shape is not reported, while the compact speck above was found on all
    // three film types.
    EXPECT_EQ(line.detect(FilmType::positive).found, 0);
}

TEST(DustDetect, SensitivitySetsTheThreshold) {
    // A faint speck of relative depth 0.2: found at thresholds 0.08 and 0.19, missed at 0.3.
    Field f(60, 60, 0.8);
    f.fill(28, 28, 4, 4, 0.64);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Values outside 0 to 1 act like the nearer end, and NaN must not end up at the insensitive
    // one.
    const struct {
        double s;
        bool found;
    } cases[] = {{1, true}, {2, true}, {0.5, true}, {nan, true}, {inf, true}, {0, false}, {-1, false}};
    for (const auto& c : cases) EXPECT_EQ(f.detect(FilmType::colorNegative, c.s).found == 1, c.found) << c.s;
    // Slides need 1.5 times the depth: at 0.08 × 1.5 still found, at 0.19 × 1.5 not.
    EXPECT_EQ(f.detect(FilmType::positive, 1).found, 1);
    // The raised threshold is 0.19 × 1.5 = 0.285, above the depth of 0.2, while 0.08 × 1.5 = 0.12
    // is below it.
    EXPECT_EQ(f.detect(FilmType::positive, 0.5).found, 0);
}

TEST(DustDetect, OrdersByScoreThenPositionAndCaps) {
    Field f(100, 100, 0.8);
    f.fill(70, 20, 3, 3, 0.2);  // two equal specks on one row …
    f.fill(20, 20, 3, 3, 0.2);
    // Its depth is 0.7 ÷ 0.8 = 0.875 against 0.75 for the other two, so it leads despite lying
    // lowest.
    f.fill(50, 70, 3, 3, 0.1);  // … and a darker one below
    const auto d = f.detect();
    ASSERT_EQ(d.marks.size(), 3u);
    EXPECT_NEAR(d.marks[0].points[0].y, 71.5 / 100, 1e-9);  // highest score first
    EXPECT_NEAR(d.marks[1].points[0].x, 21.5 / 100, 1e-9);  // equal scores: smaller x first
    EXPECT_NEAR(d.marks[2].points[0].x, 71.5 / 100, 1e-9);
    EXPECT_GT(d.scores[0], d.scores[1]);
    EXPECT_EQ(d.scores[1], d.scores[2]);

    const auto none = f.detect(FilmType::colorNegative, 0.5, 0);
    EXPECT_TRUE(none.marks.empty());
    // `found` counts candidates before the cap, so a caller can tell how many were left out.
    EXPECT_EQ(none.found, 3);
    EXPECT_EQ(f.detect(FilmType::colorNegative, 0.5, 2).marks.size(), 2u);
}

TEST(DustDetect, RemovingOverlapsDropsCandidatesThatTouchExistingMarks) {
    const auto mark = [](double x, double y, double r) {
        return NegativeDustMark{{{x, y}}, r, std::nullopt, NegativeDustMark::Origin::automatic};
    };
    // 100 × 100: radii 5 px each; centres 9 px apart touch, 11 px apart do not.
    const auto out = Detect::removingOverlaps({mark(0.2, 0.2, 0.05), mark(0.6, 0.6, 0.05)},
                                              {mark(0.29, 0.2, 0.05), mark(0.71, 0.6, 0.05)}, 100, 100);
    ASSERT_EQ(out.kept.size(), 1u);
    EXPECT_EQ(out.kept[0].points[0], (PointD{0.6, 0.6}));
    EXPECT_EQ(out.removed, 1);
}

TEST(SuspectDust, RefusesSlidesAndEmptyImages) {
    namespace P = NegativeFramePipeline;
    // Turns the outcome into a number: 1 for positive film, 2 for another SuspectDustError, 3 for
    // a DetectError and 0 for no exception.
    const auto refusal = [](const Image& img, FilmType film) -> int {
        try {
            P::detectSuspectDust({img, {}}, {}, {}, film, 0.5);
        } catch (const P::SuspectDustError& e) {
            return e.errorCase == P::SuspectDustError::Case::positiveFilm ? 1 : 2;
        } catch (const P::DetectError&) {
            return 3;
        }
        return 0;
    };
    // Both reasons apply here, and the film type must be the one reported.
    EXPECT_EQ(refusal(Image(), FilmType::positive), 1);
    EXPECT_EQ(refusal(Image(), FilmType::colorNegative), 2);
    EXPECT_EQ(refusal(Image(cv::Mat(4, 4, CV_32FC4, cv::Scalar::all(0.5))), FilmType::colorNegative), 0);
}

TEST(SuspectDust, CandidatesComeBackInStoredCoordinatesAndAvoidMarks) {
    namespace P = NegativeFramePipeline;
    // The displayed image (2048 × 1536, searched at 1024 × 768) shows a speck and a line.
    Field f(2048, 1536, 0.7);
    f.fill(400, 300, 8, 8, 0.1);
    f.fill(1200, 1000, 160, 6, 0.1);
    NegativeViewGeometry view;
    // Rotation, flip and four different crops together, so that a wrong order or a swapped side in
    // the mapping would move the marks.
    view.orientation = NegativeOrientation::rotate90;
    view.flipVertical = true;
    view.left = 0.05, view.right = 0.1, view.top = 0.02, view.bottom = 0.08;
    const Image shown = f.image();

    const auto outcome = P::detectSuspectDust({shown, view}, {}, {}, FilmType::colorNegative, 0.5);
    ASSERT_EQ(outcome.candidates.size(), 2u);
    EXPECT_EQ(outcome.found, 2);
    EXPECT_EQ(outcome.truncated, 0);
    EXPECT_EQ(outcome.overlapped, 0);
    bool sawSpeck = false;
    for (const auto& c : outcome.candidates) {
        // Candidates come back in stored coordinates, so they are mapped to the view again before
        // being compared with what was drawn. The tolerances of 2 and 3 pixels allow for the
        // search at half size, where one pixel covers two.
        const auto v = view.mapMarkToView(c, 2048, 1536);
        // The order of the candidates is not assumed: a single point identifies the speck, and a
        // polyline the line.
        if (v.points.size() == 1) {
            sawSpeck = true;
            EXPECT_NEAR(v.points[0].x * 2048, 404, 2);
            EXPECT_NEAR(v.points[0].y * 1536, 304, 2);
        } else {
            EXPECT_NEAR(v.points.front().x * 2048, 1200, 3);
            EXPECT_NEAR(v.points.back().x * 2048, 1360, 3);
            EXPECT_NEAR(v.points.front().y * 1536, 1003, 3);
        }
    }
    EXPECT_TRUE(sawSpeck);

    // A mark to avoid over the speck (given in stored coordinates) removes it, as a frame mark would.
    const NegativeDustMark over = view.mapMarkFromView(
        NegativeDustMark{{{404.0 / 2048, 304.0 / 1536}}, 0.005, std::nullopt, NegativeDustMark::Origin::manual}, 2048, 1536);
    // The first round passes the mark in the list to avoid, the second as a mark of the frame.
    // Both must have the same effect.
    for (int asFrameMark = 0; asFrameMark < 2; ++asFrameMark) {
        const auto avoided = asFrameMark ? P::detectSuspectDust({shown, view}, {over}, {}, FilmType::colorNegative, 0.5)
                                         : P::detectSuspectDust({shown, view}, {}, {over}, FilmType::colorNegative, 0.5);
        EXPECT_EQ(avoided.candidates.size(), 1u);
        EXPECT_EQ(avoided.overlapped, 1);
        // `found` is counted before overlaps are removed, so it stays at 2 and the dropped
        // candidate shows up in `overlapped`.
        EXPECT_EQ(avoided.found, 2);
    }
}
