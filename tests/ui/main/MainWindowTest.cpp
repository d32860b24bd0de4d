// The main window's header, popovers, output settings and intake, driven as a user would, and its minimum
// size in every language.
#include "MainWindowFixture.hpp"
#include "Unclipped.hpp"

#include "account/MacUpdateConfig.hpp"
#include "app/Controls.hpp"
#include "app/LanguagePickerSheet.hpp"
#include "app/Theme.hpp"
#include "platform/UserDefaults.hpp"
#include "ui/main/FileListView.hpp"
#include "ui/main/Popovers.hpp"
#include "writer/HEICConverter.hpp"

#include <QAccessible>
#include <QGlyphRun>
#include <QGraphicsOpacityEffect>
#include <QRawFont>
#include <QTextLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <iostream>

using namespace morv;
using namespace morv::test;
using L = LanguageManager::AppLocale;

namespace {

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageManager::shared().setLocale(L::en);
        for (const char* key : {"app_mode", "morv.export.format", "morv.export.sizeMode", "morv.export.quality",
                                "morv.export.customLongEdge", "morv.export.outputBookmark", "watchFolderBookmark", "watchFolderMode"})
            UserDefaults::standard().remove(key);
    }
    void TearDown() override { LanguageManager::shared().setLocale(L::en); }
};

CapsuleButton* chip(Window& w, const QString& text) {
    for (auto* b : w.view->findChildren<CapsuleButton*>())
        if (b->isVisible() && b->text() == text) return b;
    return nullptr;
}

template <class T>
T* visibleChild(QWidget* parent, const QString& name) {
    for (T* w : parent->findChildren<T*>(name))
        if (w->isVisible()) return w;
    return nullptr;
}

bool selected(CapsuleButton* chip) { return chip && chip->look().fill == Theme::accent(); }

TEST_F(MainWindow, ModeComesFromTheStoredWordAndOnlyTheSwitchWritesIt) {
    struct Case {
        std::optional<QString> stored;
        bool darkroom;
    };
    for (const Case& c : {Case{std::nullopt, false}, Case{"convert", false}, Case{"Darkroom", false}, Case{"", false},
                          Case{"darkroom", true}}) {
        if (c.stored) UserDefaults::standard().setString("app_mode", *c.stored);
        else UserDefaults::standard().remove("app_mode");
        Window w;
        EXPECT_EQ(w.controller().isDarkroomMode(), c.darkroom) << c.stored.value_or("(none)").toStdString();
        EXPECT_EQ(bool(w.find("darkroomView")), c.darkroom);
        EXPECT_EQ(bool(w.find("converterPanel")), !c.darkroom);
        EXPECT_EQ(bool(w.find("watermarkButton")), !c.darkroom);
        EXPECT_TRUE(w.find("watchButton"));
        EXPECT_EQ(UserDefaults::standard().stringValue("app_mode"), c.stored);
        EXPECT_GE(w.window.minimumWidth(), c.darkroom ? 1024 : 720);
        EXPECT_GE(w.window.minimumHeight(), c.darkroom ? 680 : 460);
    }

    UserDefaults::standard().remove("app_mode");
    Window w;
    auto* mode = w.find<MorvSegmented>("modeSwitch");
    ASSERT_TRUE(mode);
    QTest::mouseClick(mode, Qt::LeftButton, {}, QPoint(mode->width() * 3 / 4, mode->height() / 2));
    Window::settle();
    EXPECT_EQ(UserDefaults::standard().stringValue("app_mode"), QString("darkroom"));
    EXPECT_TRUE(w.find("darkroomView"));
    EXPECT_FALSE(w.find("watermarkButton"));
    EXPECT_GE(w.window.minimumHeight(), 680);
    mode = w.find<MorvSegmented>("modeSwitch");
    QTest::mouseClick(mode, Qt::LeftButton, {}, QPoint(mode->width() / 4, mode->height() / 2));
    Window::settle();
    EXPECT_EQ(UserDefaults::standard().stringValue("app_mode"), QString("convert"));
    EXPECT_TRUE(w.find("converterPanel"));
    EXPECT_LT(w.window.minimumHeight(), 680);
}

TEST_F(MainWindow, ClearAllShowsOnlyForAnIdleQueueAndEmptiesIt) {
    QTemporaryDir dir;
    writeBytes(dir.filePath("a.jpg"), "x");
    writeBytes(dir.filePath("b.png"), "y");
    Window w;
    EXPECT_FALSE(w.find("clearAllButton"));
    w.drop({dir.filePath("a.jpg"), dir.filePath("b.png")});
    ASSERT_EQ(w.vm().tasks().size(), 2);
    EXPECT_TRUE(w.find("clearAllButton"));
    w.click("clearAllButton");
    EXPECT_TRUE(w.vm().tasks().isEmpty());
    EXPECT_FALSE(w.find("clearAllButton"));
    EXPECT_TRUE(w.find("fileList"));
}

