// The darkroom in the real window at ordinary widths, in every language: the action bar keeps every title
// whole (what does not fit stands whole in its overflow menu) and a live comparison's progress and Cancel in
// its row, the inspector fits the smallest window in each of its tool modes, the HDR help shows all of its text,
// and the single frame shows its picture whole under any banner.
#include "DarkroomWindowFixture.hpp"
#include "Unclipped.hpp"

#include "startup/RawDecoderHooks.hpp"
#include "darkroom/DarkroomComparisons.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSupport.hpp"
#include "support/SyntheticScan.hpp"
#include "ui/darkroom/DarkroomActionBar.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "ui/darkroom/FrameMenu.hpp"
#include "ui/darkroom/DarkroomView.hpp"
#include "ui/darkroom/FrameCanvas.hpp"
#include "ui/darkroom/FrameDetailView.hpp"
#include "darkroom/DarkroomTestSeam.hpp"
#include "roll/FilmStock.hpp"
#include "ui/inspector/DarkroomExportSettingsButton.hpp"
#include "ui/inspector/DarkroomExportSettingsPanel.hpp"
#include "ui/inspector/FinishingRules.hpp"
#include "ui/inspector/InspectorView.hpp"
#include "ui/inspector/NegativeHistogramView.hpp"
#include "support/HeldRenders.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QAction>
#include <QLabel>
#include <QRegularExpression>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace morv::test {
namespace {

using L = LanguageManager::AppLocale;

class DarkroomFit : public DarkroomWindowTest {};

// The twelve controls of the bar by name; "Export roll" is last.
const char* const kControls[] = {"matchRollToggle",      "saveSettingsFileToggle", "clearRollButton",      "undoApplyToRollButton",
                                 "sameAsPreviousButton", "applyToRollButton",      "exportComparisonButton", "liveComparisonButton",
                                 "postButton",           "exportSettingsSlot",     "exportSelectedButton", "exportRollButton"};

TEST_F(DarkroomFit, ActionBarReadsInFullAtEveryWidthInEveryLanguage) {
    Window w;
    dropAndDevelopRoll(w);
    DarkroomViewModel& vm = w.view->darkroom();
    vm.select(vm.queue().items[1].id);
    // The bar at its fullest: the undo of an apply shows beside the rest.
    vm.applyToAll();
    ASSERT_TRUE(vm.history().canUndoApplyAll());
    for (L locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        Window::settle();
        for (int width : {1024, 1280, 1600}) {
            w.window.resize(width, w.window.minimumHeight());
            Window::settle();
            const QString where = QStringLiteral("%1 at %2").arg(LanguageManager::rawValue(locale)).arg(width);
            auto* bar = w.find<DarkroomActionBar>("darkroomActionBar");
            ASSERT_TRUE(bar);
            ASSERT_EQ(w.window.width(), width) << where.toStdString();
            expectUnclipped(&w.window, where);
            EXPECT_TRUE(w.find("rollCounts")->isVisible()) << where.toStdString();
            EXPECT_TRUE(w.find("exportRollButton")->isVisible()) << where.toStdString();
            // Each control stands either in the row or, whole and alike, in the menu.
            for (const char* name : kControls) {
                auto* control = bar->findChild<QWidget*>(QString::fromLatin1(name));
                ASSERT_TRUE(control) << name;
                QAction* entry = nullptr;
                for (QAction* a : bar->overflowMenu()->actions())
                    if (a->objectName() == QLatin1String(name) && a->isVisible()) entry = a;
                EXPECT_NE(control->isVisible(), entry != nullptr) << where.toStdString() << ": " << name;
                if (auto* button = qobject_cast<QAbstractButton*>(control); entry && QLatin1String(name) != "exportSettingsSlot") {
                    EXPECT_EQ(entry->text(), button->text()) << where.toStdString() << ": " << name;
                    EXPECT_EQ(entry->isEnabled(), button->isEnabled()) << where.toStdString() << ": " << name;
                }
            }
        }
    }
}

// A live comparison under way, at every width and in every language: its progress and Cancel stand in the row
// (the other controls give way into the menu first), and the rest of the bar stays whole.
TEST_F(DarkroomFit, ALiveComparisonUnderWayKeepsItsProgressAndCancelInTheBar) {
    Window w;
    dropAndDevelopRoll(w);
    DarkroomViewModel& vm = w.view->darkroom();
    vm.select(vm.queue().items[1].id);
    // The bar at its fullest: the undo of an apply shows beside the rest.
    vm.applyToAll();
    w.vm().outputSettings().outputMode.set(OutputMode::custom(dir.filePath(QStringLiteral("out"))));
    // The comparison's renders wait until the case has looked at the bar.
    auto rendering = std::make_shared<Gate>();
    vm.comparisons().setSteps(heldRenders(rendering));
    const auto release = qScopeGuard([&] { rendering->open(); });
    w.find<DarkroomActionBar>("darkroomActionBar")->startLiveComparison();
    ASSERT_TRUE(waitUntil([&] { return rendering->arrived() > 0; }, 30000));
    for (L locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        Window::settle();
        for (int width : {1024, 1280, 1600}) {
            w.window.resize(width, w.window.minimumHeight());
            Window::settle();
            const QString where = QStringLiteral("%1 at %2").arg(LanguageManager::rawValue(locale)).arg(width);
            auto* bar = w.find<DarkroomActionBar>("darkroomActionBar");
            ASSERT_TRUE(bar && bar->liveRunning()) << where.toStdString();
            ASSERT_EQ(w.window.width(), width) << where.toStdString();
            auto* face = bar->findChild<QWidget*>(QStringLiteral("liveComparisonRunning"));
            ASSERT_TRUE(face) << where.toStdString();
            EXPECT_TRUE(face->isVisible()) << where.toStdString() << ": the comparison's progress went into the menu";
            auto* cancel = face->findChild<QAbstractButton*>(QStringLiteral("cancelLiveComparisonButton"));
            ASSERT_TRUE(cancel) << where.toStdString();
            EXPECT_TRUE(cancel->isVisible() && cancel->isEnabled()) << where.toStdString();
            for (QAction* entry : bar->overflowMenu()->actions())
                EXPECT_FALSE(entry->isVisible() && entry->objectName() == QLatin1String("liveComparisonButton")) << where.toStdString();
            EXPECT_TRUE(w.find("exportRollButton")->isVisible()) << where.toStdString();
            expectUnclipped(&w.window, where);
        }
    }
    auto* bar = w.find<DarkroomActionBar>("darkroomActionBar");
    QTest::mouseClick(bar->findChild<QAbstractButton*>(QStringLiteral("cancelLiveComparisonButton")), Qt::LeftButton);
    rendering->open();
    ASSERT_TRUE(waitUntil([&] { return !bar->liveRunning(); }, 30000));
}

// The HDR help from the export settings panel, in every language at the window's smallest size (the darkroom's
// size at its first opening): all of its text shows, with no scroll bar, since the screen has the room.
TEST_F(DarkroomFit, HdrHelpShowsAllOfItsText) {
    Window w;
    dropAndDevelopRoll(w);
    for (L locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        Window::settle();
        w.window.resize(w.window.minimumSize());
        Window::settle();
        const QString where = LanguageManager::rawValue(locale);
        auto* settings = w.find<DarkroomExportSettingsButton>("exportSettingsSlot");
        ASSERT_TRUE(settings) << where.toStdString();
        settings->setOpen(true);
        ASSERT_TRUE(settings->panel()) << where.toStdString();
        Window::settle();
        QToolButton* help = nullptr;
        for (QToolButton* b : settings->panel()->findChildren<QToolButton*>())
            if (b->toolTip().contains(QStringLiteral("2× / 4×"))) help = b;
        ASSERT_TRUE(help && help->isVisible()) << where.toStdString();
        QTest::mouseClick(help, Qt::LeftButton);
        Window::settle();
        QWidget* popup = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("hdrHelp") && top->isVisible()) popup = top;
        ASSERT_TRUE(popup) << where.toStdString();
        expectPopupWhole(popup, where);
        popup->close();
        settings->setOpen(false);
        Window::settle();
    }
}

