// The application's window as the program builds it, on a real X server under a window manager (each CTest entry
// starts both through support/window-manager-session, on the screens, at the scale and under the window manager
// its case needs, or with none): as it opens on laptops' screens, at 150 % and 200 %, beside panels, when it is
// dragged onto a shorter or a narrower screen, while a panel comes, grows and goes, with a panel on one of two
// screens, and as the screen's size changes without a window manager, the window with the frame the window manager
// gave it lies within its screen's free area, as the server and the window manager hold them, every control in it
// lies on the screen and its content is laid out whole. A case run on other screens skips, which fails its entry.
#include "DarkroomWindowFixture.hpp"
#include "RealScreen.hpp"
#include "Unclipped.hpp"

#include "platform/X11Desktop.hpp"

#include <QScopeGuard>

#include <xcb/xcb.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

using namespace morv;
using namespace morv::test;

namespace {

struct Launch {
    const char* name;
    const char* mode;
    bool folderGone;  // the watched folder went away since the last run
    QRect saved;      // the size and place kept at the last quit; none: it opens at its default size
    QSize screen;     // in the server's pixels
    double scale;
    bool roll = false;  // a roll of negatives dropped on the darkroom once it shows: its action bar's buttons show
    int topPanel = 0, leftPanel = 0;  // panels on the screen's top and left edges before it opens, in pixels
};

void PrintTo(const Launch& launch, std::ostream* out) { *out << launch.name; }

class RealScreenLaunch : public ::testing::TestWithParam<Launch> {};

// Each case's window needs more height than its screen has: it opens as high as the screen's free area lets it,
// its frame included, and its content gives the rest.
TEST_P(RealScreenLaunch, TheWindowOpensWithinTheScreensFreeArea) {
    const Launch& launch = GetParam();
    if (const auto why = unlike({launch.screen}, launch.scale)) GTEST_SKIP() << *why;
    std::optional<Panel> top, left;
    if (launch.topPanel) {
        ASSERT_TRUE(top.emplace(Qt::TopEdge, 0).setThickness(launch.topPanel)) << "the top panel took its room";
    }
    if (launch.leftPanel) {
        ASSERT_TRUE(left.emplace(Qt::LeftEdge, 0).setThickness(launch.leftPanel)) << "the left panel took its room";
    }
    const QRect area = freeAreas().value(0);
    const Kept kept(launch.mode, launch.folderGone, launch.saved);
    ProgramWindow a;
    const FirstPaint first(a.window);
    // As the program's run() shows it.
    a.window->show();
    const std::optional<QRect> frame = settledFrame(*a.window);
    ASSERT_TRUE(frame) << "the window manager framed no window, or it never settled";
    // The frame the window manager would draw was known before it was mapped: it was mapped at its fitted size.
    EXPECT_EQ(first.mappedHeight, a.window->height()) << "the window was mapped as high as it stays";
    EXPECT_EQ(first.height, a.window->height()) << "the first frame it painted was as high as it stays";
    std::printf("%s: the window with its frame %s on a screen of %s\n", launch.name, describe(*frame).c_str(), describe(area).c_str());
    if (launch.folderGone) {
        EXPECT_TRUE(a.view.converter().watchWarning()) << "the watch warning shows";
    }
    EXPECT_TRUE(area.contains(*frame)) << "the window with its frame " << describe(*frame) << " on a screen of " << describe(area);
    // As high as the screen has room for: a scaled window's height in whole points may leave less than a point.
    const int wholePoints = int(std::ceil(launch.scale)) - 1;
    EXPECT_GE(frame->height(), area.height() - wholePoints) << describe(*frame);
    // Where the mode asks for more width than the screen has, as wide as it has room for; less than a point is
    // left on each side.
    if (a.view.controller().minimumWidth() * launch.scale > area.width()) {
        EXPECT_GE(frame->width(), area.width() - 2 * wholePoints) << describe(*frame);
    }
    const QString where = QString::fromLatin1(launch.name);
    expectControlsOnTheScreen(a.window, where);
    expectUnclipped(a.window, where);
    if (!launch.roll) return;
    QTemporaryDir scans;
    ASSERT_NO_FATAL_FAILURE(dropAndDevelopRoll(a.view, scans));
    ASSERT_TRUE(settledFrame(*a.window)) << "the window never settled with the roll";
    ASSERT_TRUE(a.view.findChild<QWidget*>(QStringLiteral("exportRollButton"))->isVisible()) << "the action bar shows its buttons";
    expectControlsOnTheScreen(a.window, where + QStringLiteral(" with a roll"));
    expectUnclipped(a.window, where + QStringLiteral(" with a roll"));
}

const Launch launches[] = {
    {"darkroomOn1280x690", "darkroom", false, {}, {1280, 690}, 1},
    {"darkroomWithTheWatchWarningOn1366x738", "darkroom", true, {}, {1366, 738}, 1},
    {"darkroomAt150On1920x1050", "darkroom", false, {}, {1920, 1050}, 1.5},
    {"converterAt200On1920x1080", "convert", false, {}, {1920, 1080}, 2},
    {"converterKeptFromATallerScreenOn1366x738", "convert", false, {QRect(80, 40, 760, 900)}, {1366, 738}, 1},
    {"darkroomWithTheWatchWarningAndARollAt200On1920x1080", "darkroom", true, {}, {1920, 1080}, 2, true},
    // A panel of 32 pixels on the top and one of 48 on the left: at 150 % neither is a whole number of points.
    {"darkroomAt150On1920x1050WithPanelsOnTheTopAndTheLeft", "darkroom", false, {}, {1920, 1050}, 1.5, false, 32, 48},
};

INSTANTIATE_TEST_SUITE_P(Launches, RealScreenLaunch, ::testing::ValuesIn(launches),
                         [](const ::testing::TestParamInfo<Launch>& info) { return std::string(info.param.name); });

// Shows the window at `to` and gives its frame once it has settled.
std::optional<QRect> placedAt(QMainWindow& window, QPoint to, const char* where) {
    window.move(to);
    window.show();
    const std::optional<QRect> frame = settledFrame(window);
    if (frame) std::printf("%s: %s\n", where, describe(*frame).c_str());
    return frame;
}

// Drags the window by `by` with Alt held, as a person does (the window manager moves it while the button is held),
// and gives its frame once it has settled after the button was let go.
std::optional<QRect> draggedBy(QMainWindow& window, QPoint by, const char* where) {
    const std::optional<QRect> dropped = altDragged(window, by);
    if (!dropped) return std::nullopt;
    std::printf("%s: left by the drag at %s\n", where, describe(*dropped).c_str());
    const std::optional<QRect> frame = settledFrame(window);
    if (frame) std::printf("%s: %s\n", where, describe(*frame).c_str());
    return frame;
}

// The darkroom with the watch warning on a Full HD screen, dragged onto a laptop's screen beside it (1366×738): once
// the drag has ended it is fitted to the screen, its frame included, whichever window manager ended the drag; when
// the warning then goes, the height the warning took is given back.
TEST(RealScreenMove, AWindowMovedOntoAShorterScreenIsFittedToItAndGivesBackWhatABannerTook) {
    if (const auto why = unlike({{1920, 1080}, {1366, 738}}, 1)) GTEST_SKIP() << *why;
    const QList<QRect> areas = freeAreas();
    const Kept kept("darkroom", true);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    std::optional<QRect> frame = placedAt(window, areas[0].topLeft() + QPoint(100, 60), "on the Full HD screen");
    ASSERT_TRUE(frame) << "the window manager framed no window, or it never settled";
    ASSERT_TRUE(a.view.converter().watchWarning()) << "the watch warning shows";
    ASSERT_TRUE(areas[0].contains(*frame)) << describe(*frame);
    const int withTheWarning = window.height();

    // Dragged across, its top left 100 pixels onto the laptop's screen and 60 down: it hangs off that screen's bottom
    // while the button is held.
    frame = draggedBy(window, areas[1].topLeft() + QPoint(100, 60) - frame->topLeft(), "dragged onto the laptop's screen");
    ASSERT_TRUE(frame);
    EXPECT_EQ(window.screen(), QGuiApplication::screens().value(1)) << "on the laptop's screen: " << describe(*frame);
    EXPECT_TRUE(areas[1].contains(*frame)) << "the window with its frame " << describe(*frame) << " on a screen of " << describe(areas[1]);
    EXPECT_EQ(frame->height(), areas[1].height()) << "fitted to the screen, not shorter";
    expectUnclipped(&window, QStringLiteral("on the laptop's screen"));

    auto* dismiss = a.view.findChild<QAbstractButton*>(QStringLiteral("dismissWatchWarning"));
    ASSERT_TRUE(dismiss);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    frame = settledFrame(window);
    ASSERT_TRUE(frame);
    std::printf("the warning dismissed: %s\n", describe(*frame).c_str());
    EXPECT_FALSE(a.view.converter().watchWarning());
    EXPECT_TRUE(areas[1].contains(*frame)) << describe(*frame);
    // Opened at its minimum, it is back at its minimum without the warning.
    EXPECT_LT(window.height(), withTheWarning);
    EXPECT_EQ(window.height(), window.minimumHeight());
    expectUnclipped(&window, QStringLiteral("the warning dismissed"));
}

// The darkroom on a Full HD screen dragged onto a portrait screen beside it (1280×800 turned upright), narrower than
// the darkroom's minimum: once the drag has ended it is as wide as that screen, its frame included, and moved in to
// lie on it; dragged back, it has the width the narrow screen took from it again. Dropped mostly onto the portrait
// screen, it ends wholly on it.
TEST(RealScreenMove, AWindowMovedOntoANarrowerScreenIsFittedToItAndGetsItsWidthBackOnAWiderOne) {
    if (const auto why = unlike({{1920, 1080}, {800, 1280}}, 1)) GTEST_SKIP() << *why;
    const QList<QRect> areas = freeAreas();
    const Kept kept("darkroom", false);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    std::optional<QRect> frame = placedAt(window, areas[0].topLeft() + QPoint(100, 60), "on the Full HD screen");
    ASSERT_TRUE(frame) << "the window manager framed no window, or it never settled";
    ASSERT_TRUE(areas[0].contains(*frame)) << describe(*frame);
    const QSize wide = window.size();

    // Dragged across, its left edge just onto the narrow screen: the rest hangs off its right edge while the button
    // is held.
    frame = draggedBy(window, areas[1].topLeft() + QPoint(0, 20) - frame->topLeft(), "dragged onto the portrait screen");
    ASSERT_TRUE(frame);
    ASSERT_EQ(window.screen(), QGuiApplication::screens().value(1)) << "on the portrait screen: " << describe(*frame);
    EXPECT_TRUE(areas[1].contains(*frame)) << "the window with its frame " << describe(*frame) << " on a screen of " << describe(areas[1]);
    EXPECT_EQ(frame->width(), areas[1].width()) << "fitted to the screen, not narrower";
    EXPECT_EQ(window.height(), wide.height()) << "the screen has the height";
    expectControlsOnTheScreen(&window, QStringLiteral("on the portrait screen"));
    expectUnclipped(&window, QStringLiteral("on the portrait screen"));

    frame = draggedBy(window, areas[0].topLeft() + QPoint(100, 60) - frame->topLeft(), "dragged back");
    ASSERT_TRUE(frame);
    ASSERT_EQ(window.screen(), QGuiApplication::screens().value(0)) << "on the Full HD screen: " << describe(*frame);
    EXPECT_TRUE(areas[0].contains(*frame)) << describe(*frame);
    EXPECT_EQ(window.size(), wide) << "the width the narrow screen took is given back";

    // Dropped with its left edge 140 pixels short of the portrait screen, most of it over that screen: narrowed to it,
    // it lies wholly on it, not partly on the screen it was narrowed away from.
    frame = draggedBy(window, QPoint(areas[1].left() - 140, areas[1].top() + 100) - frame->topLeft(), "dropped mostly onto the portrait screen");
    ASSERT_TRUE(frame);
    ASSERT_EQ(window.screen(), QGuiApplication::screens().value(1)) << "on the portrait screen: " << describe(*frame);
    EXPECT_EQ(frame->width(), areas[1].width()) << "narrowed to the portrait screen";
    EXPECT_TRUE(areas[1].contains(*frame)) << "the window with its frame " << describe(*frame) << " on a screen of " << describe(areas[1]);
}

// Two Full HD screens side by side; the darkroom dragged so that it lies across both, where it fits whole: it stays
// where the user left it, on neither screen alone.
TEST(RealScreenMove, AWindowLeftAcrossTwoScreensWhereItFitsStaysThere) {
    if (const auto why = unlike({{1920, 1080}, {1920, 1080}}, 1)) GTEST_SKIP() << *why;
    const QList<QRect> areas = freeAreas();
    const Kept kept("darkroom", false);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    std::optional<QRect> frame = placedAt(window, areas[0].topLeft() + QPoint(100, 60), "on the first screen");
    ASSERT_TRUE(frame) << "the window manager framed no window, or it never settled";
    const QSize size = window.size();

    // Its left edge at 1700, most of it on the second screen.
    const std::optional<QRect> left = altDragged(window, QPoint(1700, 100) - frame->topLeft());
    ASSERT_TRUE(left);
    ASSERT_EQ(left->topLeft(), QPoint(1700, 100)) << "the window manager moved the window with the pointer";
    frame = settledFrame(window);
    ASSERT_TRUE(frame);
    std::printf("left across both screens: %s\n", describe(*frame).c_str());
    EXPECT_EQ(*frame, *left) << "the window stays where it was left: " << describe(*frame) << ", left at " << describe(*left);
    EXPECT_TRUE(frame->intersects(areas[0]) && frame->intersects(areas[1])) << describe(*frame);
    EXPECT_EQ(window.size(), size);
}

// A laptop's monitor (1366×768) bottom-aligned with a Full HD monitor on its right (it starts at row 312), with a dock
// of 40 pixels at its bottom where a window manager runs. The window, 1500×950 pixels on the Full HD monitor, is
// dropped with its frame at (71,710): most of it over the laptop's monitor, its centre over none, so that Qt keeps the
// screen it came from. It is fitted to the laptop's monitor and lies wholly on it, in either mode; it is not sent
// back to the Full HD one.
TEST(RealScreenMove, AWindowDroppedMostlyOntoASmallerMonitorIsFittedThere) {
    const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    if (const auto why = unlike({{1366, 768}, {1920, 1080}}, scale)) GTEST_SKIP() << *why;
    const QList<QRect> monitors = monitorsOnServer();
    ASSERT_EQ(monitors.value(0).topLeft(), QPoint(0, 312)) << "the laptop's monitor lies lower than the Full HD one";
    std::optional<Panel> dock;
    if (windowManaged()) {
        ASSERT_TRUE(dock.emplace(Qt::BottomEdge, 0, 0).setThickness(40)) << "the dock took its room on the laptop's monitor";
    }
    const QRect laptop = freeAreas().value(0);
    const QPoint droppedAt(71, 710);
    for (const char* mode : {"convert", "darkroom"}) {
        SCOPED_TRACE(mode);
        const QScreen* fullHD = QGuiApplication::screens().value(1);
        const Kept kept(mode, false, QRect(fullHD->geometry().topLeft() + QPoint(20, 40), QSize(1500, 950) / scale));
        ProgramWindow a;
        QMainWindow& window = *a.window;
        window.show();
        std::optional<QRect> frame = settledFrame(window);
        ASSERT_TRUE(frame) << "the window never settled";
        std::printf("%s on the Full HD monitor: %s\n", mode, describe(*frame).c_str());
        ASSERT_TRUE(monitors[1].contains(*frame)) << describe(*frame);

        std::optional<QRect> dropped;
        if (windowManaged()) {
            // Taken near its top: the pointer can't go below the monitors.
            dropped = altDragged(window, droppedAt - frame->topLeft(), 4, QPoint(window.width() / 2, 10));
        } else if (xdotool({QStringLiteral("windowmove"), QString::number(window.winId()), QString::number(droppedAt.x()), QString::number(droppedAt.y())})) {
            waitUntil([&] { return onServer(window) && onServer(window)->frame.topLeft() == droppedAt; }, 2000);
            if (const std::optional<OnServer> now = onServer(window)) dropped = now->frame;
        }
        ASSERT_TRUE(dropped);
        std::printf("%s dropped: %s\n", mode, describe(*dropped).c_str());
        ASSERT_EQ(dropped->topLeft(), droppedAt) << "moved where it was dropped";
        const QRect onLaptop = *dropped & monitors[0], onFullHD = *dropped & monitors[1];
        ASSERT_GT(qint64(onLaptop.width()) * onLaptop.height(), qint64(onFullHD.width()) * onFullHD.height()) << "most of it over the laptop's";
        ASSERT_FALSE(monitors[0].contains(dropped->center()) || monitors[1].contains(dropped->center())) << "its centre over no monitor";

        frame = settledFrame(window);
        ASSERT_TRUE(frame);
        std::printf("%s fitted: %s\n", mode, describe(*frame).c_str());
        EXPECT_TRUE(laptop.contains(*frame)) << "the window with its frame " << describe(*frame) << " on the laptop's monitor, in " << describe(laptop);
        EXPECT_EQ(window.screen(), QGuiApplication::screens().value(0)) << "Qt has it on the laptop's screen";
        expectControlsOnTheScreen(&window, QString::fromLatin1(mode) + QStringLiteral(" dropped onto the laptop's monitor"));
    }
}

// A laptop's screen (1366×768) with a Full HD screen on its right; the darkroom with the watch warning on the Full HD
// screen, near its top, taller than the laptop's screen leaves room for. A panel of 40 pixels then comes at the
// bottom of the laptop's screen: it takes room there only. The window on the Full HD screen neither shrinks nor
// moves; dragged down on it, it stays where it was put at the height of its own; dragged onto the laptop's screen,
// it is fitted above the panel.
TEST(RealScreenDock, APanelOnOneScreenTakesRoomThereOnly) {
    if (const auto why = unlike({{1366, 768}, {1920, 1080}}, 1)) GTEST_SKIP() << *why;
    const Kept kept("darkroom", true);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    std::optional<QRect> frame = placedAt(window, freeAreas()[1].topLeft() + QPoint(100, 20), "on the Full HD screen");
    ASSERT_TRUE(frame) << "the window manager framed no window, or it never settled";
    const QSize own = window.size();
    const QRect before = *frame;
    ASSERT_GT(before.height(), 728) << "taller than the room the panel will leave on the laptop's screen";

    Panel panel(Qt::BottomEdge, 0, 0);
    ASSERT_TRUE(panel.setThickness(40)) << "the panel took its room on the laptop's screen";
    const QList<QRect> areas = freeAreas();
    frame = settledFrame(window);
    ASSERT_TRUE(frame);
    std::printf("the panel on the laptop's screen: %s\n", describe(*frame).c_str());
    EXPECT_EQ(*frame, before) << "neither shrunk nor moved: " << describe(*frame) << ", before the panel " << describe(before);

    const std::optional<QRect> left = altDragged(window, QPoint(0, 200));
    ASSERT_TRUE(left);
    ASSERT_EQ(left->topLeft(), before.topLeft() + QPoint(0, 200)) << "the window manager moved the window with the pointer";
    frame = settledFrame(window);
    ASSERT_TRUE(frame);
    std::printf("dragged down on the Full HD screen: %s\n", describe(*frame).c_str());
    EXPECT_EQ(*frame, *left) << "the window stays where it was put: " << describe(*frame) << ", put at " << describe(*left);
    EXPECT_EQ(window.size(), own) << "at the height of its own";

    frame = draggedBy(window, areas[0].topLeft() + QPoint(100, 0) - frame->topLeft(), "dragged onto the laptop's screen");
    ASSERT_TRUE(frame);
    ASSERT_EQ(window.screen(), QGuiApplication::screens().value(0)) << "on the laptop's screen: " << describe(*frame);
    EXPECT_TRUE(areas[0].contains(*frame)) << "the window with its frame " << describe(*frame) << " above the panel, in " << describe(areas[0]);
    EXPECT_EQ(frame->height(), areas[0].height()) << "as tall as the room above the panel";
}

// The darkroom with the watch warning and a roll on a laptop's screen (1366×768), as tall as the screen: a panel of 40
// pixels then comes on the top edge, grows to 64 and goes, as a desktop's panel starts after the application or a
// setting changes it. Each time the window with its frame lies within the free area the panel leaves, as tall as it
// allows, its minimum fits there too, and every control is on the screen and whole; once the panel has gone the
// window has its height back.
TEST(RealScreenPanel, TheWindowFollowsTheScreensFreeAreaAsAPanelComesGrowsAndGoes) {
    if (const auto why = unlike({{1366, 768}}, 1)) GTEST_SKIP() << *why;
    const Kept kept("darkroom", true);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    window.show();
    ASSERT_TRUE(settledFrame(window)) << "the window manager framed no window, or it never settled";
    QTemporaryDir scans;
    ASSERT_NO_FATAL_FAILURE(dropAndDevelopRoll(a.view, scans));
    std::optional<QRect> frame = settledFrame(window);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(a.view.converter().watchWarning()) << "the watch warning shows";
    std::printf("before the panel: %s\n", describe(*frame).c_str());
    ASSERT_EQ(frame->height(), 768) << "the window needs the whole screen's height";
    const int tall = window.height();

    Panel panel(Qt::TopEdge, 0);
    for (const int thickness : {40, 64}) {
        ASSERT_TRUE(panel.setThickness(thickness)) << "the panel took " << thickness << " pixels";
        const QRect area = freeAreas().value(0);
        frame = settledFrame(window);
        ASSERT_TRUE(frame);
        const QString where = QStringLiteral("under a panel of %1 pixels").arg(thickness);
        std::printf("%s: %s\n", qPrintable(where), describe(*frame).c_str());
        EXPECT_TRUE(area.contains(*frame)) << "the window with its frame " << describe(*frame) << " on a screen of " << describe(area);
        EXPECT_EQ(frame->height(), area.height()) << "as tall as the free area";
        EXPECT_LE(window.minimumHeight() + frame->height() - window.height(), area.height()) << "the window's minimum fits the free area";
        expectControlsOnTheScreen(&window, where);
        expectUnclipped(&window, where);
    }

    ASSERT_TRUE(panel.setThickness(0)) << "the panel gave its room back";
    frame = settledFrame(window);
    ASSERT_TRUE(frame);
    std::printf("the panel gone: %s\n", describe(*frame).c_str());
    EXPECT_EQ(window.height(), tall) << "the height the panel took is given back";
    EXPECT_TRUE(freeAreas().value(0).contains(*frame)) << describe(*frame);
}

// The darkroom with the watch warning on a laptop's screen (1366×738), the warning forcing its height above its own:
// the user maximizes it by the title bar, the warning goes, and the user restores it. It comes back at the height of
// its own, not at the height the warning forced: the window manager's maximize and restore are not the user's.
TEST(RealScreenZoom, AWindowMaximizedAndRestoredHasTheHeightOfItsOwn) {
    if (const auto why = unlike({{1366, 738}}, 1)) GTEST_SKIP() << *why;
    const Kept kept("darkroom", true);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    window.show();
    ASSERT_TRUE(settledFrame(window)) << "the window manager framed no window, or it never settled";
    ASSERT_TRUE(a.view.converter().watchWarning());
    const int forced = window.height();
    const auto doubleClickTheTitleBar = [&] {
        const std::optional<OnServer> now = onServer(window);
        if (!now) return false;
        const QPoint title(now->frame.center().x(), (now->frame.top() + now->inside.top()) / 2);
        return xdotool({QStringLiteral("mousemove"), QString::number(title.x()), QString::number(title.y())}) &&
               xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"),
                        QStringLiteral("1")});
    };

    ASSERT_TRUE(doubleClickTheTitleBar());
    ASSERT_TRUE(waitUntil([&] { return window.isMaximized(); }, 5000)) << "the window manager maximized the window";
    ASSERT_TRUE(settledFrame(window));
    auto* dismiss = a.view.findChild<QAbstractButton*>(QStringLiteral("dismissWatchWarning"));
    ASSERT_TRUE(dismiss);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    ASSERT_FALSE(a.view.converter().watchWarning());
    ASSERT_TRUE(settledFrame(window));

    ASSERT_TRUE(doubleClickTheTitleBar());
    ASSERT_TRUE(waitUntil([&] { return !window.isMaximized(); }, 5000)) << "the window manager restored the window";
    const std::optional<QRect> frame = settledFrame(window);
    ASSERT_TRUE(frame);
    std::printf("restored: %s\n", describe(*frame).c_str());
    EXPECT_LT(window.height(), forced);
    EXPECT_EQ(window.height(), window.minimumHeight()) << "back at the height of its own, its minimum without the warning";
    EXPECT_TRUE(freeAreas().value(0).contains(*frame)) << describe(*frame);
}

