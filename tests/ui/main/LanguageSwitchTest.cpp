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