TEST_F(MainWindow, OneDropHandsFoldersAndFilesOverAndSkipsTheRest) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("roll/sub"));
    writeBytes(dir.filePath("roll/one.jpg"), "1");
    writeBytes(dir.filePath("roll/sub/two.tif"), "22");
    writeBytes(dir.filePath("roll/readme.txt"), "no");
    writeBytes(dir.filePath("single.heic"), "333");
    Window w;
    w.dropURLs({QUrl::fromLocalFile(dir.filePath("roll")), QUrl("https://example.com/x.jpg"), QUrl::fromLocalFile(dir.filePath("single.heic"))});
    QStringList names;
    for (const ConversionTask& t : w.vm().tasks()) names << QFileInfo(t.sourceURL).fileName();
    names.sort();
    EXPECT_EQ(names, (QStringList{"one.jpg", "single.heic", "two.tif"}));
    // Nothing but the card takes drops.
    EXPECT_FALSE(w.view->acceptDrops());
    EXPECT_FALSE(w.find("workColumn")->acceptDrops());
}

TEST_F(MainWindow, BrowseOffersFilesAndFoldersAndCancellingAddsNothing) {
    QTemporaryDir dir;
    writeBytes(dir.filePath("a.jpg"), "x");
    QDir().mkpath(dir.filePath("f"));
    writeBytes(dir.filePath("f/b.png"), "y");
    Window w;
    w.scripted.answers = {std::nullopt, QStringList{dir.filePath("a.jpg")}, QStringList{dir.filePath("f")}};
    w.controller().browseForFiles(&w.window);
    EXPECT_TRUE(w.vm().tasks().isEmpty());
    w.controller().browseForFiles(&w.window);
    w.controller().browseForFolder(&w.window);
    w.waitForAdds();
    ASSERT_EQ(w.scripted.requests.size(), 3);
    EXPECT_EQ(w.scripted.requests[0].kind, FileChooserRequest::Kind::files);
    EXPECT_TRUE(w.scripted.requests[0].multiple);
    EXPECT_EQ(w.scripted.requests[0].prompt(), "Add");
    EXPECT_EQ(w.scripted.requests[2].kind, FileChooserRequest::Kind::folder);
    EXPECT_EQ(w.vm().tasks().size(), 2);

    w.click("browseButton");
    auto* menu = w.view->findChild<QMenu*>("browseMenu");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Add files…");
    EXPECT_EQ(menu->actions()[1]->text(), "Add folder…");
    menu->close();
}

// The "Add files…" panel names its file type in the interface language, as the darkroom's import panel does.
TEST_F(MainWindow, TheAddFilesPanelNamesItsFilterInTheLanguage) {
    const std::pair<L, const char*> cases[] = {{L::en, "Images ("}, {L::zh, "图像 ("}, {L::zhHant, "影像 ("}, {L::ja, "画像 ("}};
    for (const auto& [language, name] : cases) {
        SCOPED_TRACE(LanguageManager::rawValue(language).toStdString());
        LanguageManager::shared().setLocale(language);
        Window w;
        w.scripted.answers = {std::nullopt};
        w.controller().browseForFiles(&w.window);
        ASSERT_EQ(w.scripted.requests.size(), 1);
        const QStringList filters = w.scripted.requests[0].nameFilters();
        ASSERT_EQ(filters.size(), 1);
        EXPECT_TRUE(filters[0].startsWith(QString::fromUtf8(name))) << filters[0].toStdString();
        for (const char* pattern : {"*.heic", "*.HEIC", "*.dng", "*.DNG", "*.tif", "*.JPEG"})
            EXPECT_TRUE(filters[0].contains(QLatin1String(pattern))) << pattern;
    }
}