// No window manager: the darkroom with the watch warning at (800,300) on a Full HD screen, and the screen then made
// 1100×700 under it (`xrandr --fb`, which Qt doesn't tell of there). The window is fitted onto what the screen still
// shows; made large again, the screen gives the window its own height back.
TEST(RealScreenBare, TheWindowFollowsTheScreensSizeWithoutAWindowManager) {
    if (const auto why = unlike({{1920, 1080}}, 1)) GTEST_SKIP() << *why;
    if (windowManaged()) GTEST_SKIP() << "needs no window manager (support/window-manager-session --wm none)";
    const Kept kept("darkroom", true);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    std::optional<QRect> frame = placedAt(window, QPoint(800, 300), "on the Full HD screen");
    ASSERT_TRUE(frame) << "the window never settled";
    ASSERT_EQ(frame->topLeft(), QPoint(800, 300));
    const QSize own = window.size();
    ASSERT_GT(own.height(), 700) << "taller than the screen will be";

    // xrandr turns the monitor off to make the screen smaller than it, and can't turn it on again at that size.
    ran(QStringLiteral("xrandr"), {QStringLiteral("--fb"), QStringLiteral("1100x700")});
    ASSERT_EQ(rootWindow(), QRect(0, 0, 1100, 700)) << "the screen was made smaller";
    // Nothing the test can see says when the application heard of it: the window is given a generous while to follow.
    waitUntil([&] {
        const std::optional<OnServer> now = onServer(window);
        return now && QRect(0, 0, 1100, 700).contains(now->frame);
    }, 5000);
    frame = settledFrame(window);
    ASSERT_TRUE(frame);
    std::printf("the screen made 1100×700: %s\n", describe(*frame).c_str());
    EXPECT_TRUE(rootWindow().contains(*frame)) << "the window " << describe(*frame) << " on a screen of " << describe(rootWindow());
    EXPECT_EQ(frame->height(), 700) << "as tall as the screen";

    ASSERT_TRUE(ran(QStringLiteral("xrandr"), {QStringLiteral("--fb"), QStringLiteral("1920x1080"), QStringLiteral("--output"),
                                               QStringLiteral("screen"), QStringLiteral("--auto")}));
    ASSERT_EQ(rootWindow(), QRect(0, 0, 1920, 1080)) << "the screen was made large again";
    waitUntil([&] { return window.size() == own; }, 5000);
    frame = settledFrame(window);
    ASSERT_TRUE(frame);
    std::printf("the screen large again: %s\n", describe(*frame).c_str());
    EXPECT_EQ(window.size(), own) << "its own height back";
}

