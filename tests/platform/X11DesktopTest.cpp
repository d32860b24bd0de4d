/*
 * Checks how the space kept by panels turns into one free rectangle for each monitor. Rows of
 * plain values (monitors, root window, work area, published areas and struts) go through
 * freeAreas, and the result has to equal the expected list in the same order. One table holds
 * sensible layouts, the other holds malformed values that have to be dropped without spoiling the
 * rest. Both share the screens and the panel defined above them, so changing one of those shifts
 * the expected numbers in many rows.
 */
#include "platform/X11Desktop.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace morv;
using namespace morv::X11Desktop;

namespace {

using Values = std::vector<std::uint32_t>;

// _NET_WM_STRUT_PARTIAL: left, right, top, bottom, then where each lies along its edge, first and last pixel.
Values strutPartial(Qt::Edge edge, std::uint32_t thickness, std::uint32_t first, std::uint32_t last) {
    // The parentheses matter: they make twelve zeros, where braces would make a list of two
    // values. Whatever is not set below stays 0, so the other three edges keep nothing.
    Values v(12, 0);
    // The index follows the order of the strut's values, and an edge not named here counts as the
    // bottom. For the bottom, side is 3, so the thickness goes to v[3] and the range to v[10] and
    // v[11].
    const int side = edge == Qt::LeftEdge ? 0 : edge == Qt::RightEdge ? 1 : edge == Qt::TopEdge ? 2 : 3;
    v[side] = thickness;
    // Both ends of the range are included: a panel across a screen 1366 pixels wide at x 0 runs
    // from 0 to 1365.
    v[4 + 2 * side] = first;
    v[5 + 2 * side] = last;
    return v;
}

// Gives each area as width×height+x+y for the failure message. Each one starts with a space, which
// parts it from the "got" before it; an empty list gives no text at all.
std::string described(const QList<QRect>& areas) {
    std::string text;
    for (const QRect& r : areas)
        text += " " + std::to_string(r.width()) + "×" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" + std::to_string(r.y());
    return text;
}

// One row of a table, filled by position, so reordering the members would break the rows. The free
// areas stand in the order of the monitors, one for each, with QRect() for a monitor that has
// nothing left.
struct FreeAreaCase {
    const char* what;
    QList<QRect> monitors;
    StrutsAndWorkAreas reserved;
    QList<QRect> free;
};

// A mismatch is reported with the row's name and does not end the test, so the remaining rows
// still run.
void expectFreeAreas(const FreeAreaCase& c) {
    const QList<QRect> free = freeAreas(c.monitors, c.reserved);
    EXPECT_EQ(free, c.free) << c.what << ": got" << described(free);
}

// The two screens are aligned at the top, so the laptop's bottom edge lies 1080 − 768 = 312 pixels
// above that of the root window. A strut measured from the root's bottom has to span that gap as
// well: the 40 pixel panel below needs 312 + 40 = 352.
const QRect laptopScreen(0, 0, 1366, 768), fullHDBesideLaptop(1366, 0, 1920, 1080);
const QRect laptopAndFullHDRoot(0, 0, 3286, 1080);
// A panel of 40 pixels at the bottom of the laptop's screen, kept from the bottom of the root window.
const StrutsAndWorkAreas::Strut laptopPanel{strutPartial(Qt::BottomEdge, 352, 0, 1365), {0, 728, 1366, 40}};

// Each monitor's free area is its own: the one the window manager publishes for it, the single work area where there
// is one monitor, else the monitor less the struts that lie on it, as far as the root window shows it.
TEST(X11DesktopFreeAreas, EachMonitorIsFreeOfTheStrutsOnItOnly) {
    // Two equal screens side by side fill this root window exactly (2 × 1366 = 2732), so a strut's
    // thickness here needs no allowance for a gap.
    const QRect twoLaptopsRoot(0, 0, 2732, 768), secondLaptop(1366, 0, 1366, 768);
    // The reserved values stand in the order root window, work area, published areas, struts. A
    // strut of four values has no range, so its window tells which screen it is on: icewm's bar at
    // y 742 leaves the laptop 768 − 26 = 742 pixels, though 26 pixels from the root's bottom would
    // lie on the other screen. With one monitor left at y 312, the strut's edge is 1080 − 40 =
    // 1040, which leaves 1040 − 312 = 728, not the work area's 416.
    const FreeAreaCase cases[] = {
        {"a panel at the bottom of a laptop's screen: the Full HD screen beside it whole",
         {laptopScreen, fullHDBesideLaptop},
         {laptopAndFullHDRoot, {0, 0, 3286, 728}, {}, {laptopPanel}},
         {{0, 0, 1366, 728}, fullHDBesideLaptop}},
        {"icewm's task bar, kept from the bottom of the screen it is on",
         {laptopScreen, fullHDBesideLaptop},
         {laptopAndFullHDRoot, {0, 0, 3286, 742}, {}, {{{0, 0, 0, 26}, {0, 742, 1366, 26}}}},
         {{0, 0, 1366, 742}, fullHDBesideLaptop}},
        {"a panel on a shorter screen on the right: the one on the left whole",
         {{0, 0, 1920, 1080}, {1920, 0, 1366, 738}},
         {laptopAndFullHDRoot, {0, 0, 3286, 698}, {}, {{strutPartial(Qt::BottomEdge, 382, 1920, 3285), {1920, 698, 1366, 40}}}},
         {{0, 0, 1920, 1080}, {1920, 0, 1366, 698}}},
        {"a strut on top of the first of two screens",
         {laptopScreen, secondLaptop},
         {twoLaptopsRoot, {0, 40, 2732, 728}, {}, {{strutPartial(Qt::TopEdge, 40, 0, 1365), {0, 0, 1366, 40}}}},
         {{0, 40, 1366, 728}, secondLaptop}},
        {"a panel on the left edge: on the screen there",
         {laptopScreen, secondLaptop},
         {twoLaptopsRoot, {48, 0, 2684, 768}, {}, {{strutPartial(Qt::LeftEdge, 48, 0, 767), {0, 0, 48, 768}}}},
         {{48, 0, 1318, 768}, secondLaptop}},
        {"a strut along the whole top edge: on both",
         {laptopScreen, secondLaptop},
         {twoLaptopsRoot, {0, 30, 2732, 738}, {}, {{{0, 0, 30, 0}, {0, 0, 2732, 30}}}},
         {{0, 30, 1366, 738}, {1366, 30, 1366, 738}}},
        {"areas published for each monitor, in another order: each its own, whatever the struts",
         {laptopScreen, fullHDBesideLaptop},
         {laptopAndFullHDRoot, {0, 0, 3286, 728}, {1366, 0, 1920, 1050, 0, 0, 1366, 728}, {laptopPanel}},
         {{0, 0, 1366, 728}, {1366, 0, 1920, 1050}}},
        {"icewm's task bar along the root's bottom, on a laptop bottom-aligned with a taller screen: the laptop only",
         {{0, 312, 1366, 768}, fullHDBesideLaptop},
         {laptopAndFullHDRoot, {0, 0, 3286, 1054}, {}, {{{0, 0, 0, 26}, {0, 1054, 1366, 26}}}},
         {{0, 312, 1366, 742}, fullHDBesideLaptop}},
        {"one monitor left, the root window still larger: the struts on it, not the one work area",
         {{0, 312, 1366, 768}},
         {laptopAndFullHDRoot, {0, 0, 1366, 416}, {}, {{strutPartial(Qt::BottomEdge, 40, 0, 1365), {0, 1040, 1366, 40}}}},
         {{0, 312, 1366, 728}}},
        {"one monitor: the window manager's work area",
         {laptopScreen},
         {{0, 0, 1366, 768}, {0, 40, 1366, 728}, {}, {}},
         {{0, 40, 1366, 728}}},
        {"no window manager: the struts keep nothing",
         {laptopScreen, fullHDBesideLaptop},
         {laptopAndFullHDRoot, {}, {}, {laptopPanel}},
         {laptopScreen, fullHDBesideLaptop}},
        {"the root window shrunk under its monitor: what it still shows", {{0, 0, 1920, 1080}}, {{0, 0, 1100, 700}, {}, {}, {}}, {{0, 0, 1100, 700}}},
        {"a monitor the shrunk root window no longer reaches: nothing",
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         {{0, 0, 1100, 700}, {}, {}, {}},
         {{0, 0, 1100, 700}, QRect()}},
    };
    for (const FreeAreaCase& c : cases) expectFreeAreas(c);
}

// What other programs set on their windows and the window manager on the root window, as the server hands it over:
// whatever makes no sense is left out, and the rest counts.
TEST(X11DesktopFreeAreas, WhatMakesNoSenseIsLeftOut) {
    const QList<QRect> both{laptopScreen, fullHDBesideLaptop};
    // What is left when the laptop's panel counts: 768 − 40 = 728 on the laptop, and the other
    // screen whole.
    const QList<QRect> panelled{{0, 0, 1366, 728}, fullHDBesideLaptop};
    // Builds a row's input around one strut, by default with the window of the laptop's panel. The
    // work area has to be there: without one the struts keep nothing, and a bad strut would seem
    // to be dropped whatever its values.
    const auto with = [&](Values values, QRect window = {0, 728, 1366, 40}) {
        return StrutsAndWorkAreas{laptopAndFullHDRoot, {0, 0, 3286, 728}, {}, {{values, window}}};
    };
    // The good strut stays beside the published areas, so a refused list shows as the panelled
    // result. One bad area discards the whole list: 1050 for the Full HD screen alone is not used
    // either.
    const auto published = [&](Values areas) { return StrutsAndWorkAreas{laptopAndFullHDRoot, {0, 0, 3286, 728}, areas, {laptopPanel}}; };
    // Rows that expect both screens whole have their strut dropped. The strut from 2000 to 2³²−1
    // is cut to the root's last column, 3285, and still counts: it takes the Full HD screen down
    // to 1080 − 352 = 728, while the laptop, ending at 1365, lies outside its range. The left
    // strut of 1366 would leave the laptop no width, so it is ignored.
    const FreeAreaCase cases[] = {
        {"a strut of 3 values", both, with({0, 0, 352}), both},
        {"a strut of 13 values", both, with([] { Values v = strutPartial(Qt::BottomEdge, 352, 0, 1365); v.push_back(0); return v; }()), both},
        {"a strut as thick as the root window", both, with(strutPartial(Qt::BottomEdge, 1080, 0, 1365)), both},
        {"a strut of 2³²−1", both, with(strutPartial(Qt::BottomEdge, 0xffffffff, 0, 1365)), both},
        {"a strut that ends before it starts", both, with(strutPartial(Qt::BottomEdge, 352, 1365, 0)), both},
        {"a strut that starts past the root window", both, with(strutPartial(Qt::BottomEdge, 352, 4000, 5000)), both},
        {"a strut that ends past the root window: up to its edge", both,
         with(strutPartial(Qt::BottomEdge, 352, 2000, 0xffffffff), {2000, 728, 100, 40}),
         {laptopScreen, {1366, 0, 1920, 728}}},
        {"a strut that would take a whole monitor", both, with(strutPartial(Qt::LeftEdge, 1366, 0, 1079), {0, 0, 1366, 768}), both},
        {"a strut whose window lies outside it and off every monitor", both, with({0, 0, 0, 26}, {4000, 4000, 10, 10}), both},
        {"a work area of no width: as if no window manager kept one", both, {laptopAndFullHDRoot, {0, 0, 0, 728}, {}, {laptopPanel}}, both},
        {"a work area of 3 values", both, {laptopAndFullHDRoot, {0, 0, 3286}, {}, {laptopPanel}}, both},
        {"a work area off the only monitor: the monitor whole", {laptopScreen}, {{0, 0, 1366, 768}, {2000, 0, 100, 100}, {}, {}}, {laptopScreen}},
        {"published areas not in fours: the struts count", both, published({0, 0, 1366, 728, 1366}), panelled},
        {"a published area across two monitors", both, published({0, 0, 3286, 728, 1366, 0, 1920, 1080}), panelled},
        {"two published areas on one monitor", both, published({0, 0, 1366, 728, 0, 0, 1366, 700}), panelled},
        {"a published area for one of two monitors", both, published({1366, 0, 1920, 1050}), panelled},
        {"a published area of 2³²−1 pixels", both, published({0, 0, 0xffffffff, 728, 1366, 0, 1920, 1080}), panelled},
    };
    for (const FreeAreaCase& c : cases) expectFreeAreas(c);
}

} // namespace
