// The EXIF and PRESETS cards in the inspector over the real view model: gear menus read only while the card
// is open, typed texts written at once and capped, and the save row and tape bar over the preset store.
#include "FakePresetShelf.hpp"
#include "RestCardsFixture.hpp"
#include "darkroom/DarkroomSamplingRules.hpp"
#include "export/ExportMetadata.hpp"
#include "ui/inspector/InspectorSliderRow.hpp"
#include "ui/inspector/InspectorWidgets.hpp"
#include "ui/inspector/PresetTapeBar.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace morv {
namespace {

using Flag = InspectorContext::OpenFlag;
using test::FakePresetShelf;
using test::preset;

using ExifPresetsCards = test::RestCardsFixture;

// Runs the card through folded, open and folded again, with the fake's read counter checked at
// each stage. One kit and one lens are put in before the view is built, so a count of zero means
// the card did not ask, not that there was nothing to find.
TEST_F(ExifPresetsCards, GearMenusAreReadOnlyWhileTheCardIsOpen) {
    equipment.kits = {{"k1", "Street", QStringLiteral("Nikon FM2"), QStringLiteral("Nikkor 50mm")}};
    equipment.items = {{"l", "Zeiss Planar 50", EquipmentItem::Kind::lens}};
    doneRoll();
    makeViewWithGear();
    // Only the third value is set, and body and lens are left empty. After the kit is picked this
    // "50mm" has to be there still, next to the kit's two values: a kit fills body and lens and
    // does not replace the whole record.
    vm->setExif({std::nullopt, std::nullopt, "50mm"});
    vm->select(item(0).id);
    EXPECT_EQ(equipment.reads, 0);

    view->context().setOpen(Flag::exif, true);
    EXPECT_GT(equipment.reads, 0);
    EXPECT_TRUE(visible(C::exif, "kitsMenu"));
    QMenu* kits = part<QPushButton>(C::exif, "kitsMenu")->menu();
    ASSERT_EQ(kits->actions().size(), 1);
    // The label is the kit's name, a dash, then body and lens joined by a middle dot. A kit
    // without a lens ends after the body, as the "Street" kit further down does.
    EXPECT_EQ(kits->actions()[0]->text(), "Street — Nikon FM2 · Nikkor 50mm");
    kits->actions()[0]->trigger();
    EXPECT_EQ(vm->exif(), (NegativeSidecar::ExifDTO{"Nikon FM2", "Nikkor 50mm", "50mm"}));
    EXPECT_EQ(part<QLineEdit>(C::exif, "cameraField")->text(), "Nikon FM2");
    // The gear list holds a single item of kind lens, so picking it replaces the lens the kit has
    // just written.
    part<QPushButton>(C::exif, "gearMenu")->menu()->actions()[0]->trigger();
    EXPECT_EQ(vm->exif().lens, "Zeiss Planar 50");

    // Typing writes at once; an emptied field stores nothing; a long text stops at the exporter's limit.
    auto* lens = part<QLineEdit>(C::exif, "lensField");
    lens->selectAll();
    // With the whole text selected one key press empties the field. The stored lens must then be
    // nullopt and not an empty string, so that an emptied field equals one that was never filled.
    QTest::keyClick(lens, Qt::Key_Backspace);
    EXPECT_EQ(vm->exif().lens, std::nullopt);
    // The trailing space is part of the check: the text is stored as typed, without trimming,
    // after each key.
    QTest::keyClicks(lens, "35 ");
    EXPECT_EQ(vm->exif().lens, "35 ");
    auto* camera = part<QLineEdit>(C::exif, "cameraField");
    camera->setFocus();
    camera->selectAll();
    // The text goes in as one edit, as a paste would, ten characters over the limit. Both the
    // stored body and the visible text must end at the limit, or the field would show more than is
    // kept. Each x is one byte, so the string's size equals the character count.
    camera->insert(QString(kExportFreeTextLimit + 10, u'x'));
    EXPECT_EQ(vm->exif().body, std::string(std::size_t(kExportFreeTextLimit), 'x'));
    EXPECT_EQ(camera->text().size(), kExportFreeTextLimit);

    // Folded again: changes read nothing.
    view->context().setOpen(Flag::exif, false);
    // The baseline is taken after the card is folded, so a read made by the folding itself would
    // not count against the two changes below.
    const int reads = equipment.reads;
    vm->select(item(0).id);
    vm->setExif({});
    EXPECT_EQ(equipment.reads, reads);
    // The field still follows the view model while the card is folded; it is the gear lists alone
    // that are left unread.
    EXPECT_EQ(camera->text(), "");
}

// A card re-reads on the changes of what it shows only: a value put into a field by hand stays through a change
// elsewhere and gives way to a change of the field's own concern; a language switch re-reads the texts.
TEST_F(ExifPresetsCards, CardsReReadOnlyOnWhatTheyShow) {
    doneRoll();
    makeViewWithGear();
    auto* camera = part<QLineEdit>(C::exif, "cameraField");
    QLineEdit* exposure = view->findChild<InspectorSliderRow*>(QStringLiteral("exposureRow"))->field();
    // Neither text matches what the view model holds for these fields, so a row that is re-read
    // loses its marker. One marker is on the EXIF card and one on the exposure row, which lets
    // each change below be pinned to the fields it touched.
    camera->setText(QStringLiteral("by hand"));
    exposure->setText(QStringLiteral("by hand"));

    vm->tools().setPicker(DarkroomPickerMode::filmBase());
    // The button's new text shows that the picker change did reach the cards. Without it the two
    // marker checks below would also pass if no change had been announced at all.
    EXPECT_EQ(part<QAbstractButton>(C::filmBase, "pickFilmBase")->text(), "Cancel");
    EXPECT_EQ(camera->text(), "by hand");
    EXPECT_EQ(exposure->text(), "by hand");

    vm->setExif({"Nikon F3", std::nullopt, std::nullopt});
    EXPECT_EQ(camera->text(), "Nikon F3");
    EXPECT_EQ(exposure->text(), "by hand");

    NegativeAdjustments a = item(0).adjustments;
    a.exposure = 0.5;
    vm->updateSelectedFrame(a);
    // The row shows two decimals, so 0.5 reads "0.50".
    EXPECT_EQ(exposure->text(), "0.50");

    // A preset saved through the view model, not through the card's own row.
    auto* bar = part<PresetTapeBar>(C::presets, "presetTapeBar");
    EXPECT_TRUE(bar->chips().empty());
    ASSERT_TRUE(vm->tools().savePreset(QStringLiteral("Warm")));
    ASSERT_EQ(bar->chips().size(), 1u);
    EXPECT_EQ(bar->chips()[0]->text(), "Warm");

    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_EQ(part<QPushButton>(C::exif, "kitsMenu")->text(), QStringLiteral("セット"));
    // The picker switched on above is still active, so the button has to show the Japanese for
    // "Cancel" and not its resting text. A language switch re-reads the texts for the state the
    // card is in.
    EXPECT_EQ(part<QAbstractButton>(C::filmBase, "pickFilmBase")->text(), QStringLiteral("キャンセル"));
}

TEST_F(ExifPresetsCards, NobodySignedInShowsNoMenusAndAnEmptyGearListOnlyItsLine) {
    equipment.user = false;
    doneRoll();
    // The open flag is stored before the view is built, so the card comes up open. The hidden
    // menus below are then due to the missing user and not to a folded card.
    defaults.setBool(InspectorContext::key(Flag::exif), true);
    makeViewWithGear();
    EXPECT_FALSE(visible(C::exif, "kitsMenu"));
    EXPECT_FALSE(visible(C::exif, "gearMenu"));
    EXPECT_EQ(equipment.reads, 0);

    // The fake announces nothing here, so the card is folded and opened again to make it look at
    // the user once more. The two empty lists are treated differently: the kits button goes away,
    // while the gear button stays and its menu holds one disabled line.
    equipment.user = true;
    view->context().setOpen(Flag::exif, false);
    view->context().setOpen(Flag::exif, true);
    EXPECT_FALSE(visible(C::exif, "kitsMenu"));
    EXPECT_TRUE(visible(C::exif, "gearMenu"));
    QMenu* gear = part<QPushButton>(C::exif, "gearMenu")->menu();
    ASSERT_EQ(gear->actions().size(), 1);
    EXPECT_EQ(gear->actions()[0]->text(), "No gear yet — add it on iPhone");
    EXPECT_FALSE(gear->actions()[0]->isEnabled());
}

// While the card is open the menus follow the provider's word that the user or the lists changed, without
// another frame being selected or a menu being opened; folded, the word reads nothing.
TEST_F(ExifPresetsCards, GearMenusFollowTheEquipmentWhileTheCardIsOpen) {
    equipment.user = false;
    doneRoll();
    defaults.setBool(InspectorContext::key(Flag::exif), true);
    makeViewWithGear();
    ASSERT_FALSE(visible(C::exif, "gearMenu"));

    equipment.user = true;  // signed in; nothing fetched yet
    emit equipment.changed();
    EXPECT_TRUE(visible(C::exif, "gearMenu"));
    EXPECT_FALSE(visible(C::exif, "kitsMenu"));

    // This kit has no lens, so its label must stop after the body, with no dangling middle dot.
    equipment.kits = {{"k1", "Street", QStringLiteral("Nikon FM2"), std::nullopt}};
    equipment.items = {{"b", "Nikon FM2", EquipmentItem::Kind::body}};
    emit equipment.changed();  // the lists arrived
    EXPECT_TRUE(visible(C::exif, "kitsMenu"));
    QMenu* kits = part<QPushButton>(C::exif, "kitsMenu")->menu();
    ASSERT_EQ(kits->actions().size(), 1);
    EXPECT_EQ(kits->actions()[0]->text(), "Street — Nikon FM2");
    QMenu* gear = part<QPushButton>(C::exif, "gearMenu")->menu();
    ASSERT_EQ(gear->actions().size(), 1);
    EXPECT_EQ(gear->actions()[0]->text(), "Nikon FM2");
    EXPECT_TRUE(gear->actions()[0]->isEnabled());

    // The kits and items stay in the fake, so it is the missing user alone that hides both menus,
    // not emptied lists.
    equipment.user = false;  // signed out
    emit equipment.changed();
    EXPECT_FALSE(visible(C::exif, "kitsMenu"));
    EXPECT_FALSE(visible(C::exif, "gearMenu"));

    view->context().setOpen(Flag::exif, false);
    const int reads = equipment.reads;
    // A user is present and the lists are filled, so a folded card that listened to the signal
    // would have something to read and the count would rise.
    equipment.user = true;
    emit equipment.changed();
    EXPECT_EQ(equipment.reads, reads);
}

TEST_F(ExifPresetsCards, SaveRowKeepsANameThatWasNotSaved) {
    doneRoll();
    defaults.setBool(InspectorContext::key(Flag::presets), true);
    makeView();
    EXPECT_TRUE(visible(C::presets, "noPresetsNotice"));
    auto* link = part<QPushButton>(C::presets, "saveAsPreset");
    EXPECT_EQ(link->text(), "+ Save as preset");
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_FALSE(visible(link));
    auto* name = part<QLineEdit>(C::presets, "presetName");
    auto* save = part<QAbstractButton>(C::presets, "savePreset");
    EXPECT_EQ(name->placeholderText(), "Preset name");

    // Blank, Return: nothing.
    QTest::keyClicks(name, "   ");
    // Both ways of saving are tried on the three spaces. Neither may store a preset, close the row
    // or alter the text.
    QTest::mouseClick(save, Qt::LeftButton);
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(presets.presets().empty());
    EXPECT_TRUE(visible(name));
    EXPECT_EQ(name->text(), "   ");

    // Folding and opening the card keeps the typed text.
    view->context().setOpen(Flag::presets, false);
    view->context().setOpen(Flag::presets, true);
    EXPECT_EQ(name->text(), "   ");

    // The folder cannot be made: the banner, and the name stays.
    name->selectAll();
    QTest::keyClicks(name, " Warm ");
    // A plain file now takes the name the presets folder needs, so the folder cannot be created
    // and the save fails.
    touch({QStringLiteral("presets")});
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(vm->errorBanner(), DarkroomSamplingRules::presetSaveFailedBanner());
    EXPECT_TRUE(visible(name));
    EXPECT_EQ(name->text(), " Warm ");

    // With the file gone the same click succeeds on the text still in the field, without typing it
    // again. The name is stored with its outer spaces, " Warm ", although a name made of spaces
    // alone was turned down above.
    QFile::remove(dir.filePath(QStringLiteral("presets")));
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_EQ(presets.presets().size(), 1u);
    EXPECT_EQ(presets.presets()[0].name, " Warm ");
    // Only a successful save closes the row: the link is back, the field is emptied for the next
    // name, and the chip takes the notice's place.
    EXPECT_TRUE(visible(link));
    EXPECT_EQ(name->text(), "");
    auto* bar = part<PresetTapeBar>(C::presets, "presetTapeBar");
    ASSERT_EQ(bar->chips().size(), 1u);
    EXPECT_EQ(bar->chips()[0]->text(), " Warm ");
    EXPECT_FALSE(visible(C::presets, "noPresetsNotice"));
}

// Puts a tape bar over a fake shelf that the test and the bar share, so a test can change the list
// or make the shelf refuse while the bar is up. The bar is built on the base fixture's view model.
class TapeBar : public test::InspectorFixture {
protected:
    std::shared_ptr<FakePresetShelf> shelf = std::make_shared<FakePresetShelf>();
    std::unique_ptr<PresetTapeBar> bar;
    void SetUp() override {
        InspectorFixture::SetUp();
        // The shelf is filled before the bar is built, so both chips are there without a sync.
        shelf->list = {preset("A", "Warm"), preset("B", "Cool")};
        bar = std::make_unique<PresetTapeBar>(*vm, shelf);
        bar->resize(268, 200);
        bar->show();
    }
    void TearDown() override {
        // The bar goes before the base fixture is taken down, because it was built on that
        // fixture's view model.
        bar.reset();
        InspectorFixture::TearDown();
    }
    // Finds the button by its object name. A fatal assertion returns from this function only, so a
    // missing dialog is reported without being dereferenced, and the calling test runs on.
    static void click(QDialog* dialog, const char* button) {
        ASSERT_TRUE(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }
};

TEST_F(TapeBar, RefusedRenameIsReportedAndTheDialogStaysOpen) {
    ASSERT_EQ(bar->chips().size(), 2u);
    bar->beginRename(shelf->list[1]);
    ASSERT_TRUE(bar->renameDialog());
    EXPECT_EQ(bar->renameField()->text(), "Cool");
    bar->renameField()->setText(QStringLiteral(" Cold "));
    shelf->refuse = true;
    click(bar->renameDialog(), "confirm");
    EXPECT_EQ(vm->errorBanner(), QStringLiteral("Couldn't rename preset"));
    ASSERT_TRUE(bar->renameDialog());
    EXPECT_TRUE(bar->renameDialog()->isVisible());
    EXPECT_EQ(bar->renameField()->text(), " Cold ");

    // The second confirm works on the text kept from the refused try. The shelf gets it with its
    // spaces, and the renamed preset, second until now, comes up as the first chip.
    shelf->refuse = false;
    click(bar->renameDialog(), "confirm");
    EXPECT_FALSE(bar->renameDialog());
    EXPECT_EQ(shelf->renames.back(), (std::pair<std::string, std::string>{"B", " Cold "}));
    ASSERT_EQ(bar->chips().size(), 2u);
    EXPECT_EQ(bar->chips()[0]->text(), " Cold ");

    // "OK" is off for a blank name.
    bar->beginRename(shelf->list[1]);
    auto* ok = bar->renameDialog()->findChild<QPushButton*>(QStringLiteral("confirm"));
    // Spaces and a line break count as blank, while " x" is enough to turn the button on again.
    bar->renameField()->setText(QStringLiteral(" \n "));
    EXPECT_FALSE(ok->isEnabled());
    bar->renameField()->setText(QStringLiteral(" x"));
    EXPECT_TRUE(ok->isEnabled());
    click(bar->renameDialog(), "cancel");

    // Cancel writes nothing.
    bar->beginRename(shelf->list[1]);
    bar->renameField()->setText(QStringLiteral("abandoned"));
    click(bar->renameDialog(), "cancel");
    EXPECT_FALSE(bar->renameDialog());
    EXPECT_FALSE(bar->controller().renaming());
    // The single entry is the accepted rename. The refused try and the two cancelled dialogs have
    // added nothing.
    EXPECT_EQ(shelf->renames.size(), 1u);
}

TEST_F(TapeBar, DeletingTheLastPresetLeavesTheNotice) {
    shelf->refuse = true;
    bar->askToDelete(shelf->list[0]);
    click(bar->deleteDialog(), "confirm");
    EXPECT_EQ(vm->errorBanner(), QStringLiteral("Couldn't delete preset"));
    ASSERT_TRUE(bar->deleteDialog());
    EXPECT_EQ(bar->chips().size(), 2u);
    click(bar->deleteDialog(), "cancel");
    EXPECT_FALSE(bar->deleteDialog());

    shelf->refuse = false;
    // Index 0 serves both rounds: once the first preset is deleted, the other one has moved into
    // its place.
    for (int i = 0; i < 2; ++i) {
        bar->askToDelete(shelf->list[0]);
        click(bar->deleteDialog(), "confirm");
        EXPECT_FALSE(bar->deleteDialog());
    }
    EXPECT_TRUE(bar->chips().empty());
    auto* notice = bar->findChild<QLabel*>(QStringLiteral("noPresetsNotice"));
    EXPECT_TRUE(notice->isVisibleTo(bar.get()));
    EXPECT_EQ(notice->text(), "No presets yet — save one after dialing in a frame");

    shelf->corrupt = 1200;
    // The count was set straight on the fake, so the bar must be told to look again. The number
    // appears without a thousands separator.
    bar->sync();
    auto* corrupt = bar->findChild<QLabel*>(QStringLiteral("unreadablePresetsNotice"));
    EXPECT_TRUE(corrupt->isVisibleTo(bar.get()));
    EXPECT_EQ(corrupt->text(), "1200 preset(s) unreadable");
}

TEST_F(TapeBar, PresetsStillBeingReadAreNotWaitedForAndFillInOnceRead) {
    // Large preset files are read while the window comes up: the bar shows nothing meanwhile (not "no
    // presets yet"), never asks for the list then, and fills in by itself.
    auto reading = std::make_shared<FakePresetShelf>();
    reading->list = {preset("A", "Warm")};
    // The list is already filled but marked as not read yet, so a bar that ignored the mark would
    // show "Warm" at once.
    reading->read = false;
    PresetTapeBar late(*vm, reading);
    late.show();
    EXPECT_TRUE(late.chips().empty());
    EXPECT_FALSE(late.findChild<QLabel*>(QStringLiteral("noPresetsNotice"))->isVisibleTo(&late));
    QTest::qWait(120);
    EXPECT_TRUE(late.chips().empty());
    // Nothing is called on the bar after this, so the chip can only appear if the bar looks again
    // on its own.
    reading->read = true;
    ASSERT_TRUE(test::waitUntil([&] { return late.chips().size() == 1; }));
    EXPECT_EQ(late.chips()[0]->text().trimmed(), "Warm");
}

TEST_F(TapeBar, ChipAppliesItsPresetAndItsMenuOpensTheDialogs) {
    doneRoll();
    NegativeAdjustments a = item(0).adjustments;
    // The frame starts at 0.7, so the -0.3 found after the click can only have come from the
    // chip's preset.
    a.exposure = 0.7;
    vm->updateSelectedFrame(a);
    vm->commitEdit();
    shelf->list[1].sidecar.adjustments.exposure = -0.3;
    bar->sync();
    QTest::mouseClick(bar->chips()[1], Qt::LeftButton);
    EXPECT_DOUBLE_EQ(vm->selectedItem()->adjustments.exposure, -0.3);
    EXPECT_TRUE(vm->history().canUndo());

    emit bar->chips()[0]->customContextMenuRequested(QPoint(2, 2));
    auto* menu = bar->findChild<QMenu*>(QStringLiteral("presetChipMenu"));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Rename");
    EXPECT_EQ(menu->actions()[1]->text(), "Delete");
    // Choosing "Delete" only asks: the dialog is open and the controller holds "A", the id of the
    // first chip's preset, until the dialog is answered.
    menu->actions()[1]->trigger();
    ASSERT_TRUE(bar->deleteDialog());
    EXPECT_EQ(bar->controller().confirmDelete(), "A");
}

} // namespace
} // namespace morv
