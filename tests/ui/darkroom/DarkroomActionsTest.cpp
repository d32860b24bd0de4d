// The darkroom's commands on screen: the action bar's controls follow the roll, its export commands reach
// the view model's run with the output settings, the frame menus and the "Whole roll" target keep to their
// rules, and the banners show the notes and the finished export.
#include "darkroom/DarkroomTestFixture.hpp"

#include "darkroom/DarkroomComparisons.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomTestSeam.hpp"
#include "support/FatCard.hpp"
#include "support/HeldRenders.hpp"
#include "platform/LanguageManager.hpp"
#include "app/Controls.hpp"
#include "ui/darkroom/DarkroomActionBar.hpp"
#include "ui/darkroom/DarkroomBanners.hpp"
#include "ui/darkroom/FilmstripBar.hpp"
#include "ui/darkroom/LightTableGrid.hpp"
#include "ui/darkroom/WholeRollDropTarget.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

namespace morv::test {
namespace {

using Kind = NegativeBatchItem::State::Kind;

class DarkroomActions : public DarkroomFixture {
protected:
    OutputSettingsModel output{defaults};
    QStringList revealed;
    QList<QUrl> opened;
    int beeps = 0;
    QStringList told;  // "folder: why"

    void SetUp() override {
        DarkroomFixture::SetUp();
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    }
    DarkroomHost host() {
        DarkroomHost h;
        h.output = &output;
        h.revealFiles = [this](const QStringList& paths) { revealed << paths; };
        h.openURL = [this](const QUrl& url) { opened << url; };
        h.beep = [this] { ++beeps; };
        h.tellNotOpened = [this](const QString& folder, const QString& why) { told << folder + ": " + why; };
        return h;
    }
    template <class T = QAbstractButton>
    static T* child(QWidget& parent, const char* name) {
        return parent.findChild<T*>(QString::fromLatin1(name));
    }
    // The frame's state set by hand, as the run would leave it.
    void setState(std::size_t index, NegativeBatchItem::State state) {
        NegativeBatchQueue q = vm->queue();
        q.items[index].state = std::move(state);
        vm->setQueue(q);
    }
    static std::map<QString, bool> entries(QMenu* menu) {
        std::map<QString, bool> out;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) out[a->objectName()] = a->isEnabled();
        return out;
    }
    static bool dragOver(QWidget& target, const QString& text, bool drop) {
        QMimeData mime;
        mime.setText(text);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &enter);
        if (!enter.isAccepted() || !drop) return enter.isAccepted();
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &dropped);
        return dropped.isAccepted();
    }
};

