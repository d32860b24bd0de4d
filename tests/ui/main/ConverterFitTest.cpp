// The converter window at its smallest and its default size, in every language: each popover of the header in
// each of its modes shows all of its content without a scroll bar (the screen has the room), also when its mode
// changes while it is open, every banner of the window stands whole inside it and on no control of the window,
// and a watch warning raises the window's minimum by its own height.
#include "MainWindowFixture.hpp"
#include "Unclipped.hpp"

#include "account/MacAuthManager.hpp"
#include "app/Controls.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSupport.hpp"
#include "support/SyntheticScan.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "ui/darkroom/DarkroomView.hpp"
#include "ui/main/BannerPlacement.hpp"
#include "ui/main/WindowExtent.hpp"
#include "ui/main/WindowPlacement.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace morv;
using namespace morv::test;

namespace {

using L = LanguageManager::AppLocale;

class ConverterFit : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        LanguageManager::shared().setLocale(L::en);
        for (const char* key : {"app_mode", "watchFolderBookmark", "watchFolderMode"}) UserDefaults::standard().remove(key);
        QFile::remove(darkroomSupportDirectory() + QStringLiteral("/session.json"));
    }
    // The window's smallest size in the language shown, and the size it opens at the first time.
    static QList<std::pair<const char*, QSize>> windowSizes(const Window& w) {
        const QSize smallest = w.window.minimumSize();
        return {{"smallest", smallest},
                {"default", QSize(MORVHEICConverterApp::kDefaultWidth, MORVHEICConverterApp::kDefaultHeight).expandedTo(smallest)}};
    }
    // Placing a popover again after its content changed takes two turns of the event loop.
    static void settleTwice() {
        Window::settle();
        Window::settle();
    }
};

TEST_F(ConverterFit, EveryPopoverShowsItsWholeContentInEachMode) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("scans-from-the-lab/roll-of-october"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Window w;
    ConverterViewModel& vm = w.vm();
    for (L locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        Window::settle();
        for (const auto& [sizeName, size] : windowSizes(w)) {
            w.window.resize(size);
            Window::settle();
            const QString at = QStringLiteral("%1, %2 window").arg(LanguageManager::rawValue(locale), QString::fromLatin1(sizeName));
            const auto check = [&](QWidget* popover, const char* state) {
                settleTwice();
                ASSERT_TRUE(popover && popover->isVisible()) << at.toStdString() << ", " << state;
                expectPopupWhole(popover, at + QStringLiteral(", ") + QString::fromLatin1(state));
            };
            // A mode picked in the open popover, then the popover closed and opened again.
            const auto pickMode = [&](int index, const char* raw, const char* state) {
                auto* picker = w.view->watchPopover()->findChild<MorvSegmented*>(QStringLiteral("watchModePicker"));
                ASSERT_TRUE(picker);
                QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() * (1 + 2 * index) / 4, picker->height() / 2));
                ASSERT_EQ(vm.watchModeRaw(), QString::fromLatin1(raw));
                check(w.view->watchPopover(), state);
                w.view->watchPopover()->close();
                Window::settle();
                w.click(QStringLiteral("watchButton"));
                check(w.view->watchPopover(), (std::string(state) + ", opened again").c_str());
            };

            // The watch popover: convert, then invert; with a folder watched (its path and Stop watching), invert
            // and convert again.
            w.click(QStringLiteral("watchButton"));
            check(w.view->watchPopover(), "watch: convert");
            pickMode(1, "darkroom", "watch: invert picked while open");
            vm.startWatching(folder, false);
            check(w.view->watchPopover(), "watch: invert with a folder");
            pickMode(0, "convert", "watch: convert picked with a folder");
            w.view->watchPopover()->close();
            vm.stopWatchingAndForget();

            // The watermark popover, off and switched on.
            w.click(QStringLiteral("watermarkButton"));
            check(w.view->watermarkPopover(), "watermark: off");
            QTest::mouseClick(w.view->watermarkPopover()->findChild<QAbstractButton*>(QStringLiteral("watermarkSwitch")), Qt::LeftButton);
            ASSERT_TRUE(vm.outputSettings().watermark().enabled);
            check(w.view->watermarkPopover(), "watermark: on");
            w.view->watermarkPopover()->close();
            WatermarkSettings mark = vm.outputSettings().watermark();
            mark.enabled = false;
            vm.outputSettings().watermark.set(mark);
            Window::settle();
        }
    }
}

// The placement rule on a header 800 wide and 52 high (its controls as the window lays them out, 30 high). Below
// the header, the strip keeps the banner's inset above and below it.
TEST(StatusBannerPlacement, OverTheHeaderWhereItIsFreeElseInAStripBelowIt) {
    const QRect header(0, 0, 800, 52);
    const QRect brand(18, 11, 150, 30), mode(190, 11, 130, 30), account(700, 11, 20, 30), language(730, 11, 36, 30);
    const QList<QRect> row{brand, mode, account, language};
    struct Case {
        const char* what;
        QList<QRect> controls;
        QSize banner;
        BannerPlacement placed;
    };
    const Case cases[] = {
        {"an empty header: centred, 6 below its top", {}, {300, 30}, {QRect(250, 6, 300, 30), false}},
        {"centred it would lie on the mode switch: as near the centre as the free stretch lets it",
         row, {300, 30}, {QRect(mode.right() + 1 + kBannerControlGap, 6, 300, 30), false}},
        {"centred in a wide free stretch: stays centred", {brand, account}, {300, 30}, {QRect(250, 6, 300, 30), false}},
        {"no stretch wide enough: in a strip of its own below the header, centred", row, {400, 30}, {QRect(200, 58, 400, 30), true, 42}},
        {"higher than the header leaves it: below the header", {}, {300, 50}, {QRect(250, 58, 300, 50), true, 62}},
        {"two free stretches: the one nearer the centre", {QRect(370, 11, 40, 30)}, {200, 30}, {QRect(418, 6, 200, 30), false}},
        {"a stretch just as wide as the banner with its gaps", {QRect(0, 11, 100, 30), QRect(400, 11, 400, 30)}, {284, 30},
         {QRect(108, 6, 284, 30), false}},
        {"one pixel wider than that stretch", {QRect(0, 11, 100, 30), QRect(400, 11, 400, 30)}, {285, 30}, {QRect(257, 58, 285, 30), true, 42}},
        {"a control under the banner's band leaves the room above it", {QRect(300, 40, 200, 11)}, {300, 30}, {QRect(250, 6, 300, 30), false}},
    };
    for (const Case& c : cases) {
        const BannerPlacement placed = placeBanner(header, c.controls, c.banner, header.width());
        EXPECT_EQ(placed, c.placed) << c.what << ": got " << placed.frame.x() << "," << placed.frame.y() << " "
                                    << placed.frame.width() << "×" << placed.frame.height() << (placed.belowHeader ? " below" : " over") << ", strip "
                                    << placed.strip;
        for (const QRect& control : c.controls)
            EXPECT_FALSE(placed.frame.intersects(control)) << c.what;
    }
}

