// The darkroom screen in the real window: the drop highlights the empty state, one drop is one import, and
// the dropped scans develop on the light table.
#include "MainWindowFixture.hpp"

#include "app/Controls.hpp"
#include "startup/RawDecoderHooks.hpp"
#include "darkroom/DarkroomTestSeam.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSupport.hpp"
#include "support/ColourTwins.hpp"
#include "support/SyntheticScan.hpp"
#include "imageio/ImageSource.hpp"
#include "samples/DarkroomImproveModel.hpp"
#include "samples/SampleTestSupport.hpp"
#include "ui/darkroom/ConsentCardSlot.hpp"
#include "ui/darkroom/DarkroomActionBar.hpp"
#include "ui/darkroom/DarkroomEmptyState.hpp"
#include "ui/darkroom/DarkroomView.hpp"
#include "ui/darkroom/FilmstripBar.hpp"
#include "ui/darkroom/FrameDetailView.hpp"
#include "ui/darkroom/LightTableGrid.hpp"
#include "ui/inspector/DarkroomExportSettingsButton.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QDirIterator>
#include <QMenu>
#include <QDragLeaveEvent>
#include <QFileInfo>
#include <QScrollBar>

namespace morv::test {
namespace {

using Kind = NegativeBatchItem::State::Kind;

class DarkroomScreen : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        UserDefaults::standard().setString("app_mode", "darkroom");
        UserDefaults::standard().remove("morv.darkroom.thumbWidth");
        installRawDecoderHooks(); // as the application does at start-up
        QFile::remove(darkroomSupportDirectory() + "/session.json"); // no roll left by an earlier test
    }
    void TearDown() override { UserDefaults::standard().remove("app_mode"); }

    // Sends a drag carrying `mime` over the darkroom screen; whether it was taken.
    static bool dragEnter(QWidget* screen, QMimeData* mime) {
        QDragEnterEvent enter(QPoint(screen->width() / 2, screen->height() / 2), Qt::CopyAction, mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(screen, &enter);
        return enter.isAccepted();
    }
    static void drop(QWidget* screen, QMimeData* mime) {
        QDropEvent dropped(QPointF(screen->width() / 2.0, screen->height() / 2.0), Qt::CopyAction, mime, Qt::LeftButton,
                           Qt::NoModifier);
        QApplication::sendEvent(screen, &dropped);
    }
    // One drag of local files, taken and dropped on the screen.
    static void dropFiles(QWidget* screen, const QStringList& paths) {
        QMimeData files;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        files.setUrls(urls);
        ASSERT_TRUE(dragEnter(screen, &files));
        drop(screen, &files);
    }
    // Three copies of a synthetic colour negative of this size; their paths.
    QStringList threeScans(int w, int h) {
        const int holder[4] = {12, 16, 10, 14};
        const int rebate[4] = {14, 12, 16, 10};
        const SyntheticScan scan = syntheticScan(FilmType::colorNegative, w, h, holder, rebate);
        QStringList paths;
        for (const char* name : {"f1.tif", "f2.tif", "f3.tif"}) {
            writeScanTiff(scan.scan, dir.filePath(name));
            paths << dir.filePath(name);
        }
        return paths;
    }

    QTemporaryDir dir;
};

TEST_F(DarkroomScreen, DragHighlightsTheEmptyStateAndOnlyFileDragsAreTaken) {
    Window w;
    auto* screen = w.find<DarkroomView>("darkroomView");
    ASSERT_TRUE(screen);
    auto* empty = w.find<DarkroomEmptyState>("darkroomEmptyState");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->isTargeted());

    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    EXPECT_FALSE(dragEnter(screen, &text));
    EXPECT_FALSE(empty->isTargeted());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(dir.filePath("a.tif"))});
    EXPECT_TRUE(dragEnter(screen, &files));
    EXPECT_TRUE(empty->isTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(screen, &leave);
    EXPECT_FALSE(empty->isTargeted());

    // Browse asks for files or a folder. The files panel takes several at once; a cancelled panel imports
    // nothing. The folder panel brings a whole roll folder.
    const auto browse = [&](const char* item) {
        QTest::mouseClick(empty->browseButton(), Qt::LeftButton);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->objectName(), "browseMenu");
        auto* action = menu->findChild<QAction*>(item);
        ASSERT_TRUE(action) << item;
        menu->close();
        action->trigger();
        Window::settle();
    };
    w.scripted.answers = {std::nullopt};
    browse("browseFiles");
    ASSERT_EQ(w.scripted.requests.size(), 1);
    EXPECT_EQ(w.scripted.requests[0].kind, FileChooserRequest::Kind::files);
    EXPECT_TRUE(w.scripted.requests[0].multiple);
    EXPECT_EQ(w.scripted.requests[0].message(), "Choose negative scans or a folder");
    // The darkroom's own types come first in the panel's filters, every file after them.
    EXPECT_EQ(w.scripted.requests[0].nameFilters(), DarkroomViewModel::importNameFilters());
    EXPECT_TRUE(w.view->darkroom().queue().items.empty());

    QDir().mkpath(dir.filePath("roll"));
    for (const char* name : {"roll/a.tif", "roll/b.tif"})
        encodeImage(photo(48, 32, 1), ImageFileType::tiff, dir.filePath(name), {.threads = 1});
    w.scripted.answers = {QStringList{dir.filePath("roll")}};
    browse("browseFolder");
    ASSERT_EQ(w.scripted.requests.size(), 2);
    EXPECT_EQ(w.scripted.requests[1].kind, FileChooserRequest::Kind::folder);
    EXPECT_EQ(w.scripted.requests[1].message(), "Choose negative scans or a folder");
    ASSERT_TRUE(waitUntil([&] { return w.view->darkroom().queue().items.size() == 2; }));
    QStringList names;
    for (const QString& url : w.view->darkroom().sourceURLs()) names << QFileInfo(url).fileName();
    EXPECT_EQ(names, (QStringList{"a.tif", "b.tif"}));
}