TEST_F(DarkroomActions, ActionBarFollowsTheRollAndExportsTheDoneFrames) {
    DarkroomActionBar bar(*vm, host());
    bar.show();
    EXPECT_FALSE(child<QWidget>(bar, "actionBarControls")->isVisible()); // an empty roll: no controls
    EXPECT_EQ(child<QLabel>(bar, "rollCounts")->text(), "");

    analysedRoll(rollNames(4));
    setState(2, NegativeBatchItem::State::failed("unreadable"));
    vm->select(std::nullopt);
    auto* controls = child<QWidget>(bar, "actionBarControls");
    EXPECT_TRUE(controls->isVisible());
    EXPECT_EQ(child<QLabel>(bar, "rollCounts")->text(), "4 / 4 processed · 3 to export");
    // Nothing selected: only what needs no finished selection.
    EXPECT_FALSE(child(bar, "exportSelectedButton")->isEnabled());
    EXPECT_FALSE(child(bar, "applyToRollButton")->isEnabled());
    EXPECT_TRUE(child(bar, "exportRollButton")->isEnabled());
    EXPECT_FALSE(child(bar, "undoApplyToRollButton")->isVisible());

    vm->select(item(1).id);
    for (const char* name : {"exportSelectedButton", "applyToRollButton", "exportComparisonButton", "liveComparisonButton",
                             "postButton", "sameAsPreviousButton", "clearRollButton"})
        EXPECT_TRUE(child(bar, name)->isEnabled()) << name;
    vm->select(item(2).id); // the failed frame
    for (const char* name : {"exportSelectedButton", "applyToRollButton", "exportComparisonButton", "liveComparisonButton", "postButton"})
        EXPECT_FALSE(child(bar, name)->isEnabled()) << name;

    // "Save settings file" is kept, and the export takes it with the output settings as they are now.
    child<QCheckBox>(bar, "saveSettingsFileToggle")->click();
    EXPECT_EQ(defaults.boolValue(OutputSettingsModel::kWriteSidecarKey), true);
    output.outputFormat.set(OutputFormat::png);
    output.outputMode.set(OutputMode::custom(path("out")));
    child(bar, "exportRollButton")->click();
    spin();
    ASSERT_EQ(exporter->calls.size(), 1u);
    const auto& request = exporter->calls[0]->request;
    ASSERT_EQ(request.items.size(), 3u); // the failed frame stays home
    EXPECT_EQ(request.items[0].id, item(0).id);
    EXPECT_EQ(request.items[2].id, item(3).id);
    EXPECT_TRUE(request.settings.writeSidecar);
    EXPECT_EQ(request.settings.format, OutputFormat::png);
    EXPECT_EQ(request.settings.outputMode.directoryURL(), path("out"));
    EXPECT_FALSE(request.settings.watermark);

    // The run: its progress and Cancel alone; a second export is not started.
    EXPECT_FALSE(controls->isVisible());
    EXPECT_TRUE(child<QWidget>(bar, "exportRunFace")->isVisible());
    EXPECT_EQ(child<QLabel>(bar, "exportRunCount")->text(), "0 / 3");
    bar.exportRoll();
    spin();
    EXPECT_EQ(exporter->calls.size(), 1u);
    child(bar, "cancelExportButton")->click();
    EXPECT_TRUE(request.stop.stop_requested());
    EXPECT_FALSE(vm->exportRuns().exportProgress());
    EXPECT_TRUE(controls->isVisible());
    exporter->calls[0]->release(DarkroomExporter::RunResult{});
    spin();
}

// One face gives way to the next without the bar ever holding both at once: a window at the bar's smallest
// width keeps its width as a run starts and ends, and as a live comparison starts, whose progress and Cancel
// then stand in the row.
TEST_F(DarkroomActions, FacesChangeWithoutWideningTheWindow) {
    analysedRoll(rollNames(4));
    output.outputMode.set(OutputMode::custom(path("out")));
    DarkroomActionBar bar(*vm, host());
    bar.show();
    QApplication::processEvents();
    bar.resize(bar.minimumSizeHint().width(), bar.height());
    QApplication::processEvents();
    const int width = bar.width();
    for (const bool running : {true, false}) {
        if (running) exportUnderWay(1);
        else vm->exportRuns().cancelExport();
        QApplication::processEvents();
        EXPECT_EQ(child<QWidget>(bar, "exportRunFace")->isVisible(), running);
        EXPECT_EQ(child<QWidget>(bar, "actionBarControls")->isVisible(), !running);
        EXPECT_EQ(bar.width(), width) << running;
    }

    // The comparison's renders wait until the bar has been looked at.
    auto rendering = std::make_shared<Gate>();
    vm->comparisons().setSteps(heldRenders(rendering));
    vm->select(item(0).id);
    bar.startLiveComparison();
    ASSERT_TRUE(waitUntil([&] { return rendering->arrived() > 0; }));
    QApplication::processEvents();
    EXPECT_TRUE(child<QWidget>(bar, "liveComparisonRunning")->isVisible());
    EXPECT_TRUE(child(bar, "cancelLiveComparisonButton")->isVisible());
    EXPECT_TRUE(child(bar, "exportRollButton")->isVisible());
    EXPECT_EQ(bar.width(), width);
    child(bar, "cancelLiveComparisonButton")->click();
    rendering->open();
    ASSERT_TRUE(waitUntil([&] { return !bar.liveRunning(); }));
}