// One axis of the window: its own extent kept and raised to what the content asks, held to the screen's room down
// to the content's least (and said to be held), and what a banner or a small screen took given back. The banners
// (50 here) come on top of the content's minimum, or, once the user set the extent, out of what the content gives.
TEST(WindowExtentFit, OwnExtentRaisedToTheContentAndHeldToTheScreen) {
    struct Case {
        const char* what;
        WindowExtentNeeds needs;
        int own;
        WindowExtent fit;
    };
    const Case cases[] = {
        {"before it shows: no room counted", {400, 650, 50, false, std::nullopt}, 0, {700, 700, 650}},
        {"its own extent kept where larger", {400, 650, 50, false, 1000}, 800, {700, 800, 800}},
        {"a banner grows it while it shows, not its own", {400, 650, 50, false, 1000}, 660, {700, 700, 660}},
        {"the screen's room caps both", {400, 650, 50, false, 600}, 800, {600, 600, 800, true}},
        {"a room of its own extent exactly: not held", {400, 650, 50, false, 800}, 800, {700, 800, 800}},
        {"never below the content's least", {400, 650, 50, false, 300}, 800, {400, 400, 800, true}},
        {"room again: its own comes back", {400, 700, 0, false, 2000}, 800, {700, 800, 800}},
        {"set by the user: the content gives the banner its room", {450, 650, 50, true, 1000}, 650, {650, 650, 650}},
        {"set by the user: what the content can't give grows it while the banner shows", {720, 650, 120, true, 1000}, 650,
         {720, 720, 650}},
        {"set by the user on a screen shorter than that: held to its room", {450, 650, 50, true, 600}, 650, {600, 600, 650, true}},
    };
    for (const Case& c : cases) {
        const WindowExtent fit = fitWindowExtent(c.needs, c.own);
        EXPECT_EQ(fit, c.fit) << c.what << ": got " << fit.minimum << " " << fit.extent << " " << fit.own << (fit.held ? " held" : "");
    }
}

// The window's own extent read back after its size changed between two fits (a menu bar of 20 beside the content):
// any size given to it is its own, but a growth to exactly its minimum is where its layout held it when the minimum
// rose before the fit (a banner shown), and leaves the own extent where it was.
TEST(WindowExtentFit, AGrowthToItsMinimumIsNotASizeOfItsOwn) {
    struct Case {
        const char* what;
        int own, fitted, now, minimum, extra;
        int kept;
    };
    const Case cases[] = {
        {"resized larger", 460, 480, 600, 480, 20, 580},
        {"resized to its minimum from above", 600, 620, 480, 480, 20, 460},
        {"grown to a minimum that rose", 460, 480, 735, 735, 20, 460},
        {"grown past its minimum", 460, 480, 735, 700, 20, 715},
        {"grown to its minimum by a taller menu bar", 460, 480, 486, 486, 26, 460},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ownExtentSince(c.own, c.fitted, c.now, c.minimum, c.extra), c.kept) << c.what;
}

// The room a screen leaves the window's inside, in points, where Qt puts points on the server's pixels by rounding:
// from the first pixel a place in points reaches past the free area's top-left and the frame, to the free area's far
// edges less the frame.
TEST(WindowExtentPixels, TheRoomIsWhatQtsRoundedPointsReachWithinTheFreeArea) {
    struct Case {
        const char* what;
        ScreenPixels screen;
        QMargins frame;
        QSize room;
    };
    const QMargins openbox(1, 20, 1, 5), icewm(5, 24, 5, 5);
    const Case cases[] = {
        {"a laptop's screen under openbox", {{0, 0, 1366, 738}, {0, 0, 1366, 738}, 1}, openbox, {1364, 713}},
        {"the same under icewm", {{0, 0, 1280, 694}, {0, 0, 1280, 694}, 1}, icewm, {1270, 665}},
        {"150 %, panels of 48 and 32 pixels: the first pixels a point reaches are 50 and 53",
         {{0, 0, 1280, 700}, {48, 32, 1872, 1018}, 1.5}, openbox, {1246, 661}},
        {"200 % on a second screen: its points start at its top-left pixel", {{1920, 0, 960, 540}, {1920, 0, 1920, 1080}, 2}, openbox, {958, 527}},
        {"no frame yet", {{0, 0, 1280, 700}, {0, 0, 1920, 1050}, 1.5}, {}, {1280, 700}},
    };
    for (const Case& c : cases) {
        const QSize room = roomOn(c.screen, c.frame);
        EXPECT_EQ(room, c.room) << c.what << ": got " << room.width() << "×" << room.height();
    }
    // A screen's pixels from its points, where the server doesn't say: the fewest Qt measures so.
    EXPECT_EQ(screenPixels(911, 1.5), 1366);
    EXPECT_EQ(screenPixels(700, 1.5), 1050);
    EXPECT_EQ(screenPixels(540, 2), 1079);
    EXPECT_EQ(pointsWithin(992, 1.5), 661);
    EXPECT_EQ(pointsWithin(991, 1.5), 660);
    EXPECT_EQ(pointsWithin(0, 1.5), 0);
}