TEST_F(MainWindow, OutputSettingsFollowTheViewModel) {
    Window w;
    ConverterViewModel& vm = w.vm();
    // First launch: HEIC with its panel, Original, 6000px, Keep, Ultra and the default folder.
    EXPECT_TRUE(selected(chip(w, "HEIC")));
    EXPECT_TRUE(selected(chip(w, "Original")));
    EXPECT_TRUE(selected(chip(w, "Keep")));
    EXPECT_TRUE(selected(chip(w, "Ultra")));
    EXPECT_TRUE(chip(w, "6000px"));
    EXPECT_TRUE(w.find("whyHEICPanel"));
    EXPECT_EQ(w.find<QLabel>("qualityNote")->text(), "Ultra quality, ~1/10 of TIFF, recommended for editing");
    EXPECT_EQ(w.find<CapsuleButton>("outputMenuButton")->text(), "Downloads/Quorine");
    EXPECT_EQ(w.find<CapsuleButton>("outputMenuButton")->look().symbol, "arrow.down.circle.fill");

    // PNG and TIFF dim the quality row and take its clicks; the chosen preset stays lit.
    for (const QString& format : {QStringLiteral("PNG"), QStringLiteral("TIFF"), QStringLiteral("JPEG")}) {
        QTest::mouseClick(chip(w, format), Qt::LeftButton);
        Window::settle();
        const bool lossy = format == "JPEG";
        QWidget* quality = w.find("qualityRow");
        ASSERT_TRUE(quality);
        auto* dim = qobject_cast<QGraphicsOpacityEffect*>(quality->graphicsEffect());
        EXPECT_EQ(dim == nullptr, lossy) << format.toStdString();
        if (dim) {
            EXPECT_DOUBLE_EQ(dim->opacity(), 0.4);
        }
        EXPECT_EQ(quality->isEnabled(), lossy);
        EXPECT_EQ(w.find<QLabel>("qualityNote")->text(),
                  lossy ? "Ultra quality, ~1/10 of TIFF, recommended for editing" : "PNG is lossless — quality preset is ignored");
        EXPECT_TRUE(selected(chip(w, "Ultra")));
        EXPECT_FALSE(w.find("whyHEICPanel"));
    }
    QTest::mouseClick(chip(w, "Compact"), Qt::LeftButton);
    EXPECT_EQ(vm.outputSettings().qualityPreset(), QualityPreset::compact);
    EXPECT_EQ(w.find<QLabel>("qualityNote")->text(), "Smaller size, ~1/30 of TIFF, good for batch archiving");

    // The HEIC panel keeps its expanded state while it is away.
    QTest::mouseClick(chip(w, "HEIC"), Qt::LeftButton);
    w.click("whyHEICHeader");
    EXPECT_EQ(w.find<SymbolView>("whyHEICChevron")->symbol(), "chevron.up");
    QTest::mouseClick(chip(w, "PNG"), Qt::LeftButton);
    QTest::mouseClick(chip(w, "HEIC"), Qt::LeftButton);
    EXPECT_EQ(w.find<SymbolView>("whyHEICChevron")->symbol(), "chevron.up");

    // The custom chip selects the custom size only and shows the long edge without grouping.
    vm.outputSettings().customLongEdge.set(12000);
    LanguageManager::shared().setLocale(L::ja);
    Window::settle();
    ASSERT_TRUE(chip(w, "12000px"));
    QTest::mouseClick(chip(w, "12000px"), Qt::LeftButton);
    EXPECT_EQ(vm.outputSettings().sizeMode(), SizeMode::custom);
    EXPECT_EQ(UserDefaults::standard().stringValue("morv.export.sizeMode"), QString("custom"));
    LanguageManager::shared().setLocale(L::en);
    Window::settle();
    QTest::mouseClick(chip(w, "Strip"), Qt::LeftButton);
    EXPECT_EQ(vm.outputSettings().metadataMode(), MetadataMode::strip);
}

TEST_F(MainWindow, OutputFolderMenuChoosesRevealsAndReturnsToTheDefault) {
    QTemporaryDir root;
    const QString scans = root.filePath("Pictures/Scans");
    QDir().mkpath(scans);
    Window w;
    w.click("outputMenuButton");
    auto* menu = w.view->findChild<QMenu*>("outputMenu");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Downloads/Quorine (default)");
    EXPECT_EQ(menu->actions()[1]->text(), "Choose Folder…");
    menu->close();

    // Cancelled: nothing changes.
    w.controller().chooseOutputFolder(&w.window);
    EXPECT_FALSE(w.vm().outputSettings().outputMode().isCustom());
    EXPECT_EQ(w.scripted.requests.back().prompt(), "Choose");

    w.scripted.answers.push_back(QStringList{scans});
    w.controller().chooseOutputFolder(&w.window);
    auto* label = w.find<CapsuleButton>("outputMenuButton");
    EXPECT_EQ(label->text(), "Pictures/Scans");
    EXPECT_EQ(label->look().symbol, "folder.fill");
    EXPECT_TRUE(waitUntil([] { return UserDefaults::standard().contains("morv.export.outputBookmark"); }));

    // Revealing a deleted folder makes it again, then opens it.
    QDir(scans).removeRecursively();
    w.click("revealOutputButton");
    ASSERT_TRUE(waitUntil([&] { return !w.scripted.opened.isEmpty(); }));
    EXPECT_TRUE(QFileInfo(scans).isDir());
    ASSERT_EQ(w.scripted.opened.size(), 1);
    EXPECT_EQ(w.scripted.opened.first(), QUrl::fromLocalFile(scans));
    EXPECT_TRUE(w.scripted.told.isEmpty());

    w.controller().useDefaultOutputFolder();
    EXPECT_EQ(w.find<CapsuleButton>("outputMenuButton")->text(), "Downloads/Quorine");
    EXPECT_FALSE(UserDefaults::standard().contains("morv.export.outputBookmark"));
}

