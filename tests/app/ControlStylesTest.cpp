/*
 * Tests the controls by drawing them into images and reading single pixels, and by sending them
 * synthetic mouse events. Colours are compared with the theme's own values, so the sampled
 * positions depend on each control's size and layout.
 */
#include "app/ControlStyles.hpp"
#include "app/Theme.hpp"
#include "support/TestSupport.hpp"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace morv;

namespace {
QImage render(QWidget& w) {
    w.resize(w.sizeHint());
    QImage img(w.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels; the fill gives anything the widget leaves unpainted
    // or translucent a known ground.
    img.fill(Qt::black);
    w.render(&img);
    return img;
}
QColor centreLeft(const QImage& img) { return img.pixelColor(12, img.height() / 2); }
} // namespace

TEST(ControlStyles, CtaButtonEnabledAndDisabledFills) {
    MorvCtaButton button("Export");
    const QColor enabled = centreLeft(render(button));
    EXPECT_GT(enabled.red(), 150) << "amber gradient";
    EXPECT_LT(enabled.blue(), 100);
    button.setEnabled(false);
    const QColor disabled = centreLeft(render(button));
    EXPECT_NEAR(disabled.red(), Theme::border().red(), 3);
    EXPECT_NEAR(disabled.blue(), Theme::border().blue(), 3);
}

TEST(ControlStyles, CtaButtonPressAnimatesAndReverses) {
    MorvCtaButton button("Post");
    button.show();
    QTest::mousePress(&button, Qt::LeftButton);
    // The progress is polled because the animation needs time to run. Failing here stops the test,
    // since a button that never got pressed would pass the release check at once.
    ASSERT_TRUE(test::waitUntil([&] { return button.pressProgress() >= 1.0; }, 1000));
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return button.pressProgress() <= 0.0; }, 1000));
}

TEST(ControlStyles, IconToggleOutlineFollowsState) {
    MorvIconToggle toggle({}, "◐");
    toggle.setChecked(true);
    QImage on = render(toggle);
    EXPECT_EQ(on.pixelColor(16, 0).red(), Theme::accent().red()) << "accent outline when on";
    toggle.setChecked(false);
    QImage off = render(toggle);
    EXPECT_NEAR(off.pixelColor(16, 0).red(), Theme::hairline().red(), 3);
}

TEST(ControlStyles, SegmentedMarksMatchingOptionAndWritesChoice) {
    MorvSegmented seg;
    seg.setOptions({{2.0, "2×"}, {4.0, "4×"}});
    // 3.0 lies midway between the options, so this also shows that a value isn't rounded to a
    // neighbour.
    seg.setSelection(3.0);
    EXPECT_EQ(seg.selectedIndex(), -1) << "a custom value selects none";
    seg.setSelection(4.0);
    EXPECT_EQ(seg.selectedIndex(), 1);
    seg.resize(120, 28);
    // Attached after the setSelection calls, so the count covers the click alone.
    QSignalSpy spy(&seg, &MorvSegmented::selectionChanged);
    // With two options across 120 px, x = 20 falls in the first segment, and y = 14 is half the
    // height.
    QTest::mouseClick(&seg, Qt::LeftButton, {}, QPoint(20, 14));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toDouble(), 2.0);
    EXPECT_EQ(seg.selectedIndex(), 0);
}
