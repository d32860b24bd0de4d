// The darkroom with its roll on a card that stops answering (its driver stopped): a scan the watch brings from the
// card, an edit of one of its frames and the roll's save never hold the window's thread; a frame whose analysis
// waits for the card says so on its tile.
#include "DarkroomWindowFixture.hpp"

#include "app/Controls.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "converter/ConverterViewModel.hpp"
#include "support/FatCard.hpp"
#include "support/WindowThreadWatchdog.hpp"

#include "ui/darkroom/FrameCell.hpp"
#include "ui/inspector/InspectorRules.hpp"
#include "ui/inspector/InspectorSliderRow.hpp"
#include "writer/OutputSettings.hpp"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace morv::test {
namespace {

// A stall no machine's load makes: the thread's time waiting to run isn't counted in it.
constexpr double kGrossStallMs = 1000.0;

// The longest gap between the ticks of a probe on the main thread: its longest stall. The time the thread stood
// ready while the scheduler ran others (a loaded machine) is not ours and is taken out.
class HungCardStalls {
public:
    HungCardStalls() {
        probe_.setInterval(2);
        QObject::connect(&probe_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        lastWaited_ = runQueueWaitNs();
        probe_.start();
    }
    double worstMs() const { return double(worst_) / 1e6; }

private:
    static qint64 runQueueWaitNs() {
        QFile f(QStringLiteral("/proc/thread-self/schedstat"));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');
        return fields.size() >= 2 ? fields[1].toLongLong() : 0;
    }
    void tick() {
        const qint64 now = clock_.nsecsElapsed(), waited = runQueueWaitNs();
        worst_ = std::max(worst_, (now - last_) - (waited - lastWaited_));
        last_ = now;
        lastWaited_ = waited;
    }
    QElapsedTimer clock_;
    qint64 last_ = 0, lastWaited_ = 0, worst_ = 0;
    QTimer probe_;
};

// Thaws the card after `limit` unless told the case is over: a main thread that waits on the card gets on.
class ThawWatchdog {
public:
    ThawWatchdog(FatCard& card, std::chrono::seconds limit)
        : thread_([this, &card, limit] {
              std::unique_lock lock(mutex_);
              if (!over_.wait_for(lock, limit, [&] { return done_; })) {
                  fired_ = true;
                  card.thaw();
              }
          }) {}
    ~ThawWatchdog() { end(); }
    void end() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        over_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool fired() const { return fired_; }

private:
    std::mutex mutex_;
    std::condition_variable over_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// Written beside and copied in one pass, as a scanner's software saves: the TIFF writer's seeks back are not what
// lands on a card.
void writeCardScan(const QString& path) {
    const int holder[4] = {12, 16, 10, 14};
    const int rebate[4] = {14, 12, 16, 10};
    QTemporaryDir local;
    const QString written = local.filePath("scan.tif");
    writeScanTiff(syntheticScan(FilmType::colorNegative, 480, 320, holder, rebate).scan, written);
    ASSERT_TRUE(QFile::copy(written, path + ".part"));
    ASSERT_TRUE(QFile::rename(path + ".part", path));
}

// Drops the files on the visible darkroom screen as a hand does.
void dropOnScreen(Window& w, const QStringList& paths) {
    DarkroomView* screen = nullptr;
    for (auto* shown : w.view->findChildren<DarkroomView*>(QStringLiteral("darkroomView")))
        if (shown->isVisible()) screen = shown;
    ASSERT_TRUE(screen);
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    QMimeData files;
    files.setUrls(urls);
    QDragEnterEvent enter(QPoint(screen->width() / 2, screen->height() / 2), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(screen, &enter);
    QDropEvent dropped(QPointF(screen->width() / 2.0, screen->height() / 2.0), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(screen, &dropped);
}

// The same, then waits for their frames to develop.
void dropOnScreenAndDevelop(Window& w, const QStringList& paths) {
    dropOnScreen(w, paths);
    DarkroomViewModel& vm = w.view->darkroom();
    ASSERT_TRUE(waitUntil(
        [&] {
            return vm.queue().items.size() == std::size_t(paths.size()) &&
                   std::all_of(vm.queue().items.begin(), vm.queue().items.end(), [](const NegativeBatchItem& item) { return item.isDone(); });
        },
        120000))
        << vm.queue().items.size() << " frames, " << vm.sourceURLs().join(", ").toStdString() << " "
        << (vm.queue().items.empty() ? std::string() : vm.queue().items.front().state.reason) << " "
        << int(vm.queue().items.empty() ? -1 : int(vm.queue().items.front().state.kind));
}

// `text` in each interface language: English, Simplified Chinese, Traditional Chinese, Japanese.
void expectInEachLanguage(const std::function<QString()>& text, const std::array<const char*, 4>& expected) {
    const LanguageManager::AppLocale locales[] = {LanguageManager::AppLocale::en, LanguageManager::AppLocale::zh,
                                                  LanguageManager::AppLocale::zhHant, LanguageManager::AppLocale::ja};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        LanguageManager::shared().setLocale(locales[i]);
        EXPECT_EQ(text(), QString::fromUtf8(expected[i])) << i;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
}

class DarkroomOnACardThatHangs : public DarkroomWindowTest {};

// A scan lands on the darkroom-watched card and the card stops answering as the watch hands it over: the window's
// thread never waits for the card (the import, the roll's save), an edit of a frame of the card ("Soft") applies at
// once, and the scan joins the roll once the card answers again.
TEST_F(DarkroomOnACardThatHangs, AScanArrivingAndAnEditOfItsRollLeaveTheWindowFree) {
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    const QString first = card.mountPoint() + "/f1.tif", arriving = card.mountPoint() + "/f2.tif";
    writeCardScan(first);
    Window w;
    DarkroomViewModel& vm = w.view->darkroom();
    dropOnScreenAndDevelop(w, {first});
    vm.select(vm.queue().items.front().id);
    vm.openDetail();
    Window::settle();
    auto* soft = w.find<QAbstractButton>(QStringLiteral("look-%1").arg(int(NegativeLook::soft)));
    ASSERT_TRUE(soft);

    // The watch hands the scan over; the card stops answering right then, before the darkroom has looked at it.
    std::atomic<bool> handedOver{false};
    w.vm().setWatchModeRaw("darkroom");
    w.vm().setDarkroomIntake([&](const QStringList& files, const std::optional<DarkroomExportSettings>& plan) {
        card.freeze();
        handedOver = true;
        w.controller().intakeIntoDarkroom(files, plan);
    });
    w.vm().startWatching(card.mountPoint(), false);
    ASSERT_EQ(w.vm().watchedFolderURL(), card.mountPoint());
    writeCardScan(arriving);
    ASSERT_TRUE(waitUntil([&] { return bool(handedOver); }, 30000)) << "the watch never handed the scan over";

    ThawWatchdog watchdog(card, std::chrono::seconds(8));
    HungCardStalls stalls;
    pumpFor(1500);
    const double afterArrival = stalls.worstMs();
    QTest::mouseClick(soft, Qt::LeftButton);
    pumpFor(1000);
    const bool softWhileHung = InspectorRules::currentLook(vm.selectedItem()->adjustments) == NegativeLook::soft;
    const double worst = stalls.worstMs();
    watchdog.end();
    EXPECT_FALSE(watchdog.fired()) << "the window's thread waited for the card until it was thawed";
    // Bounds far over the goal (bench/): only a wait on the card, however short, on the window's thread reaches them.
    EXPECT_LT(afterArrival, kGrossStallMs) << "the scan's arrival held the window's thread";
    EXPECT_LT(worst, kGrossStallMs) << "the edit held the window's thread";
    EXPECT_TRUE(softWhileHung) << "the edit did not apply while the card hung";

    card.thaw();
    ASSERT_TRUE(waitUntil(
        [&] {
            return vm.queue().items.size() == 2 &&
                   std::all_of(vm.queue().items.begin(), vm.queue().items.end(), [](const NegativeBatchItem& item) { return item.isDone(); });
        },
        60000))
        << "the scan did not join the roll once the card answered";
    EXPECT_EQ(vm.sourceURLs(), (QStringList{first, arriving}));
    w.vm().stopWatching();
}

// The darkroom's edits and moves on a roll whose scans lie on a card that stops answering (stopped before each):
// a slider's change, a crop, its undo, another frame, the roll's table and a frame opened from it, the roll closed
// and a roll dropped from the card. Each takes effect while the card hangs, and the window's thread never waits on
// the card for it.
TEST_F(DarkroomOnACardThatHangs, EditsAndMovesOnItsRollNeverWaitOnTheCard) {
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    QStringList files;
    for (const char* name : {"f1.tif", "f2.tif", "f3.tif"}) {
        files << card.mountPoint() + "/" + name;
        writeCardScan(files.back());
    }
    Window w;
    DarkroomViewModel& vm = w.view->darkroom();
    dropOnScreenAndDevelop(w, files);
    const QUuid first = vm.queue().items[0].id, second = vm.queue().items[1].id, third = vm.queue().items[2].id;
    vm.select(first);
    vm.openDetail();
    Window::settle();
    const auto adjustments = [&] { return vm.selectedItem() ? vm.selectedItem()->adjustments : NegativeAdjustments{}; };
    NegativeAdjustments before;

    struct Step {
        const char* name;
        std::function<void()> act;
        std::function<bool()> tookEffect;
    };
    const Step steps[] = {
        {"a slider's change",
         [&] {
             InspectorSlider* slider = nullptr;
             for (InspectorSlider* s : w.view->findChildren<InspectorSlider*>())
                 if (!slider && s->isVisible() && s->isEnabled() && s->value() < s->maximum()) slider = s;
             ASSERT_TRUE(slider) << "no slider to move";
             before = adjustments();
             slider->setFocus();
             QTest::keyClick(slider, Qt::Key_Right);
         },
         [&] { return !(adjustments() == before); }},
        {"a crop",
         [&] {
             vm.tools().beginCropEditing();
             vm.tools().setCropAngle(2);
             vm.tools().finishCropEditing();
         },
         [&] { return adjustments().crop.angle == 2; }},
        {"its undo", [&] { vm.undo(); }, [&] { return adjustments().crop.angle == 0; }},
        {"another frame", [&] { vm.select(second); }, [&] { return vm.selectedID() == std::optional(second); }},
        {"the roll's table", [&] { vm.setStage(DarkroomViewModel::Stage::table); },
         [&] { return vm.stage() == DarkroomViewModel::Stage::table; }},
        {"a frame opened from it",
         [&] {
             vm.select(third);
             vm.openDetail();
         },
         [&] { return vm.stage() == DarkroomViewModel::Stage::detail && vm.selectedID() == std::optional(third); }},
        {"the roll closed", [&] { vm.closeRoll(); }, [&] { return vm.queue().items.empty(); }},
        {"a roll dropped from the card", [&] { dropOnScreen(w, files); }, [] { return true; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        WindowThreadWatchdog watchdog(watchingCard(card));
        card.freeze();
        step.act();
        pumpFor(500);
        const bool tookEffect = step.tookEffect();
        watchdog.end();
        EXPECT_FALSE(watchdog.driveWait()) << watchdog.summary();
        EXPECT_TRUE(tookEffect) << "not while the card hung";
        card.thaw();
        ASSERT_TRUE(waitUntil([&] { return !vm.isRunning(); }, 60000));
        Window::settle();
    }
    EXPECT_TRUE(waitUntil([&] { return vm.queue().items.size() == 3u; }, 60000)) << "the roll dropped from the card never came";
}

// Each of the darkroom's exports onto a card that stops answering (stopped before the click, and Export roll again
// as its first temporary shows): while the card hangs the window's thread never waits on it
// (each frame's name is asked on the export's own thread) and the export is still under way; once the card
// answers, everything it names is on the card. Then the done banner's Show button and the Cancel of a roll's
// export, with the card stopped again.
TEST_F(DarkroomOnACardThatHangs, ExportsOntoTheCardNeverHoldTheWindow) {
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    Window w;
    DarkroomViewModel& vm = w.view->darkroom();
    dropAndDevelopRoll(w);
    vm.select(vm.queue().items.front().id);
    Window::settle();
    OutputSettingsModel& output = w.vm().outputSettings();
    QList<QStringList>& revealed = w.scripted.revealed;
    const auto button = [&](const char* name) {
        auto* b = w.view->findChild<QAbstractButton*>(QString::fromLatin1(name));
        EXPECT_TRUE(b && b->isEnabled()) << name;
        return b;
    };
    const auto runFiles = [&]() -> std::optional<QStringList> {
        if (vm.exportRuns().exportProgress() || !vm.exportRuns().exportDone()) return std::nullopt;
        const auto& urls = vm.exportRuns().exportDone()->urls;
        return QStringList(urls.begin(), urls.end());
    };
    const auto revealedFiles = [&]() -> std::optional<QStringList> {
        if (revealed.isEmpty()) return std::nullopt;
        return revealed.back();
    };

    // Each stopped before its click; Export roll again once it is under way, at its first temporary.
    enum class Stopped { atTheClick, alsoAtTheFirstTemporary };
    struct Case {
        const char* name;
        const char* button;
        Stopped stopped;
        int files;  // written, at the least
        std::function<std::optional<QStringList>()> written;
    };
    const Case cases[] = {
        {"Export selected", "exportSelectedButton", Stopped::atTheClick, 1, runFiles},
        {"Export roll", "exportRollButton", Stopped::alsoAtTheFirstTemporary, 3, runFiles},
        {"Export comparison", "exportComparisonButton", Stopped::atTheClick, 1, revealedFiles},
        {"Live comparison", "liveComparisonButton", Stopped::atTheClick, 2, revealedFiles},
    };
    int turn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = card.mountPoint() + "/out" + QString::number(++turn);
        ASSERT_TRUE(QDir().mkpath(folder));
        output.outputMode.set(OutputMode::custom(folder));
        ASSERT_TRUE(waitUntil([&] { return output.outputMode().driveNoted(); }, 10000));
        vm.exportRuns().dismissExportDone();
        revealed.clear();
        Window::settle();
        QAbstractButton* start = button(c.button);
        ASSERT_TRUE(start);

        // Stopped before the click, so that a call on the card in the click's own handler waits on it.
        WindowThreadWatchdog watchdog(watchingCard(card));
        card.freeze();
        start->click();
        std::optional<OnFirstEntry> firstTemporary;
        if (c.stopped == Stopped::alsoAtTheFirstTemporary) {
            pumpFor(300);
            firstTemporary.emplace(folder, [&] { card.freeze(); });
            card.thaw();
            EXPECT_TRUE(waitUntil([&] { return firstTemporary->happened(); }, 30000)) << "nothing was written";
        }
        pumpFor(1500);
        const bool endedWhileHung = c.written().has_value();
        watchdog.end();
        EXPECT_FALSE(watchdog.driveWait()) << watchdog.summary();
        EXPECT_FALSE(endedWhileHung) << "the export ended while its card hung: nothing was tried";

        card.thaw();
        ASSERT_TRUE(waitUntil([&] { return c.written().has_value(); }, 120000)) << "the export never ended";
        const QStringList files = *c.written();
        EXPECT_GE(files.size(), c.files) << files.join(", ").toStdString();
        for (const QString& file : files) {
            EXPECT_TRUE(file.startsWith(folder + "/")) << file.toStdString();
            EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString();
        }
        firstTemporary.reset();
    }

    // The live comparison's done banner shows its files.
    ASSERT_TRUE(vm.exportRuns().exportDone());
    Window::settle();
    QAbstractButton* show = w.find<QAbstractButton>(QStringLiteral("revealExportsButton"));
    ASSERT_TRUE(show);
    revealed.clear();
    WindowThreadWatchdog watchdog(watchingCard(card));
    card.freeze();
    QTest::mouseClick(show, Qt::LeftButton);
    pumpFor(300);
    watchdog.end();
    EXPECT_FALSE(watchdog.driveWait()) << watchdog.summary();
    EXPECT_TRUE(revealed.isEmpty()) << "shown without asking the card";
    card.thaw();
    EXPECT_TRUE(waitUntil([&] { return !revealed.isEmpty(); }, 10000)) << "never shown once the card answered";

    // Cancel of a roll's export that waits on the card: the bar goes at once, and nothing is said done.
    vm.exportRuns().dismissExportDone();
    Window::settle();
    QAbstractButton* exportRoll = button("exportRollButton");
    ASSERT_TRUE(exportRoll);
    {
        WindowThreadWatchdog cancelling(watchingCard(card));
        card.freeze();
        exportRoll->click();
        pumpFor(300);
        QAbstractButton* cancel = w.find<QAbstractButton>(QStringLiteral("cancelExportButton"));
        ASSERT_TRUE(cancel) << "no Cancel while the export runs";
        QTest::mouseClick(cancel, Qt::LeftButton);
        pumpFor(300);
        cancelling.end();
        EXPECT_FALSE(cancelling.driveWait()) << cancelling.summary();
        EXPECT_FALSE(vm.exportRuns().exportProgress());
    }
    card.thaw();
    ASSERT_TRUE(waitUntil([&] { return !vm.isRunning(); }, 60000));
    pumpFor(300);
    EXPECT_FALSE(vm.exportRuns().exportDone());
}

// Exports onto a card that stops answering hold only the card's: Export comparison clicked three times while the
// card hangs starts one comparison, with its Cancel, and after a second the bar names the card it waits for; an
// Export roll into a local folder meanwhile is written while the card hangs, and so is one after the Cancel of an
// Export roll that waits on the card. A cancelled comparison still waiting on the card shuts Export comparison
// there, not elsewhere. Once the card answers, nothing cancelled is put on it.
TEST_F(DarkroomOnACardThatHangs, ExportsElsewhereNeverWaitForTheCardsNorStackOnIt) {
    expectInEachLanguage([] { return DarkroomDrives::exportWaitText({"/media/card"}); },
                         {"Waiting for the drive /media/card to answer — the export goes on once it does",
                          "正在等待磁盘 /media/card 响应 —— 响应后导出会继续", "正在等待磁碟 /media/card 回應 —— 回應後匯出會繼續",
                          "ドライブ /media/card の応答を待っています —— 応答があり次第、書き出しを続けます"});

    QTemporaryDir root, local;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    Window w;
    DarkroomViewModel& vm = w.view->darkroom();
    dropAndDevelopRoll(w);
    vm.select(vm.queue().items.front().id);
    Window::settle();
    OutputSettingsModel& output = w.vm().outputSettings();
    const QString compared = card.mountPoint() + "/compared", cancelled = card.mountPoint() + "/cancelled";
    for (const QString& folder : {compared, cancelled}) ASSERT_TRUE(QDir().mkpath(folder));
    const auto useFolder = [&](const QString& folder) {
        output.outputMode.set(OutputMode::custom(folder));
        Window::settle();
    };
    const auto button = [&](const char* name) {
        auto* b = w.view->findChild<QAbstractButton*>(QString::fromLatin1(name));
        EXPECT_TRUE(b) << name;
        return b;
    };
    const auto click = [&](const char* name) {
        if (QAbstractButton* b = button(name)) b->click();
        Window::settle();
    };
    const auto barNamesTheCard = [&] {
        auto* note = w.view->findChild<ElidedLabel*>(QStringLiteral("exportDriveNote"));
        const QString line = "Waiting for the drive " + card.mountPoint() + " to answer — the export goes on once it does";
        return waitUntil([&] { return note && note->isVisible() && note->text() == line; }, 3000);
    };
    // An Export roll into the local folder, written while the card hangs.
    const auto exportRollLocally = [&] {
        useFolder(local.path());
        vm.exportRuns().dismissExportDone();
        click("exportRollButton");
        const bool done = waitUntil([&] { return !vm.exportRuns().exportProgress() && vm.exportRuns().exportDone(); }, 30000);
        EXPECT_TRUE(done) << "the local export waited for the card: "
                          << (vm.exportRuns().exportProgress() ? vm.exportRuns().exportProgress()->done : -1);
        if (done) {
            for (const QString& file : vm.exportRuns().exportDone()->urls)
                EXPECT_TRUE(file.startsWith(local.path() + "/")) << file.toStdString();
            EXPECT_EQ(vm.exportRuns().exportDone()->count, 3);
        }
    };
    useFolder(compared);
    ASSERT_TRUE(waitUntil([&] { return output.outputMode().driveNoted(); }, 10000));

    card.freeze();
    ThawWatchdog watchdog(card, std::chrono::seconds(90));
    for (int clicks = 0; clicks < 3; ++clicks) click("exportComparisonButton");
    QAbstractButton* cancelComparison = button("cancelComparisonButton");
    EXPECT_TRUE(cancelComparison && cancelComparison->isVisible()) << "no Cancel while the comparison waits";
    EXPECT_TRUE(barNamesTheCard()) << "the bar never said which drive the comparison waits for";
    // At the window's default size the line keeps the card's own name whole, in English and in Japanese.
    w.window.resize(MORVHEICConverterApp::kDefaultWidth, MORVHEICConverterApp::kDefaultHeight);
    Window::settle();
    if (auto* note = w.view->findChild<ElidedLabel*>(QStringLiteral("exportDriveNote"))) {
        for (const auto locale : {LanguageManager::AppLocale::en, LanguageManager::AppLocale::ja}) {
            LanguageManager::shared().setLocale(locale);
            Window::settle();
            const QString shown = note->shown();
            EXPECT_TRUE(shown.contains("/" + QFileInfo(card.mountPoint()).fileName() + " ")) << shown.toStdString();
        }
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        Window::settle();
    }
    {
        SCOPED_TRACE("while a comparison waits on the card");
        exportRollLocally();
    }

    if (cancelComparison) cancelComparison->click();
    Window::settle();
    EXPECT_FALSE(vm.comparisons().comparisonRunning());
    EXPECT_TRUE(button("exportComparisonButton")->isEnabled()) << "shut for a local folder";
    useFolder(compared);
    EXPECT_FALSE(button("exportComparisonButton")->isEnabled()) << "stacked on the card that hangs";

    useFolder(cancelled);
    click("exportRollButton");
    EXPECT_TRUE(barNamesTheCard()) << "the bar never said which drive the export waits for";
    click("cancelExportButton");
    EXPECT_FALSE(vm.exportRuns().exportProgress());
    {
        SCOPED_TRACE("after the Cancel of an export that waits on the card");
        exportRollLocally();
    }
    EXPECT_FALSE(watchdog.fired()) << "the card was thawed before the local exports were written";
    watchdog.end();

    // Once the card answers, what was cancelled ends without a file; the card takes a comparison again.
    card.thaw();
    useFolder(compared);
    EXPECT_TRUE(waitUntil([&] { return button("exportComparisonButton")->isEnabled(); }, 30000));
    click("exportSelectedButton");
    ASSERT_TRUE(waitUntil([&] { return !vm.exportRuns().exportProgress() && vm.exportRuns().exportDone(); }, 60000));
    EXPECT_EQ(QDir(compared).entryList({"*-compare.png"}, QDir::Files), QStringList());
    EXPECT_EQ(filesOnTheCard(cancelled, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A frame of the roll analysed again while its card hangs: after a moment its tile says it waits for its drive, in
// the interface language, while the rest of the roll and the menus answer; the mark goes once the card answers.
TEST_F(DarkroomOnACardThatHangs, AFrameWaitingForItsCardSaysSo) {
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    QStringList files;
    for (const char* name : {"f1.tif", "f2.tif"}) {
        files << card.mountPoint() + "/" + name;
        writeCardScan(files.back());
    }
    Window w;
    DarkroomViewModel& vm = w.view->darkroom();
    dropOnScreenAndDevelop(w, files);
    const QUuid waiting = vm.queue().items.front().id, other = vm.queue().items.back().id;

    card.freeze();
    ThawWatchdog watchdog(card, std::chrono::seconds(8));
    HungCardStalls stalls;
    vm.reanalyze(waiting);
    EXPECT_TRUE(waitUntil([&] { return vm.drives().framesWaitingForDrive().contains(waiting); }, 4000))
        << "the frame never said it waits for its drive";
    // The other frame of the roll is selected and shown meanwhile.
    vm.select(other);
    vm.openDetail();
    pumpFor(300);
    EXPECT_EQ(vm.stage(), DarkroomViewModel::Stage::detail);
    EXPECT_EQ(vm.selectedID(), std::optional(other));
    const double worst = stalls.worstMs();
    watchdog.end();
    EXPECT_FALSE(watchdog.fired()) << "the window's thread waited for the card until it was thawed";
    EXPECT_LT(worst, kGrossStallMs);

    expectInEachLanguage(FrameCell::waitingForDriveText, {"Waiting for its drive to answer…", "等待所在的磁盘响应…",
                                                          "等待所在的磁碟回應…", "ドライブの応答を待っています…"});

    card.thaw();
    ASSERT_TRUE(waitUntil([&] { return vm.queue().find(waiting) && vm.queue().find(waiting)->isDone(); }, 60000));
    EXPECT_FALSE(vm.drives().framesWaitingForDrive().contains(waiting));
}

// A scan dropped from the local disk while the import of a card's scan waits on the card, reached as it is mounted
// or through a link on the local disk: the local scan joins the roll at once; after a second the banner names the
// card the other import waits for, in the interface language; the card's scan joins once the card answers, and
// the line goes.
TEST_F(DarkroomOnACardThatHangs, ALocalDropJoinsTheRollAtOnceWhileAnImportWaitsOnTheCard) {
    expectInEachLanguage([] { return DarkroomDrives::importWaitText({"/media/card"}); },
                         {"Waiting for the drive /media/card to answer — its files join the roll once it does",
                          "正在等待磁盘 /media/card 响应 —— 响应后,其中的文件会加入这一卷",
                          "正在等待磁碟 /media/card 回應 —— 回應後,其中的檔案會加入這一捲",
                          "ドライブ /media/card の応答を待っています —— 応答があり次第、そのファイルをロールに加えます"});

    Window w;
    DarkroomViewModel& vm = w.view->darkroom();
    for (const bool throughALink : {false, true}) {
        SCOPED_TRACE(throughALink ? "through a link" : "as mounted");
        QTemporaryDir root, local;
        FatCard card(root.path());
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        const auto thawed = qScopeGuard([&] { card.thaw(); });
        writeCardScan(card.mountPoint() + "/c1.tif");
        writeCardScan(local.filePath("l1.tif"));
        ASSERT_TRUE(QFile::link(card.mountPoint(), local.filePath("card")));
        const QString onCard = throughALink ? local.filePath("card/c1.tif") : card.mountPoint() + "/c1.tif";
        const QString onDisk = local.filePath("l1.tif");

        card.freeze();
        ThawWatchdog watchdog(card, std::chrono::seconds(10));
        dropOnScreen(w, {onCard});
        pumpFor(100);
        dropOnScreen(w, {onDisk});
        // The card stays frozen until the watchdog's 10 s: a local scan that waited for it comes only then.
        EXPECT_TRUE(waitUntil([&] { return vm.sourceURLs().contains(onDisk); }, 5000))
            << "the local scan waited for the card";
        EXPECT_FALSE(vm.sourceURLs().contains(onCard));
        const QString waitLine = DarkroomDrives::importWaitText({card.mountPoint()});
        EXPECT_TRUE(waitUntil([&] { return vm.errorBanner() && vm.errorBanner()->contains(waitLine); }, 4000))
            << "the banner never named the card: " << vm.errorBanner().value_or("(none)").toStdString();
        watchdog.end();
        EXPECT_FALSE(watchdog.fired()) << "the window's thread waited for the card";

        card.thaw();
        ASSERT_TRUE(waitUntil([&] { return vm.sourceURLs().contains(onCard); }, 30000)) << "the card's scan never joined";
        EXPECT_EQ(vm.sourceURLs(), (QStringList{onDisk, onCard}));
        EXPECT_TRUE(waitUntil([&] { return !vm.errorBanner() || !vm.errorBanner()->contains(waitLine); }, 2000));
        ASSERT_TRUE(waitUntil([&] { return !vm.isRunning(); }, 60000));
        vm.closeRoll();
        Window::settle();
    }
}

} // namespace
} // namespace morv::test