TEST_F(MainWindow, WatchPopoverPicksAFolderChangesTheModeAndStopsWatching) {
    // Under /tmp, not where TMPDIR points (a user's may be long): the watched path below is to take two lines.
    QTemporaryDir dir(QStringLiteral("/tmp/morv-XXXXXX"));
    Window w;
    EXPECT_EQ(w.find<CapsuleButton>("watchButton")->text(), "Watch");
    EXPECT_EQ(w.find<CapsuleButton>("watchButton")->look().symbol, "eye");
    w.click("watchButton");
    QWidget* pop = w.view->watchPopover();
    ASSERT_TRUE(pop && pop->isVisible());
    EXPECT_EQ(pop->width(), 280);

    // The mode can change at any time and is stored at once.
    auto* picker = pop->findChild<MorvSegmented*>("watchModePicker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->selectedIndex(), 0);
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() * 3 / 4, picker->height() / 2));
    EXPECT_EQ(UserDefaults::standard().stringValue("watchFolderMode"), QString("darkroom"));
    EXPECT_TRUE(pop->isVisible());
    Window::settle();
    EXPECT_TRUE(visibleChild<QLabel>(pop, "watchModeExplanation")->text().startsWith("New frames go to the darkroom"));

    // A cancelled panel leaves the popover open.
    auto* choose = visibleChild<QAbstractButton>(pop, "chooseWatchFolderButton");
    ASSERT_TRUE(choose);
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_TRUE(pop->isVisible());
    EXPECT_FALSE(w.vm().watchedFolderURL());
    EXPECT_EQ(w.scripted.requests.back().kind, FileChooserRequest::Kind::folder);
    EXPECT_EQ(w.scripted.requests.back().prompt(), "Watch");

    // A path longer than a line of the popover.
    const QString folder = dir.filePath("scans-from-the-lab/roll-of-october");
    ASSERT_TRUE(QDir().mkpath(folder));
    w.scripted.answers.push_back(QStringList{folder});
    QTest::mouseClick(choose, Qt::LeftButton);
    Window::settle();
    EXPECT_FALSE(pop->isVisible());
    EXPECT_FALSE(w.controller().showWatchPopover());
    EXPECT_EQ(w.vm().watchedFolderURL(), folder);
    EXPECT_TRUE(UserDefaults::standard().contains("watchFolderBookmark"));
    EXPECT_EQ(w.find<CapsuleButton>("watchButton")->text(), QFileInfo(folder).fileName());
    EXPECT_EQ(w.find<CapsuleButton>("watchButton")->look().symbol, "eye.fill");

    w.click("watchButton");
    pop = w.view->watchPopover();
    ASSERT_TRUE(pop->isVisible());
    Window::settle();
    EXPECT_FALSE(visibleChild<QAbstractButton>(pop, "chooseWatchFolderButton"));
    auto* path = visibleChild<QTextEdit>(pop, "watchedPath");
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->textInteractionFlags() & Qt::TextSelectableByMouse);
    // It wraps onto a second line, all of it shown, and what is copied is the path as it stands.
    const int line = QFontMetrics(path->font()).lineSpacing();
    EXPECT_GE(path->height(), 2 * line);
    EXPECT_GE(path->height(), path->heightForWidth(path->width()));
    EXPECT_EQ(path->toPlainText(), folder);
    path->selectAll();
    path->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), folder);
    QTest::mouseClick(visibleChild<QAbstractButton>(pop, "stopWatchingButton"), Qt::LeftButton);
    Window::settle();
    EXPECT_FALSE(pop->isVisible());
    EXPECT_FALSE(w.vm().watchedFolderURL());
    EXPECT_FALSE(UserDefaults::standard().contains("watchFolderBookmark"));
    EXPECT_EQ(w.find<CapsuleButton>("watchButton")->text(), "Watch");
}

