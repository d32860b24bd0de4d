#include "MainWindowFixture.hpp"

#include "account/AccountTestSupport.hpp"
#include "platform/LanguageManager.hpp"
#include "app/LanguagePickerSheet.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "platform/UserDefaults.hpp"
#include "support/TestSupport.hpp"
#include "ui/main/ContentView.hpp"
#include "ui/main/DesktopWindowServices.hpp"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

using namespace morv;
using L = LanguageManager::AppLocale;

namespace {

// Every text a person can see in the window and the open sheet.
QStringList visibleTexts(QMainWindow& window) {
    QStringList out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QLabel* l : top->findChildren<QLabel*>())
            if (l->isVisible()) out << l->text();
    }
    for (QAction* a : window.menuBar()->actions()) {
        out << a->text();
        if (a->menu())
            for (QAction* sub : a->menu()->actions()) out << sub->text();
    }
    return out;
}

struct Expected {
    L locale;
    QStringList texts;
};

} // namespace

TEST(LanguageSwitch, PickerChangesEveryVisibleTextAtOnce) {
    const Expected table[] = {
        {L::ja, {"画像ファイルをドロップ", "ファイル待ち", "言語を選択", "即時切替、再起動不要", "編集", "取り消す", "前のコマと同じ設定"}},
        {L::zhHant, {"拖放圖片檔案", "等待加入檔案", "選擇語言", "切換即時生效,無需重啟", "編輯", "復原", "同上一張"}},
        {L::zh, {"拖放图片文件", "等待添加文件", "选择语言", "切换即时生效,无需重启", "编辑", "撤销", "同上一张"}},
        {L::en, {"Drop Image Files", "Waiting for files", "Select Language", "Switches instantly, no restart needed", "Edit", "Undo",
                 "Paste from Previous"}},
    };
    LanguageManager::shared().setLocale(L::en);
    QMainWindow window;
    auto* content = new ContentView(std::make_unique<AppComposition>(
        desktopWindowServices(), ConverterEnvironment{}, AccountEnvironment{.tokens = std::make_shared<morv::test::MemoryTokenStore>()}));
    window.setCentralWidget(content);
    DarkroomCommands::install(&window);
    window.show();

    for (const auto& step : table) {
        content->openLanguagePicker();
        LanguagePickerSheet* sheet = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            sheet = window.findChild<LanguagePickerSheet*>();
            return sheet && sheet->isVisible();
        }));
        LanguageRow* row = nullptr;
        for (LanguageRow* r : sheet->rows())
            if (r->locale() == step.locale) row = r;
        ASSERT_TRUE(row);
        QTest::mouseClick(row, Qt::LeftButton);
        QApplication::processEvents();  // re-render, well before the sheet closes

        const QStringList shown = visibleTexts(window);
        for (const QString& t : step.texts) EXPECT_TRUE(shown.contains(t)) << "missing: " << t.toStdString();
        for (const auto& other : table) {
            if (other.locale == step.locale) continue;
            for (const QString& t : other.texts) {
                if (!step.texts.contains(t)) {
                    EXPECT_FALSE(shown.contains(t)) << "stale: " << t.toStdString();
                }
            }
        }
        EXPECT_EQ(UserDefaults::standard().stringValue("app_locale"), LanguageManager::rawValue(step.locale));
        // The sheet closes by itself shortly after the tap.
        EXPECT_TRUE(test::waitUntil([&] { return !window.findChild<LanguagePickerSheet*>(); }, 2000));
    }
}

TEST(LanguageSwitch, TappingTheCurrentLanguageStillClosesTheSheet) {
    LanguageManager::shared().setLocale(L::zh);
    LanguagePickerSheet sheet(LanguageManager::shared());
    sheet.show();
    UserDefaults::standard().remove("app_locale");
    QTest::mouseClick(sheet.rows()[0], Qt::LeftButton);
    EXPECT_EQ(UserDefaults::standard().stringValue("app_locale"), QString("zh"));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return !sheet.isVisible(); }, 2000));
}