// The export settings panel at its widest (a chosen folder, so Default shows; HDR on, its limit choices shown)
// in every language and each size, picked while it is open: no row passes the column's right edge and no text
// is cut. With Custom the long-edge field and its unit join the size row.
TEST_F(DarkroomFit, ExportSettingsPanelFitsItsColumnInEverySize) {
    Window w;
    dropAndDevelopRoll(w);
    OutputSettingsModel& out = w.vm().outputSettings();
    const auto restore = qScopeGuard([&, before = std::tuple(out.outputMode(), out.outputFormat(), out.darkroomColorSpace(),
                                                             out.hdrEnabled(), out.sizeMode())] {
        out.outputMode.set(std::get<0>(before));
        out.outputFormat.set(std::get<1>(before));
        out.darkroomColorSpace.set(std::get<2>(before));
        out.hdrEnabled.set(std::get<3>(before));
        out.sizeMode.set(std::get<4>(before));
    });
    out.outputMode.set(OutputMode::custom(dir.filePath(QStringLiteral("out"))));
    out.outputFormat.set(OutputFormat::heic);
    out.darkroomColorSpace.set(DarkroomColorSpace::displayP3);
    out.hdrEnabled.set(true);
    for (L locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        Window::settle();
        w.window.resize(w.window.minimumSize());
        Window::settle();
        auto* settings = w.find<DarkroomExportSettingsButton>("exportSettingsSlot");
        ASSERT_TRUE(settings);
        settings->setOpen(true);
        ASSERT_TRUE(settings->panel());
        for (const auto& [mode, name] : {std::pair{SizeMode::original, "Original"}, std::pair{SizeMode::fourK, "4K"},
                                         std::pair{SizeMode::custom, "Custom"}}) {
            out.sizeMode.set(mode);
            Window::settle();
            Window::settle();
            const QString where = QStringLiteral("%1, size %2").arg(LanguageManager::rawValue(locale), QString::fromLatin1(name));
            QWidget* popup = settings->panel()->window();
            ASSERT_TRUE(popup->isVisible()) << where.toStdString();
            auto* edge = settings->panel()->findChild<QLineEdit*>(QStringLiteral("edgeField"));
            ASSERT_TRUE(edge) << where.toStdString();
            EXPECT_EQ(edge->isVisible(), mode == SizeMode::custom) << where.toStdString();
            auto* headroom = settings->panel()->findChild<QLineEdit*>(QStringLiteral("headroomField"));
            ASSERT_TRUE(headroom && headroom->isVisible()) << where.toStdString();
            expectUnclipped(popup, where);
        }
        settings->setOpen(false);
        Window::settle();
    }
}