// A watched folder removed from under the window: the header no longer shows it as watched and the banner
// says why, in the language of the moment; the popover still offers to stop. Made again, it is watched again.
TEST_F(MainWindow, AWatchedFolderThatGoesAwayIsNotShownAsWatched) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("scans");
    ASSERT_TRUE(QDir().mkpath(folder));
    Window w;
    w.vm().startWatching(folder, true);
    Window::settle();
    EXPECT_EQ(w.find<CapsuleButton>("watchButton")->text(), "scans");

    LanguageManager::shared().setLocale(L::ja);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return w.vm().watchWarning().has_value(); }));
    Window::settle();
    auto* text = w.find<QLabel>("watchWarningText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "監視フォルダ " + folder +
                                " が見つかりません(削除・移動されたか、ドライブが取り外されました)。監視を停止しました。そこにフォルダが戻ると監視を再開します");
    EXPECT_NE(w.find<CapsuleButton>("watchButton")->text(), "scans");
    EXPECT_EQ(w.find<CapsuleButton>("watchButton")->look().symbol, "eye");
    // Dismissed, the warning leaves the popover to say that the folder is waited for, not watched.
    w.click("dismissWatchWarning");
    Window::settle();
    EXPECT_FALSE(w.find<QLabel>("watchWarningText"));
    w.click("watchButton");
    auto* pop = w.view->watchPopover();
    ASSERT_TRUE(pop && pop->isVisible());
    Window::settle();
    ASSERT_TRUE(visibleChild<QTextEdit>(pop, "watchedPath"));
    EXPECT_EQ(visibleChild<QTextEdit>(pop, "watchedPath")->toPlainText(), folder);
    EXPECT_TRUE(visibleChild<QAbstractButton>(pop, "stopWatchingButton"));
    ASSERT_TRUE(visibleChild<QLabel>(pop, "watchAwaitingNote"));
    EXPECT_EQ(visibleChild<QLabel>(pop, "watchAwaitingNote")->text(),
              "このフォルダが見つからないため、今は監視していません。このパスにフォルダが戻ると監視を再開します");
    LanguageManager::shared().setLocale(L::en);
    Window::settle();
    ASSERT_TRUE(visibleChild<QLabel>(pop, "watchAwaitingNote"));
    EXPECT_EQ(visibleChild<QLabel>(pop, "watchAwaitingNote")->text(),
              "This folder is gone, so nothing is watched now. Watching resumes when a folder is at this path again");

    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(waitUntil([&] { return w.vm().watchedFolderURL() == folder; }));
    Window::settle();
    EXPECT_FALSE(visibleChild<QLabel>(pop, "watchAwaitingNote")) << "a watched folder shown as waited for";
    EXPECT_TRUE(visibleChild<QAbstractButton>(pop, "stopWatchingButton"));
    pop->close();
    EXPECT_EQ(w.find<CapsuleButton>("watchButton")->text(), "scans");
    EXPECT_EQ(w.find<CapsuleButton>("watchButton")->look().symbol, "eye.fill");
    EXPECT_FALSE(w.find<QLabel>("watchWarningText"));
    w.vm().stopWatchingAndForget();
}

TEST_F(MainWindow, WatermarkPopoverStartsOffAndEditsTheSettingsInPlace) {
    Window w;
    w.click("watermarkButton");
    auto* pop = static_cast<WatermarkPopover*>(w.view->watermarkPopover());
    ASSERT_TRUE(pop && pop->isVisible());
    EXPECT_EQ(pop->width(), 320);
    auto* toggle = pop->findChild<QAbstractButton*>("watermarkSwitch");
    auto* text = pop->findChild<QLineEdit*>("watermarkText");
    auto* options = pop->findChild<QWidget*>("watermarkOptions");
    auto* corner = pop->findChild<QAbstractButton*>("cell-2-2");
    auto* topLeft = pop->findChild<QAbstractButton*>("cell-0-0");
    ASSERT_TRUE(toggle && text && options && corner && topLeft);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(text->isEnabled());
    EXPECT_TRUE(text->text().isEmpty());
    EXPECT_FALSE(text->placeholderText().isEmpty());
    EXPECT_TRUE(corner->isChecked());
    EXPECT_FALSE(options->isEnabled());
    EXPECT_EQ(pop->findChild<QLabel*>("sizeValue")->text(), "2.5%");
    EXPECT_EQ(pop->findChild<QLabel*>("opacityValue")->text(), "70%");

    // Dimmed sections take no clicks.
    QTest::mouseClick(topLeft, Qt::LeftButton);
    EXPECT_EQ(w.vm().outputSettings().watermark().position, WatermarkPosition::bottomRight);

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(w.vm().outputSettings().watermark().enabled);
    EXPECT_TRUE(text->isEnabled());
    EXPECT_TRUE(options->isEnabled());
    EXPECT_EQ(w.find<CapsuleButton>("watermarkButton")->look().symbol, "textformat.alt");
    QTest::mouseClick(topLeft, Qt::LeftButton);
    EXPECT_EQ(w.vm().outputSettings().watermark().position, WatermarkPosition::topLeft);
    EXPECT_TRUE(topLeft->isChecked());
    EXPECT_FALSE(corner->isChecked());
    QTest::keyClicks(text, "  © Lin  ");
    EXPECT_EQ(w.vm().outputSettings().watermark().text, "  © Lin  ");
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_TRUE(pop->isVisible());

    // The sliders' ends.
    auto* size = pop->findChild<QSlider*>("sizeSlider");
    auto* opacity = pop->findChild<QSlider*>("opacitySlider");
    size->setValue(size->maximum());
    opacity->setValue(opacity->minimum());
    EXPECT_EQ(pop->findChild<QLabel*>("sizeValue")->text(), "6.0%");
    EXPECT_EQ(pop->findChild<QLabel*>("opacityValue")->text(), "20%");
    size->setValue(size->minimum());
    EXPECT_EQ(pop->findChild<QLabel*>("sizeValue")->text(), "1.0%");
    EXPECT_DOUBLE_EQ(w.vm().outputSettings().watermark().sizePercent, 0.01);

    // Off and on again: every value is as it was.
    const WatermarkSettings before = w.vm().outputSettings().watermark();
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(w.vm().outputSettings().watermark(), before);
}

