// The colour card's rules over a recording view model: readouts, nudges, zeroing, the dial and slider
// handlers, the layout per film type, and the colour dial's pointer mapping and widget.
#include "FakeColourPort.hpp"
#include "ui/inspector/ColorDialView.hpp"
#include "ui/inspector/ColourSectionController.hpp"

#include <QAbstractButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace morv {
namespace {

using Axis = NegativeColorNudge::Axis;
using test::FakeColourPort;

TEST(ColourSection, ReadoutsOnTheHalfStepGrid) {
    const struct {
        Axis axis;
        double gamma;
        const char* text;
    } cases[] = {
        {Axis::cyanRed, 1.0, "0"},        {Axis::cyanRed, 1.012, "0"},     {Axis::cyanRed, 1.025, "C 0.5"},
        {Axis::cyanRed, 1.05, "C 1"},     {Axis::cyanRed, 1.07, "C 1.5"},  {Axis::cyanRed, 0.95, "R 1"},
        {Axis::cyanRed, 3.0, "C 22.5"},   {Axis::cyanRed, 0.3, "R 24.5"},  {Axis::magentaGreen, 1.05, "M 1"},
        {Axis::magentaGreen, 0.907, "G 2"}, {Axis::yellowBlue, 1.1025, "Y 2"}, {Axis::yellowBlue, 0.95, "B 1"},
        // Not above 0: no amount at all.
        {Axis::yellowBlue, 0.0, "0"},     {Axis::yellowBlue, -1.0, "0"},   {Axis::yellowBlue, NAN, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColourSectionController::nudgeReadout(c.axis, c.gamma), QString::fromLatin1(c.text))
            << int(c.axis) << " " << c.gamma;
}

TEST(ColourSection, NudgesStepTheExactGammaAndCommitEachClick) {
    FakeColourPort port;
    ColourSectionController colour(port);

    // 1.0 → 1.0247 (C 0.5) → 1.05 (C 1): two undo entries.
    colour.nudge(Axis::cyanRed, true, false);
    EXPECT_NEAR(colour.gamma(Axis::cyanRed), std::sqrt(1.05), 1e-15);
    EXPECT_NEAR(colour.gamma(Axis::cyanRed), 1.0247, 1e-4);
    EXPECT_EQ(colour.readout(Axis::cyanRed), "C 0.5");
    colour.nudge(Axis::cyanRed, true, false);
    EXPECT_NEAR(colour.gamma(Axis::cyanRed), 1.05, 1e-12);
    EXPECT_EQ(colour.readout(Axis::cyanRed), "C 1");
    EXPECT_EQ(port.updates, 2);
    EXPECT_EQ(port.commits, 2);

    // Shift on the right chevron of yellow/blue: two steps down.
    colour.nudge(Axis::yellowBlue, false, true);
    EXPECT_NEAR(colour.gamma(Axis::yellowBlue), 0.907, 1e-3);
    EXPECT_EQ(colour.readout(Axis::yellowBlue), "B 2");
    EXPECT_FALSE(colour.readoutIsZero(Axis::yellowBlue));
    // Only the axis's own channel moved.
    EXPECT_EQ(colour.gamma(Axis::magentaGreen), 1.0);

    // Zeroing gives exactly 1.0, also from a gamma that already reads "0".
    port.adjustments->gamma[0] = 1.012;
    EXPECT_TRUE(colour.readoutIsZero(Axis::cyanRed));
    colour.zeroNudge(Axis::cyanRed);
    EXPECT_EQ(colour.gamma(Axis::cyanRed), 1.0);
    EXPECT_EQ(port.commits, 4);
}

TEST(ColourSection, NudgesStayWithinTheirLimitsAndStartFromTheExactValue) {
    const struct {
        double from;
        bool increase;
        bool shift;
        double to;
        const char* readout;
    } cases[] = {
        {3.0, true, false, 3.0, "C 22.5"},
        {0.3, false, false, 0.3, "R 24.5"},
        {2.9, true, true, 3.0, "C 22.5"},
        {1.012, true, false, 1.012 * std::sqrt(1.05), "C 0.5"},
        // A gamma that is no number becomes the lower limit, never NaN in the frame.
        {NAN, true, false, 0.3, "R 24.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        FakeColourPort port;
        port.adjustments->gamma[0] = c.from;
        ColourSectionController colour(port);
        colour.nudge(Axis::cyanRed, c.increase, c.shift);
        EXPECT_NEAR(colour.gamma(Axis::cyanRed), c.to, 1e-12);
        EXPECT_EQ(colour.readout(Axis::cyanRed), QString::fromLatin1(c.readout));
        EXPECT_EQ(port.commits, 1);
    }
}

TEST(ColourSection, TheDialIsALiveChangeAndNothingHappensWithoutAFrame) {
    FakeColourPort port;
    ColourSectionController colour(port);
    colour.setDial(135, 0.4);
    colour.setDial(140, 0.5);
    EXPECT_EQ(port.updates, 2);
    EXPECT_EQ(port.commits, 0);  // the drag's end commits
    colour.commit();
    EXPECT_EQ(port.commits, 1);
    EXPECT_EQ(colour.dialAngle(), 140);
    EXPECT_EQ(colour.dialRadius(), 0.5);
    NegativeAdjustments others = *port.adjustments;
    others.dialAngle = 0, others.dialRadius = 0;
    EXPECT_EQ(others, NegativeAdjustments{});

    FakeColourPort none;
    none.adjustments.reset();
    ColourSectionController idle(none);
    idle.setDial(90, 1);
    idle.nudge(Axis::cyanRed, true, true);
    idle.zeroNudge(Axis::yellowBlue);
    EXPECT_EQ(none.updates, 0);
    EXPECT_EQ(none.commits, 0);
    // The values shown with no frame: the centre and every readout "0".
    EXPECT_EQ(idle.dialRadius(), 0);
    EXPECT_EQ(idle.readout(Axis::magentaGreen), "0");
    EXPECT_TRUE(idle.readoutIsZero(Axis::cyanRed));
}

TEST(ColourSection, LayoutFollowsTheFilmType) {
    EXPECT_EQ(ColourSectionController::layout(FilmType::blackAndWhite), ColourSectionController::Layout::blackAndWhiteNote);
    EXPECT_EQ(ColourSectionController::layout(FilmType::colorNegative), ColourSectionController::Layout::colourNegative);
    EXPECT_EQ(ColourSectionController::layout(FilmType::positive), ColourSectionController::Layout::slide);
}

TEST(ColorDial, PointerMapping) {
    const double side = 200;
    const struct {
        const char* name;
        double x, y;
        double angle, radius;
    } cases[] = {
        {"centre", 100, 100, 0, 0},
        {"right rim", 200, 100, 0, 1},
        {"top rim", 100, 0, 90, 1},
        {"half left", 50, 100, 180, 0.5},
        {"bottom rim", 100, 200, 270, 1},
        {"beyond the rim", 400, 100, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColorDialView::Reading r = ColorDialView::reading(c.x, c.y, side);
        EXPECT_NEAR(r.angle, c.angle, 1e-12);
        EXPECT_NEAR(r.radius, c.radius, 1e-12);
    }
    const ColorDialView::Reading belowRight = ColorDialView::reading(130, 140, side);
    EXPECT_GT(belowRight.angle, 270);
    EXPECT_LT(belowRight.angle, 360);
    // Just below the centre's height on the right: never 360.
    EXPECT_LT(ColorDialView::reading(200, 100 + 1e-15, side).angle, 360);
    EXPECT_EQ(ColorDialView::reading(5, 5, 0).radius, 0);

    EXPECT_TRUE(ColorDialView::hits(100, 0, side));
    EXPECT_FALSE(ColorDialView::hits(5, 5, side));
    EXPECT_FALSE(ColorDialView::hits(0, 0, 0));
    // The knob: drawn clamped to the rim or the centre; 90 degrees is straight up.
    EXPECT_EQ(ColorDialView::knobCentre(0, 2, side), QPointF(200, 100));
    EXPECT_EQ(ColorDialView::knobCentre(45, -1, side), QPointF(100, 100));
    const QPointF up = ColorDialView::knobCentre(90, 1, side);
    EXPECT_NEAR(up.x(), 100, 1e-12);
    EXPECT_NEAR(up.y(), 0, 1e-12);
}

TEST(ColorDial, DragsReportAndCommitOnceAndPressesOutsideTheWheelDoNothing) {
    std::vector<ColorDialView::Reading> changes;
    int commits = 0;
    ColorDialView dial(0, 0, [&](double a, double r) { changes.push_back({a, r}); }, [&] { ++commits; });
    dial.resize(200, 240);
    dial.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dial));
    QWidget* wheel = dial.findChild<QWidget*>(QStringLiteral("colorDialWheel"));
    ASSERT_TRUE(wheel);
    EXPECT_EQ(dial.side(), 200);

    // A press and release at the centre: angle 0, radius 0, one commit.
    QTest::mouseClick(wheel, Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (ColorDialView::Reading{0, 0}));
    EXPECT_EQ(commits, 1);

    // A corner of the square, outside the circle: neither callback.
    QTest::mouseClick(wheel, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(commits, 1);

    // A drag that leaves the wheel keeps the radius at 1 and still ends in one commit.
    QTest::mousePress(wheel, Qt::LeftButton, {}, QPoint(150, 100));
    QTest::mouseMove(wheel, QPoint(199, 100));
    QTest::mouseMove(wheel, QPoint(100, 230));
    QTest::mouseRelease(wheel, Qt::LeftButton, {}, QPoint(100, 230));
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_DOUBLE_EQ(changes[1].radius, 0.5);
    EXPECT_NEAR(changes[3].angle, 270, 1e-12);
    EXPECT_DOUBLE_EQ(changes[3].radius, 1);
    EXPECT_EQ(commits, 2);

    // Reset: disabled at radius 0 whatever the angle; otherwise (0, 0) then a commit.
    dial.setValue(200, 0);
    EXPECT_FALSE(dial.resetButton()->isEnabled());
    dial.setValue(200, -0.5);
    ASSERT_TRUE(dial.resetButton()->isEnabled());
    dial.resetButton()->click();
    EXPECT_EQ(changes.back(), (ColorDialView::Reading{0, 0}));
    EXPECT_EQ(commits, 3);
}

TEST(ColorDial, ANarrowAreaGivesASmallerWheelAtItsTopLeft) {
    ColorDialView dial(0, 0, {}, {});
    dial.resize(150, 240);
    dial.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dial));
    EXPECT_EQ(dial.side(), 150);
}

} // namespace
} // namespace morv
