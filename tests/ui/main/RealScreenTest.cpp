// The application's window as the program builds it, on a real X server under a window manager (each CTest entry
// starts both through support/window-manager-session, on the screens and at the scale its case needs): as it opens
// on laptops' screens, at 150 % and 200 %, and when it is moved onto a shorter or a narrower screen, the window
// with the frame the window manager gave it lies within the screen's free area, as the server and the window
// manager hold them, every control in it lies on the screen and its content is laid out whole. A case run on other
// screens skips, which fails its entry.
#include "DarkroomWindowFixture.hpp"
#include "RealScreen.hpp"
#include "Unclipped.hpp"

#include <cmath>
#include <cstdio>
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
};

void PrintTo(const Launch& launch, std::ostream* out) { *out << launch.name; }

class RealScreenLaunch : public ::testing::TestWithParam<Launch> {};

// Each case's window needs more height than its screen has: it opens as high as the screen's free area lets it,
// its frame included, and its content gives the rest.
TEST_P(RealScreenLaunch, TheWindowOpensWithinTheScreensFreeArea) {
    const Launch& launch = GetParam();
    if (const auto why = unlike({launch.screen}, launch.scale)) GTEST_SKIP() << *why;
    const QRect area = freeAreas().value(0);
    const Kept kept(launch.mode, launch.folderGone, launch.saved);
    ProgramWindow a;
    const FirstPaint first(a.window);
    // As the program's run() shows it.
    a.window->show();
    const std::optional<QRect> frame = settledFrame(*a.window);
    ASSERT_TRUE(frame) << "the window manager framed no window, or it never settled";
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
};

INSTANTIATE_TEST_SUITE_P(Launches, RealScreenLaunch, ::testing::ValuesIn(launches),
                         [](const ::testing::TestParamInfo<Launch>& info) { return std::string(info.param.name); });

// Puts the window at `to` (shown first, if it isn't), as the window manager does when the user drags it there, and
// gives its frame once it has settled.
std::optional<QRect> placedAt(QMainWindow& window, QPoint to, const char* where) {
    window.move(to);
    if (!window.isVisible()) window.show();
    const std::optional<QRect> frame = settledFrame(window);
    if (frame) std::printf("%s: %s\n", where, describe(*frame).c_str());
    return frame;
}

// The darkroom with the watch warning on a Full HD screen, moved onto a laptop's screen beside it (1366×738): there
// it is fitted to the screen, its frame included; when the warning then goes, the height the warning took is
// given back.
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

    // As the window manager moves it when the user drags it across.
    frame = placedAt(window, areas[1].topLeft() + QPoint(100, 20), "moved onto the laptop's screen");
    ASSERT_TRUE(frame);
    EXPECT_EQ(window.screen(), QGuiApplication::screens().value(1));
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

// The darkroom on a Full HD screen moved onto a portrait screen beside it (1280×800 turned upright), narrower than
// the darkroom's minimum: there it is as wide as that screen, its frame included, and moved in to lie on it; moved
// back, it has the width the narrow screen took from it again.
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

    // As the window manager moves it when the user drags it across, its left edge just onto the narrow screen.
    frame = placedAt(window, areas[1].topLeft() + QPoint(0, 20), "moved onto the portrait screen");
    ASSERT_TRUE(frame);
    ASSERT_EQ(window.screen(), QGuiApplication::screens().value(1));
    EXPECT_TRUE(areas[1].contains(*frame)) << "the window with its frame " << describe(*frame) << " on a screen of " << describe(areas[1]);
    EXPECT_EQ(frame->width(), areas[1].width()) << "fitted to the screen, not narrower";
    EXPECT_EQ(window.height(), wide.height()) << "the screen has the height";
    expectControlsOnTheScreen(&window, QStringLiteral("on the portrait screen"));
    expectUnclipped(&window, QStringLiteral("on the portrait screen"));

    frame = placedAt(window, areas[0].topLeft() + QPoint(100, 60), "moved back");
    ASSERT_TRUE(frame);
    ASSERT_EQ(window.screen(), QGuiApplication::screens().value(0));
    EXPECT_TRUE(areas[0].contains(*frame)) << describe(*frame);
    EXPECT_EQ(window.size(), wide) << "the width the narrow screen took is given back";
}

} // namespace
