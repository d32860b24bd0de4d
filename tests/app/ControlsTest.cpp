#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "support/TestSupport.hpp"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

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

namespace {
// The WCAG contrast ratio of two opaque sRGB colours.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// Every segment reads against what it is drawn on, also the selected one of a disabled control (an empty
// roll's film type and inversion mode), and that one still stands apart from its unselected neighbours.
TEST(Controls, SegmentTextsStayLegibleEnabledOrNot) {
    struct Case {
        bool enabled, selected;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        const MorvSegmented::SegmentLook look = MorvSegmented::segmentLook(c.enabled, c.selected);
        const QColor under = look.fill.value_or(Theme::surface());
        EXPECT_GE(contrast(look.text, under), 3.0) << "enabled " << c.enabled << ", selected " << c.selected;
    }
    const auto disabledSelected = MorvSegmented::segmentLook(false, true);
    ASSERT_TRUE(disabledSelected.fill);
    EXPECT_NE(*disabledSelected.fill, Theme::surface());

    // The control paints those colours: the selected segment of a disabled control on its dimmed fill.
    QWidget holder;
    auto* seg = new MorvSegmented(&holder);
    seg->setOptions({{1, "A"}, {2, "B"}});
    seg->setSelection(1);
    holder.setEnabled(false);
    const QImage img = render(*seg);
    EXPECT_EQ(QColor(img.pixel(6, img.height() / 2)).rgb(), disabledSelected.fill->rgb());
}