// The inspector at the smallest window, in each tool mode and every language: nothing passes the column's
// right edge and no text is cut, also with a preset whose name is wider than the column (its chip takes a
// row of its own, shortened, the whole name in its tooltip), and in the likely-dust review at its widest (a
// healed mark, a dozen spots to review, the last one shown).
TEST_F(DarkroomFit, InspectorFitsTheSmallestWindowInEveryToolMode) {
    Window w;
    dropAndDevelopRoll(w);
    DarkroomViewModel& vm = w.view->darkroom();
    vm.select(vm.queue().items[0].id);
    const QString longName = QStringLiteral("Portra 400 pushed one stop, warm shadows, soft highlight");
    ASSERT_EQ(longName.size(), 56);
    ASSERT_TRUE(vm.tools().savePreset(longName));
    for (const char* key : {"morv.darkroom.inspector.open.presets", "morv.darkroom.inspector.open.finishing",
                            "morv.darkroom.inspector.open.exif"})
        UserDefaults::standard().setBool(key, true);
    w.window.resize(w.window.minimumSize());
    Window::settle();
    auto* screen = w.find<DarkroomView>("darkroomView");
    screen->openDetail(vm.queue().items[0].id);
    ASSERT_TRUE(waitUntil([&] { return vm.tools().selectedFrameReady() && !vm.preview().previewImage().isNull(); }, 30000));
    enum class Mode { normal, crop, dust, review };
    std::vector<NegativeDustMark> spots;
    for (int i = 0; i < 12; ++i)
        spots.push_back({{{0.3 + 0.05 * (i % 4), 0.3 + 0.1 * (i / 4)}}, 0.008, std::nullopt, NegativeDustMark::Origin::automatic});
    for (L locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        for (Mode mode : {Mode::normal, Mode::crop, Mode::dust, Mode::review}) {
            if (mode == Mode::crop) vm.tools().beginCropEditing();
            if (mode == Mode::dust || mode == Mode::review) vm.tools().beginDustEditing();
            ASSERT_TRUE(waitUntil([&] {
                return mode == Mode::crop ? vm.preview().previewIsCropCanvas() : mode != Mode::normal ? vm.preview().previewIsDustCanvas() : true;
            }, 30000));
            if (mode == Mode::review) {
                if (vm.selectedItem()->adjustments.dust.empty()) vm.tools().addDustMark(0.15, 0.8, 0.01);
                ASSERT_TRUE(waitUntil([&] { return vm.selectedItem()->adjustments.dust.size() == 1; }, 30000));
                vm.tools().setSuspects(spots, *vm.selectedID(), spots.back());
            }
            Window::settle();
            w.window.resize(w.window.minimumSize());
            Window::settle();
            const char* const modeNames[] = {"normal", "crop", "dust", "likely-dust review"};
            const QString where = QStringLiteral("%1, %2").arg(LanguageManager::rawValue(locale), QString::fromLatin1(modeNames[int(mode)]));
            InspectorView* inspector = w.find<DarkroomView>("darkroomView")->inspector();
            ASSERT_TRUE(inspector && inspector->isVisible()) << where.toStdString();
            EXPECT_LE(inspector->mapTo(&w.window, QPoint(inspector->width(), 0)).x(), w.window.width()) << where.toStdString();
            expectUnclipped(&w.window, where);
            if (mode == Mode::normal) {
                QAbstractButton* chip = nullptr;
                for (auto* b : inspector->findChildren<QAbstractButton*>())
                    if (b->text() == longName) chip = b;
                ASSERT_TRUE(chip) << where.toStdString();
                EXPECT_TRUE(chip->isVisible());
                EXPECT_LE(chip->width(), chip->parentWidget()->width()) << where.toStdString();
                EXPECT_EQ(chip->toolTip(), longName) << where.toStdString();
            }
            if (mode == Mode::review) {
                const auto labels = inspector->findChildren<QLabel*>();
                EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
                    return l->isVisible() && l->text() == FinishingRules::likelyText(12, 12);
                })) << where.toStdString() << ": the review is not shown";
                vm.tools().setSuspects({}, *vm.selectedID(), std::nullopt);
            }
            if (mode == Mode::crop) vm.tools().finishCropEditing();
            if (mode == Mode::dust || mode == Mode::review) vm.tools().endDustEditing();
        }
    }
}