// Too narrow for every control: the least used move, whole, into the menu at the row's end, with their help
// texts, shortcuts, states and actions; "Export roll" and the counts stay. Wide again, they come back.
TEST_F(DarkroomActions, ControlsThatDoNotFitMoveWholeIntoTheOverflowMenu) {
    analysedRoll(rollNames(3));
    DarkroomActionBar bar(*vm, host());
    bar.show();
    bar.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
    vm->select(std::nullopt);
    const auto entry = [&](const char* name) -> QAction* {
        for (QAction* a : bar.overflowMenu()->actions())
            if (a->objectName() == QLatin1String(name) && a->isVisible()) return a;
        return nullptr;
    };
    auto* overflow = child(bar, "actionBarOverflowButton");
    bar.resize(bar.sizeHint().width(), bar.height());
    QApplication::processEvents();
    EXPECT_FALSE(overflow->isVisible());
    EXPECT_TRUE(child(bar, "saveSettingsFileToggle")->isVisible());

    bar.resize(bar.minimumSizeHint().width(), bar.height());
    QApplication::processEvents();
    EXPECT_TRUE(overflow->isVisible());
    EXPECT_TRUE(child(bar, "exportRollButton")->isVisible());
    EXPECT_TRUE(child<QLabel>(bar, "rollCounts")->isVisible());
    // At its narrowest the row keeps the room a live comparison's progress and Cancel take beside "Export roll",
    // where "Export selected", the last to move, still fits.
    QStringList titles;
    for (QAction* a : bar.overflowMenu()->actions())
        if (a->isVisible()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"Match whole roll", "Save settings file", "Clear", "Same as previous", "Apply to roll",
                                   "Export comparison", "Live comparison", "Post", "Export settings"}));
    EXPECT_TRUE(child(bar, "exportSelectedButton")->isVisible());
    for (const char* name : {"matchRollToggle", "clearRollButton", "applyToRollButton", "liveComparisonButton"}) {
        EXPECT_FALSE(child<QWidget>(bar, name)->isVisible()) << name;
        EXPECT_EQ(entry(name)->isEnabled(), child<QWidget>(bar, name)->isEnabled()) << name;
    }
    // The menu opens clear of its button (above it where there is room: here the bar is at the screen's top)
    // and never past the window's sides.
    for (int y : {0, 600}) {
        bar.move(bar.x(), y);
        QApplication::processEvents();
        const QRect frame = bar.overflowMenuFrame();
        const QRect button(overflow->mapToGlobal(QPoint(0, 0)), overflow->size());
        EXPECT_TRUE(y == 0 ? frame.top() > button.bottom() : frame.bottom() < button.top()) << y;
        EXPECT_GE(frame.left(), bar.mapToGlobal(QPoint(0, 0)).x()) << y;
        EXPECT_LE(frame.right(), bar.mapToGlobal(QPoint(bar.width() - 1, 0)).x()) << y;
        EXPECT_EQ(frame.size(), bar.overflowMenu()->sizeHint()) << y;
    }
    EXPECT_FALSE(entry("applyToRollButton")->isEnabled()); // nothing selected
    EXPECT_EQ(entry("applyToRollButton")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    EXPECT_EQ(entry("sameAsPreviousButton")->toolTip(), child(bar, "sameAsPreviousButton")->toolTip());
    EXPECT_TRUE(entry("sameAsPreviousButton")->toolTip().contains("(Ctrl+Alt+V)"));
    EXPECT_TRUE(entry("sameAsPreviousButton")->toolTip().contains("Ctrl+Z to undo"));

    // The entries act as their controls do, the shortcut included.
    entry("saveSettingsFileToggle")->trigger();
    EXPECT_EQ(defaults.boolValue(OutputSettingsModel::kWriteSidecarKey), true);
    EXPECT_TRUE(entry("saveSettingsFileToggle")->isChecked());
    vm->select(item(0).id);
    EXPECT_TRUE(entry("applyToRollButton")->isEnabled());
    QTest::keyClick(bar.windowHandle(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::qWait(250);
    EXPECT_TRUE(vm->history().canUndoApplyAll());
    ASSERT_TRUE(entry("undoApplyToRollButton"));
    entry("undoApplyToRollButton")->trigger();
    EXPECT_FALSE(vm->history().canUndoApplyAll());

    bar.resize(bar.sizeHint().width(), bar.height());
    QApplication::processEvents();
    EXPECT_FALSE(overflow->isVisible());
    EXPECT_TRUE(child(bar, "applyToRollButton")->isVisible());
    EXPECT_FALSE(entry("applyToRollButton"));
}

TEST_F(DarkroomActions, ShortcutsRunOnlyWhatIsOpen) {
    analysedRoll(rollNames(2));
    DarkroomActionBar bar(*vm, host());
    bar.resize(bar.sizeHint()); // every control in the row
    bar.show();
    bar.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
    vm->select(std::nullopt);
    // A shortcut presses its button for a moment before it acts.
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(bar.windowHandle(), key, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::qWait(250);
    };
    press(Qt::Key_A);
    EXPECT_FALSE(vm->history().canUndoApplyAll()); // nothing selected: "Apply to roll" is shut
    vm->select(item(0).id);
    press(Qt::Key_A);
    EXPECT_TRUE(vm->history().canUndoApplyAll());
    EXPECT_TRUE(child(bar, "undoApplyToRollButton")->isVisible());

    output.outputMode.set(OutputMode::custom(path("out")));
    press(Qt::Key_E);
    ASSERT_EQ(exporter->calls.size(), 1u);
    EXPECT_EQ(exporter->calls[0]->request.items.size(), 2u);
    // While it runs the controls are gone, and their shortcuts with them.
    EXPECT_FALSE(child(bar, "exportRollButton")->isVisible());
    exporter->calls[0]->release(DarkroomExporter::RunResult{});
    ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportProgress(); }));
}

