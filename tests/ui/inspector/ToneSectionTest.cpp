// The LOOK and TONE cards on the real view model: drags, typed values and the reset link each make one undo
// entry, the look selection follows the tone fields, and the look titles in Japanese.
#include "InspectorFixture.hpp"
#include "ui/inspector/InspectorSliderRow.hpp"
#include "ui/inspector/InspectorWidgets.hpp"
#include "ui/inspector/LookButton.hpp"

#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace morv {
namespace {

using test::InspectorFixture;

// Null when the view has no slider row of that object name. The exposure lookup is asserted for
// that reason; the later lookups are dereferenced directly.
InspectorSliderRow* row(InspectorView& v, const char* name) { return v.findChild<InspectorSliderRow*>(name); }

// Selecting everything first makes the typed keys replace the old value instead of adding to it;
// Return then ends the edit.
void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

TEST_F(InspectorFixture, ToneRowsRecordOneUndoEntryPerGesture) {
    doneRoll();
    InspectorView& v = makeView();
    const QUuid id = item(0).id;
    // Reads the history afresh at each call, so the counts below compare against the number taken
    // before the first gesture.
    const auto entries = [&] { return vm->history().histories().value(id).entries.size(); };
    const std::size_t start = entries();
    InspectorSliderRow* exposure = row(v, "exposureRow");
    ASSERT_TRUE(exposure);

    QSlider* slider = exposure->slider();
    slider->setSliderDown(true);
    // The ten moves end 2500 steps above the middle, which reads as 0.5, so one unit of exposure
    // is 5000 steps. While the slider is held down the value and the field follow, but the undo
    // entry waits for the release.
    for (int i = 1; i <= 10; ++i) slider->setSliderPosition(slider->maximum() / 2 + i * 250);
    EXPECT_DOUBLE_EQ(item(0).adjustments.exposure, 0.5);
    EXPECT_EQ(exposure->field()->text(), "0.50");
    EXPECT_EQ(entries(), start);
    slider->setSliderDown(false);
    EXPECT_EQ(entries(), start + 1);
    EXPECT_EQ(v.currentLook(), std::nullopt);

    // Typing 0 back selects the default look again.
    type(exposure->field(), "0");
    EXPECT_EQ(item(0).adjustments.exposure, 0);
    EXPECT_EQ(v.currentLook(), NegativeLook::standard);
    EXPECT_EQ(entries(), start + 2);

    InspectorSliderRow* contrast = row(v, "contrastRow");
    // Out-of-range values are clamped: 3 becomes 2 and -2 becomes -1. Text that is no number
    // leaves the value alone, puts the field back to it and records nothing, so contrast adds two
    // entries to exposure's two.
    type(contrast->field(), "3");
    EXPECT_EQ(item(0).adjustments.contrast, 2);
    EXPECT_EQ(contrast->field()->text(), "2.00");
    type(contrast->field(), "-2");
    EXPECT_EQ(item(0).adjustments.contrast, -1);
    type(contrast->field(), "abc");
    EXPECT_EQ(item(0).adjustments.contrast, -1);
    EXPECT_EQ(contrast->field()->text(), "-1.00");
    EXPECT_EQ(entries(), start + 4);

    // The reset glyph of one row, then the card's Reset of everything.
    contrast->resetButton()->click();
    EXPECT_EQ(item(0).adjustments.contrast, 0);
    EXPECT_FALSE(contrast->resetButton()->isEnabled());
    type(row(v, "saturationRow")->field(), "0.4");
    v.findChild<QPushButton*>("toneReset")->click();
    EXPECT_EQ(item(0).adjustments, NegativeBatchQueue::freshAdjustments(FilmType::colorNegative));
    // Three more entries: the contrast reset, the typed saturation and the card's Reset. Undo
    // takes back the last alone, so saturation returns to 0.4.
    EXPECT_EQ(entries(), start + 7);
    vm->undo();
    EXPECT_DOUBLE_EQ(item(0).adjustments.saturation, 0.4);
}

TEST_F(InspectorFixture, LookTitlesInJapaneseShrinkBeforeTheyTruncate) {
    doneRoll();
    InspectorView& v = makeView();
    // The locale changes after the view is built, so the existing buttons have to take the new
    // titles.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    QStringList titles;
    for (NegativeLook look : allNegativeLooks)
        titles << v.findChild<LookButton*>(QStringLiteral("look-%1").arg(int(look)))->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("標準"), QStringLiteral("明るい"), QStringLiteral("ソフト"), QStringLiteral("リッチ")}));

    LookButton wide;
    wide.setText(QStringLiteral("Rich"));
    wide.resize(200, 30);
    EXPECT_DOUBLE_EQ(wide.fittedPointSize(), 11.5);
    LookButton narrow;
    narrow.setText(QStringLiteral("A much longer look title"));
    narrow.resize(40, 30);
    // 9.2 is 0.8 of the full 11.5 points: a title too long for its button shrinks no further than
    // that.
    EXPECT_NEAR(narrow.fittedPointSize(), 9.2, 1e-9);
}

} // namespace
} // namespace morv
