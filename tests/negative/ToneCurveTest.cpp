/*
 * Tests the tone curve from its control points to the pixels it changes. Raw points are first
 * sanitised, and from the clean knots come limited tangents, the monotone spline value and a
 * reduction to five points. The same knots are packed into arguments for an exact kernel and into
 * an image step, and both are compared with the spline as the reference. A separate S-shaped
 * contrast curve, blended by its strength, is tested last.
 */
#include "negative/NegativeCurve.hpp"
#include "support/reference/ToneCurveSteps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morv;

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
using Points = std::vector<PointD>;

Image grey(float v) { return Image(cv::Mat(2, 3, CV_32FC4, cv::Scalar(v, v, v, 0.5))); }
} // namespace

TEST(NegativeCurve, Sanitising) {
    Points twenty;
    // Points go in from right to left. Sorting must come before the cut to sixteen, which then
    // keeps x = 0 to 15/19; cutting first would keep 4/19 to 1.
    for (int i = 19; i >= 0; --i) twenty.push_back({i / 19.0, 1 - i / 19.0});
    Points firstSixteen(twenty.rbegin(), twenty.rbegin() + 16);

    struct Case { const char* name; Points in, out; };
    // A lone point becomes a flat line through its y. In the last-kept case 0.00006 is dropped as
    // too close to 0, while 0.00012 stays, since its gap is measured from 0 and not from the
    // dropped point.
    const Case cases[] = {
        {"empty", {}, {{0, 0}, {1, 1}}},
        {"gap not above 0.0001", {{0.5, 0.5}, {0.50005, 0.9}}, {{0, 0.5}, {1, 0.5}}},
        {"one point, clamped", {{-0.2, 1.4}}, {{0, 1}, {1, 1}}},
        {"NaN becomes 1", {{NaN, 0.3}, {0.2, NaN}}, {{0.2, 1}, {1, 0.3}}},
        {"compared with last kept", {{0, 0}, {0.00006, 0.1}, {0.00012, 0.2}}, {{0, 0}, {0.00012, 0.2}}},
        {"equal x keep stored order", {{0.5, 0.7}, {0.5, 0.2}, {1, 1}}, {{0.5, 0.7}, {1, 1}}},
        {"unsorted", {{0.9, 0.1}, {0.1, 0.8}, {0.5, 0.5}}, {{0.1, 0.8}, {0.5, 0.5}, {0.9, 0.1}}},
        {"first sixteen after sorting", twenty, firstSixteen},
    };
    for (const auto& c : cases) EXPECT_EQ(NegativeCurve{c.in}.sanitizedPoints(), c.out) << c.name;
}