TEST_F(DarkroomActions, ClearAsksFirstWithTheUnexportedCount) {
    analysedRoll(rollNames(3));
    DarkroomActionBar bar(*vm, host());
    bar.show();
    bar.requestClear();
    QMessageBox* box = bar.clearConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Clear the queue?");
    EXPECT_EQ(box->informativeText(), "3 frame(s) not exported yet. Your source files are untouched.");
    child(*box, "cancelClearButton")->click();
    spin();
    EXPECT_EQ(vm->queue().items.size(), 3u);
    bar.requestClear();
    ASSERT_TRUE(bar.clearConfirmation());
    child(*bar.clearConfirmation(), "confirmClearButton")->click();
    spin();
    EXPECT_TRUE(vm->queue().items.empty());
}

TEST_F(DarkroomActions, LiveComparisonOfAnUnreadableFrameSaysWhy) {
    analysedRoll(rollNames(2)); // empty files: the frame cannot be rendered
    output.outputMode.set(OutputMode::custom(path("out")));
    DarkroomActionBar bar(*vm, host());
    bar.resize(bar.sizeHint()); // every control in the row
    bar.show();
    // The frame fails only once the bar has been looked at under way.
    auto rendering = std::make_shared<Gate>();
    const auto release = qScopeGuard([&] { rendering->open(); });
    vm->comparisons().setSteps(heldStandardRenders(rendering));
    vm->select(item(0).id);
    bar.startLiveComparison();
    ASSERT_TRUE(waitUntil([&] { return rendering->arrived() > 0; }, 30000));
    bar.resize(bar.sizeHint()); // the running face is wider than the button
    QApplication::processEvents();
    EXPECT_TRUE(bar.liveRunning());
    EXPECT_TRUE(child<QWidget>(bar, "liveComparisonRunning")->isVisible());
    EXPECT_FALSE(child(bar, "exportRollButton")->isEnabled());
    EXPECT_FALSE(child(bar, "postButton")->isEnabled());
    EXPECT_TRUE(child(bar, "applyToRollButton")->isEnabled());
    rendering->open();
    ASSERT_TRUE(waitUntil([&] { return !bar.liveRunning(); }, 30000));
    ASSERT_TRUE(vm->errorBanner());
    EXPECT_TRUE(vm->errorBanner()->startsWith("Couldn't export the Live comparison · ")) << vm->errorBanner()->toStdString();
    EXPECT_FALSE(vm->exportRuns().exportDone());
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_TRUE(child(bar, "liveComparisonButton")->isVisible());
}