// No window manager, a laptop's screen (1366×768) bottom-aligned with a Full HD screen on its right: the laptop's
// screen starts at row 312. The window nobody places is shown where the server puts it, at (0,0), over no monitor;
// it is brought onto one as it shows, its menu bar and header on the screen.
TEST(RealScreenBare, AWindowPlacedByNobodyOpensOnAMonitor) {
    if (const auto why = unlike({{1366, 768}, {1920, 1080}}, 1)) GTEST_SKIP() << *why;
    if (windowManaged()) GTEST_SKIP() << "needs no window manager (support/window-manager-session --wm none)";
    const QList<QRect> monitors = monitorsOnServer();
    ASSERT_EQ(monitors.value(0).topLeft(), QPoint(0, 312)) << "the laptop's screen lies lower than the Full HD screen";
    const Kept kept("convert", false);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    window.show();
    const auto onAMonitor = [&](const QRect& frame) {
        return std::any_of(monitors.begin(), monitors.end(), [&](const QRect& m) { return m.contains(frame); });
    };
    // Nothing the test can see says when the application heard of its showing: the window is given a while.
    waitUntil([&] {
        const std::optional<OnServer> now = onServer(window);
        return now && onAMonitor(now->frame);
    }, 5000);
    const std::optional<QRect> frame = settledFrame(window);
    ASSERT_TRUE(frame) << "the window never settled";
    std::printf("shown: %s\n", describe(*frame).c_str());
    EXPECT_TRUE(onAMonitor(*frame)) << "the window " << describe(*frame) << " on a monitor";
    expectControlsOnTheScreen(&window, QStringLiteral("placed by nobody"));
}