TEST_F(MainWindow, TheMinimumWindowShowsEveryControlInEveryLanguage) {
    QTemporaryDir dir;
    writeBytes(dir.filePath("a.jpg"), "x");
    Window w;
    w.drop({dir.path()});
    for (L locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        for (bool why : {false, true}) {
            w.controller().setShowWhyHEIC(why);
            Window::settle();
            w.window.resize(w.window.minimumSize());
            Window::settle();
            EXPECT_GE(w.window.minimumWidth(), 720);
            EXPECT_GE(w.window.minimumHeight(), 460);
            expectUnclipped(w.view, LanguageManager::rawValue(locale) + (why ? " (HEIC facts open)" : ""));
        }
        RecordProperty(("minimum_" + LanguageManager::rawValue(locale)).toStdString(),
                       QStringLiteral("%1x%2").arg(w.window.minimumWidth()).arg(w.window.minimumHeight()).toStdString());
        std::cout << "minimum window " << LanguageManager::rawValue(locale).toStdString() << ": " << w.window.minimumWidth() << "x"
                  << w.window.minimumHeight() << "\n";
    }
}

} // namespace

namespace {

TEST_F(MainWindow, FileListShowsEachStateAndBuildsOnlyTheRowsOnScreen) {
    QTemporaryDir dir;
    writeBytes(dir.filePath("a_ok.jpg"), QByteArray(2000, 'a'));
    writeBytes(dir.filePath("b_bad.jpg"), QByteArray(1000, 'b'));
    writeBytes(dir.filePath("c_grew.jpg"), QByteArray(1000, 'c'));
    ConverterEnvironment env;
    env.convertFile = [](const ConversionJob& job) -> std::int64_t {
        if (job.sourceURL.contains("bad"))
            throw std::runtime_error("The file could not be read: unexpected end of data in the middle of the third scan "
                                     "segment, so nothing was written for this picture.");
        return job.sourceURL.contains("grew") ? 1300 : 760;
    };
    Window w(std::move(env));
    w.window.resize(760, 520);
    w.drop({dir.path()});
    auto* list = w.view->findChild<FileListView*>();
    EXPECT_EQ(w.find<QLabel>("fileCounter")->text(), "0/3");
    w.click("convertButton");
    ASSERT_TRUE(waitUntil([&] { return !w.vm().isConverting(); }));
    Window::settle();
    EXPECT_EQ(w.find<QLabel>("fileCounter")->text(), "2/3");

    const auto& tasks = w.vm().tasks();
    FileRow* ok = list->row(tasks[0].id);
    FileRow* bad = list->row(tasks[1].id);
    FileRow* grew = list->row(tasks[2].id);
    ASSERT_TRUE(ok && bad && grew);
    EXPECT_EQ(ok->sizesText(), "2 KB → 760 bytes");
    EXPECT_EQ(ok->ratioText(), "38%");
    EXPECT_EQ(grew->ratioText(), "130%");
    EXPECT_EQ(bad->indicator(), "xmark.circle.fill");
    EXPECT_TRUE(bad->errorText().startsWith("The file could not be read"));
    EXPECT_TRUE(bad->ratioText().isEmpty());
    // The failed row grows with its message; it offers removal but no reveal.
    EXPECT_GT(bad->height(), ok->height());
    EXPECT_TRUE(bad->findChild<QAbstractButton*>("removeButton")->isVisible());
    EXPECT_FALSE(bad->findChild<QAbstractButton*>("revealButton")->isVisible());
    EXPECT_TRUE(ok->findChild<QAbstractButton*>("revealButton")->isVisible());
    auto* error = bad->findChild<QLabel*>("errorLine");
    EXPECT_TRUE(error->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_GE(error->height(), error->heightForWidth(error->width()));

    QTest::mouseClick(bad->findChild<QAbstractButton*>("removeButton"), Qt::LeftButton);
    Window::settle();
    EXPECT_EQ(w.vm().tasks().size(), 2);
    EXPECT_EQ(w.find<QLabel>("fileCounter")->text(), "2/2");

    // A long queue: only the rows near the visible band exist, and scrolling brings the others.
    QDir().mkpath(dir.filePath("many"));
    for (int i = 0; i < 200; ++i) writeBytes(dir.filePath(QStringLiteral("many/p%1.png").arg(i, 3, 10, QChar('0'))), "x");
    w.drop({dir.filePath("many")});
    ASSERT_EQ(w.vm().tasks().size(), 202);
    EXPECT_LT(list->builtRowCount(), 40);
    EXPECT_FALSE(list->row(w.vm().tasks().last().id));
    Window::settle();
    auto* bar = list->findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    Window::settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(list->row(w.vm().tasks().last().id));
    EXPECT_FALSE(list->row(w.vm().tasks().first().id));
    EXPECT_LT(list->builtRowCount(), 40);
}

// A file whose name holds a line break shows its whole name on one line, the break marked, and keeps its real
// name: cut at the break, "new⏎line.jpg" would read as a file called "new".
TEST_F(MainWindow, AFileRowShowsANameWithLineBreaksWholeOnOneLine) {
    QTemporaryDir dir;
    const struct {
        QString name, shown;
    } names[] = {
        {QStringLiteral("new\nline.jpg"), QStringLiteral("new\u23CEline.jpg")},
        {QStringLiteral("two\r\nbreaks.png"), QStringLiteral("two\u23CE\u23CEbreaks.png")},
        {QStringLiteral("para\u2029graph.jpg"), QStringLiteral("para\u23CEgraph.jpg")},
        {QStringLiteral("plain name.jpg"), QStringLiteral("plain name.jpg")},
    };
    for (const auto& n : names) writeBytes(dir.filePath(n.name), "x");
    Window w;
    w.window.resize(760, 520);
    w.drop({dir.path()});
    Window::settle();
    auto* list = w.view->findChild<FileListView*>();
    ASSERT_EQ(w.vm().tasks().size(), std::size(names));
    for (const auto& n : names) {
        SCOPED_TRACE(n.shown.toStdString());
        const auto task = std::ranges::find_if(w.vm().tasks(), [&](const ConversionTask& t) { return t.sourceURL == dir.filePath(n.name); });
        ASSERT_NE(task, w.vm().tasks().end()) << "the queue keeps the real name";
        FileRow* row = list->row(task->id);
        ASSERT_TRUE(row);
        auto* label = row->findChild<ElidedLabel*>();
        ASSERT_TRUE(label);
        EXPECT_EQ(label->shown(), n.shown);
    }
}

// An output that took a numbered name beside a file that was kept, both names far longer than the row: the line
// under the name shortens each in its middle, so that the number taken and both endings show, and every word of
// it fits the line in every language.
TEST_F(MainWindow, TheKeptFileLineShowsTheNumberOfALongNameWithinTheRow) {
    QTemporaryDir dir;
    const QString stem = "Roll 12 — " + QString(180, 'w') + " scan";
    writeBytes(dir.filePath(stem + ".tif"), QByteArray(2000, 'a'));
    ConverterEnvironment env;
    env.convertFile = [](const ConversionJob& job) {
        return ConvertedFile(760, HEICConverter::numberedOutputURL(job.request.store.to, 2), job.request.store.to);
    };
    Window w(std::move(env));
    w.window.resize(760, 520);
    w.drop({dir.path()});
    w.click("convertButton");
    ASSERT_TRUE(waitUntil([&] { return !w.vm().isConverting(); }));
    for (const L language : {L::en, L::zh, L::zhHant, L::ja}) {
        LanguageManager::shared().setLocale(language);
        Window::settle();
        FileRow* row = w.view->findChild<FileListView*>()->row(w.vm().tasks()[0].id);
        ASSERT_TRUE(row);
        auto* line = row->findChild<QLabel*>("errorLine");
        const QString text = row->errorText();
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.contains("scan_2.heic") && text.contains("scan.heic") && text.contains("…"));
        const QFontMetrics fm(line->font());
        for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) EXPECT_LE(fm.horizontalAdvance(word), line->width());
        EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    }
    LanguageManager::shared().setLocale(L::en);
}

