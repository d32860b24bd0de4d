#include "negative/DustCanvas.hpp"
#include "negative/NegativeDust.hpp"
#include "negative/NegativeDustMark.hpp"
#include "negative/NegativeViewGeometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morv;

namespace {

// A float RGBA image from a colour function of the pixel (column, row).
template <class F>
Image makeImage(int w, int h, F colour, RectD extent = {}) {
    cv::Mat px(h, w, CV_32FC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Vec3 c = colour(x, y);
            px.at<cv::Vec4f>(y, x) = cv::Vec4f(float(c[0]), float(c[1]), float(c[2]), 1.0f);
        }
    if (extent.isEmpty()) return Image(px);
    return Image(px, extent);
}

Vec3 at(const Image& img, int x, int y) {
    const auto v = img.pixels.at<cv::Vec4f>(y, x);
    return {v[0], v[1], v[2]};
}

NegativeDustMark dot(double x, double y, double radius, std::optional<PointD> offset = std::nullopt) {
    return {{{x, y}}, radius, offset, NegativeDustMark::Origin::manual};
}

// A grey field with a slight texture and a black disc of radius 3 around pixel centre (32, 32).
Vec3 dottedField(int x, int y) {
    if (std::hypot(x + 0.5 - 32, y + 0.5 - 32) < 3) return {0, 0, 0};
    const double g = 0.5 + 0.01 * ((x * 7 + y * 3) % 5);
    return {g, g * 0.9, g * 0.8};
}

} // namespace

TEST(DustHeal, ADotOnAFieldIsFilledInsideAndUntouchedOutside) {
    const Image input = makeImage(64, 64, dottedField);
    const Image before = Image(input.pixels.clone(), input.extent);
    const double r = 8;
    const auto result = NegativeDust::healBitmap(input, {dot(32.0 / 64, 32.0 / 64, r / 64)});
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.image.extent, input.extent);
    EXPECT_EQ(cv::norm(input.pixels, before.pixels, cv::NORM_INF), 0) << "the input's pixels were written";

    // The fill is the mean of the ring r ≤ d < 1.5 r.
    Vec3 ring{0, 0, 0};
    int n = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
            if (d >= r && d < 1.5 * r) {
                for (int k = 0; k < 3; ++k) ring[k] += at(input, x, y)[k];
                ++n;
            }
        }
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
            const Vec3 got = at(result.image, x, y), was = at(input, x, y);
            for (int k = 0; k < 3; ++k) {
                if (d < 0.7 * r) EXPECT_NEAR(got[k], ring[k] / n, 1e-6) << x << "," << y;
                else if (d >= r) EXPECT_EQ(got[k], was[k]) << x << "," << y;
                else EXPECT_GT(got[k], 0.0) << "the blend band still shows the dot";
            }
        }
}

TEST(DustHeal, ACloneCopiesThePatternAtTheOffset) {
    const auto pattern = [](int x, int y) { return Vec3{x / 100.0, y / 100.0, ((x * 13 + y * 7) % 11) / 11.0}; };
    const Image input = makeImage(100, 80, pattern);
    // Radius 6 px, source 20 px to the right and 10 px up (fractions of the shorter side, 80).
    const auto result = NegativeDust::healBitmap(input, {dot(0.4, 0.5, 6.0 / 80, PointD{20.0 / 80, -10.0 / 80})});
    ASSERT_EQ(result.failed, 0);
    int checked = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            if (std::hypot(x + 0.5 - 40, y + 0.5 - 40) < 0.7 * 6) {
                const Vec3 got = at(result.image, x, y), want = pattern(x + 20, y - 10);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-6);
                ++checked;
            }
    EXPECT_GT(checked, 40);
}