TEST_F(DarkroomScreen, DroppedScansDevelopOnTheLightTable) {
    QStringList paths = threeScans(480, 320);
    // A camera file and its JPEG twin, the twin dropped first: one import over the whole drop keeps only the
    // camera file, whatever the order of the drop.
    encodeImage(photo(96, 64, 1), ImageFileType::jpeg, dir.filePath("f4.jpg"), {.threads = 1});
    ASSERT_TRUE(writeLinearDng(dir.filePath("f4.dng"), 96, 64));
    paths.prepend(dir.filePath("f4.jpg"));
    paths.append(dir.filePath("f4.dng"));

    Window w;
    auto* screen = w.find<DarkroomView>("darkroomView");
    ASSERT_TRUE(screen);
    dropFiles(screen, paths);
    EXPECT_FALSE(screen->isDropTargeted());

    DarkroomViewModel& vm = w.view->darkroom();
    // The drop is looked at off the window's thread: the frames join once their drive has answered.
    ASSERT_TRUE(waitUntil([&] { return vm.queue().items.size() == 4u; }));
    QStringList names;
    for (const auto& item : vm.queue().items) names << QFileInfo(vm.sourceURLs().value(int(item.sourceIndex))).fileName();
    EXPECT_TRUE(names.contains("f4.dng"));
    EXPECT_FALSE(names.contains("f4.jpg"));

    auto* grid = w.find<LightTableGrid>("lightTableGrid");
    ASSERT_TRUE(grid);
    EXPECT_EQ(screen->currentStage(), grid);
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(vm.queue().items.begin(), vm.queue().items.end(),
                               [](const auto& item) { return item.state.kind == Kind::done || item.state.kind == Kind::failed; });
        },
        120000));
    for (const auto& item : vm.queue().items) EXPECT_EQ(item.state, NegativeBatchItem::State::done()) << item.state.reason;
    for (const auto& item : vm.queue().items) {
        EXPECT_FALSE(vm.thumbnails().value(item.id).isNull());
        EXPECT_FALSE(vm.negativeThumbnails().value(item.id).isNull());
    }
    grid->grab();
    EXPECT_EQ(grid->lastPaintedTiles(), 4);

    // A click selects the tile under it; the size control steps the width and keeps it.
    const QRectF second = grid->tileRect(1);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      QPoint(int(second.center().x()), int(second.center().y()) - grid->verticalScrollBar()->value()));
    EXPECT_EQ(vm.selectedID(), vm.queue().items[1].id);
    grid->stepThumbWidth(true);
    EXPECT_EQ(UserDefaults::standard().doubleValue("morv.darkroom.thumbWidth"), 360.0);
}