// The window's frame as the server has it once nothing changes it over a few turns of the event loop, whether or not
// the window manager granted what Qt asked: icewm may put a window elsewhere and not say so.
std::optional<QRect> stillFrame(QWidget& window) {
    std::optional<OnServer> last;
    int still = 0;
    const bool settled = waitUntil(
        [&] {
            QTest::qWait(100);
            const std::optional<OnServer> now = onServer(window);
            still = now && now == last ? still + 1 : 0;
            last = now;
            return still == 4;
        },
        10000);
    if (!settled) return std::nullopt;
    return last->frame;
}

// The converter on a laptop's screen (1366×768) with a Full HD screen on its right, a dock of 40 pixels at the
// laptop's bottom and, under icewm, its task bar there too (icewm then keeps a window taller than the work area it
// misreads at frame row −24, whatever it is asked, and doesn't say so). A click on a format changes the window's
// content: the window stays on the laptop's screen where it really is, brought no further in than the window
// manager lets it; so after it is moved to (300,100) and another click, and once the dock has gone.
TEST(RealScreenDock, AClickLeavesTheWindowOnItsMonitor) {
    if (const auto why = unlike({{1366, 768}, {1920, 1080}}, 1)) GTEST_SKIP() << *why;
    const Kept kept("convert", false);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    Panel dock(Qt::BottomEdge, 0, 0);
    ASSERT_TRUE(dock.setThickness(40)) << "the dock took its room on the laptop's screen";
    window.move(100, 60);
    window.show();
    std::optional<QRect> frame = stillFrame(window);
    ASSERT_TRUE(frame) << "the window never stood still";
    std::printf("on the laptop's screen: %s\n", describe(*frame).c_str());
    const QRect laptop = monitorsOnServer().value(0);
    ASSERT_TRUE(laptop.contains(frame->center())) << describe(*frame);
    struct Step {
        const char* format;
        std::optional<QPoint> movedTo;
        bool dockGone = false;
    };
    for (const Step& step : {Step{"jpeg", {}}, Step{"heic", QPoint(300, 100)}, Step{"jpeg", {}, true}}) {
        if (step.movedTo) {
            window.move(*step.movedTo);
            ASSERT_TRUE(stillFrame(window));
        }
        if (step.dockGone) {
            ASSERT_TRUE(dock.setThickness(0)) << "the dock gave its room back";
            ASSERT_TRUE(stillFrame(window));
        }
        const std::optional<OnServer> before = onServer(window);
        ASSERT_TRUE(before);
        auto* chip = a.view.findChild<QWidget*>(QStringLiteral("format-") + QString::fromLatin1(step.format));
        ASSERT_TRUE(chip) << step.format;
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        frame = stillFrame(window);
        ASSERT_TRUE(frame);
        std::printf("a click on %s: %s, before it %s\n", step.format, describe(*frame).c_str(), describe(before->frame).c_str());
        EXPECT_EQ(window.screen(), QGuiApplication::screens().value(0)) << "on the laptop's screen: " << describe(*frame);
        EXPECT_TRUE(laptop.contains(frame->center())) << "the window " << describe(*frame) << " on the laptop's screen " << describe(laptop);
        EXPECT_EQ(frame->left(), before->frame.left()) << "nothing brought it in sideways";
        // Where the window manager grants it, above the dock.
        if (!windowManagerName().startsWith(QLatin1String("icewm"))) {
            const QRect free = laptop.adjusted(0, 0, 0, -dock.thickness());
            EXPECT_TRUE(free.contains(*frame)) << "the window with its frame " << describe(*frame) << " above the dock, in " << describe(free);
        }
    }
}