TEST(DustHeal, BadMarksFailOthersAreSkippedOrHealed) {
    const Image input = makeImage(64, 64, dottedField);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const NegativeDustMark good = dot(0.5, 0.5, 0.1);
    struct Case {
        const char* name;
        NegativeDustMark mark;
        std::int64_t failed;
        bool changes;
    } cases[] = {
        {"NaN radius", dot(0.5, 0.5, nan), 1, false},
        {"infinite radius", dot(0.5, 0.5, inf), 1, false},
        {"NaN point", dot(nan, 0.5, 0.1), 1, false},
        {"infinite offset", dot(0.5, 0.5, 0.1, PointD{inf, 0}), 1, false},
        {"no points", NegativeDustMark{{}, 0.1, std::nullopt, NegativeDustMark::Origin::manual}, 1, false},
        {"radius 0", dot(0.5, 0.5, 0), 0, false},
        {"negative radius", dot(0.5, 0.5, -0.1), 0, false},
        {"outside the image", dot(3, 3, 0.05), 0, false},
        {"good", good, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto alone = NegativeDust::healBitmap(input, {c.mark});
        EXPECT_EQ(alone.failed, c.failed);
        EXPECT_EQ(cv::norm(alone.image.pixels, input.pixels, cv::NORM_INF) > 0, c.changes);
        // A bad mark among good ones does not stop them.
        const auto mixed = NegativeDust::healBitmap(input, {c.mark, good});
        EXPECT_EQ(mixed.failed, c.failed);
        EXPECT_GT(at(mixed.image, 32, 32)[0], 0.4);
    }
}

TEST(DustHeal, EdgeCasesOfTheImageAndTheList) {
    const Image input = makeImage(40, 30, dottedField);
    const auto none = NegativeDust::healBitmap(input, {});
    EXPECT_EQ(none.failed, 0);
    EXPECT_EQ(none.image.pixels.data, input.pixels.data);  // the very input

    const auto empty = NegativeDust::healBitmap(Image(), {dot(0.5, 0.5, 0.1), dot(0.2, 0.2, 0.1)});
    EXPECT_EQ(empty.failed, 2);

    // A corner mark is clipped to the image; an offset extent is kept.
    const Image shifted = makeImage(40, 30, dottedField, RectD{10.5, -3, 40, 30});
    const auto corner = NegativeDust::healBitmap(shifted, {dot(0, 0, 0.2)});
    EXPECT_EQ(corner.failed, 0);
    EXPECT_EQ(corner.image.extent, shifted.extent);
    EXPECT_EQ(corner.image.pixels.size(), shifted.pixels.size());

    // A 16-bit source stays 16-bit.
    cv::Mat deep(30, 40, CV_16UC4, cv::Scalar(30000, 30000, 30000, 65535));
    deep(cv::Rect(18, 13, 3, 3)).setTo(cv::Scalar(0, 0, 0, 65535));
    const auto healed16 = NegativeDust::healBitmap(Image(deep), {dot(19.5 / 40, 14.5 / 30, 5.0 / 30)});
    EXPECT_EQ(healed16.image.pixels.type(), CV_16UC4);
    EXPECT_EQ(healed16.image.pixels.at<cv::Vec4w>(14, 19), cv::Vec4w(30000, 30000, 30000, 65535));
}

TEST(DustHeal, OverlappingMarksSeeEarlierRepairs) {
    // A black square is healed by a first mark; the second mark, over a small black speck, clones from that
    // square, so it copies the repaired grey, not black.
    const Image input = makeImage(80, 80, [](int x, int y) {
        const bool black = (x >= 36 && x < 44 && y >= 36 && y < 44) || (x >= 39 && x < 42 && y >= 19 && y < 22);
        return black ? Vec3{0, 0, 0} : Vec3{0.6, 0.6, 0.6};
    });
    const auto result = NegativeDust::healBitmap(
        input, {dot(0.5, 0.5, 8.0 / 80), dot(0.5, 0.25, 3.0 / 80, PointD{0, 20.0 / 80})});
    EXPECT_NEAR(at(result.image, 40, 20)[0], 0.6, 1e-6);
}

TEST(DustHeal, TheHealStageMapsMarksThroughTheViewGeometry) {
    // The displayed image is the frame turned a quarter and cut by 0.1 on each side; a mark stored on the
    // full frame lands where the view geometry puts it.
    NegativeViewGeometry view;
    view.orientation = NegativeOrientation::rotate90;
    view.left = view.right = view.top = view.bottom = 0.1;
    const Image shown = makeImage(80, 80, [](int x, int y) {
        return std::hypot(x + 0.5 - 20, y + 0.5 - 60) < 2 ? Vec3{0, 0, 0} : Vec3{0.7, 0.7, 0.7};
    });
    const NegativeDustMark inView = dot(20.0 / 80, 60.0 / 80, 5.0 / 80);
    const NegativeDustMark stored = view.mapMarkFromView(inView, 80, 80);
    const auto healed = NegativeDust::heal({shown, view}, {stored});
    EXPECT_EQ(healed.failed, 0);
    EXPECT_NEAR(at(healed.image, 20, 60)[0], 0.7, 1e-6);
}

TEST(CloneSource, CandidateOffsetsAcrossALineAndAroundASpot) {
    const double r = 4;
    const auto line = cloneCandidateOffsets(r, {{10, 10}, {50, 10}});
    ASSERT_EQ(line.size(), 10u);
    const double m[] = {2, 2.5, 3, 3.5, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(line[std::size_t(2 * i)].x, 0, 1e-12);
        EXPECT_NEAR(line[std::size_t(2 * i)].y, m[i] * r, 1e-12);  // downwards first
        EXPECT_NEAR(line[std::size_t(2 * i + 1)].y, -m[i] * r, 1e-12);
    }
    const auto spot = cloneCandidateOffsets(r, {{10, 10}, {12, 12}, {10, 10}});  // ends where it starts
    ASSERT_EQ(spot.size(), 32u);
    EXPECT_NEAR(spot[0].x, 2.5 * r, 1e-12);
    EXPECT_NEAR(spot[4].y, 2.5 * r, 1e-12);
    EXPECT_NEAR(spot[16].x, 3.5 * r, 1e-12);
}

TEST(CloneSource, PicksAMatchingSourceInsideTheImageAwayFromOtherMarks) {
    // Left half dark, right half light, the boundary at x = 50; a spot in the light half near the boundary
    // should be cloned from the light side, along the boundary.
    const auto field = [](int x, int y) {
        const double v = x < 50 ? 0.2 : 0.8;
        return Vec3{v + 0.001 * (y % 3), v, v};
    };
    const Image img = makeImage(100, 100, field);
    const auto pixels = NegativeDust::readRgb(img.pixels, {0, 0, 99, 99});
    const NegativeDustMark spot = dot(0.56, 0.5, 0.02);  // r = 2 px, at x = 56
    const auto choice = bestCloneOffset(pixels, spot, {});
    ASSERT_TRUE(choice.offset);
    EXPECT_GE(choice.index, 0);
    EXPECT_GE(56 + choice.offset->x * 100 - 3, 50) << "the source ring stays in the light half";

    // Near the left border only offsets into the image qualify.
    const auto border = bestCloneOffset(pixels, dot(0.03, 0.5, 0.02), {});
    ASSERT_TRUE(border.offset);
    EXPECT_GT(border.offset->x, 0);

    // Another mark on the winning source blocks it.
    const PointD win{0.56 + choice.offset->x, 0.5 + choice.offset->y};
    const auto blocked = bestCloneOffset(pixels, spot, {dot(win.x, win.y, 0.02)});
    EXPECT_NE(blocked.index, choice.index);

    // No radius: no offset.
    EXPECT_FALSE(bestCloneOffset(pixels, dot(0.5, 0.5, 0), {}).offset);
    EXPECT_EQ(bestCloneOffset(pixels, dot(0.5, 0.5, 0), {}).index, -1);
}

TEST(CloneSource, AutoCloneSourceWorksOnTheShownFrameAndMapsBack) {
    NegativeViewGeometry view;
    view.orientation = NegativeOrientation::rotate180;
    view.left = 0.05, view.top = 0.1;
    const Image shown = makeImage(1600, 1200, [](int x, int y) {
        const double v = 0.3 + 0.4 * (x / 1600.0) + 0.0001 * (y % 7);
        return Vec3{v, v, v};
    });
    const NegativeDustMark stored = view.mapMarkFromView(dot(0.5, 0.5, 0.01), 1024, 768);
    const auto result = autoCloneSource(stored, {}, {shown, view});
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->offset);
    ASSERT_EQ(result->points.size(), 1u);
    EXPECT_NEAR(result->points[0].x, stored.points[0].x, 1e-12);
    EXPECT_NEAR(result->points[0].y, stored.points[0].y, 1e-12);
    // In the view the source lies straight above or below the mark (the image changes only across), on
    // one of the two candidate circles.
    const auto inView = view.mapMarkToView(*result, 1024, 768);
    EXPECT_NEAR(inView.offset->x, 0, 1e-9);
    const double distance = std::abs(inView.offset->y) / 0.01;
    EXPECT_TRUE(std::abs(distance - 2.5) < 1e-6 || std::abs(distance - 3.5) < 1e-6) << distance;
    EXPECT_FALSE(autoCloneSource(stored, {}, {Image(), view}));
}