TEST(NegativeCurve, IsIdentity) {
    struct Case { Points points; bool identity; };
    // An identity has just the two end points, in either order, or none at all. Errors of 5e-7 are
    // forgiven and 1e-5 is not, and a third point fails even on the diagonal.
    const Case cases[] = {
        {{}, true},
        {{{0, 0}, {1, 1}}, true},
        {{{0.0000005, 0}, {1, 0.9999995}}, true},
        {{{1, 1}, {0, 0}}, true},
        {{{0, 0}, {1, 0.99999}}, false},
        {{{0, 0}, {0.5, 0.5}, {1, 1}}, false},
        {{{0.5, 0.5}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(NegativeCurve{c.points}.isIdentity(), c.identity) << c.points.size();
}

TEST(NegativeCurve, ValueIsFlatOutsideTheKnotsAndFollowsTheKnots) {
    const NegativeCurve curve{{{0.2, 0.1}, {0.8, 0.9}}};
    for (double x : {-1.0, 0.0, 0.1, 0.2}) EXPECT_EQ(curve.value(x), 0.1) << x;
    for (double x : {0.8, 0.95, 1.0, 3.0, NaN}) EXPECT_EQ(curve.value(x), 0.9) << x;
    EXPECT_NEAR(curve.value(0.5), 0.5, 1e-12);

    // End points at x = 0 and 1 turn the two knots into four, and the widest gap, 0.2 to 0.8, is
    // halved to reach five.
    const auto five = curve.toneCurvePoints();
    EXPECT_EQ(five, (Points{{0, 0.1}, {0.2, 0.1}, {0.5, curve.value(0.5)}, {0.8, 0.9}, {1, 0.9}}));
}

TEST(NegativeCurve, FivePointReduction) {
    struct Case { Points in; std::size_t size; };
    const Case cases[] = {
        {{{0, 0}, {1, 1}}, 5},                                          // two gaps split, widest first
        {{{0, 0}, {0.3, 0.4}, {0.6, 0.5}, {1, 1}}, 5},
        {{{0.1, 0}, {0.3, 0.4}, {0.6, 0.5}, {0.9, 1}}, 0},              // six knots with the ends
        {{{0.1, 0.2}, {0.2, 0.3}, {0.4, 0.4}, {0.6, 0.5}, {0.8, 0.7}, {0.9, 0.8}}, 0},  // eight
    };
    // More than five knots, counted with the added ends, give an empty list and not an
    // approximation.
    for (const auto& c : cases) EXPECT_EQ(NegativeCurve{c.in}.toneCurvePoints().size(), c.size);
    // Identity: 0 | 1 split at 0.5, then the first of the two equal gaps at 0.25, then 0.75.
    EXPECT_EQ(NegativeCurve::identity().toneCurvePoints(),
              (Points{{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1, 1}}));
}

TEST(NegativeCurve, TangentsAreLimitedAndFlatSegmentsStayFlat) {
    EXPECT_TRUE(NegativeCurve::segmentTangents({{0.5, 0.5}}).empty());
    const Points steep{{0, 0}, {0.1, 0.9}, {1, 1}};
    const auto t = NegativeCurve::segmentTangents(steep);
    ASSERT_EQ(t.size(), 2u);
    // Second segment: slope 1/9, the point slope at (0.1, 0.9) would overshoot; limited to radius 3.
    const double delta = 0.1 / 0.9, a = t[1].first / delta, b = t[1].second / delta;
    // a and b are the end tangents as multiples of the segment's slope. Keeping a² + b² at 9 or
    // less is a known sufficient condition for a cubic Hermite segment to stay monotone; here the
    // limit is met exactly.
    EXPECT_NEAR(a * a + b * b, 9, 1e-9);
    EXPECT_GT(a, 0);
    const auto flat = NegativeCurve::segmentTangents({{0, 0.3}, {0.5, 0.3}, {1, 1}});
    EXPECT_EQ(flat[0], (std::pair<double, double>{0, 0}));
    EXPECT_EQ(flat[1].first, 0) << "the interior slope is 0 where the neighbouring slopes differ in sign or vanish";
}

TEST(NegativeCurve, SplineIsMonotoneBetweenKnotsAndKeepsPeaks) {
    const NegativeCurve curves[] = {
        NegativeCurve{{{0, 0}, {0.1, 0.9}, {1, 1}}},
        NegativeCurve{{{0, 0.05}, {0.25, 0.2}, {0.5, 0.6}, {0.7, 0.65}, {1, 0.95}}},
        NegativeCurve{{{0, 0}, {0.5, 0.8}, {1, 0.2}}},  // rises and falls
    };
    for (const auto& curve : curves) {
        const auto p = curve.sanitizedPoints();
        for (const auto& k : p) EXPECT_NEAR(curve.value(k.x), k.y, 1e-12);
        for (std::size_t s = 0; s + 1 < p.size(); ++s) {
            // Each segment must stay between its own two knots, so a peak such as 0.8 at x = 0.5
            // is the curve's highest point. The 1e-12 only absorbs rounding.
            const double lo = std::min(p[s].y, p[s + 1].y), hi = std::max(p[s].y, p[s + 1].y);
            double prev = curve.value(p[s].x);
            for (int i = 1; i <= 400; ++i) {
                const double x = p[s].x + (p[s + 1].x - p[s].x) * i / 400;
                const double y = curve.value(x);
                EXPECT_GE(y, lo - 1e-12);
                EXPECT_LE(y, hi + 1e-12) << "no overshoot at " << x;
                if (p[s + 1].y >= p[s].y)
                    EXPECT_GE(y, prev - 1e-12);
                else
                    EXPECT_LE(y, prev + 1e-12);
                prev = y;
            }
        }
    }
}

TEST(ExactCurve, ArgumentsArePaddedBeyondOne) {
    EXPECT_FALSE(exactCurveArguments({{0.5, 0.5}}));
    // One knot is too few, and 17 exceed the sixteen slots.
    EXPECT_FALSE(exactCurveArguments(Points(17, PointD{0.5, 0.5})));
    // Unused slots get x = index + 2, so slot 3 holds 5 and slot 15 holds 17, out of reach of an
    // input in 0 to 1. They repeat the last y with zero tangents, which keeps the curve flat after
    // the last knot.
    const auto a = exactCurveArguments({{0, 0.1}, {0.4, 0.3}, {0.9, 0.8}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->px[2], 0.9);
    EXPECT_EQ(a->px[3], 5.0);
    EXPECT_EQ(a->px[15], 17.0);
    EXPECT_EQ(a->py[3], 0.8);
    EXPECT_EQ(a->py[15], 0.8);
    EXPECT_EQ(a->ma[2], 0.0);
    EXPECT_EQ(a->mb[15], 0.0);
    EXPECT_EQ(a->yEnd, 0.8);
}

TEST(ExactCurve, KernelAndTableFollowTheSpline) {
    // The last curve's jump is 0.00011 wide, just above the 0.0001 gap that sanitising demands, so
    // both knots survive. The samples below are 0.0005 apart, so none falls inside the jump.
    const NegativeCurve curves[] = {
        NegativeCurve{{{0.1, 0.2}, {0.4, 0.3}, {0.9, 0.8}}},
        NegativeCurve{{{0, 0}, {0.1, 0.9}, {1, 1}}},
        NegativeCurve{{{0, 1}, {0.3, 0.2}, {0.35, 0.25}, {0.6, 0.7}, {1, 0}}},
        NegativeCurve{{{0, 0}, {0.5, 0.0}, {0.50011, 1}, {1, 1}}},  // too steep for the table
    };
    for (const auto& curve : curves) {
        const auto p = curve.sanitizedPoints();
        const kernels::NegCurveExact kernel(*exactCurveArguments(p));
        const auto step = exactCurveStep(p);
        ASSERT_TRUE(step);
        cv::Mat row(1, 2001, CV_32FC4);
        for (int i = 0; i <= 2000; ++i) row.at<cv::Vec4f>(0, i) = cv::Vec4f(float(i / 2000.0), 0.5f, 1.0f, 0.25f);
        const Image out = PixelPass().add(step).run(Image(row));
        for (int i = 0; i <= 2000; ++i) {
            const double x = i / 2000.0, exact = curve.value(x);
            EXPECT_NEAR(kernel.curve(float(x)), exact, 2e-6) << x;
            EXPECT_NEAR(out.pixels.at<cv::Vec4f>(0, i)[0], exact, 1e-5) << x;
            EXPECT_EQ(out.pixels.at<cv::Vec4f>(0, i)[3], 0.25f);
        }
    }
    // Exactly at the last knot the flat continuation applies; below the first knot, the first y.
    const kernels::NegCurveExact k(*exactCurveArguments({{0.2, 0.3}, {1, 0.6}}));
    EXPECT_FLOAT_EQ(k.curve(1.0f), 0.6f);
    EXPECT_FLOAT_EQ(k.curve(0.1f), 0.3f);
}

TEST(ExactCurve, TableIsUsedOnlyWhenAccurate) {
    const auto smooth = NegativeCurve{{{0, 0}, {0.5, 0.7}, {1, 1}}};
    EXPECT_TRUE(CurveTable([&](double x) { return smooth.value(x); }).accurate());
    const auto steep = NegativeCurve{{{0, 0}, {0.5, 0.0}, {0.50011, 1}, {1, 1}}};
    // The spline is valid here too, but a rise of 1 within 0.00011 is more than the table can
    // follow.
    EXPECT_FALSE(CurveTable([&](double x) { return steep.value(x); }).accurate());
}

TEST(ExactCurve, SwitchedOffKernelGivesNoStep) {
    const Points p{{0, 0.1}, {1, 0.9}};
    {
        // The switch lasts for this block, and the check after it confirms that the kernel is back
        // on. Callers must expect an empty step.
        KernelSwitchedOff off(DevelopKernel::negCurveExact);
        EXPECT_FALSE(exactCurveStep(p));
    }
    EXPECT_TRUE(exactCurveStep(p));
}

TEST(ContrastCurve, StrengthBlendsTheSCurve) {
    const Image img = grey(0.25f);
    // Equal data pointers prove that a strength of 0, below 0 or NaN hands the input back without
    // a copy.
    EXPECT_EQ(applyContrastCurve(img, 0).pixels.data, img.pixels.data);
    EXPECT_EQ(applyContrastCurve(img, -1).pixels.data, img.pixels.data);
    EXPECT_EQ(applyContrastCurve(img, NaN).pixels.data, img.pixels.data);

    struct Case { double strength; float in, out; };
    // Full strength matches 3x² − 2x³: 0.25 gives 0.1875 − 0.03125 = 0.15625. Strength 0.2 moves a
    // fifth of the way there: 0.25 − 0.2 × 0.09375 = 0.23125.
    const Case cases[] = {{1, 0.25f, 0.15625f}, {1, 0.75f, 0.84375f}, {1, 0.5f, 0.5f},  {0.2, 0.25f, 0.23125f},
                          {0.2, 0.75f, 0.76875f}, {1, 0.0f, 0.0f},    {1, 1.0f, 1.0f}};
    for (const auto& c : cases) {
        const Image out = applyContrastCurve(grey(c.in), c.strength);
        const auto px = out.pixels.at<cv::Vec4f>(1, 2);
        EXPECT_NEAR(px[0], c.out, 1e-5) << c.strength << " " << c.in;
        EXPECT_NEAR(px[2], c.out, 1e-5);
        EXPECT_EQ(px[3], 0.5f);
    }
    // Steeper in the middle than the identity, flatter at the ends.
    const auto p = contrastCurvePoints(1);
    EXPECT_EQ(p, (Points{{0, 0}, {0.25, 0.15625}, {0.5, 0.5}, {0.75, 0.84375}, {1, 1}}));
}
