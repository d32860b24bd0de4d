// The update views: their texts in the four languages, the notes box's height, and the offer/block matrix
// through the prompt with counting actions.
#include "account/AccountTestSupport.hpp"

#include "account/MacUpdateChecker.hpp"
#include "account/MacUpdateConfig.hpp"
#include "platform/UserDefaults.hpp"
#include "ui/main/UpdateDialogs.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace morv;
using namespace morv::test;
using Locale = LanguageManager::AppLocale;

namespace {

// Shared fixture: the minimum is 10 and the latest is 30, so the running build a test picks
// decides the outcome. 20 gets an offer, 5 is blocked, and 40 gets neither. Changing either number
// shifts the cases below.
MacUpdateConfig config(QString message, QString version = QStringLiteral("2.0.1")) {
    MacUpdateConfig c;
    c.minimumVersionCode = 10;
    c.latestVersionCode = 30;
    c.latestVersion = std::move(version);
    c.message = std::move(message);
    return c;
}

// The language manager is shared by the whole process, so a test that switches language puts
// English back on scope exit, also when an assertion returns early. It sets English rather than
// restoring the locale that was active before.
struct LocaleGuard {
    ~LocaleGuard() { LanguageManager::shared().setLocale(Locale::en); }
};

} // namespace

TEST(UpdateTexts, NotesSectionFollowsTheLanguage) {
    LocaleGuard guard;
    // A two-part message: Chinese notes first, then a marker line that opens the English part. The
    // marker line itself belongs to the English part, as the expected texts show.
    const QString three = QStringLiteral("修复若干问题\n- What Changed:\nFixed a few bugs");
    struct Case {
        QString message;
        Locale locale;
        const char* shown;
    };
    // Chinese locales take the text before the marker; English and Japanese take it from the
    // marker on. When the wanted part is blank, as for Chinese with nothing before the marker, or
    // when there is no marker, the whole text is shown. A message of nothing but whitespace falls
    // back to a default sentence in the current language.
    const Case cases[] = {
        {three, Locale::en, "- What Changed:\nFixed a few bugs"},
        {three, Locale::ja, "- What Changed:\nFixed a few bugs"},
        {three, Locale::zh, "修复若干问题"},
        {three, Locale::zhHant, "修复若干问题"},
        {QStringLiteral("- what changed\nonly English"), Locale::zh, "- what changed\nonly English"},
        {QStringLiteral("no marker\nat all"), Locale::en, "no marker\nat all"},
        {QStringLiteral("  \n\t "), Locale::en, "A new version is available."},
        {QString(), Locale::zh, "有新版本可供更新。"},
        {QString(), Locale::zhHant, "有新版本可供更新。"},
        {QString(), Locale::ja, "新しいバージョンがあります。"},
        // Only blank lines after the marker: the whole text.
        {QStringLiteral("中文\n- WHAT CHANGED"), Locale::zh, "中文"},
    };
    for (const Case& c : cases) {
        LanguageManager::shared().setLocale(c.locale);
        EXPECT_EQ(releaseNotesText(config(c.message)), QString::fromUtf8(c.shown)) << c.message.toStdString();
    }
    // With false the part before the marker is taken: here "a", without the line break that
    // follows it.
    EXPECT_EQ(releaseNotesSection(QStringLiteral("a\n- what changed\n \n"), false), "a");
    // The part before the marker is only a space, so the whole text comes back, and it comes back
    // untrimmed with its leading blank line.
    EXPECT_EQ(releaseNotesSection(QStringLiteral(" \n- what changed\nb"), false), " \n- what changed\nb");
}

