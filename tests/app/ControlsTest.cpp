#include "app/Controls.hpp"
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
    img.fill(Qt::black);
    w.render(&img);
    return img;
}
} // namespace

TEST(Controls, ButtonPressAnimatesAndReverses) {
    MorvGlassChip button("Post");
    button.show();
    QTest::mousePress(&button, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return button.pressProgress() >= 1.0; }, 1000));
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return button.pressProgress() <= 0.0; }, 1000));
}

TEST(Controls, IconToggleOutlineFollowsState) {
    MorvIconToggle toggle({}, "◐");
    toggle.setChecked(true);
    QImage on = render(toggle);
    EXPECT_EQ(on.pixelColor(16, 0).red(), Theme::accent().red()) << "accent outline when on";
    toggle.setChecked(false);
    QImage off = render(toggle);
    EXPECT_NEAR(off.pixelColor(16, 0).red(), Theme::hairline().red(), 3);
}

TEST(Controls, SegmentedMarksMatchingOptionAndWritesChoice) {
    MorvSegmented seg;
    seg.setOptions({{2.0, "2×"}, {4.0, "4×"}});
    seg.setSelection(3.0);
    EXPECT_EQ(seg.selectedIndex(), -1) << "a custom value selects none";
    seg.setSelection(4.0);
    EXPECT_EQ(seg.selectedIndex(), 1);
    seg.resize(120, 28);
    QSignalSpy spy(&seg, &MorvSegmented::selectionChanged);
    QTest::mouseClick(&seg, Qt::LeftButton, {}, QPoint(20, 14));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toDouble(), 2.0);
    EXPECT_EQ(seg.selectedIndex(), 0);
}