// The family that draws the first `length` characters of a label as it lays its text out.
QString familyDrawing(const QLabel& label, int length) {
    QTextLayout layout(label.text(), label.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns(0, length);
    QStringList families;
    for (const QGlyphRun& run : runs) families.append(run.rawFont().familyName());
    families.removeDuplicates();
    return families.join(QStringLiteral(" + "));
}

// In Japanese, a file row's byte count ("512 バイト") and a kilobyte count ("2 KB") show their digits in one font:
// only the katakana, which the monospaced font lacks, come from another.
TEST_F(MainWindow, FileRowsDrawByteAndKilobyteCountsInOneFont) {
    QTemporaryDir dir;
    writeBytes(dir.filePath("a_small.jpg"), QByteArray(512, 'a'));
    writeBytes(dir.filePath("b_large.jpg"), QByteArray(2000, 'b'));
    LanguageManager::shared().setLocale(L::ja);
    Window w;
    w.drop({dir.path()});
    Window::settle();
    auto* list = w.view->findChild<FileListView*>();
    const auto& tasks = w.vm().tasks();
    ASSERT_EQ(tasks.size(), 2);
    FileRow* bytes = list->row(tasks[0].id);
    FileRow* kilobytes = list->row(tasks[1].id);
    ASSERT_TRUE(bytes && kilobytes);
    auto* bytesLabel = bytes->findChild<QLabel*>(QStringLiteral("fileSizes"));
    auto* kilobytesLabel = kilobytes->findChild<QLabel*>(QStringLiteral("fileSizes"));
    ASSERT_TRUE(bytesLabel && kilobytesLabel);
    ASSERT_EQ(bytesLabel->text(), QStringLiteral("512 バイト"));
    ASSERT_EQ(kilobytesLabel->text(), QStringLiteral("2 KB"));
    const QString digitsBesideBytes = familyDrawing(*bytesLabel, 3);
    EXPECT_EQ(digitsBesideBytes.toStdString(), familyDrawing(*kilobytesLabel, 1).toStdString());
    EXPECT_EQ(digitsBesideBytes.toStdString(), QFontInfo(kilobytesLabel->font()).family().toStdString());
}

} // namespace