TEST(UpdateTexts, TitleAndForcedMessageWithAndWithoutAVersion) {
    // The second {} passes an empty version and so overrides the default "2.0.1"; config({})
    // further down leaves that default in place. Without a version the title drops the "v" along
    // with the number.
    expectInEveryLanguage([] { return updateDialogTitle(config({}, {})); }, "New version available", "发现新版本", "發現新版本",
                          "新しいバージョン");
    expectInEveryLanguage([] { return updateDialogTitle(config({})); }, "New version v2.0.1", "发现新版本 v2.0.1", "發現新版本 v2.0.1",
                          "新しいバージョン v2.0.1");
    expectInEveryLanguage([] { return forcedUpdateMessage(config({}, {})); }, "Please download and install the new version to continue.",
                          "请下载并安装新版本后继续使用。", "請下載並安裝新版本後繼續使用。",
                          "続けるには新しいバージョンをダウンロードしてインストールしてください。");
    expectInEveryLanguage([] { return forcedUpdateMessage(config({})); },
                          "Please download and install the new version v2.0.1 to continue.", "请下载并安装新版本 v2.0.1后继续使用。",
                          "請下載並安裝新版本 v2.0.1後繼續使用。", "続けるには新しいバージョン v2.0.1をダウンロードしてインストールしてください。");
}

TEST(UpdateNotes, HeightFollowsTheTextBetweenTwentyAndTheLimit) {
    QStringList many;
    // Eighty lines need far more than 320 px, so the tall box must stop at its limit and scroll.
    for (int i = 0; i < 80; ++i) many << QStringLiteral("Line %1 of the notes").arg(i);
    MacUpdateNotes tall(many.join('\n'), 320);
    MacUpdateNotes shortNotes(QStringLiteral("One line."), 320);
    // Read before any event is processed, so this is the starting height and not one that follows
    // the text.
    EXPECT_EQ(tall.height(), 80) << "the first measurement has not arrived yet";
    for (MacUpdateNotes* n : {&tall, &shortNotes}) {
        // Only the width is set, since wrapping depends on it; the height is passed back unchanged
        // so that the box's own measurement decides it.
        n->resize(372, n->height());
        n->show();
    }
    // The measured height arrives through the event loop; without this the checks below would
    // still see the starting height.
    QApplication::processEvents();
    EXPECT_EQ(tall.height(), 320);
    EXPECT_TRUE(tall.verticalScrollBar()->isVisible());
    EXPECT_GE(shortNotes.height(), 20);
    // One line must end between 20 and 40 px, well under the 80 the tall box started with, which
    // shows that the box shrinks as well as grows.
    EXPECT_LT(shortNotes.height(), 40);
    EXPECT_FALSE(shortNotes.verticalScrollBar()->isVisible());
}