// The single frame under each banner, and under all four at once, at three widths, at the window's lowest height
// and a taller one: the whole window is unclipped, and the picture is drawn whole, fitted into the room left
// between the banners and the action bar; nothing around it scrolls.
TEST_F(DarkroomFit, SingleFramePictureFitsUnderEveryBanner) {
    Window w;
    dropAndDevelopRoll(w);
    DarkroomViewModel& vm = w.view->darkroom();
    w.find<DarkroomView>("darkroomView")->openDetail(vm.queue().items[0].id);
    ASSERT_TRUE(waitUntil([&] { return vm.tools().selectedFrameReady() && !vm.preview().previewImage().isNull(); }, 30000));
    enum Banner { error = 1, notes = 2, exported = 4, memory = 8 };
    const auto show = [&](int banners) {
        vm.setErrorBanner(banners & error ? std::optional(QStringLiteral("Couldn't read 1 file: f9.tif is not a readable image"))
                                          : std::nullopt);
        if (banners & notes)
            DarkroomTestSeam::showExportNotes(vm, {QStringLiteral("1 frame couldn't be exported: f3.tif"),
                                                   QStringLiteral("2 frames were exported without HDR")});
        else
            vm.exportRuns().dismissExportNotes();
        if (banners & exported)
            vm.exportRuns().showExportDone({2, {dir.filePath("out/f1-live.HEIC"), dir.filePath("out/f1-live.MOV")},
                                            DarkroomScreenController::liveComparisonTip()});
        else
            vm.exportRuns().dismissExportDone();
        vm.setMemoryPaused(banners & memory);
    };
    for (L locale : LanguageManager::allCases)
    for (const int banners : {int(error), int(notes), int(exported), int(memory), error | notes | exported | memory}) {
        LanguageManager::shared().setLocale(locale);
        show(banners);
        Window::settle();
        // A language switch builds the screens anew.
        auto* screen = w.find<DarkroomView>("darkroomView");
        ASSERT_TRUE(screen);
        for (int width : {1024, 1280, 1600}) {
            for (int height : {w.window.minimumHeight(), 900}) {
                w.window.resize(width, height);
                Window::settle();
                const std::string where = QStringLiteral("%1, banners %2 at %3×%4")
                                              .arg(LanguageManager::rawValue(locale)).arg(banners).arg(width).arg(height).toStdString();
                ASSERT_EQ(w.window.size(), QSize(width, height)) << where;
                expectUnclipped(&w.window, QString::fromStdString(where));
                QWidget* strip = w.find("darkroomBanners");
                ASSERT_TRUE(strip) << where;
                FrameDetailView* detail = screen->frameDetail();
                ASSERT_TRUE(detail->isVisible()) << where;
                FrameCanvas* canvas = detail->canvas();
                ASSERT_TRUE(canvas->isVisible()) << where;
                for (QWidget* p = canvas->parentWidget(); p; p = p->parentWidget())
                    EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(p)) << where << ": the picture sits in a scroll area";
                const auto inWindow = [&](QWidget* x) { return QRect(x->mapTo(&w.window, QPoint(0, 0)), x->size()); };
                const QRectF picture = canvas->pictureRect().translated(canvas->mapTo(&w.window, QPoint(0, 0)));
                const QRect bar = inWindow(w.find("darkroomActionBar"));
                // Whole, below the banners, above the bar, inside its own area.
                EXPECT_GE(picture.top(), inWindow(strip).bottom() + 1) << where;
                EXPECT_LE(picture.bottom(), bar.top()) << where;
                EXPECT_TRUE(QRectF(inWindow(detail->noticeArea())).contains(picture)) << where;
                EXPECT_TRUE(QRectF(inWindow(canvas)).adjusted(-0.5, -0.5, 0.5, 0.5).contains(picture)) << where;
                // Fitted: as large as the canvas lets it be on one side.
                const QSizeF fitted = canvas->fitted();
                EXPECT_NEAR(picture.width(), fitted.width(), 1) << where;
                EXPECT_NEAR(picture.height(), fitted.height(), 1) << where;
                EXPECT_TRUE(std::abs(fitted.width() - canvas->width()) <= 1 || std::abs(fitted.height() - canvas->height()) <= 1) << where;
                EXPECT_GT(fitted.height(), 100) << where;
            }
        }
    }
    show(0);
    LanguageManager::shared().setLocale(L::en);
}