// The comparisons develop with the roll's shared base: asked for while it is derived they wait for it, and
// when the roll is closed meanwhile they start nothing (an empty file would otherwise end in a failure banner).
TEST_F(DarkroomActions, ComparisonsWaitForTheRollBaseAndStartNothingOnceTheRollIsClosed) {
    struct Case {
        const char* name;
        void (DarkroomActionBar::*start)();
        bool close;
    };
    const Case cases[] = {
        {"comparison, roll kept", &DarkroomActionBar::exportComparison, false},
        {"comparison, roll closed", &DarkroomActionBar::exportComparison, true},
        {"live comparison, roll kept", &DarkroomActionBar::startLiveComparison, false},
        {"live comparison, roll closed", &DarkroomActionBar::startLiveComparison, true},
    };
    output.outputMode.set(OutputMode::custom(path("out")));
    DarkroomActionBar bar(*vm, host());
    bar.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        analysedRoll(rollNames(2));  // empty files: the frame cannot be rendered
        vm->select(item(0).id);
        vm->rollMatch().rederiveRoll();
        const DarkroomTask::Handle deriving = vm->rollMatch().rollDerivationTask();
        ASSERT_NE(deriving, nullptr);
        (bar.*c.start)();
        if (c.close) vm->closeRoll();
        ASSERT_TRUE(waitUntil([&] { return deriving->isFinished() && !bar.liveRunning(); }, 30000));
        if (c.close) {
            spin();
            EXPECT_FALSE(vm->errorBanner());
        } else {
            ASSERT_TRUE(waitUntil([&] { return vm->errorBanner().has_value(); }, 30000));
        }
        EXPECT_TRUE(revealed.isEmpty());
        vm->closeRoll();
        vm->setErrorBanner(std::nullopt);
    }
}