TEST(UpdatePrompt, OfferAndBlockMatrix) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    // The checker reads this through a lambda that captures it by reference, so assigning a new
    // value changes the running build for the next apply() without building a new checker.
    std::int64_t running = 20;
    MacUpdateChecker checker(nullptr, defaults, [&] { return running; });
    MacUpdateGate& gate = MacUpdateGate::shared();
    // The gate is shared between tests, so it is cleared before the prompt is built and again at
    // the end; a block left over would show up in the next test.
    gate.setBlocked(std::nullopt);
    int downloads = 0, quits = 0;
    QMainWindow window;
    auto* content = new QPushButton(QStringLiteral("content"));
    window.setCentralWidget(content);
    window.resize(900, 700);
    int contentClicks = 0;
    QObject::connect(content, &QPushButton::clicked, [&] { ++contentClicks; });
    // The actions only count, so nothing is opened and the test process does not quit. The prompt
    // is declared after the window, checker and gate it works with, and so is destroyed before
    // them.
    MacUpdatePrompt prompt(content, checker, gate,
                           {.openDownload = [&](const MacUpdateConfig&) { ++downloads; }, .quit = [&] { ++quits; }});
    window.show();
    QApplication::processEvents();

    // Newer build available: the offer; Escape is Later and records the dismissal.
    checker.apply({config(QStringLiteral("notes"))});
    // ASSERT rather than EXPECT because the pointer is used next. The offer exists as soon as
    // apply() returns, while its removal is checked only after events have run.
    ASSERT_TRUE(prompt.offer());
    EXPECT_FALSE(prompt.blockView());
    QTest::keyClick(prompt.offer(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(checker.available());
    EXPECT_FALSE(prompt.offer());
    EXPECT_EQ(checker.dismissedVersionCode(), 30);
    EXPECT_EQ(downloads, 0);
    checker.apply({config(QStringLiteral("notes"))});
    EXPECT_FALSE(prompt.offer()) << "a dismissed version is not offered again";

    // A later version: Update downloads and records nothing.
    MacUpdateConfig newer = config(QStringLiteral("notes"));
    // 31 is above the dismissed 30, so the earlier dismissal does not hold this offer back.
    newer.latestVersionCode = 31;
    checker.apply({newer});
    ASSERT_TRUE(prompt.offer());
    prompt.offer()->findChild<QAbstractButton*>("updateButton")->click();
    QApplication::processEvents();
    EXPECT_EQ(downloads, 1);
    EXPECT_FALSE(checker.available());
    // Still the 30 recorded by Escape: had Update counted as a dismissal, this would be 31.
    EXPECT_EQ(checker.dismissedVersionCode(), 30);

    // Too old: the block covers the window; the content takes no click; Return downloads, Quit quits.
    running = 5;
    checker.apply({config(QStringLiteral("notes"))});
    ASSERT_TRUE(prompt.blockView());
    EXPECT_FALSE(content->isEnabled());
    EXPECT_EQ(prompt.blockView()->geometry(), window.rect());
    // One click goes straight to the disabled button, the other to the window at its centre,
    // 450,350 of 900×700, where the content lies under the block.
    QTest::mouseClick(content, Qt::LeftButton);
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(450, 350));
    EXPECT_EQ(contentClicks, 0);
    QTest::keyClick(prompt.blockView(), Qt::Key_Return);
    QTest::keyClick(prompt.blockView(), Qt::Key_Escape);
    // Return raised the count from 1 to 2 and Escape added nothing; the next check shows that
    // Escape did not close the screen either.
    EXPECT_EQ(downloads, 2);
    EXPECT_TRUE(prompt.blockView()->isVisible()) << "Download leaves the screen in place";
    prompt.blockView()->findChild<QAbstractButton*>("updateQuitButton")->click();
    EXPECT_EQ(quits, 1);

    // A reply that no longer blocks lifts the screen.
    running = 40;
    checker.apply({config(QStringLiteral("notes"))});
    QApplication::processEvents();
    EXPECT_FALSE(prompt.blockView());
    EXPECT_TRUE(content->isEnabled());
    gate.setBlocked(std::nullopt);
}

