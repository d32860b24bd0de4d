// The one placement rule of our popups, as a table over the three screen sizes the window is used on, and the
// widget-level helpers that apply it.
#include "app/PopupPlacement.hpp"

#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace morv {
namespace {

struct Case {
    const char* name;
    QRect screen;  // available area
    QRect anchor;
    QSize wanted;
    PopupSide side;
    PopupAlign align;
    QRect expected;
};

// An action-bar button near the bottom of a maximised window, a header button at the top, a help button at the
// right edge, and a screen lower than the popup.
const Case kCases[] = {
    // 1920×1200 (a panel bar of 32 at the top): the export popover from the action bar opens above it.
    {"1920 action bar: above", {0, 32, 1920, 1168}, {1500, 1150, 300, 30}, {440, 620}, PopupSide::below, PopupAlign::centre,
     {1430, 526, 440, 620}},
    // The same button in a window lower on the screen with room below: under it.
    {"1920 room below: under", {0, 32, 1920, 1168}, {1500, 300, 300, 30}, {440, 620}, PopupSide::below, PopupAlign::centre,
     {1430, 334, 440, 620}},
    // 1600×1000: neither side holds 620; the larger (above) takes what it has and the column scrolls.
    {"1600 neither side: larger room", {0, 0, 1600, 1000}, {1300, 520, 300, 30}, {440, 620}, PopupSide::below, PopupAlign::centre,
     {1160, 0, 440, 516}},
    {"1600 action bar: above", {0, 0, 1600, 1000}, {1300, 950, 300, 30}, {440, 620}, PopupSide::below, PopupAlign::centre,
     {1160, 326, 440, 620}},
    // 1024×700: under a header button at the top, pushed inside on the left edge.
    {"1024 header: under, inside left", {0, 0, 1024, 700}, {10, 40, 60, 24}, {320, 400}, PopupSide::below, PopupAlign::centre,
     {0, 68, 320, 400}},
    // 1024×700 taller than either side: the room below is the larger.
    {"1024 tall: larger room below", {0, 0, 1024, 700}, {900, 200, 100, 24}, {440, 620}, PopupSide::below, PopupAlign::centre,
     {584, 228, 440, 472}},
    // A screen only 300 high with the anchor in the middle: both rooms under the minimum, it covers the anchor
    // at full height.
    {"low screen: covers the anchor", {0, 0, 1024, 300}, {400, 120, 100, 60}, {440, 620}, PopupSide::below, PopupAlign::centre,
     {230, 0, 440, 300}},
    // Menus keep their left edge on the anchor's, pushed inside on the right.
    {"1024 menu: leading edge", {0, 0, 1024, 700}, {100, 40, 80, 24}, {200, 120}, PopupSide::below, PopupAlign::leading,
     {100, 68, 200, 120}},
    {"1024 menu at the right edge", {0, 0, 1024, 700}, {960, 40, 60, 24}, {200, 120}, PopupSide::below, PopupAlign::leading,
     {824, 68, 200, 120}},
    // The HDR help beside its button: right of it, else left of it; vertically centred and kept inside.
    {"1920 help: right", {0, 0, 1920, 1200}, {800, 600, 16, 16}, {320, 300}, PopupSide::trailing, PopupAlign::centre,
     {820, 458, 320, 300}},
    {"1024 help at the right edge: left", {0, 0, 1024, 700}, {1000, 650, 16, 16}, {320, 300}, PopupSide::trailing, PopupAlign::centre,
     {676, 400, 320, 300}},
    // A screen not at the origin (second monitor): the same rule in its own coordinates.
    {"second screen", {1920, 0, 1600, 1000}, {3400, 950, 100, 30}, {440, 620}, PopupSide::below, PopupAlign::centre,
     {3080, 326, 440, 620}},
};

TEST(PopupPlacement, StaysInsideTheAvailableAreaOnBothAxes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QRect got = placePopup(c.anchor, c.wanted, c.screen, c.side, c.align);
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(c.screen.contains(got)) << "off the screen";
        // Unless the screen is too low for anything else, it never covers its anchor.
        if (got.height() < c.screen.height()) { EXPECT_FALSE(got.intersects(c.anchor)); }
    }
}