// Healing over the image's own pixels (a render that holds them alone) patches exactly as healing a copy.
TEST(DustHeal, HealingInPlaceGivesTheSamePatches) {
    const Image field = makeImage(64, 64, dottedField);
    const std::vector<NegativeDustMark> marks{dot(0.5, 0.5, 8.0 / 64), dot(0.45, 0.55, 5.0 / 64, PointD{0.2, -0.1}),
                                              dot(0.52, 0.48, 6.0 / 64)};
    const Image kept(field.pixels.clone(), field.extent);
    const auto copied = NegativeDust::healBitmap(kept, marks);
    // Cut out of a larger image, as a frame's canvas is.
    cv::Mat larger(70, 70, CV_32FC4, cv::Scalar::all(0.3));
    field.pixels.copyTo(larger(cv::Rect(3, 4, 64, 64)));
    const Image canvas(larger(cv::Rect(3, 4, 64, 64)), field.extent);
    const auto inPlace = NegativeDust::healBitmap(canvas, marks, true);
    EXPECT_EQ(inPlace.failed, copied.failed);
    EXPECT_EQ(inPlace.image.extent, copied.image.extent);
    EXPECT_EQ(cv::norm(inPlace.image.pixels, copied.image.pixels, cv::NORM_INF), 0);
    EXPECT_EQ(inPlace.image.pixels.data, canvas.pixels.data) << "patched a copy";
    EXPECT_EQ(cv::norm(canvas.pixels, copied.image.pixels, cv::NORM_INF), 0);
}