// A scan whose name isn't text, beside the twin whose name is its U+FFFD spelling: dropped (as a file manager's
// URL names it, by its bytes), in a dropped folder, or in a folder chosen with Browse, the file given is the one on
// the light table, and so is its picture; a folder's files are all taken.
TEST_F(DarkroomScreen, AScanWhoseNameIsntTextIsTheOneTakenNotItsTwin) {
    using test::Shown;
    struct Case {
        const char* what;
        bool dropped;      // else chosen with Browse's folder panel
        QByteArray given;  // below the case's folder
        QList<std::pair<QByteArray, Shown>> taken;
    };
    const QByteArray red = test::rawName("caf", ".tif"), blue = test::twinName("caf", ".tif");
    const QByteArray roll = test::rawName("roll ", ""), twinRoll = test::twinName("roll ", "");
    const Case cases[] = {
        {"the scan dropped", true, "both/" + red, {{"both/" + red, Shown::red}}},
        {"its folder dropped", true, "both", {{"both/" + red, Shown::red}, {"both/" + blue, Shown::blue}}},
        {"its folder chosen", false, "both", {{"both/" + red, Shown::red}, {"both/" + blue, Shown::blue}}},
        {"a folder whose name isn't text chosen", false, roll, {{roll + "/a.tif", Shown::red}}},
        {"a folder whose name isn't text dropped", true, roll, {{roll + "/a.tif", Shown::red}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(darkroomSupportDirectory() + "/session.json");  // no roll of the case before
        test::BytesFolder folder;
        ASSERT_EQ(::mkdir((folder.path() + "/both").constData(), 0700), 0);
        test::writeTwins(folder.path() + "/both", "caf", ".tif", ImageFileType::tiff);
        ASSERT_EQ(::mkdir((folder.path() + '/' + roll).constData(), 0700), 0);
        ASSERT_EQ(::mkdir((folder.path() + '/' + twinRoll).constData(), 0700), 0);
        test::writePlain(folder.path() + '/' + roll + "/a.tif", true, ImageFileType::tiff);
        test::writePlain(folder.path() + '/' + twinRoll + "/a.tif", false, ImageFileType::tiff);
        const QString given = decodePath(folder.path() + '/' + c.given);

        QList<QByteArray> taken;
        {
            Window w;
            auto* screen = w.find<DarkroomView>("darkroomView");
            ASSERT_TRUE(screen);
            if (c.dropped) {
                QMimeData files;
                files.setUrls({localFileUrl(given)});
                ASSERT_TRUE(dragEnter(screen, &files));
                drop(screen, &files);
            } else {
                auto* empty = w.find<DarkroomEmptyState>("darkroomEmptyState");
                ASSERT_TRUE(empty);
                w.scripted.answers = {QStringList{given}};
                QTest::mouseClick(empty->browseButton(), Qt::LeftButton);
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                ASSERT_TRUE(menu);
                auto* action = menu->findChild<QAction*>("browseFolder");
                ASSERT_TRUE(action);
                menu->close();
                action->trigger();
            }
            DarkroomViewModel& vm = w.view->darkroom();
            ASSERT_TRUE(waitUntil([&] {
                return vm.queue().items.size() == std::size_t(c.taken.size()) &&
                       std::all_of(vm.queue().items.begin(), vm.queue().items.end(), [&](const auto& item) {
                           return item.state.kind == Kind::done || item.state.kind == Kind::failed;
                       });
            }, 120000)) << vm.queue().items.size() << " frames; " << vm.errorBanner().value_or("").toStdString();
            EXPECT_EQ(vm.errorBanner(), std::nullopt);
            for (const auto& item : vm.queue().items) {
                const QByteArray source = encodePath(vm.sourceURLs().value(int(item.sourceIndex)));
                const auto expected = std::find_if(c.taken.begin(), c.taken.end(),
                                                   [&](const auto& t) { return source == folder.path() + '/' + t.first; });
                ASSERT_NE(expected, c.taken.end()) << "took " << source.toStdString();
                EXPECT_EQ(test::shownIn(vm.negativeThumbnails().value(item.id)), expected->second) << source.toStdString();
                taken << source;
            }
        }
        // The next start's roll holds the same files, by their bytes.
        Window next;
        DarkroomViewModel& restored = next.view->darkroom();
        ASSERT_TRUE(waitUntil([&] { return restored.sourceURLs().size() == taken.size(); }, 60000));
        QList<QByteArray> again;
        for (const QString& url : restored.sourceURLs()) again << encodePath(url);
        std::sort(taken.begin(), taken.end());
        std::sort(again.begin(), again.end());
        EXPECT_EQ(again, taken);
    }
}

TEST_F(DarkroomScreen, OnlyVisibleTilesArePainted) {
    // A roll longer than the view: the grid paints the rows in view, not the roll.
    QStringList paths;
    QDir().mkpath(dir.filePath("roll"));
    for (int i = 0; i < 40; ++i) {
        const QString p = dir.filePath(QStringLiteral("roll/f%1.png").arg(i, 2, 10, QChar(u'0')));
        encodeImage(photo(24, 16, i), ImageFileType::png, p, {.threads = 1});
    }
    Window w;
    DarkroomViewModel& vm = w.view->darkroom();
    vm.importURLs({dir.filePath("roll")});
    ASSERT_EQ(vm.queue().items.size(), 40u);
    auto* grid = w.find<LightTableGrid>("lightTableGrid");
    ASSERT_TRUE(grid);
    grid->grab();
    EXPECT_GT(grid->lastPaintedTiles(), 0);
    EXPECT_LT(grid->lastPaintedTiles(), 40);
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    grid->grab();
    EXPECT_GT(grid->lastPaintedTiles(), 0);

    // The filmstrip likewise; a click on a cell selects its frame and the strip keeps it in view.
    FilmstripBar strip(vm);
    strip.resize(FilmstripBar::kWidth, 500);
    strip.show();
    strip.grab();
    EXPECT_GT(strip.lastPaintedCells(), 0);
    EXPECT_LT(strip.lastPaintedCells(), 40);
    const QRectF third = strip.cellRect(2);
    QTest::mouseClick(strip.viewport(), Qt::LeftButton, {}, third.center().toPoint());
    EXPECT_EQ(vm.selectedID(), vm.queue().items[2].id);
    vm.select(vm.queue().items[39].id);
    EXPECT_TRUE(waitUntil([&] { return strip.verticalScrollBar()->value() == strip.verticalScrollBar()->maximum(); }, 2000));
}

// The sample programme's consent card shows over the single frame while the programme asks; Decline takes it
// away. Post hands the rendered frame to the window, which asks for a sign-in first.
TEST_F(DarkroomScreen, ConsentCardOverTheSingleFrameAndPostAsksForSignIn) {
    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.path() + QStringLiteral("/settings.ini")};
    ReporterRig rig{std::nullopt, 1500, &defaults};
    DarkroomImproveModel improve{*rig.reporter, defaults, rig.consentState};
    Window w({}, {.improve = &improve});
    DarkroomViewModel& vm = w.view->darkroom();
    vm.importURLs({threeScans(480, 320).front()});
    ASSERT_TRUE(waitUntil([&] { return vm.queue().progress().first == 1 && !vm.isRunning(); }, 120000));
    auto* screen = w.find<DarkroomView>("darkroomView");
    ASSERT_TRUE(screen);
    ConsentCardSlot* slot = screen->consentSlot();
    improve.offerConsentIfNeeded();
    EXPECT_FALSE(slot->isVisible()); // the light table shows no card
    screen->openDetail(vm.queue().items[0].id);
    Window::settle();
    ASSERT_TRUE(slot->isVisible());
    ASSERT_TRUE(slot->card());
    EXPECT_LE(slot->geometry().bottom(), screen->currentStage()->height());
    // The single frame's own note stacks below the card, never under it.
    auto* detail = screen->findChild<FrameDetailView*>();
    ASSERT_TRUE(detail);
    vm.tools().setPickerNote(QStringLiteral("Click the film base"));
    Window::settle();
    ASSERT_TRUE(detail->noteChip()->isVisible());
    EXPECT_EQ(slot->parentWidget(), detail->noteChip()->parentWidget());
    EXPECT_EQ(detail->noteChip()->geometry().top() - slot->geometry().bottom() - 1, 8);
    vm.tools().setPickerNote(std::nullopt);
    Window::settle();
    EXPECT_EQ(slot->geometry().bottom() + 1, detail->noticeArea()->height());
    auto* decline = slot->card()->findChild<QAbstractButton*>("consentDecline");
    ASSERT_TRUE(decline);
    QTest::mouseClick(decline, Qt::LeftButton);
    Window::settle();
    EXPECT_FALSE(improve.showConsentCard());
    EXPECT_FALSE(slot->isVisible());

    // Post: nobody is signed in, so the window opens its sign-in sheet once the frame is rendered. (A window wide
    // enough for the whole bar: narrower, Post waits in the overflow menu.)
    w.window.resize(2200, w.window.height());
    Window::settle();
    auto* post = w.find<QAbstractButton>("postButton");
    ASSERT_TRUE(post);
    ASSERT_TRUE(post->isEnabled());
    QTest::mouseClick(post, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return w.controller().showLogin(); }, 30000));
    EXPECT_FALSE(vm.errorBanner());
}