TEST_F(DarkroomActions, FrameMenusShutWhatChangesFramesWhileAnExportRuns) {
    analysedRoll(rollNames(3));
    setState(1, NegativeBatchItem::State::pending());
    LightTableGrid grid(*vm, defaults);
    grid.setRevealFiles([this](const QStringList& p) { revealed << p; });
    grid.resize(1000, 700);
    grid.show();
    const auto menuOf = [&](int index) {
        return std::unique_ptr<QMenu>(grid.frameMenuAt(grid.tileRect(index).center().toPoint()));
    };
    using M = std::map<QString, bool>;
    EXPECT_EQ(entries(menuOf(0).get()), (M{{"applyToRollEntry", true}, {"copySettingsEntry", true}, {"pasteSettingsEntry", false},
                                           {"sameAsPreviousEntry", false}, {"reanalyzeEntry", true}, {"revealSourceEntry", true},
                                           {"removeFrameEntry", true}}));
    EXPECT_EQ(entries(menuOf(1).get()), (M{{"applyToRollEntry", false}, {"copySettingsEntry", false}, {"pasteSettingsEntry", false},
                                           {"sameAsPreviousEntry", false}, {"reanalyzeEntry", true}, {"revealSourceEntry", true},
                                           {"removeFrameEntry", true}}));

    // Copy on an unselected frame selects it and copies its settings; paste opens on the other done frame.
    vm->select(item(2).id);
    menuOf(0)->findChild<QAction*>("copySettingsEntry")->trigger();
    EXPECT_EQ(vm->selectedID(), item(0).id);
    ASSERT_TRUE(vm->history().copiedSettings());
    EXPECT_EQ(vm->history().copiedSettings()->sourceID, item(0).id);
    EXPECT_TRUE(entries(menuOf(2).get())["pasteSettingsEntry"]);
    EXPECT_FALSE(entries(menuOf(0).get())["pasteSettingsEntry"]);
    menuOf(2)->findChild<QAction*>("revealSourceEntry")->trigger();
    EXPECT_EQ(revealed, QStringList{vm->sourceURLs().at(int(item(2).sourceIndex))});

    // While an export runs: apply, paste, same as previous, re-analyze and remove are shut.
    exportUnderWay(0);
    EXPECT_EQ(entries(menuOf(2).get()), (M{{"applyToRollEntry", false}, {"copySettingsEntry", true}, {"pasteSettingsEntry", false},
                                           {"sameAsPreviousEntry", false}, {"reanalyzeEntry", false}, {"revealSourceEntry", true},
                                           {"removeFrameEntry", false}}));
    FilmstripBar strip(*vm);
    strip.resize(FilmstripBar::kWidth, 600);
    strip.show();
    const std::unique_ptr<QMenu> stripMenu(strip.frameMenuAt(strip.cellRect(2).center().toPoint()));
    EXPECT_EQ(entries(stripMenu.get()), (M{{"copySettingsEntry", true}, {"pasteSettingsEntry", false}, {"sameAsPreviousEntry", false}}));
    vm->exportRuns().cancelExport();
    const std::unique_ptr<QMenu> open(strip.frameMenuAt(strip.cellRect(2).center().toPoint()));
    EXPECT_TRUE(entries(open.get())["pasteSettingsEntry"]);
    EXPECT_EQ(strip.frameMenuAt(QPoint(5, 5000)), nullptr); // below the last cell
}

TEST_F(DarkroomActions, WholeRollTakesOnlyADoneFrameOfTheRoll) {
    analysedRoll(rollNames(3));
    LightTableGrid grid(*vm, defaults);
    grid.resize(1000, 700);
    grid.show();
    WholeRollDropTarget& target = *grid.wholeRollTarget();
    EXPECT_TRUE(target.isVisible());
    setState(1, NegativeBatchItem::State::processing());
    const auto idText = [&](std::size_t i) { return item(i).id.toString(QUuid::WithoutBraces).toUpper(); };
    EXPECT_FALSE(dragOver(target, QStringLiteral("IMG_0001.tif"), false));
    EXPECT_FALSE(dragOver(target, idText(1), false)); // still developing
    EXPECT_FALSE(dragOver(target, QUuid::createUuid().toString(), false));
    exportUnderWay(0);
    EXPECT_FALSE(dragOver(target, idText(2), false));
    vm->exportRuns().cancelExport();
    EXPECT_FALSE(vm->history().canUndoApplyAll());

    EXPECT_TRUE(dragOver(target, idText(2), false));
    EXPECT_TRUE(target.isTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&target, &leave);
    EXPECT_FALSE(target.isTargeted());
    EXPECT_TRUE(dragOver(target, idText(2) + "\nmore", true));
    EXPECT_EQ(vm->selectedID(), item(2).id);
    EXPECT_TRUE(vm->history().canUndoApplyAll());

    // One frame left: nothing to apply to, the target goes.
    vm->removeFrame(item(0).id);
    vm->removeFrame(item(0).id);
    ASSERT_EQ(vm->queue().items.size(), 1u);
    EXPECT_FALSE(target.isVisible());
}

