// The presets section's rules over a fake store: the tape bar's dialogs (untrimmed renames, refusals reported
// with the dialog left open), its notices, and the save row's refusal of blank names and kept failed names.
#include "FakePresetShelf.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/PresetRules.hpp"

#include <gtest/gtest.h>

using namespace morv;
using morv::test::FakePresetShelf;
using morv::test::preset;

namespace {

// Drives the rename and delete dialogs, the notice texts and the save row without any widget,
// against a shelf held in memory. A test opens a dialog with beginRename or askToDelete, may edit
// renameText, then confirms with the shelf and the report callback; the shelf's lists show what
// got through to it, and reports shows what the user would be told. SetUp fixes the language
// because messages are compared as literal text. Tests that change the language or the default
// locale put it back at their end, since both are shared by the whole process.
struct PresetRulesTest : ::testing::Test {
    FakePresetShelf shelf;
    PresetTapeBarController bar;
    std::vector<QString> reports;
    PresetTapeBarController::Report report = [this](const QString& m) { reports.push_back(m); };
    void SetUp() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        // Two presets of the same name: the dialogs act on the one chosen, by id.
        shelf.list = {preset("A", "Warm"), preset("B", "Warm")};
    }
};

TEST_F(PresetRulesTest, RenameGoesToTheStoreAsTyped) {
    bar.beginRename(shelf.list[1]);
    EXPECT_EQ(bar.renaming(), "B");
    EXPECT_EQ(bar.renameText, "Warm");
    bar.renameText = QStringLiteral("  Cool \n");
    EXPECT_TRUE(bar.confirmRename(shelf, report));
    EXPECT_FALSE(bar.renaming());
    ASSERT_EQ(shelf.renames.size(), 1u);
    // The pair is id and name. The two leading spaces and the trailing space and newline must
    // survive, so trimming anywhere on the way to the shelf fails here.
    EXPECT_EQ(shelf.renames[0], (std::pair<std::string, std::string>{"B", "  Cool \n"}));
    // The renamed preset comes first; the other one, of the same name, is untouched.
    EXPECT_EQ(shelf.list[0].name, "  Cool \n");
    // The order is now B, A: from here on list[1] is the untouched A and list[0] is the renamed B.
    EXPECT_EQ(shelf.list[1].id, "A");
    EXPECT_EQ(shelf.list[1].name, "Warm");

    // An abandoned edit never reaches the next dialog.
    bar.beginRename(shelf.list[1]);
    bar.renameText = QStringLiteral("abandoned");
    bar.cancelRename();
    EXPECT_FALSE(bar.renaming());
    bar.beginRename(shelf.list[0]);
    EXPECT_EQ(bar.renameText, "  Cool \n");
    // A blank name is refused without a word; the dialog stays with it.
    for (const QString& blank : {QString(), QStringLiteral(" \t"), QStringLiteral("\n")}) {
        bar.renameText = blank;
        EXPECT_FALSE(bar.confirmRename(shelf, report));
        EXPECT_EQ(bar.renaming(), "B");
        // A null QString equals an empty one, so the first case holds whether the text stays null
        // or turns empty.
        EXPECT_EQ(bar.renameText, blank);
    }
    // The count is still the one from the first rename, so no blank try got as far as the shelf.
    // The empty reports tell this refusal from one by the store, which also returns false.
    EXPECT_EQ(shelf.renames.size(), 1u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(PresetRulesTest, RefusalsAreReportedAndTheDialogStays) {
    shelf.refuse = true;
    bar.beginRename(shelf.list[0]);
    bar.renameText = QStringLiteral("Cool");
    EXPECT_FALSE(bar.confirmRename(shelf, report));
    EXPECT_EQ(bar.renaming(), "A");
    EXPECT_EQ(bar.renameText, "Cool");
    bar.askToDelete(shelf.list[1]);
    // The rename dialog was still open after its failure; asking to delete is what closes it.
    EXPECT_FALSE(bar.renaming());  // one dialog at a time
    EXPECT_FALSE(bar.confirmDeletion(shelf, report));
    EXPECT_EQ(bar.confirmDelete(), "B");
    // One message for each failed confirmation, in order. Closing the rename dialog in between
    // adds none.
    EXPECT_EQ(reports, (std::vector<QString>{"Couldn't rename preset", "Couldn't delete preset"}));
    EXPECT_EQ(shelf.list.size(), 2u);

    // The store takes it on the next try.
    shelf.refuse = false;
    // Confirmed without a second askToDelete: the id B was kept through the refusal.
    EXPECT_TRUE(bar.confirmDeletion(shelf, report));
    EXPECT_FALSE(bar.confirmDelete());
    EXPECT_EQ(shelf.removals, std::vector<std::string>{"B"});

    const std::pair<LanguageManager::AppLocale, QString> texts[] = {
        {LanguageManager::AppLocale::zh, QStringLiteral("预设重命名失败")},
        {LanguageManager::AppLocale::zhHant, QStringLiteral("預設重新命名失敗")},
        {LanguageManager::AppLocale::ja, QStringLiteral("プリセットの名前を変更できませんでした")},
    };
    // The texts are looked up at each call, so switching the locale is enough. The second check
    // catches a translation of one message pasted over the other.
    for (const auto& [locale, text] : texts) {
        LanguageManager::shared().setLocale(locale);
        EXPECT_EQ(PresetTexts::renameFailed(), text);
        EXPECT_NE(PresetTexts::deleteFailed(), PresetTexts::renameFailed());
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
}

TEST_F(PresetRulesTest, DeletingTheLastPresetShowsTheEmptyNotice) {
    EXPECT_FALSE(PresetTexts::emptyNotice(shelf));
    for (const std::string id : {"A", "B"}) {
        // The preset is built afresh rather than taken from the list, so only its id can lead to
        // the entry to remove.
        bar.askToDelete(preset(id, "Warm"));
        EXPECT_TRUE(bar.confirmDeletion(shelf, report));
    }
    EXPECT_TRUE(shelf.list.empty());
    EXPECT_EQ(PresetTexts::emptyNotice(shelf), QStringLiteral("No presets yet — save one after dialing in a frame"));
    // Cancel removes nothing.
    shelf.list = {preset("C", "x")};
    bar.askToDelete(shelf.list[0]);
    bar.cancelDeletion();
    EXPECT_FALSE(bar.confirmDelete());
    EXPECT_EQ(shelf.list.size(), 1u);
}

TEST_F(PresetRulesTest, CorruptNoticeCountsWithoutGrouping) {
    // A default-constructed QLocale takes the current default, which makes this the value to
    // restore below.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_FALSE(PresetTexts::corruptNotice(0));
    EXPECT_EQ(PresetTexts::corruptNotice(1), "1 preset(s) unreadable");
    // German groups thousands with a dot, so a count formatted through the default locale would
    // read 1.200 here.
    EXPECT_EQ(PresetTexts::corruptNotice(1200), "1200 preset(s) unreadable");
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_EQ(PresetTexts::corruptNotice(2), QStringLiteral("2 件のプリセットを読めません"));
    QLocale::setDefault(before);
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
}

TEST(PresetNaming, BlankNamesAreRefusedAndFailedSavesKeepTheName) {
    std::vector<QString> saved;
    bool succeed = true;
    // Both variables are captured by reference: flipping succeed later changes the next outcome,
    // and the name is recorded before the result is returned, so a failed try is counted too.
    const auto save = [&](const QString& name) {
        saved.push_back(name);
        return succeed;
    };
    PresetNaming row;
    row.begin();
    EXPECT_TRUE(row.showField);
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t "), QStringLiteral("\n"),
                                QStringLiteral(" \r\n "), QStringLiteral("\u3000\u00a0")}) {
        row.name = blank;
        EXPECT_EQ(row.save(save), PresetNaming::Outcome::refused);
        EXPECT_TRUE(row.showField);
        EXPECT_EQ(row.name, blank);
    }
    // Refused means the callback was never called, unlike failed, where it ran and returned false.
    // The last blank above is an ideographic space and a no-break space, so the test for blanks
    // must go beyond ASCII.
    EXPECT_TRUE(saved.empty());

    row.name = QStringLiteral(" Warm ");
    succeed = false;
    EXPECT_EQ(row.save(save), PresetNaming::Outcome::failed);
    EXPECT_TRUE(row.showField);
    EXPECT_EQ(row.name, " Warm ");
    succeed = true;
    // The retry works without typing again because the failure kept the name; only success clears
    // it and hides the field.
    EXPECT_EQ(row.save(save), PresetNaming::Outcome::saved);
    EXPECT_FALSE(row.showField);
    EXPECT_EQ(row.name, "");
    EXPECT_EQ(saved, (std::vector<QString>{" Warm ", " Warm "}));  // the name as typed, blanks included
}

} // namespace