// A laptop's screen (1366×768) with a Full HD screen on its right, a dock of 40 pixels at the laptop's bottom and one
// of 20 at the Full HD screen's: the window manager's one work area is the laptop's bottom. The second dock then
// grows to 100 pixels under the window near the Full HD screen's bottom while the window manager is held still (as
// one that doesn't set its work area again): the window asks to go above the dock, and goes there once the window
// manager runs again.
TEST(RealScreenDock, AStrutChangeIsFollowedWhereTheWorkAreaStays) {
    if (const auto why = unlike({{1366, 768}, {1920, 1080}}, 1)) GTEST_SKIP() << *why;
    const pid_t windowManager = pid_t(qEnvironmentVariableIntValue("MORV_TEST_WINDOW_MANAGER_PID"));
    if (windowManager <= 0) GTEST_SKIP() << "needs the window manager's process (support/window-manager-session)";
    const Kept kept("convert", false);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    Panel laptopDock(Qt::BottomEdge, 0, 0), dock(Qt::BottomEdge, 0, 1);
    ASSERT_TRUE(laptopDock.setThickness(40)) << "the dock took its room on the laptop's screen";
    ASSERT_TRUE(dock.setThickness(20, Panel::WorkArea::stays)) << "the dock took its room on the Full HD screen";
    const QRect fullHD = monitorsOnServer().value(1);
    std::optional<QRect> frame = placedAt(window, fullHD.topLeft() + QPoint(100, 440), "near the Full HD screen's bottom");
    ASSERT_TRUE(frame) << "the window manager framed no window, or it never settled";
    ASSERT_GT(frame->bottom(), fullHD.bottom() - 100) << "the window reaches below where the dock will end";
    const QList<int> work = rootProperty("_NET_WORKAREA");
    const QRect free = fullHD.adjusted(0, 0, 0, -100);

    ASSERT_EQ(::kill(windowManager, SIGSTOP), 0);
    const auto resumed = qScopeGuard([&] { ::kill(windowManager, SIGCONT); });
    ASSERT_TRUE(dock.setThickness(100, Panel::WorkArea::windowManagerHeld)) << "the dock grew";
    const bool asked = waitUntil([&] { return free.contains(window.frameGeometry()); }, 5000);
    EXPECT_TRUE(asked) << "the window asked for " << describe(window.frameGeometry()) << ", within " << describe(free);
    ASSERT_EQ(rootProperty("_NET_WORKAREA"), work) << "nothing set the work area again";
    ::kill(windowManager, SIGCONT);
    frame = settledFrame(window);
    ASSERT_TRUE(frame);
    std::printf("the dock grown: %s\n", describe(*frame).c_str());
    EXPECT_TRUE(free.contains(*frame)) << "the window with its frame " << describe(*frame) << " above the dock, in " << describe(free);
}