// The "Whole roll" target and the thumbnail size control stand beside the scrolled tiles, never over a frame:
// at the top of the roll and at its end, at every thumbnail size.
TEST_F(DarkroomActions, LightTableControlsNeverCoverAFrame) {
    const int frames = 30;
    analysedRoll(rollNames(frames));
    LightTableGrid grid(*vm, defaults);
    grid.resize(720, 520);
    grid.show();
    QApplication::processEvents();
    QWidget* controls[] = {grid.wholeRollTarget(), grid.findChild<QWidget*>(QStringLiteral("thumbSizeControl"))};
    ASSERT_TRUE(controls[0]->isVisible() && controls[1] && controls[1]->isVisible());
    const auto check = [&](const char* size) {
        for (bool end : {false, true}) {
            QScrollBar* bar = grid.verticalScrollBar();
            bar->setValue(end ? bar->maximum() : 0);
            QApplication::processEvents();
            const QRect port(grid.viewport()->pos(), grid.viewport()->size());
            for (int i = 0; i < frames; ++i) {
                const QRect tile = grid.tileRect(i).translated(port.x(), port.y() - bar->value()).toAlignedRect() & port;
                for (QWidget* control : controls)
                    EXPECT_FALSE(tile.intersects(control->geometry()))
                        << size << (end ? ", at the end" : ", at the top") << ": frame " << i << " under " << control->objectName().toStdString();
            }
        }
    };
    check("default");
    for (int i = 0; i < 4; ++i) grid.stepThumbWidth(false);
    check("smallest");
    for (int i = 0; i < 4; ++i) grid.stepThumbWidth(true);
    check("largest");
}

TEST_F(DarkroomActions, BannersShowNotesAndTheFinishedExport) {
    DarkroomBanners banners(*vm, host());
    banners.show();

    // Two export runs that each leave a note: the newest first; Dismiss clears both.
    analysedRoll(rollNames(1));
    const QString file = path("out/r1.heic");
    QDir().mkpath(path("out"));
    QFile(file).open(QIODevice::WriteOnly);
    for (const char* reason : {"first", "second"}) {
        vm->exportRuns().startExport({item(0)}, output.darkroomExportSettings(), true);
        spin();
        ASSERT_EQ(exporter->calls.size(), std::size_t(reason == std::string("first") ? 1 : 2));
        DarkroomExporter::RunResult r;
        r.failed.push_back({item(0).id, QString::fromLatin1(reason)});
        exporter->calls.back()->release(r);
        ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportProgress(); }));
    }
    ASSERT_EQ(vm->exportRuns().exportNotes().size(), 2);
    auto* notes = banners.findChild<QWidget*>("notesBanner");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->findChild<QLabel*>()->text(), *vm->exportRuns().exportNotesText());
    EXPECT_LT(vm->exportRuns().exportNotesText()->indexOf("second"), vm->exportRuns().exportNotesText()->indexOf("first"));
    notes->findChild<QAbstractButton*>()->click();
    spin();
    EXPECT_TRUE(vm->exportRuns().exportNotes().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(banners.findChild<QWidget*>("notesBanner"));

    // A finished export: its count, its folder, Show in Files by what is still there.
    vm->exportRuns().showExportDone({2, {file, path("out/gone.heic")}, QStringLiteral("a note")});
    spin();
    auto* done = banners.findChild<QWidget*>("exportDoneBanner");
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->findChild<QLabel*>("exportDoneNote"));
    done->findChild<QAbstractButton*>("revealExportsButton")->click();
    EXPECT_TRUE(waitUntil([&] { return revealed == QStringList{file}; })) << revealed.join(", ").toStdString();
    QFile::remove(file);
    done->findChild<QAbstractButton*>("revealExportsButton")->click();
    EXPECT_TRUE(waitUntil([&] { return opened == QList<QUrl>{QUrl::fromLocalFile(path("out"))}; }));
    QDir(path("out")).removeRecursively();
    done->findChild<QAbstractButton*>("revealExportsButton")->click();
    EXPECT_TRUE(waitUntil([&] { return beeps == 1; }));
    EXPECT_EQ(revealed, QStringList{file});
    EXPECT_EQ(opened.size(), 1);
    done->findChild<QAbstractButton*>("dismissExportDone")->click();
    spin();
    EXPECT_FALSE(vm->exportRuns().exportDone());
}

// The exports went to a card that stops answering: Show in Files returns at once and the window goes on answering;
// after about a second the user is told that the drive isn't answering, and clicks meanwhile ask the card nothing
// new. The files are shown, once, when the card answers.
class DarkroomActionsOnACard : public DarkroomActions {};