namespace {

enum class RaisedStatus { sessionExpired, noKeyringSetUp, keyringLocked, gear };

struct BannerRow {
    const char* what;
    RaisedStatus status;
    AppMode mode;
    bool folderGone;  // the watch warning of a watched folder that went away, else of one that can't be watched
    L locale;
};

// The texts of the window's banners and warnings, each after the name of the one it is in.
QStringList bannerTexts(test::Window& w) {
    QStringList out;
    for (const QString name : {"watchWarning", "sessionBanner", "keepBanner", "gearBanner"}) {
        QWidget* banner = w.find(name);
        if (!banner) continue;
        for (QLabel* l : banner->findChildren<QLabel*>())
            if (l->isVisible()) out << name + ": " + l->text();
        for (QAbstractButton* b : banner->findChildren<QAbstractButton*>())
            if (b->isVisible()) out << name + ": " + b->text();
    }
    return out;
}

// The watch warning, as the watcher gives it, and the status banner of the row, in the current language.
void raiseBanners(test::GearlessWindow& g, const BannerRow& row, const QString& folder) {
    test::Window& w = *g.w;
    w.controller().setModeSelection(row.mode);
    if (row.folderGone) {
        ASSERT_TRUE(QDir().mkpath(folder));
        w.vm().startWatching(folder, false);
        ASSERT_EQ(w.vm().watchedFolderURL(), folder);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(test::waitUntil([&] { return w.vm().awaitedWatchFolder().has_value(); }, 10000));
    } else {
        w.vm().startWatching(folder + "/missing", false);
    }
    ASSERT_TRUE(w.vm().watchWarning());
    MacAuthManager& auth = w.view->auth();
    switch (row.status) {
    case RaisedStatus::sessionExpired: auth.setSessionExpired(true); break;
    case RaisedStatus::noKeyringSetUp:
        g.signIn();
        auth.setNotKept(MacAuthManager::NotKept::noKeyringSetUp);
        break;
    case RaisedStatus::keyringLocked:
        g.signIn();
        auth.setNotKept(MacAuthManager::NotKept::keyringLocked);
        break;
    case RaisedStatus::gear: ASSERT_NO_FATAL_FAILURE(g.signInWithoutGear()); break;
    }
    test::Window::settle();
}

} // namespace

// A window started in English with the watch warning and a status banner up, switched with the language button:
// every banner and warning reads as in a window that raised them in the new language, their links and buttons
// too. The gear list is slow to load again after the switch: its banner does not wait for it.
TEST(LanguageSwitch, EveryBannerAndWarningReadsInTheNewLanguage) {
    const auto english = qScopeGuard([] {
        LanguageManager::shared().setLocale(L::en);
        UserDefaults::standard().remove("app_mode");
    });
    const BannerRow rows[] = {
        {"session expired, converter", RaisedStatus::sessionExpired, AppMode::convert, true, L::ja},
        {"no keyring set up, converter", RaisedStatus::noKeyringSetUp, AppMode::convert, false, L::zhHant},
        {"keyring locked, darkroom", RaisedStatus::keyringLocked, AppMode::darkroom, true, L::zh},
        {"gear not loaded, darkroom", RaisedStatus::gear, AppMode::darkroom, false, L::ja},
    };
    for (const BannerRow& row : rows) {
        SCOPED_TRACE(row.what);
        LanguageManager::shared().setLocale(L::en);
        QTemporaryDir dir;
        const QString folder = dir.filePath("roll-of-october");
        test::GearlessWindow g;
        ASSERT_NO_FATAL_FAILURE(raiseBanners(g, row, folder));
        const QStringList before = bannerTexts(*g.w);
        ASSERT_GE(before.size(), 4) << before.join(" | ").toStdString();
        g.service.route("/sb/rest/v1/user_equipment", FakeResponse::held());

        g.w->click("languageButton");
        LanguagePickerSheet* sheet = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            sheet = g.w->window.findChild<LanguagePickerSheet*>();
            return sheet && sheet->isVisible();
        }));
        for (LanguageRow* r : sheet->rows())
            if (r->locale() == row.locale) QTest::mouseClick(r, Qt::LeftButton);
        ASSERT_EQ(LanguageManager::shared().locale(), row.locale);
        test::Window::settle();
        const QStringList switched = bannerTexts(*g.w);

        test::GearlessWindow fresh;
        ASSERT_NO_FATAL_FAILURE(raiseBanners(fresh, row, folder));
        const QStringList expected = bannerTexts(*fresh.w);
        EXPECT_EQ(switched, expected);
        EXPECT_NE(expected, before);
    }
}