// The export popover is 440 wide and at most 620 high; from an action-bar button at the bottom of a maximised
// window on each screen size it is wholly visible, and only scrolls when the screen is lower than it.
TEST(PopupPlacement, ExportPopoverFromTheActionBarOnEachScreen) {
    for (const QSize screen : {QSize(1024, 700), QSize(1600, 1000), QSize(1920, 1200)}) {
        SCOPED_TRACE(screen.width());
        const QRect area({0, 0}, screen);
        const QRect button(screen.width() - 400, screen.height() - 48, 300, 28);
        const QRect got = placePopup(button, {440, 620}, area);
        EXPECT_TRUE(area.contains(got));
        EXPECT_LE(got.bottom(), button.top());
        EXPECT_EQ(got.height(), std::min(620, button.top() - 4));
    }
}

// An open popup whose content grows or shrinks keeps the edge it opened from, its top, and its width: what was
// clicked and the rows above it stay under the pointer. Its bottom follows the content, down to 4 px above the
// anchor when it opened above it, else to the area's bottom; past that its content scrolls.
TEST(PopupPlacement, AnOpenPopupKeepsTheEdgeItOpenedFromAsItsContentChanges) {
    const QRect area(0, 0, 1600, 1000);
    const QRect lowButton(1200, 950, 300, 28);   // the popup opened above it, its bottom at 946
    const QRect highButton(1200, 100, 300, 28);  // the popup opened below it, its top at 132
    struct Case {
        const char* name;
        QRect anchor;
        int placedHeight;
        QList<int> wanted;  // one change after another
        int expectedHeight;
    };
    const Case cases[] = {
        {"above, shrinks: its bottom comes up off the button", lowButton, 500, {445}, 445},
        {"above, grows: held against the button, scrolls", lowButton, 500, {560}, 500},
        {"above, shrinks and grows again: back down to the button, then scrolls", lowButton, 500, {300, 600}, 500},
        {"below, grows", highButton, 500, {560}, 560},
        {"below, grows past the area's bottom: held there, scrolls", highButton, 500, {900}, 1000 - 132},
        {"below, shrinks", highButton, 500, {300}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = placePopup(c.anchor, {440, c.placedHeight}, area);
        ASSERT_EQ(placed.height(), c.placedHeight);
        QRect got = placed;
        for (const int wanted : c.wanted) got = refitPopupHeight(got, wanted, c.anchor, area);
        EXPECT_EQ(got, QRect(placed.left(), placed.top(), placed.width(), c.expectedHeight));
        EXPECT_TRUE(area.contains(got));
        EXPECT_FALSE(got.intersects(c.anchor));
    }
}

// A popup window held lower than its content: its column scrolls to show the rest.
TEST(PopupPlacement, HeldLowerThanItsContentTheColumnScrolls) {
    QWidget anchor;
    anchor.resize(40, 20);
    auto* popup = new QWidget(&anchor, Qt::Popup);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    for (int i = 0; i < 60; ++i) column->addWidget(new QLabel(QStringLiteral("row %1").arg(i)));
    auto* outer = new QVBoxLayout(popup);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroller = new PopupScrollColumn(content, 200, popup);
    outer->addWidget(scroller);
    const int wanted = popup->sizeHint().height();
    EXPECT_GT(wanted, 1000) << "the popup asks for its whole content";
    anchor.show();
    placePopupWindow(popup, &anchor);
    // As placed (the offscreen platform then moves every window by a frame it draws round it).
    const QRect area = anchor.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(popup->geometry()));
    EXPECT_LT(popup->height(), wanted);
    popup->show();
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
}

} // namespace
} // namespace morv