// While blocked the content's parts leave what assistive technology reads (their accessible state is
// invisible), also a part added meanwhile; the block screen stays readable, and the parts return after.
TEST(UpdatePrompt, BlockHidesTheContentFromAssistiveTechnology) {
    struct Arrangement {
        const char* name;
        bool contentIsWindow;
    };
    const Arrangement arrangements[] = {{"content in a window", false}, {"content is the window", true}};
    MacUpdateGate& gate = MacUpdateGate::shared();
    for (const Arrangement& a : arrangements) {
        SCOPED_TRACE(a.name);
        gate.setBlocked(std::nullopt);
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath("defaults.json"));
        MacUpdateChecker checker(nullptr, defaults, [] { return std::int64_t(20); });
        QMainWindow window;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* button = new QPushButton(QStringLiteral("Convert"), content);
        auto* label = new QLabel(QStringLiteral("Waiting for files"), content);
        auto* folded = new QLabel(QStringLiteral("folded"), content);
        column->addWidget(button);
        column->addWidget(label);
        column->addWidget(folded);
        // Hidden explicitly before the window is shown, so it stands for a part that must not be
        // revealed when the block lifts.
        folded->hide();
        QWidget* top = content;
        // As a top-level window the content has no parent to delete it, so this owns it; in the
        // other arrangement setCentralWidget() hands it to the window. Either way it goes before
        // the checker, which is declared earlier and which the prompt refers to.
        std::unique_ptr<QWidget> ownContent;
        if (a.contentIsWindow) {
            ownContent.reset(content);
        } else {
            window.setCentralWidget(content);
            top = &window;
        }
        // Owned by the content, as in the window.
        auto& prompt = *new MacUpdatePrompt(content, checker, gate, {.openDownload = [](const MacUpdateConfig&) {}, .quit = [] {}});
        top->resize(900, 700);
        top->show();
        QApplication::processEvents();
        auto invisible = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->state().invisible; };
        // The baseline: without it, the checks made during the block could pass on widgets that
        // were invisible all along.
        ASSERT_FALSE(invisible(button));
        ASSERT_FALSE(invisible(label));

        // The gate is set directly, without the checker, so this covers the prompt's reaction to
        // the gate alone.
        gate.setBlocked(config(QStringLiteral("notes")));
        ASSERT_TRUE(prompt.blockView());
        EXPECT_TRUE(invisible(button));
        EXPECT_TRUE(invisible(label));
        EXPECT_FALSE(invisible(prompt.blockView()));
        EXPECT_FALSE(invisible(prompt.blockView()->findChild<QAbstractButton*>("updateDownloadButton")));
        auto* added = new QLabel(QStringLiteral("Your session expired"), content);
        // A child added to a parent already on screen stays hidden until it is shown, so without
        // this call the check below would prove nothing.
        added->show();
        QApplication::processEvents();
        EXPECT_TRUE(invisible(added)) << "a part added while blocked";
        // A second value must not record the already hidden parts as hidden beforehand, or they
        // would stay hidden after the block; the checks after the gate is cleared would catch
        // that.
        gate.setBlocked(config(QStringLiteral("notes again")));
        EXPECT_TRUE(invisible(button)) << "a second block value keeps it hidden";

        gate.setBlocked(std::nullopt);
        QApplication::processEvents();
        EXPECT_FALSE(prompt.blockView());
        EXPECT_FALSE(invisible(button));
        EXPECT_FALSE(invisible(label));
        EXPECT_FALSE(invisible(added));
        EXPECT_TRUE(invisible(folded)) << "a part hidden before the block stays hidden";
        EXPECT_TRUE(button->isEnabled());
    }
}

// Return and Enter in the offer are Update: the download opens and no dismissal is recorded; with the focus on
// Later, Return is still Update.
TEST(UpdatePrompt, ReturnAndEnterInTheOfferAreUpdate) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    MacUpdateChecker checker(nullptr, defaults, [] { return std::int64_t(20); });
    MacUpdateGate& gate = MacUpdateGate::shared();
    gate.setBlocked(std::nullopt);
    int downloads = 0;
    QMainWindow window;
    auto* content = new QWidget;
    window.setCentralWidget(content);
    MacUpdatePrompt prompt(content, checker, gate, {.openDownload = [&](const MacUpdateConfig&) { ++downloads; }, .quit = [] {}});
    window.show();
    QApplication::processEvents();

    // The main Return key and the keypad's Enter are different key codes, and the latter carries
    // the keypad modifier, so each gets its own round.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::NoModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier}}) {
        const int before = downloads;
        checker.apply({config(QStringLiteral("notes"))});
        ASSERT_TRUE(prompt.offer());
        auto* later = prompt.offer()->findChild<QWidget*>("updateLaterButton");
        // Focus on Later is the hard case, since the key press is delivered to that button and
        // must still count as Update.
        later->setFocus();
        QTest::keyClick(later, key, modifiers);
        QApplication::processEvents();
        EXPECT_EQ(downloads, before + 1) << key;
        EXPECT_FALSE(prompt.offer());
        EXPECT_FALSE(checker.available());
        // The second round depends on this too: it applies the same version 30, which would not be
        // offered again had the first round recorded a dismissal.
        EXPECT_FALSE(checker.dismissedVersionCode()) << "Update records no dismissal";
    }
}