// The inspector at ordinary window widths in every language, with what makes its column widest: the longest
// stock names, a frame whose shadows or highlights clip in all three channels, and a preset just saved from
// its card. Every label wraps or shortens inside the column, and the column never scrolls sideways.
TEST_F(DarkroomFit, InspectorColumnNeverWiderThanItsViewport) {
    Window w;
    dropAndDevelopRoll(w);
    DarkroomViewModel& vm = w.view->darkroom();
    vm.select(vm.queue().items[0].id);
    for (const char* key : {"morv.darkroom.inspector.open.presets", "morv.darkroom.inspector.open.finishing",
                            "morv.darkroom.inspector.open.exif"})
        UserDefaults::standard().setBool(key, true);
    w.find<DarkroomView>("darkroomView")->openDetail(vm.queue().items[0].id);
    const auto still = [&] {
        return vm.tools().selectedFrameReady() && !vm.preview().previewImage().isNull() && !vm.preview().previewIsStale();
    };
    ASSERT_TRUE(waitUntil(still, 30000));

    // The catalogue's longest name for the roll's type, and a custom name longer than the column.
    FilmStock longest;
    for (const FilmStock& stock : FilmStock::stocks(vm.filmType()))
        if (stock.displayName.size() > longest.displayName.size()) longest = stock;
    const FilmStock custom{"custom", "Kodak Portra 400 pushed one stop, bulk-loaded from a 2009 roll"};
    struct Clip {
        const char* name;
        QColor fill;
        bool highlights;
    };
    const Clip clips[] = {{"clipped highlights", Qt::white, true}, {"clipped shadows", Qt::black, false}};
    const QString allChannels = QStringLiteral("R 100.0% · G 100.0% · B 100.0%");

    int saved = 0;
    for (L locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        for (int width : {1024, 1280, 1600}) {
            w.window.resize(width, 900);
            Window::settle();
            ASSERT_TRUE(waitUntil(still, 30000));
            const QString at = QStringLiteral("%1 at %2").arg(LanguageManager::rawValue(locale)).arg(width);
            // The screens are built afresh in another language.
            InspectorView* inspector = w.find<DarkroomView>("darkroomView")->inspector();
            ASSERT_TRUE(inspector && inspector->isVisible()) << at.toStdString();
            const auto expectFits = [&](const char* state) {
                Window::settle();
                const QString where = at + QStringLiteral(", ") + QString::fromLatin1(state);
                EXPECT_EQ(inspector->horizontalScrollBar()->value(), 0) << where.toStdString();
                EXPECT_LE(inspector->column()->width(), inspector->viewport()->width()) << where.toStdString();
                expectUnclipped(&w.window, where);
            };
            vm.setFilmStock(longest);
            expectFits("longest listed stock");
            vm.setFilmStock(custom);
            expectFits("long custom stock");

            auto* histogram = inspector->findChild<NegativeHistogramView*>();
            ASSERT_TRUE(histogram);
            for (const Clip& clip : clips) {
                QImage frame(96, 64, QImage::Format_RGB32);
                frame.fill(clip.fill);
                DarkroomTestSeam::showPreview(vm, frame);
                ASSERT_TRUE(waitUntil([&] {
                    return (clip.highlights ? histogram->highlightLine() : histogram->shadowLine()).endsWith(allChannels);
                }, 10000)) << at.toStdString() << ", " << clip.name;
                expectFits(clip.name);
            }

            // "+ Save as preset", a name typed, Save: the field goes and the focus moves on.
            auto* link = inspector->findChild<QAbstractButton*>("saveAsPreset");
            ASSERT_TRUE(link && link->isVisible()) << at.toStdString();
            QTest::mouseClick(link, Qt::LeftButton);
            Window::settle();
            auto* name = inspector->findChild<QLineEdit*>("presetName");
            ASSERT_TRUE(name && name->isVisible()) << at.toStdString();
            name->setFocus();
            QTest::keyClicks(name, QStringLiteral("Warm shadows, soft highlight %1").arg(++saved));
            QTest::mouseClick(inspector->findChild<QAbstractButton*>("savePreset"), Qt::LeftButton);
            ASSERT_FALSE(name->isVisible()) << at.toStdString();
            expectFits("after saving a preset");
        }
    }
}