// Windows of another client, made with the server's own calls: a strut set before the window manager sees them, an
// id made again once its window is gone. Its windows go with it.
class OtherClient {
public:
    OtherClient() : c_(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() { xcb_disconnect(c_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool connected() const { return !xcb_connection_has_error(c_); }

    // A window shown at `where` in the server's pixels, under `id` where given, keeping `strut` (_NET_WM_STRUT_PARTIAL)
    // where given, a dock where asked; made once the server has it.
    xcb_window_t open(const QRect& where, const std::vector<std::uint32_t>& strut = {}, bool dock = false, xcb_window_t id = 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t w = id ? id : xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen->root, std::int16_t(where.x()), std::int16_t(where.y()), std::uint16_t(where.width()),
                          std::uint16_t(where.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        if (!strut.empty()) setStrut(w, strut, false);
        if (dock) {
            const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_DOCK");
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
        }
        xcb_map_window(c_, w);
        sync();
        return w;
    }
    void setStrut(xcb_window_t w, const std::vector<std::uint32_t>& strut, bool done = true) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, std::uint32_t(strut.size()),
                            strut.data());
        if (done) sync();
    }
    void close(xcb_window_t w) {
        xcb_destroy_window(c_, w);
        sync();
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
};

int listedClients() {
    return int(printed(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")}).count(QStringLiteral("0x")));
}

// The rows kept along the bottom, by each window that keeps some there.
QList<int> bottomKept(const X11Desktop::StrutsAndWorkAreas& reserved) {
    QList<int> bottoms;
    for (const X11Desktop::StrutsAndWorkAreas::Strut& strut : reserved.struts)
        if (strut.values.size() > 3 && strut.values[3] > 0) bottoms << int(strut.values[3]);
    std::sort(bottoms.begin(), bottoms.end());
    return bottoms;
}

// What the desktop keeps free is followed as windows come and go, and only those that keep room tell of a change: a
// laptop's monitor with a dock of 40 pixels at its bottom, a Full HD one on its right. Ordinary windows, and windows
// whose strut keeps nothing, open and close: nothing changed. A dock comes on the Full HD monitor, keeping nothing at first, then 20 pixels (the window
// manager's one work area stays the laptop's bottom: only the dock's own strut tells), then goes: each is a change,
// and what is kept follows.
TEST(RealScreenDock, OnlyWindowsThatKeepRoomTellOfAChangeAsTheyComeAndGo) {
    if (const auto why = unlike({{1366, 768}, {1920, 1080}}, 1)) GTEST_SKIP() << *why;
    if (!windowManaged()) GTEST_SKIP() << "needs a window manager (support/window-manager-session)";
    const auto listed = listedClients;
    Panel laptopDock(Qt::BottomEdge, 0, 0);
    ASSERT_TRUE(laptopDock.setThickness(40)) << "the dock took its room on the laptop's monitor";
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    X11Desktop::StrutsAndScreensWatch watch;
    int changes = 0;
    QObject::connect(&watch, &X11Desktop::StrutsAndScreensWatch::changed, [&] { ++changes; });
    std::optional<X11Desktop::StrutsAndWorkAreas> reserved = watch.reservations(window.winId());
    ASSERT_TRUE(reserved);
    // The laptop's dock keeps 40 rows above the Full HD monitor's bottom, counted from the root window's.
    const int laptopKept = rootWindow().bottom() - monitorsOnServer().value(0).bottom() + 40;
    ASSERT_EQ(bottomKept(*reserved), QList<int>{laptopKept});
    const int before = listed();

    {
        std::vector<std::unique_ptr<QWidget>> others;
        for (int i = 0; i < 3; ++i) {
            others.push_back(std::make_unique<QWidget>());
            others.back()->setGeometry(200 + 30 * i, 150, 300, 200);
            others.back()->show();
        }
        // Struts that keep nothing: all zero, and zero widths along a stretch of the bottom edge.
        OtherClient other;
        ASSERT_TRUE(other.connected());
        for (int i = 0; i < 3; ++i) other.open(QRect(250 + 30 * i, 180, 300, 200), std::vector<std::uint32_t>(12, 0));
        other.open(QRect(400, 180, 300, 200), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1365});
        ASSERT_TRUE(waitUntil([&] { return listed() == before + 7; }, 5000)) << "the window manager listed the windows";
        QTest::qWait(300);
        EXPECT_EQ(changes, 0) << "ordinary windows, and windows whose strut keeps nothing, came";
    }
    ASSERT_TRUE(waitUntil([&] { return listed() == before; }, 5000)) << "the windows went";
    QTest::qWait(300);
    EXPECT_EQ(changes, 0) << "ordinary windows, and windows whose strut keeps nothing, went";
    reserved = watch.reservations(window.winId());
    ASSERT_TRUE(reserved);
    EXPECT_EQ(bottomKept(*reserved), QList<int>{laptopKept});

    // What is kept, once it has followed the change (the server may tell it after the read).
    const auto keptBecomes = [&](const QList<int>& kept) {
        return waitUntil([&] {
            reserved = watch.reservations(window.winId());
            return reserved && bottomKept(*reserved) == kept;
        }, 5000);
    };
    {
        Panel dock(Qt::BottomEdge, 0, 1);
        ASSERT_TRUE(waitUntil([&] { return listed() == before + 1; }, 5000)) << "the window manager listed the dock";
        ASSERT_TRUE(dock.setThickness(20, Panel::WorkArea::stays)) << "the dock took its room on the Full HD monitor";
        EXPECT_TRUE(waitUntil([&] { return changes > 0; }, 5000)) << "the dock told of a change";
        EXPECT_TRUE(keptBecomes({20, laptopKept})) << "the dock's room is kept";
        QTest::qWait(100);
        changes = 0;
    }
    EXPECT_TRUE(waitUntil([&] { return changes > 0; }, 5000)) << "the dock's going told of a change";
    EXPECT_TRUE(keptBecomes({laptopKept})) << "the dock's room is free again";
}

// A window gone and another made under its id within one burst of the window manager's clients is read as one that
// came: beside a laptop's monitor with a dock of 40 pixels at its bottom, a dock keeping nothing yet comes on the Full
// HD monitor, is read, goes, and another comes under its id. While the window manager is held still (as one that
// doesn't set its work area again), the second keeps 20 rows at the Full HD monitor's bottom: only its own strut
// tells, heard only where it was read as the window it is.
TEST(RealScreenDock, AWindowMadeUnderTheIdOfOneGoneIsReadAgain) {
    if (const auto why = unlike({{1366, 768}, {1920, 1080}}, 1)) GTEST_SKIP() << *why;
    const pid_t windowManager = pid_t(qEnvironmentVariableIntValue("MORV_TEST_WINDOW_MANAGER_PID"));
    if (windowManager <= 0) GTEST_SKIP() << "needs the window manager's process (support/window-manager-session)";
    Panel laptopDock(Qt::BottomEdge, 0, 0);
    ASSERT_TRUE(laptopDock.setThickness(40)) << "the dock took its room on the laptop's monitor";
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    X11Desktop::StrutsAndScreensWatch watch;
    std::optional<X11Desktop::StrutsAndWorkAreas> reserved = watch.reservations(window.winId());
    ASSERT_TRUE(reserved);
    const int laptopKept = rootWindow().bottom() - monitorsOnServer().value(0).bottom() + 40;
    ASSERT_EQ(bottomKept(*reserved), QList<int>{laptopKept});
    const int before = listedClients();
    const auto keptBecomes = [&](const QList<int>& kept) {
        return waitUntil([&] {
            reserved = watch.reservations(window.winId());
            return reserved && bottomKept(*reserved) == kept;
        }, 5000);
    };

    OtherClient other;
    ASSERT_TRUE(other.connected());
    const QRect fullHD = monitorsOnServer().value(1);
    const QRect bottom(fullHD.left(), fullHD.bottom() - 19, fullHD.width(), 20);
    const xcb_window_t id = other.open(bottom, {}, true);
    const QString hex = QStringLiteral("0x") + QString::number(id, 16);
    const auto managed = [&] { return printed(QStringLiteral("xprop"), {QStringLiteral("-id"), hex, QStringLiteral("WM_STATE")}).contains(QStringLiteral("window state")); };
    ASSERT_TRUE(waitUntil([&] { return listedClients() == before + 1 && managed(); }, 5000)) << "the window manager listed the dock";
    QTest::qWait(300);
    ASSERT_TRUE(keptBecomes({laptopKept})) << "the first dock keeps nothing";

    // No turn of the event loop between: the watch hears both in one burst.
    other.close(id);
    other.open(bottom, {}, true, id);
    ASSERT_TRUE(waitUntil([&] { return listedClients() == before + 1 && managed(); }, 5000)) << "the window manager listed the second dock";
    QTest::qWait(300);
    ASSERT_TRUE(keptBecomes({laptopKept})) << "the second dock keeps nothing yet";

    ASSERT_EQ(::kill(windowManager, SIGSTOP), 0);
    const auto resumed = qScopeGuard([&] { ::kill(windowManager, SIGCONT); });
    other.setStrut(id, {0, 0, 0, 20, 0, 0, 0, 0, 0, 0, std::uint32_t(fullHD.left()), std::uint32_t(fullHD.right())});
    EXPECT_TRUE(keptBecomes({20, laptopKept})) << "the second dock's room is kept";
}

// Two monitors cloned at one place, 1024×768 and 1366×768 at (0,0), listed in either order: the darkroom on the
// second of Qt's screens has the width it wants as far as that screen's own monitor has room, its frame within it.
TEST(RealScreenClone, ClonedMonitorsAreEachTheirOwnSize) {
    const QList<QRect> monitors = monitorsOnServer();
    if (monitors.size() != 2 || monitors[0].topLeft() != monitors[1].topLeft() || monitors[0].size() == monitors[1].size())
        GTEST_SKIP() << "needs two monitors of two sizes cloned at one place (support/window-manager-session)";
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "Qt sees a screen for each monitor";
    const Kept kept("darkroom", false);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    window.winId();
    window.windowHandle()->setScreen(screens[1]);
    window.show();
    const std::optional<QRect> frame = settledFrame(window);
    ASSERT_TRUE(frame) << "the window manager framed no window, or it never settled";
    ASSERT_EQ(window.screen(), screens[1]);
    const QRect own = monitors[1];
    std::printf("on a screen of %s: %s\n", describe(own).c_str(), describe(*frame).c_str());
    ASSERT_EQ(window.screen()->geometry().size(), own.size()) << "Qt lists its screens as RandR does its monitors";
    EXPECT_TRUE(own.contains(*frame)) << "the window with its frame " << describe(*frame) << " on its monitor " << describe(own);
    const int wanted = a.view.controller().minimumWidth() + frame->width() - window.width();
    EXPECT_EQ(frame->width(), std::min(wanted, own.width())) << "as wide as it wants, as far as its monitor has room";
}

// A window manager that publishes each monitor's free area (_GTK_WORKAREAS_D0) changes only that: the Full HD
// screen's bottom 100 rows taken, under the window near its bottom. The window follows it.
TEST(RealScreenDock, TheFreeAreasPublishedForEachMonitorAreFollowed) {
    if (const auto why = unlike({{1366, 768}, {1920, 1080}}, 1)) GTEST_SKIP() << *why;
    const Kept kept("convert", false);
    ProgramWindow a;
    QMainWindow& window = *a.window;
    const QRect laptop = monitorsOnServer().value(0), fullHD = monitorsOnServer().value(1);
    std::optional<QRect> frame = placedAt(window, fullHD.topLeft() + QPoint(100, 440), "near the Full HD screen's bottom");
    ASSERT_TRUE(frame) << "the window manager framed no window, or it never settled";
    ASSERT_GT(frame->bottom(), fullHD.bottom() - 100) << "the window reaches below where the free area will end";
    const QRect free = fullHD.adjusted(0, 0, 0, -100);
    QStringList areas;
    for (const QRect& r : {laptop, free}) areas << QString::number(r.x()) << QString::number(r.y()) << QString::number(r.width()) << QString::number(r.height());
    ASSERT_TRUE(ran(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_GTK_WORKAREAS_D0"), QStringLiteral("32c"),
                                            QStringLiteral("-set"), QStringLiteral("_GTK_WORKAREAS_D0"), areas.join(QLatin1Char(','))}));
    const auto published = qScopeGuard([] { ran(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-remove"), QStringLiteral("_GTK_WORKAREAS_D0")}); });
    waitUntil([&] {
        const std::optional<OnServer> now = onServer(window);
        return now && free.contains(now->frame);
    }, 5000);
    frame = settledFrame(window);
    ASSERT_TRUE(frame);
    std::printf("the free area published: %s\n", describe(*frame).c_str());
    EXPECT_TRUE(free.contains(*frame)) << "the window with its frame " << describe(*frame) << " in " << describe(free);
}

} // namespace