// Where the window goes so that its frame lies on the screens' free areas: nowhere when it does, across two screens
// too; else moved the least that brings in what hangs off every screen, along one axis where that does; one larger
// than its screen keeps its top-left corner on it; one held to its screen's room lies on that screen along that axis.
// Places in points, as Qt rounds them to pixels.
TEST(WindowExtentPlace, OnlyWhatHangsOffEveryScreenIsBroughtIn) {
    struct Case {
        const char* what;
        QList<ScreenPixels> screens;
        QRect inside;  // pixels
        QPoint at;     // the same place in points
        QMargins frame;
        std::optional<QPoint> to;
        Qt::Orientations held = {};
        int own = 0;  // the screen Qt has it on
    };
    const QMargins openbox(1, 20, 1, 5), icewm(5, 24, 5, 5);
    const ScreenPixels portrait{{1920, 0, 800, 1280}, {1920, 0, 800, 1280}, 1};
    const ScreenPixels laptop{{0, 0, 1366, 738}, {0, 0, 1366, 738}, 1};
    const ScreenPixels fullHD{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1};
    const ScreenPixels secondFullHD{{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1};
    const ScreenPixels shortBeside{{1920, 0, 1366, 738}, {1920, 0, 1366, 738}, 1};
    const ScreenPixels panelled{{0, 0, 1280, 700}, {48, 32, 1872, 1018}, 1.5};
    const Case cases[] = {
        {"within its screen: stays", {laptop}, {171, 20, 1024, 713}, {171, 20}, openbox, std::nullopt},
        {"its bottom off the screen: up, no further", {laptop}, {171, 60, 1024, 713}, {171, 60}, openbox, QPoint(171, 20)},
        {"its top border above the screen: down by it", {{{0, 0, 1280, 694}, {0, 0, 1280, 694}, 1}}, {0, 19, 1024, 665}, {0, 19}, icewm,
         QPoint(5, 24)},
        {"across two screens where it fits: stays", {fullHD, secondFullHD}, {1701, 120, 1024, 699}, {1701, 120}, openbox, std::nullopt},
        {"on a shorter screen, hanging off its bottom: up onto it", {fullHD, shortBeside}, {1950, 300, 1024, 713}, {1950, 300}, openbox,
         QPoint(1950, 20)},
        {"across onto a shorter screen, the part over it hanging off: up only, still across", {fullHD, shortBeside}, {1500, 300, 1024, 713},
         {1500, 300}, openbox, QPoint(1500, 20)},
        {"larger than its screen: its top-left corner on it", {laptop}, {100, 100, 1500, 800}, {100, 100}, openbox, QPoint(1, 20)},
        {"150 %: its frame's top row under a panel of 32 pixels: down to the first place whose pixel clears it", {panelled},
         {49, 51, 1869, 992}, {33, 34}, openbox, QPoint(33, 35)},
        {"narrowed to a portrait screen, dropped with 140 pixels on the other: wholly onto it", {fullHD, portrait}, {1781, 120, 798, 699},
         {1781, 120}, openbox, QPoint(1921, 120), Qt::Horizontal, 1},
        {"as wide as the portrait screen but not narrowed to it: stays across", {fullHD, portrait}, {1781, 120, 798, 699}, {1781, 120}, openbox,
         std::nullopt, {}, 1},
        {"held to a shorter screen's height only, across two: stays across", {fullHD, shortBeside}, {1500, 20, 1024, 713}, {1500, 20}, openbox,
         std::nullopt, Qt::Vertical, 1},
        // icewm put the window 23 rows lower than Qt asked and didn't say so: Qt already holds the place that brings it in.
        {"Qt holds a place the window manager didn't grant: there, on its own screen, not onto the next",
         {{{0, 0, 1366, 768}, {0, 0, 1366, 702}, 1}, {{1366, 0, 1920, 1080}, {1366, 0, 1920, 1080}, 1}}, {100, 60, 1024, 660}, {100, 37}, icewm,
         QPoint(100, 37)},
    };
    for (const Case& c : cases) {
        const std::optional<QPoint> to = broughtIn(c.inside, c.at, c.frame, c.screens, c.own, c.held);
        EXPECT_EQ(to, c.to) << c.what << ": got " << (to ? std::to_string(to->x()) + "," + std::to_string(to->y()) : std::string("none"));
        if (!to) continue;
        // Where Qt puts it, its frame lies on the screens.
        QRegion free;
        for (const ScreenPixels& s : c.screens) free += s.free;
        const QRect framed = QRect(pixelOf(*to, c.screens, 0), c.inside.size()).marginsAdded(c.frame);
        if (framed.width() <= c.screens[0].free.width() && framed.height() <= c.screens[0].free.height()) {
            EXPECT_TRUE((QRegion(framed) - free).isEmpty()) << c.what;
        }
    }
}

// The monitor each of Qt's screens shows: matched by where it starts and how large it is, so that monitors cloned at
// one place are each their own whichever RandR lists first; by where it starts alone where none is as large (Qt
// rounds a scaled monitor's points); else the screen's own pixels.
TEST(WindowExtentPixels, EachScreenIsItsOwnMonitor) {
    struct Case {
        const char* what;
        QList<ScreenPixels> screens;
        QList<QRect> monitors;
        QList<QRect> matched;
    };
    const QRect small(0, 0, 1024, 768), large(0, 0, 1366, 768);
    const ScreenPixels smallScreen{small, {}, 1}, largeScreen{large, {}, 1};
    const Case cases[] = {
        {"cloned, listed alike", {smallScreen, largeScreen}, {small, large}, {small, large}},
        {"cloned, listed the other way", {smallScreen, largeScreen}, {large, small}, {small, large}},
        {"cloned, Qt's screens the other way", {largeScreen, smallScreen}, {small, large}, {large, small}},
        {"side by side", {largeScreen, {{1366, 0, 1920, 1080}, {}, 1}}, {{1366, 0, 1920, 1080}, large}, {large, {1366, 0, 1920, 1080}}},
        {"at 150 %: 911 points on 1366 pixels", {{{0, 0, 911, 512}, {}, 1.5}}, {large}, {large}},
        {"no monitor told: the screen's pixels", {{{0, 0, 911, 512}, {}, 1.5}}, {}, {large}},
        {"one monitor for two cloned screens: the other's own pixels", {smallScreen, largeScreen}, {large}, {small, large}},
    };
    for (const Case& c : cases) {
        const QList<QRect> matched = monitorsOf(c.screens, c.monitors);
        EXPECT_EQ(matched, c.matched) << c.what;
    }
}

// The screen a window belongs to is the one most of its frame lies on, whether or not its centre lies on any: a laptop's
// monitor (1366×768 at row 312) with a Full HD one on its right.
TEST(WindowExtentPixels, TheScreenMostOfTheFrameLiesOnIsItsOwn) {
    const QRect laptop(0, 312, 1366, 768), fullHD(1366, 0, 1920, 1080);
    const QList<ScreenPixels> screens{{laptop, laptop, 1}, {fullHD, fullHD, 1}};
    struct Case {
        const char* what;
        QRect frame;
        int current;
        std::optional<int> own;
        QList<ScreenPixels> screens;
    };
    const Case cases[] = {
        {"dropped low, its centre on none, most on the laptop's", {71, 710, 1500, 970}, 1, 0, screens},
        {"most on the Full HD one", {1000, 100, 1500, 900}, 0, 1, screens},
        {"as much on each: the one it was on", {1366 - 500, 400, 1000, 300}, 1, 1, screens},
        {"as much on each, the other way", {1366 - 500, 400, 1000, 300}, 0, 0, screens},
        {"on neither", {0, 0, 300, 200}, 1, std::nullopt, screens},
        {"most on a screen that shows nothing of the desktop: the other", {71, 710, 1500, 970}, 1, 1, {{laptop, {}, 1}, {fullHD, fullHD, 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(screenMostOn(c.frame, {laptop, fullHD}, c.screens, c.current), c.own) << c.what;
}

enum class Banner { watchWarning, sessionExpired, gear, noKeyringSetUp, keyringLocked };

// The banners given and no others, each with its longest text. An expired session is signed out; the other notices
// come to a signed-in window whose gear didn't load.
void showBanners(GearlessWindow& g, const QList<Banner>& banners) {
    Window& w = *g.w;
    using NotKept = MacAuthManager::NotKept;
    w.vm().setWatchWarning(banners.contains(Banner::watchWarning)
                               ? std::optional(QStringLiteral("Couldn't watch “roll-of-october”: the folder was moved or deleted while "
                                                              "it was watched. Choose it again to go on."))
                               : std::nullopt);
    if (banners.contains(Banner::gear) || banners.contains(Banner::noKeyringSetUp) || banners.contains(Banner::keyringLocked))
        g.signInWithoutGear();
    else if (w.view->auth().isLoggedIn())
        w.view->auth().expireSession();
    w.view->auth().setSessionExpired(banners.contains(Banner::sessionExpired));
    w.view->auth().setNotKept(banners.contains(Banner::noKeyringSetUp)  ? NotKept::noKeyringSetUp
                              : banners.contains(Banner::keyringLocked) ? NotKept::keyringLocked
                                                                        : NotKept::no);
    Window::settle();
}

// Three small negatives developed in the darkroom, the first selected, and the banner of an export of six frames.
void developRollWithExportDone(GearlessWindow& g) {
    const int holder[4] = {12, 16, 10, 14};
    const int rebate[4] = {14, 12, 16, 10};
    const SyntheticScan scan = syntheticScan(FilmType::colorNegative, 480, 320, holder, rebate);
    QStringList frames;
    for (const char* name : {"f1.tif", "f2.tif", "f3.tif"}) {
        writeScanTiff(scan.scan, g.dir.filePath(QString::fromLatin1(name)));
        frames << g.dir.filePath(QString::fromLatin1(name));
    }
    DarkroomViewModel& vm = g.w->view->darkroom();
    vm.importURLs(frames);
    ASSERT_TRUE(waitUntil([&] { return vm.queue().progress().first == 3 && !vm.isRunning(); }, 120000));
    vm.select(vm.queue().items[0].id);
    vm.exportRuns().showExportDone({6, {g.dir.filePath(QStringLiteral("Exports/roll-of-october/f1.heic"))}, std::nullopt});
    Window::settle();
}

// The application's menus over the window, as the application shows them: their titles change with the language.
void addMenuBar(QMainWindow& window) {
    window.menuBar()->addMenu(QStringLiteral("MORV HEIC Converter"));
    DarkroomCommands::install(&window);
    Window::settle();
}

// Each banner of the window with its longest text: the watch warning across the top, and the floating notices
// (an expired session, gear that didn't load, a sign-in the keyring did not keep), in the converter and in the
// darkroom with a roll developed and an export's done banner up, at the window's smallest, default and a middle
// size. No control of the window, in the header or the content, lies under a banner: where the header has no
// room for a notice, it takes a strip of its own under the header, and the window's minimum grows by the strip
// while it shows.
TEST_F(ConverterFit, NoControlOfTheWindowIsEverUnderABanner) {
    for (const char* mode : {"converter", "darkroom"}) {
        UserDefaults::standard().setString("app_mode", mode);
        GearlessWindow g;
        Window& w = *g.w;
        const bool darkroom = QLatin1String(mode) == "darkroom";
        if (darkroom) {
            ASSERT_NO_FATAL_FAILURE(developRollWithExportDone(g));
        }
        const auto show = [&](std::optional<Banner> banner) { showBanners(g, banner ? QList{*banner} : QList<Banner>{}); };
        for (L locale : LanguageManager::allCases) {
            LanguageManager::shared().setLocale(locale);
            Window::settle();
            const QSize smallest = w.window.minimumSize();
            QList<std::pair<const char*, QSize>> sizes = windowSizes(w);
            sizes.append({"middle", QSize(darkroom ? 1200 : 900, sizes.back().second.height()).expandedTo(smallest)});
            for (const auto& [sizeName, size] : sizes) {
                w.window.resize(size);
                Window::settle();
                for (const auto& [banner, name] : {std::pair{Banner::watchWarning, "watchWarning"},
                                                   std::pair{Banner::sessionExpired, "sessionBanner"},
                                                   std::pair{Banner::gear, "gearBanner"},
                                                   std::pair{Banner::noKeyringSetUp, "keepBanner"},
                                                   std::pair{Banner::keyringLocked, "keepBanner"}}) {
                    if (banner == Banner::watchWarning && darkroom) continue;
                    show(banner);
                    w.window.resize(size);
                    Window::settle();
                    const std::string where = QStringLiteral("%1, %2, %3 window, %4")
                                                  .arg(QString::fromLatin1(mode), LanguageManager::rawValue(locale),
                                                       QString::fromLatin1(sizeName), QString::fromLatin1(name))
                                                  .toStdString();
                    ASSERT_EQ(w.window.size(), size.expandedTo(w.window.minimumSize())) << where;
                    QWidget* shown = w.find(QString::fromLatin1(name));
                    ASSERT_TRUE(shown) << where;
                    const QRect inView(shown->mapTo(w.view, QPoint(0, 0)), shown->size());
                    EXPECT_TRUE(w.view->rect().contains(inView))
                        << where << ": " << inView.left() << "…" << inView.right() << " in a view " << w.view->width() << " wide";
                    expectUnclipped(&w.window, QString::fromStdString(where));
                    if (banner == Banner::watchWarning) continue;
                    // A banner below the header stands in a strip that raises the window's minimum by its height.
                    if (QWidget* strip = w.find(QStringLiteral("bannerStrip")); strip && inView.top() >= strip->mapTo(w.view, QPoint(0, 0)).y()) {
                        EXPECT_TRUE(QRect(strip->mapTo(w.view, QPoint(0, 0)), strip->size()).contains(inView)) << where;
                        EXPECT_GE(w.window.minimumHeight(), smallest.height() + strip->height()) << where;
                    }
                    for (QWidget* control : w.view->findChildren<QWidget*>()) {
                        if (!control->isVisible() || !isControl(control) || control == shown || shown->isAncestorOf(control) ||
                            control->isAncestorOf(shown))
                            continue;
                        const QRect under = shownPart(control, w.view);
                        EXPECT_FALSE(under.intersects(inView))
                            << where << ": lies on " << control->metaObject()->className() << " " << control->objectName().toStdString()
                            << " at " << under.left() << "…" << under.right() << ", " << under.top() << "…" << under.bottom() << " (banner "
                            << inView.left() << "…" << inView.right() << ", " << inView.top() << "…" << inView.bottom() << ")";
                    }
                }
                show(std::nullopt);
                // The strip goes with the banner, and the window's minimum with it.
                EXPECT_EQ(w.window.minimumSize(), smallest) << mode << ", " << LanguageManager::rawValue(locale).toStdString() << ", "
                                                            << sizeName << " window, no banner";
            }
        }
        LanguageManager::shared().setLocale(L::en);
    }
}

// Between two settled states the window paints too: a banner that moves under the header, as it appears, as the
// language changes or as the window narrows, never shows on a control in any frame painted on the way, also not
// in the one before its strip has pushed the content down.
TEST_F(ConverterFit, NoFramePaintsABannerOnAControl) {
    struct PaintedOnControls : QObject {
        ContentView* view = nullptr;
        QString step;
        QStringList found;
        bool eventFilter(QObject* o, QEvent* e) override {
            auto* banner = qobject_cast<QWidget*>(o);
            if (e->type() != QEvent::Paint || !banner || banner != view->statusBannerView()) return false;
            const QRect at(banner->mapTo(view, QPoint(0, 0)), banner->size());
            for (QWidget* control : view->findChildren<QWidget*>())
                if (control->isVisible() && isControl(control) && !banner->isAncestorOf(control) && shownPart(control, view).intersects(at))
                    found << step + QStringLiteral(": ") + control->objectName();
            return false;
        }
    } spy;
    Window w;
    spy.view = w.view;
    qApp->installEventFilter(&spy);
    const auto stopSpying = qScopeGuard([&] { qApp->removeEventFilter(&spy); });
    // Each step runs as the event loop would run it, painting on the way.
    const auto step = [&](const char* what, const std::function<void()>& act) {
        spy.step = QString::fromLatin1(what);
        act();
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QTest::qWait(2);
        }
    };
    MacAuthManager& auth = w.view->auth();
    // Taller than its minimum, the window doesn't grow for the strip: the content moves in a layout pass of its own.
    step("at the smallest width", [&] { w.window.resize(w.window.minimumWidth(), w.window.minimumHeight() + 120); });
    step("an expired session", [&] { auth.setSessionExpired(true); });
    step("Japanese", [&] { LanguageManager::shared().setLocale(L::ja); });
    step("Traditional Chinese, over the header", [&] { LanguageManager::shared().setLocale(L::zhHant); });
    step("English again", [&] { LanguageManager::shared().setLocale(L::en); });
    step("the banner gone", [&] { auth.setSessionExpired(false); });
    step("the banner back", [&] { auth.setSessionExpired(true); });
    step("wide", [&] { w.window.resize(1600, w.window.height()); });
    step("narrowed again", [&] { w.window.resize(w.window.minimumWidth(), w.window.height()); });
    ASSERT_TRUE(w.find(QStringLiteral("sessionBanner"))) << "the banner stands at the end";
    EXPECT_TRUE(spy.found.isEmpty()) << "painted on " << spy.found.join(QStringLiteral(", ")).toStdString();
}

// A window at its smallest grows by a banner's strip or by the watch warning, and gives that height back when they
// go, also after a switch to the darkroom meanwhile; a language switch meanwhile that leaves the banner in its strip
// moves nothing. A window resized while they showed keeps its size, also when the user dragged only its width.
TEST_F(ConverterFit, TheHeightABannerTookIsGivenBackWhenItGoes) {
    Window w;
    MacAuthManager& auth = w.view->auth();
    enum class Meanwhile { nothing, japanese, resized, darkroom, widthDragged };
    struct Case {
        const char* what;
        std::function<void(bool)> show;
        Meanwhile meanwhile;
    };
    const auto session = [&](bool on) { auth.setSessionExpired(on); };
    const auto warning = [&](bool on) {
        w.vm().setWatchWarning(on ? std::optional(QStringLiteral("Couldn't watch “roll-of-october”: the folder was moved or deleted "
                                                                 "while it was watched. Choose it again to go on."))
                                  : std::nullopt);
    };
    // The user's drag comes last: from then on the height is the user's.
    const Case cases[] = {
        {"an expired session", session, Meanwhile::nothing},
        {"an expired session, Japanese meanwhile", session, Meanwhile::japanese},
        {"an expired session, the window resized meanwhile", session, Meanwhile::resized},
        {"an expired session, the darkroom meanwhile", session, Meanwhile::darkroom},
        {"the watch warning", warning, Meanwhile::nothing},
        {"the watch warning, the window resized meanwhile", warning, Meanwhile::resized},
        {"the watch warning, the darkroom meanwhile", warning, Meanwhile::darkroom},
        {"an expired session, its width dragged meanwhile", session, Meanwhile::widthDragged},
    };
    for (const Case& c : cases) {
        LanguageManager::shared().setLocale(L::en);
        w.controller().setModeSelection(AppMode::convert);
        settleTwice();
        const QSize smallest = w.window.minimumSize();
        w.window.resize(smallest);
        Window::settle();
        c.show(true);
        settleTwice();
        const QSize grown = w.window.size();
        EXPECT_GT(grown.height(), smallest.height()) << c.what;
        int expected = smallest.height();
        switch (c.meanwhile) {
        case Meanwhile::nothing: break;
        case Meanwhile::japanese: {
            // Whether the banner still needs its strip in another language depends on the faces that draw it
            // (without a CJK face its text is a row of narrow boxes): a switch that leaves it there moves nothing,
            // one that lets it float over the header gives the strip's height back.
            LanguageManager::shared().setLocale(L::ja);
            settleTwice();
            QWidget* strip = w.find(QStringLiteral("bannerStrip"));
            ASSERT_TRUE(strip) << c.what;
            const bool inStrip = strip->height() > 0;
            EXPECT_EQ(w.window.height(), inStrip ? grown.height() : smallest.height())
                << c.what << (inStrip ? ", the banner still in its strip" : ", the banner over the header");
            break;
        }
        case Meanwhile::resized:
            w.window.resize(w.window.width(), w.window.height() + 40);
            Window::settle();
            expected = w.window.height();
            break;
        case Meanwhile::darkroom:
            w.controller().setModeSelection(AppMode::darkroom);
            settleTwice();
            expected = w.controller().minimumHeight();
            break;
        case Meanwhile::widthDragged:
            // As the window system resizes it when the user drags its edge.
            w.window.windowHandle()->resize(w.window.width() + 80, w.window.height());
            settleTwice();
            ASSERT_EQ(w.window.height(), grown.height()) << c.what;
            expected = grown.height();
            break;
        }
        c.show(false);
        settleTwice();
        EXPECT_EQ(w.window.height(), expected) << c.what;
    }
}

// The user's drags of the window's width alone, across the width where the keyring notice moves between its strip
// and the header, leave its height where the user set it: the content gives the strip its room.
TEST_F(ConverterFit, AWidthTheUserDragsLeavesTheHeightWhereTheUserSetIt) {
    for (const char* mode : {"converter", "darkroom"}) {
        UserDefaults::standard().setString("app_mode", mode);
        GearlessWindow g;
        Window& w = *g.w;
        ASSERT_NO_FATAL_FAILURE(showBanners(g, {Banner::noKeyringSetUp}));
        settleTwice();
        const int narrow = w.window.minimumWidth(), wide = 1600;
        const int height = w.controller().minimumHeight() + 10;
        const auto drag = [&](int width, int height) {
            w.window.windowHandle()->resize(width, height);
            settleTwice();
        };
        // Wide enough for the notice to float over the header, then as high as the user likes it.
        drag(wide, w.window.height());
        drag(wide, height);
        for (int width : {narrow, wide, narrow}) {
            drag(width, w.window.height());
            const std::string where = std::string(mode) + " at " + std::to_string(width);
            QWidget* strip = w.find(QStringLiteral("bannerStrip"));
            ASSERT_TRUE(strip) << where;
            EXPECT_EQ(strip->height() > 0, width == narrow) << where << ": the notice takes its strip in the narrow window only";
            EXPECT_EQ(w.window.width(), width) << where;
            EXPECT_EQ(w.window.height(), height) << where;
            expectUnclipped(&w.window, QString::fromStdString(where));
        }
    }
}

// The window's minimum is the content's and the menu bar's as they are in the language shown, from the switch on.
TEST_F(ConverterFit, TheMinimumFitsTheMenuBarOfTheLanguageShown) {
    for (const char* mode : {"converter", "darkroom"}) {
        UserDefaults::standard().setString("app_mode", mode);
        Window w;
        addMenuBar(w.window);
        for (L locale : {L::en, L::ja, L::en, L::zhHant, L::en}) {
            LanguageManager::shared().setLocale(locale);
            settleTwice();
            EXPECT_EQ(w.window.minimumHeight(), w.view->minimumSizeHint().height() + w.window.menuBar()->height())
                << mode << ", " << LanguageManager::rawValue(locale).toStdString() << ", a menu bar " << w.window.menuBar()->height()
                << " high";
        }
    }
}

// The output folder's drive is out and can't be told wherever it is mounted, or its bookmark (an earlier version's)
// noted no drive and the folder isn't found: a note under its row says where the folder was looked for. In every
// language, at the smallest and the default size, the note fits its line as a whole sentence, the folder's path in
// it shortened in its middle where the line is short.
TEST_F(ConverterFit, TheNoteOfAnOutputDriveThatIsOutIsAWholeSentence) {
    QTemporaryDir dir;
    const QString drive = dir.filePath(QStringLiteral("media/someone/NIKON D850 CARD"));
    const QString folder = drive + QStringLiteral("/DCIM/converted-for-the-lab/2026-12-16");
    ASSERT_TRUE(QDir().mkpath(drive));
    for (const bool driveNoted : {true, false}) {
        SCOPED_TRACE(driveNoted ? "its drive noted" : "no drive noted");
        // Noted, its drive's mount point is a bare folder now, and it has no identity to look for it by elsewhere.
        const QString key = QStringLiteral("morv.export.outputBookmark");
        QJsonObject bookmark{{"format", "morv-bookmark-1"}, {"path", folder}, {"device", "1"}, {"inode", "1"}};
        if (driveNoted) bookmark.insert("drive", drive);
        UserDefaults::standard().setData(key, QJsonDocument(bookmark).toJson(QJsonDocument::Compact));
        const auto forget = qScopeGuard([&] { UserDefaults::standard().remove(key); });
        Window w;
        OutputSettingsModel& settings = w.vm().outputSettings();
        ASSERT_TRUE(waitUntil([&] { return settings.outputDriveOut(); }));
        for (L locale : LanguageManager::allCases) {
            LanguageManager::shared().setLocale(locale);
            Window::settle();
            // The note's text around the path, in this language.
            const QStringList around = settings.outputDriveOutNote([](const QString&) { return QStringLiteral("\x01"); }).split(u'\x01');
            ASSERT_EQ(around.size(), 2);
            for (const auto& [sizeName, size] : windowSizes(w)) {
                w.window.resize(size);
                Window::settle();
                const std::string at = LanguageManager::rawValue(locale).toStdString() + ", " + sizeName + " window";
                auto* note = w.find<ElidedLabel>(QStringLiteral("outputDriveNote"));
                ASSERT_TRUE(note) << at;
                expectUnclipped(&w.window, QString::fromStdString(at));
                const QString shown = note->shown();
                EXPECT_LE(note->fontMetrics().horizontalAdvance(shown), note->width()) << at << ": " << shown.toStdString();
                ASSERT_TRUE(shown.startsWith(around[0]) && shown.endsWith(around[1])) << at << ": " << shown.toStdString();
                const QString path = shown.mid(around[0].size(), shown.size() - around[0].size() - around[1].size());
                const qsizetype cut = path.indexOf(u'…');
                EXPECT_TRUE(cut < 0 ? path == folder : folder.startsWith(path.left(cut)) && folder.endsWith(path.mid(cut + 1)))
                    << at << ": " << path.toStdString();
                // Shortened only as far as the line needs: the folder's own name stays.
                EXPECT_TRUE(path.endsWith(QStringLiteral("/2026-12-16"))) << at << ": " << path.toStdString();
                if (std::string_view(sizeName) == "smallest") {
                    EXPECT_GE(cut, 0) << at << ": the line has room for the whole path";
                }
            }
        }
    }
}

// A watch warning that appears raises the window's minimum by its height at the narrowest width, and gives it
// back when dismissed: at the new minimum the converter's drop zone shows its parts apart and whole.
TEST_F(ConverterFit, AWatchWarningRaisesTheWindowsMinimumByItsHeight) {
    for (const char* mode : {"converter", "darkroom"}) {
        UserDefaults::standard().setString("app_mode", mode);
        Window w;
        for (L locale : LanguageManager::allCases) {
            LanguageManager::shared().setLocale(locale);
            Window::settle();
            const QSize before = w.window.minimumSize();
            w.window.resize(before);
            w.vm().setWatchWarning(QStringLiteral("Couldn't watch “roll-of-october”: the folder was moved or deleted while it was "
                                                  "watched. Choose it again to go on."));
            Window::settle();
            const std::string where = std::string(mode) + ", " + LanguageManager::rawValue(locale).toStdString();
            QWidget* warning = w.find(QStringLiteral("watchWarning"));
            ASSERT_TRUE(warning) << where;
            EXPECT_EQ(w.window.minimumWidth(), before.width()) << where;
            EXPECT_GE(w.window.minimumHeight(), before.height() + warning->heightForWidth(w.view->minimumSizeHint().width())) << where;
            w.window.resize(w.window.minimumSize());
            Window::settle();
            EXPECT_EQ(warning->height(), warning->heightForWidth(warning->width())) << where;
            expectUnclipped(&w.window, QString::fromStdString(where));
            if (QWidget* zone = w.find(QStringLiteral("dropZone"))) {
                const QWidgetList parts = zone->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
                for (qsizetype i = 0; i < parts.size(); ++i)
                    for (qsizetype j = i + 1; j < parts.size(); ++j)
                        if (parts[i]->isVisible() && parts[j]->isVisible()) {
                            EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry()))
                                << where << ": the drop zone's " << parts[i]->metaObject()->className() << " "
                                << parts[i]->geometry().top() << "…" << parts[i]->geometry().bottom() << " and "
                                << parts[j]->metaObject()->className() << " " << parts[j]->geometry().top() << "…"
                                << parts[j]->geometry().bottom();
                        }
            } else {
                EXPECT_STREQ(mode, "darkroom");
            }
            w.vm().setWatchWarning(std::nullopt);
            Window::settle();
            EXPECT_EQ(w.window.minimumSize(), before) << where;
        }
    }
}

// On a laptop's screen, 1366×768 less a 30-pixel panel (the suite runs on an offscreen screen of that size).
class LaptopScreen : public ConverterFit {
protected:
    void SetUp() override {
        ConverterFit::SetUp();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        if (area.size() != QSize(1366, 738))
            GTEST_SKIP() << "needs a 1366×738 screen (QT_QPA_PLATFORM=offscreen:configfile=tests/support/laptop-screen.json), not "
                         << area.width() << "×" << area.height();
    }
};

// The window inside the screen's free area, and every control in it as far as its parents show it.
void expectOnTheScreen(QMainWindow& window, const std::string& where) {
    const QRect screen = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << where << ": the window " << frame.top() << "…" << frame.bottom() << " on a screen " << screen.top()
                                        << "…" << screen.bottom();
    expectControlsOnTheScreen(&window, QString::fromStdString(where));
    expectUnclipped(&window, QString::fromStdString(where));
}

// The window at its smallest with a banner, and with the keyring notice and the watch warning together, in both
// modes (the darkroom with a roll developed and an export's done banner up, its light table and its single frame)
// and every language: the window stays on the screen and so does every control in it, whole where its parents
// show it.
TEST_F(LaptopScreen, EveryControlStaysOnTheScreenWhateverBannersShow) {
    const QList<QList<Banner>> shown = {{Banner::watchWarning},   {Banner::sessionExpired}, {Banner::gear},
                                        {Banner::noKeyringSetUp}, {Banner::keyringLocked},  {Banner::noKeyringSetUp, Banner::watchWarning}};
    const char* const names[] = {"the watch warning", "an expired session", "the gear banner", "no keyring set up", "a locked keyring",
                                 "no keyring set up and the watch warning"};
    for (const char* mode : {"converter", "darkroom"}) {
        UserDefaults::standard().setString("app_mode", mode);
        GearlessWindow g;
        Window& w = *g.w;
        addMenuBar(w.window);
        const bool darkroom = QLatin1String(mode) == "darkroom";
        if (darkroom) {
            ASSERT_NO_FATAL_FAILURE(developRollWithExportDone(g));
        }
        for (L locale : LanguageManager::allCases) {
            LanguageManager::shared().setLocale(locale);
            for (qsizetype i = 0; i < shown.size(); ++i) {
                ASSERT_NO_FATAL_FAILURE(showBanners(g, {}));
                w.window.resize(w.window.minimumSize());
                // A little down the screen, where a window manager may have put it: a window that grows moves up.
                w.window.move(0, 20);
                settleTwice();
                ASSERT_NO_FATAL_FAILURE(showBanners(g, shown[i]));
                settleTwice();
                const std::string where =
                    std::string(mode) + ", " + LanguageManager::rawValue(locale).toStdString() + ", " + names[i];
                expectOnTheScreen(w.window, darkroom ? where + ", light table" : where);
                if (!darkroom) continue;
                // The single frame, its picture and the inspector under the same banners.
                DarkroomViewModel& vm = w.view->darkroom();
                w.view->findChild<DarkroomView*>()->openDetail(vm.queue().items[0].id);
                settleTwice();
                expectOnTheScreen(w.window, where + ", single frame");
                vm.setStage(DarkroomViewModel::Stage::table);
            }
        }
        LanguageManager::shared().setLocale(L::en);
    }
}

// The height a banner forced the window to is given back when the banner goes, whoever set the height before: the
// user, who dragged the converter to its smallest in any language, where the session's notice (in the header or in a
// strip of its own, as the fonts have it) and then a watch warning need more than the content can give; or the
// window itself, taller than its minimum in the converter, when a switch to the darkroom came while the keyring
// notice's strip showed.
TEST_F(LaptopScreen, TheHeightABannerForcedIsGivenBackWhoeverSetTheHeightBefore) {
    const auto stripShows = [](Window& w) {
        QWidget* strip = w.find(QStringLiteral("bannerStrip"));
        return strip && strip->height() > 0;
    };
    // So long that it wraps to more lines than the content has room to give, whatever the fonts measure.
    QString warning;
    for (int i = 0; i < 20; ++i)
        warning += QStringLiteral("Couldn't watch “roll-of-october”: the folder was moved or deleted while it was watched. ");
    for (L locale : LanguageManager::allCases) {
        SCOPED_TRACE(LanguageManager::rawValue(locale).toStdString());
        LanguageManager::shared().setLocale(locale);
        Window w;
        addMenuBar(w.window);
        settleTwice();
        const QSize smallest = w.window.minimumSize();
        w.window.resize(QSize(MORVHEICConverterApp::kDefaultWidth, MORVHEICConverterApp::kDefaultHeight).expandedTo(smallest));
        settleTwice();
        // As the window system resizes it when the user drags its corner; the window takes the size once it settles.
        w.window.windowHandle()->resize(smallest);
        QTest::qWait(2 * WindowPlacement::kSettleMs);
        ASSERT_EQ(w.window.size(), smallest);
        w.view->auth().setSessionExpired(true);
        settleTwice();
        const int withTheSession = w.window.height();
        w.vm().setWatchWarning(warning);
        settleTwice();
        const int forced = w.window.height();
        ASSERT_GT(forced, smallest.height()) << "the content has no more to give";
        w.vm().setWatchWarning(std::nullopt);
        settleTwice();
        EXPECT_EQ(w.window.height(), withTheSession) << "forced to " << forced << (stripShows(w) ? ", the session's strip shows" : "");
        w.view->auth().setSessionExpired(false);
        settleTwice();
        EXPECT_EQ(w.window.height(), smallest.height()) << "forced to " << forced;
    }
    LanguageManager::shared().setLocale(L::en);
    {
        Window w;
        addMenuBar(w.window);
        w.window.resize(QSize(MORVHEICConverterApp::kDefaultWidth, MORVHEICConverterApp::kDefaultHeight).expandedTo(w.window.minimumSize()));
        settleTwice();
        w.view->auth().setNotKept(MacAuthManager::NotKept::noKeyringSetUp);
        settleTwice();
        ASSERT_TRUE(stripShows(w)) << "the keyring notice hangs in its strip";
        w.controller().setModeSelection(AppMode::darkroom);
        settleTwice();
        const int forced = w.window.height();
        w.click(QStringLiteral("bannerButton"));
        settleTwice();
        ASSERT_FALSE(w.view->auth().signInNotKept());
        EXPECT_LT(w.window.height(), forced);
        EXPECT_EQ(w.window.height(), w.window.minimumHeight()) << "forced to " << forced;
    }
}

} // namespace