// Every text the screens show, tooltips and menus included, and every entry of the translation table, is
// written as a Linux user reads it: no Mac key symbols, no Finder, no Mac.
QStringList shownTexts(QWidget* root) {
    QStringList out;
    const auto actions = [&out](auto&& self, const QList<QAction*>& list) -> void {
        for (QAction* a : list) {
            out << a->text() << a->toolTip();
            if (a->menu()) self(self, a->menu()->actions());
        }
    };
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        out << w->toolTip() << w->windowTitle() << w->accessibleName();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        actions(actions, w->actions());
    }
    return out;
}

TEST_F(DarkroomFit, ShownTextsUseLinuxWords) {
    const QRegularExpression mac(QStringLiteral("[⌘⌥⇧]|Finder|\\bMac\\b|macOS|访达"));
    for (const auto& [zh, t] : LanguageManager::shared().dictionary())
        for (const QString& text : {zh, t.zhHant, t.ja}) EXPECT_FALSE(text.contains(mac)) << "table: " << text.toStdString();

    Window w;
    DarkroomCommands::install(&w.window);
    dropAndDevelopRoll(w);
    DarkroomViewModel& vm = w.view->darkroom();
    vm.select(vm.queue().items[1].id);
    for (L locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        Window::settle();
        auto* screen = w.find<DarkroomView>("darkroomView");
        ASSERT_TRUE(screen);
        // The light table with its frame menu, then the single frame with its inspector.
        QMenu* menu = makeFrameMenu(vm, vm.queue().items[1].id, FrameMenuPlace::lightTable, {}, &w.window);
        ASSERT_TRUE(menu);
        QStringList texts = shownTexts(&w.window) + shownTexts(menu);
        delete menu;
        screen->openDetail(vm.queue().items[1].id);
        Window::settle();
        texts += shownTexts(&w.window);
        for (const QString& text : texts)
            EXPECT_FALSE(text.contains(mac)) << LanguageManager::rawValue(locale).toStdString() << ": " << text.toStdString();
        vm.setStage(DarkroomViewModel::Stage::table);
    }
}

} // namespace
} // namespace morv::test