// The comparison and the live comparison of the selected frame, from the bar: written into the output folder
// and shown in the file manager; the live one also announces itself in the export-done banner.
TEST_F(DarkroomScreen, ComparisonAndLiveComparisonFromTheBar) {
    Window w;
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    w.vm().outputSettings().outputMode.set(OutputMode::custom(out));
    UserDefaults::standard().setBool(OutputSettingsModel::kLiveAlsoMP4Key, false);
    DarkroomViewModel& vm = w.view->darkroom();
    vm.importURLs({threeScans(480, 320).front()});
    ASSERT_TRUE(waitUntil([&] { return vm.queue().progress().first == 1 && !vm.isRunning(); }, 120000));
    vm.select(vm.queue().items[0].id);
    // Wide enough for the whole bar: narrower, the comparisons wait in the overflow menu.
    w.window.resize(2200, w.window.height());
    Window::settle();

    ASSERT_TRUE(w.find<QAbstractButton>("exportComparisonButton"));
    QTest::mouseClick(w.find<QAbstractButton>("exportComparisonButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !w.scripted.revealed.isEmpty(); }, 60000));
    EXPECT_EQ(w.scripted.revealed.front(), QStringList{QDir(out).filePath("f1-compare.png")});
    EXPECT_GT(ImageSource::open(QDir(out).filePath("f1-compare.png")).decode().width(), 0);

    auto* bar = w.view->findChild<DarkroomActionBar*>();
    ASSERT_TRUE(bar);
    QTest::mouseClick(w.find<QAbstractButton>("liveComparisonButton"), Qt::LeftButton);
    EXPECT_TRUE(bar->liveRunning());
    ASSERT_TRUE(waitUntil([&] { return !bar->liveRunning(); }, 120000));
    EXPECT_FALSE(vm.errorBanner()) << vm.errorBanner().value_or(QString()).toStdString();
    ASSERT_TRUE(vm.exportRuns().exportDone());
    EXPECT_EQ(vm.exportRuns().exportDone()->count, 1);
    const std::vector<QString> pair{QDir(out).filePath("f1-live.HEIC"), QDir(out).filePath("f1-live.MOV")};
    EXPECT_EQ(vm.exportRuns().exportDone()->urls, pair);
    EXPECT_EQ(vm.exportRuns().exportDone()->note, "Keep the .HEIC and .MOV together: phones and apps that read Live Photos play them as one");
    ASSERT_EQ(w.scripted.revealed.size(), 2);
    EXPECT_EQ(w.scripted.revealed.back(), QStringList(pair.begin(), pair.end()));
    for (const QString& f : pair) EXPECT_TRUE(QFileInfo(f).size() > 0) << f.toStdString();
    UserDefaults::standard().remove(OutputSettingsModel::kLiveAlsoMP4Key);
}

// Three developed scans exported through the bar's "Export roll"; then a run cancelled in its middle, after
// which the next run still writes every frame.
TEST_F(DarkroomScreen, ExportRollThroughTheBarAndCancelARun) {
    const QStringList paths = threeScans(1800, 1200);
    Window w;
    w.vm().outputSettings().outputFormat.set(OutputFormat::jpeg);
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    w.vm().outputSettings().outputMode.set(OutputMode::custom(out));
    DarkroomViewModel& vm = w.view->darkroom();
    auto* screen = w.find<DarkroomView>("darkroomView");
    ASSERT_TRUE(screen);
    dropFiles(screen, paths);
    ASSERT_TRUE(waitUntil([&] { return vm.queue().items.size() == 3u && vm.queue().progress().first == 3 && !vm.isRunning(); }, 120000));

    const auto written = [&] {
        QStringList found;
        for (QDirIterator it(out, QDir::Files | QDir::Hidden); it.hasNext();) found << it.next();
        found.sort();
        return found;
    };
    // The bar fits the smallest darkroom window (what does not fit moves into its overflow menu), also beside
    // an automatic export's status, in English and in Japanese (whose titles run longest).
    Window::settle();
    EXPECT_LE(w.view->minimumSizeHint().width(), w.controller().minimumWidth());
    for (const auto locale : {LanguageManager::AppLocale::en, LanguageManager::AppLocale::ja}) {
        LanguageManager::shared().setLocale(locale);
        DarkroomTestSeam::showAutoExporting(vm, true);
        Window::settle();
        QWidget* status = w.find("autoExportFace");
        ASSERT_TRUE(status && status->isVisible());
        EXPECT_TRUE(w.find("actionBarControls")->isVisible());
        EXPECT_LE(w.view->minimumSizeHint().width(), w.controller().minimumWidth()) << int(locale);
        // The export settings button stands in the bar, summarising the window's output settings.
        auto* settings = w.view->findChild<DarkroomExportSettingsButton*>("exportSettingsSlot");
        ASSERT_TRUE(settings);
        EXPECT_FALSE(settings->summary().isEmpty());
        // In the smallest window the counts and the status still read in full.
        w.window.resize(w.window.minimumWidth(), w.window.height());
        Window::settle();
        for (QLabel* text : w.find("darkroomActionBar")->findChildren<QLabel*>())
            if (text->isVisible()) { EXPECT_GE(text->width(), text->sizeHint().width()) << text->text().toStdString(); }
        DarkroomTestSeam::showAutoExporting(vm, false);
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    Window::settle();
    auto* exportRoll = w.find<QAbstractButton>("exportRollButton");
    ASSERT_TRUE(exportRoll);
    ASSERT_TRUE(exportRoll->isEnabled());
    EXPECT_TRUE(w.find("exportSettingsSlot")->isEnabled());
    QTest::mouseClick(exportRoll, Qt::LeftButton);
    EXPECT_TRUE(w.find("exportRunFace"));
    ASSERT_TRUE(waitUntil([&] { return vm.exportRuns().exportDone().has_value(); }, 120000));
    EXPECT_EQ(vm.exportRuns().exportDone()->count, 3);
    Window::settle();
    EXPECT_TRUE(w.find("exportDoneBanner"));
    EXPECT_TRUE(w.find("actionBarControls"));
    const QStringList first = written();
    ASSERT_EQ(first.size(), 3) << first.join(", ").toStdString();
    for (const QString& f : first) {
        const DecodedImage image = ImageSource::open(f).decode();
        EXPECT_GT(image.width(), 1000) << f.toStdString();
        EXPECT_GT(image.height(), 600) << f.toStdString();
    }

    // A second run, cancelled once it has settled its first frame.
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QTest::mouseClick(w.find<QAbstractButton>("exportRollButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !vm.exportRuns().exportProgress() || vm.exportRuns().exportProgress()->done >= 1; }, 120000));
    // Each frame takes a full-size render and encode: the run is still going when its first frame settles.
    ASSERT_TRUE(vm.exportRuns().exportProgress());
    auto* cancel = w.find<QAbstractButton>("cancelExportButton");
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(vm.exportRuns().exportProgress());
    EXPECT_FALSE(vm.exportRuns().exportDone());
    Window::settle();
    EXPECT_TRUE(w.find("actionBarControls"));
    EXPECT_FALSE(w.find("exportRunFace"));
    // The next run waits for the cancelled one to wind down, then writes every frame; nothing half-written
    // is left beside them.
    QTest::mouseClick(w.find<QAbstractButton>("exportRollButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return vm.exportRuns().exportDone().has_value(); }, 120000));
    EXPECT_EQ(vm.exportRuns().exportDone()->count, 3);
    const QStringList all = written();
    EXPECT_GE(all.size(), 3);
    for (const QString& f : all) EXPECT_GT(ImageSource::open(f).decode().width(), 1000) << f.toStdString();
}

} // namespace
} // namespace morv::test