// A forced-update block closes the language sheet that the chip opened and leaves nothing of the window for
// assistive technology to read; once lifted, the chip opens the sheet again.
TEST_F(MainWindow, AnUpdateBlockClosesTheLanguageSheetAndHidesTheWindow) {
    MacUpdateGate& gate = MacUpdateGate::shared();
    gate.setBlocked(std::nullopt);
    Window w;
    auto* languageChip = w.find<QAbstractButton>("languageButton");
    ASSERT_TRUE(languageChip);
    auto invisible = [](QWidget* widget) { return QAccessible::queryAccessibleInterface(widget)->state().invisible; };
    ASSERT_FALSE(invisible(languageChip));
    QTest::mouseClick(languageChip, Qt::LeftButton);
    ASSERT_TRUE(w.view->languageSheet());
    EXPECT_TRUE(w.view->languageSheet()->isVisible());
    EXPECT_TRUE(w.controller().showLangPicker());

    gate.setBlocked(MacUpdateConfig{10, 10, "2", "", ""});
    EXPECT_FALSE(w.controller().showLangPicker());
    EXPECT_TRUE(waitUntil([&] { return !w.window.findChild<LanguagePickerSheet*>(); }));
    EXPECT_FALSE(w.view->languageSheet());
    EXPECT_TRUE(invisible(languageChip));
    EXPECT_TRUE(invisible(w.view->findChild<QWidget*>("header")));

    gate.setBlocked(std::nullopt);
    Window::settle();
    EXPECT_FALSE(invisible(languageChip));
    QTest::mouseClick(languageChip, Qt::LeftButton);
    ASSERT_TRUE(w.view->languageSheet());
    EXPECT_TRUE(w.view->languageSheet()->isVisible());
    w.view->languageSheet()->reject();
    EXPECT_FALSE(w.controller().showLangPicker());
}

// The header's home page is the root of the configured web service; without a usable one there is none.
TEST(MainWindowHeader, HomePageIsTheRootOfTheConfiguredWebService) {
    const struct {
        const char* base;
        std::optional<QString> home;
    } cases[] = {
        {"https://web.example.org/app/v2/", "https://web.example.org/"},
        {"https://web.example.org", "https://web.example.org/"},
        {"https://web.example.org:8443/app?x=1", "https://web.example.org:8443/"},
        {"https://user:secret@web.example.org/app", "https://web.example.org/"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"web.example.org/app", std::nullopt},
        {"http://web.example.org/", std::nullopt},
        {"https://", std::nullopt},
        {"https://web example.org/", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QUrl> home = MainWindowController::homePage(QString::fromUtf8(c.base));
        EXPECT_EQ(home ? std::optional(home->toString()) : std::nullopt, c.home) << c.base;
    }
}

// The host link shows the host of the page it opens, or nothing at all.
TEST_F(MainWindow, HostLinkShowsAndOpensTheSameHomePage) {
    // Read once per process: configured here unless an earlier test of this process read it already. The
    // window itself is made without the setting, so that it reaches for no service.
    qputenv("MORV_WEB_BASE_URL", "https://web.example/app");
    MainWindowController::homeURL();
    qunsetenv("MORV_WEB_BASE_URL");
    Window w;
    auto* link = w.view->findChild<CapsuleButton*>("hostLink");
    ASSERT_TRUE(link);
    const std::optional<QUrl>& home = MainWindowController::homeURL();
    EXPECT_EQ(link->isVisible(), home.has_value());
    EXPECT_EQ(link->text(), home ? home->host() : QString());
    link->click();
    EXPECT_EQ(w.scripted.opened, home ? QList<QUrl>{*home} : QList<QUrl>{});
}