TEST_F(DarkroomActionsOnACard, ShowInFilesAfterAnExportDoesNotWaitForACardThatHangsAndSaysSo) {
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString file = card.mountPoint() + "/r1.heic";
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    DarkroomBanners banners(*vm, host());
    banners.show();
    vm->exportRuns().showExportDone({1, {file}, std::nullopt});
    spin();
    auto* reveal = banners.findChild<QAbstractButton*>("revealExportsButton");
    ASSERT_TRUE(reveal);
    const QString said = card.mountPoint() + ": The drive it is on (" + card.mountPoint() + ") isn't answering — it opens once the drive answers";
    EXPECT_TRUE(returnsWhileTheCardHangs(card, [&] {
        reveal->click();
        spin();
        EXPECT_TRUE(told.isEmpty()) << "said at once";
        EXPECT_TRUE(waitUntil([&] { return !told.isEmpty(); }, 3000));
        EXPECT_EQ(told, QStringList{said});
        for (int click = 0; click < 5; ++click) reveal->click();
        spin();
    })) << "the click waited for the card";
    EXPECT_EQ(told, QStringList(5 + 1, said)) << "a click while the card hangs says so again";
    EXPECT_EQ(revealed, QStringList()) << "shown while the card hangs";
    card.thaw();
    EXPECT_TRUE(waitUntil([&] { return revealed == QStringList{file}; })) << revealed.join(", ").toStdString();
    pumpFor(300);
    EXPECT_EQ(revealed, QStringList{file}) << "shown more than once";
}

// Banners that change twice in one turn of the event loop: a strip the first change built and the second took out
// never shows, as a window of its own or anywhere, and the strips that stay show in the column.
TEST_F(DarkroomActions, StripsTakenOutInTheSameTurnNeverShow) {
    DarkroomBanners banners(*vm, host());
    banners.show();
    spin();
    // Every widget that shows while it is a window, the banners' own window aside.
    struct WindowsShown : QObject {
        QWidget* own = nullptr;
        QStringList names;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (auto* w = qobject_cast<QWidget*>(o); w && e->type() == QEvent::Show && w->isWindow() && w != own)
                names << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
            return false;
        }
    } shown;
    shown.own = &banners;
    qApp->installEventFilter(&shown);
    const auto stopSpying = qScopeGuard([&] { qApp->removeEventFilter(&shown); });

    struct Case {
        const char* what;
        std::function<void()> before, twice;
        QStringList standing;
    };
    const DarkroomViewModel::ExportDone done{6, {path("out/r1.heic")}, std::nullopt};
    const Case cases[] = {
        {"an export's notes and its done banner published together", [] {},
         [&] {
             DarkroomTestSeam::showExportNotes(*vm, {QStringLiteral("1 frame couldn't be exported: r1.tif")});
             vm->exportRuns().showExportDone(done);
         },
         {"notesBanner", "exportDoneBanner"}},
        {"two dismissals at once",
         [&] {
             vm->setErrorBanner(QStringLiteral("Couldn't read 1 file"));
             vm->setMemoryPaused(true);
         },
         [&] {
             vm->exportRuns().dismissExportNotes();
             vm->setErrorBanner(std::nullopt);
         },
         {"exportDoneBanner", "memoryBanner"}},
    };
    for (const Case& c : cases) {
        c.before();
        spin();
        shown.names.clear();
        c.twice();
        spin();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(shown.names.isEmpty()) << c.what << ": shown as windows: " << shown.names.join(", ").toStdString();
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_FALSE(top != &banners && top->isVisible()) << c.what << ": " << top->objectName().toStdString() << " is a window";
        QStringList standing;
        for (QWidget* strip : banners.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (strip->isVisible()) standing << strip->objectName();
        EXPECT_EQ(standing, c.standing) << c.what;
    }
}

} // namespace
} // namespace morv::test
