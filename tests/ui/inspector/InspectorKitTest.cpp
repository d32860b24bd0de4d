// The inspector's shared widgets offscreen: the gate, the foldable card and its stored flag, the slider row's
// gestures (drag, keys, wheel, typing, Esc, reset) and the line edit that keeps Return from window shortcuts.
#include "RecordingFrameEdits.hpp"
#include "app/ScrollWheelGuard.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "darkroom/DarkroomTestFixture.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/UserDefaults.hpp"
#include "ui/inspector/FrameGate.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorSection.hpp"
#include "ui/inspector/InspectorSliderRow.hpp"
#include "ui/inspector/InspectorWidgets.hpp"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace morv {
namespace {

TEST(FrameGate, ClosedDisablesAndDimsAndCanOnlyTakeAway) {
    QWidget outer;
    auto* content = new QWidget(&outer);
    auto* control = new QWidget(content);
    // The gate is applied to the content alone; the control inside is disabled because Qt passes a
    // parent's disabled state down to its children.
    FrameGate::apply(*content, false);
    EXPECT_FALSE(control->isEnabled());
    EXPECT_DOUBLE_EQ(FrameGate::opacity(*content), 0.72);
    FrameGate::apply(*content, true);
    EXPECT_TRUE(control->isEnabled());
    EXPECT_DOUBLE_EQ(FrameGate::opacity(*content), 1.0);

    // Inside a disabled parent an open gate leaves the content disabled and adds no dimming; a closed one dims.
    outer.setEnabled(false);
    // Opening the gate clears only the content's own block, so the disabled parent still wins.
    // Opacity follows the gate and not the effective enabled state, or nested gates would dim
    // twice.
    FrameGate::apply(*content, true);
    EXPECT_FALSE(control->isEnabled());
    EXPECT_DOUBLE_EQ(FrameGate::opacity(*content), 1.0);
    FrameGate::apply(*content, false);
    EXPECT_DOUBLE_EQ(FrameGate::opacity(*content), 0.72);
    // The parent enabled again: the closed gate still holds.
    outer.setEnabled(true);
    // Qt remembers that the content was disabled explicitly, so enabling its parent does not
    // enable it again.
    EXPECT_FALSE(control->isEnabled());
}

// Runs the widgets over the real view model but sends their edits to a recorder, so tests can
// count updates and commits separately.
class InspectorKit : public test::DarkroomFixture {
protected:
    void SetUp() override {
        DarkroomFixture::SetUp();
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        // The context is built from the view model, so the base SetUp has to run first.
        context = std::make_unique<InspectorContext>(*vm, nullptr, defaults);
        edits = std::make_shared<test::RecordingFrameEdits>();
        context->setEdits(edits);
        // Raises queueChanged after a recorded update, so widgets re-read their values as they
        // would after a real edit. Slider tests rely on this to catch a row that writes back what
        // it has just read.
        edits->afterUpdate = [this] { emit vm->queueChanged(); };
    }
    void TearDown() override {
        // The context refers to the view model, so it has to go before the base fixture takes that
        // down.
        context.reset();
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        DarkroomFixture::TearDown();
    }
    std::unique_ptr<InspectorContext> context;
    std::shared_ptr<test::RecordingFrameEdits> edits;
};

TEST_F(InspectorKit, OpenFlagsAndSensitivityAreStoredWithTheirDefaults) {
    using F = InspectorContext::OpenFlag;
    EXPECT_TRUE(context->isOpen(F::levels));
    // Levels starts open and the other four start folded, with nothing stored yet.
    for (F f : {F::curve, F::finishing, F::exif, F::presets}) EXPECT_FALSE(context->isOpen(f));
    EXPECT_EQ(context->suspectSensitivity(), 0.5);

    context->toggle(F::exif);
    context->setSuspectSensitivity(0.8);
    // NaN must be ignored: the value read back below is still 0.8.
    context->setSuspectSensitivity(std::nan(""));
    // A second context over the same defaults sees only what was stored, so this proves the values
    // were saved and not just held in memory.
    InspectorContext again(*vm, nullptr, defaults);
    EXPECT_TRUE(again.isOpen(F::exif));
    // The key strings are checked literally because renaming one would silently drop the settings
    // users have already stored.
    EXPECT_EQ(defaults.boolValue("morv.darkroom.inspector.open.exif"), true);
    EXPECT_EQ(again.suspectSensitivity(), 0.8);
    EXPECT_EQ(defaults.doubleValue("morv.darkroom.autoDustSensitivity"), 0.8);
}

// A content named for one concern is re-read on that concern's changes and on no other's, and not once it is gone.
TEST_F(InspectorKit, FollowReReadsOnWhatItNamesOnly) {
    using S = InspectorContext::Shown;
    // The frame case edits the selected frame, so there has to be one.
    analysedRoll(rollNames(1));
    vm->select(item(0).id);
    struct Case {
        const char* what;
        S shown;
        std::function<void()> change;
    };
    // Each change must differ from the current state, or there may be nothing to announce. The two
    // view state cases share a concern, so either change must raise both of their counters.
    const std::vector<Case> cases = {
        {"frame", S::frame, [&] {
             NegativeAdjustments a = item(0).adjustments;
             a.exposure += 0.5;
             vm->updateSelectedFrame(a);
         }},
        {"film", S::film, [&] { vm->setFilmStock(FilmStock{"kodak-portra-400", "Kodak Portra 400"}); }},
        {"exif", S::exif, [&] { vm->setExif({"Nikon F3", std::nullopt, std::nullopt}); }},
        {"tools", S::tools, [&] { vm->tools().setPicker(DarkroomPickerMode::filmBase()); }},
        {"language", S::language, [] { LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja); }},
        {"open flags", S::openFlags, [&] { context->toggle(InspectorContext::OpenFlag::exif); }},
        {"view state", S::viewState, [&] { context->setCustomStock(QStringLiteral("Ektar")); }},
        {"sensitivity", S::viewState, [&] { context->setSuspectSensitivity(0.9); }},
        {"presets", S::presets, [&] { ASSERT_TRUE(vm->tools().savePreset(QStringLiteral("Warm"))); }},
    };
    QObject receiver;
    std::vector<int> reads(cases.size(), 0);
    // The index is captured by value because it changes with the loop; the counters are captured
    // by reference so that the test sees them grow.
    for (std::size_t i = 0; i < cases.size(); ++i) context->follow(&receiver, cases[i].shown, [&reads, i] { ++reads[i]; });
    for (const Case& c : cases) {
        const std::vector<int> before = reads;
        c.change();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // A followed concern has to be read at least once, since one change may announce
            // itself more than once. The others must not move at all.
            if (cases[i].shown == c.shown) EXPECT_GT(reads[i], before[i]) << cases[i].what << " after " << c.what;
            else EXPECT_EQ(reads[i], before[i]) << cases[i].what << " after " << c.what;
        }
    }

    // Several concerns in one call; nothing after the receiver has gone.
    int both = 0;
    // Held by pointer so that the receiver can be destroyed in the middle of the test.
    auto gone = std::make_unique<QObject>();
    context->follow(gone.get(), S::exif | S::tools, [&both] { ++both; });
    // The loop left an EXIF record and a picker set, so clearing them makes two real changes. Each
    // must cause exactly one read, which gives 2.
    vm->setExif({});
    vm->tools().setPicker(std::nullopt);
    EXPECT_EQ(both, 2);
    gone.reset();
    vm->setExif({"Nikon F3", std::nullopt, std::nullopt});
    EXPECT_EQ(both, 2);
}

TEST_F(InspectorKit, FoldableCardTogglesItsFlagAndAPinNeverWritesIt) {
    using F = InspectorContext::OpenFlag;
    auto* content = new QLabel("content");
    InspectorSection card([] { return localized("修整", "Finishing", "修整", "仕上げ"); }, QStringLiteral("FINISHING"), content,
                          *context, F::finishing);
    card.show();
    EXPECT_FALSE(card.isShownOpen());
    EXPECT_EQ(card.header()->chevron(), "chevron.right");
    EXPECT_EQ(card.header()->titleText(), "Finishing");
    // Asks whether the content would show along with the card, so the answer does not depend on
    // the window being on screen.
    EXPECT_FALSE(content->isVisibleTo(&card));

    // A click anywhere on the header row, the empty middle included.
    QTest::mouseClick(card.header(), Qt::LeftButton, {}, card.header()->rect().center());
    EXPECT_TRUE(context->isOpen(F::finishing));
    EXPECT_TRUE(content->isVisibleTo(&card));
    EXPECT_EQ(card.header()->chevron(), "chevron.down");
    QTest::mouseClick(card.header(), Qt::LeftButton, {}, card.header()->rect().center());
    EXPECT_FALSE(context->isOpen(F::finishing));

    // The pin overrides the stored flag without changing it. The header is disabled meanwhile, so
    // a click cannot toggle the flag unseen, and unpinning falls back to the folded state.
    card.setPinnedOpen(true);
    EXPECT_TRUE(card.isShownOpen());
    EXPECT_TRUE(content->isVisibleTo(&card));
    EXPECT_FALSE(card.header()->isEnabled());
    QTest::mouseClick(card.header(), Qt::LeftButton, {}, card.header()->rect().center());
    EXPECT_FALSE(context->isOpen(F::finishing));
    card.setPinnedOpen(false);
    EXPECT_FALSE(card.isShownOpen());
    // A flag never written and one stored as false both count as folded.
    EXPECT_FALSE(defaults.boolValue("morv.darkroom.inspector.open.finishing").value_or(false));

    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    // Outside English the title line joins the local title and the fixed tag; in English the title
    // stands alone.
    EXPECT_EQ(card.header()->titleText(), QStringLiteral("仕上げ · FINISHING"));
}

TEST_F(InspectorKit, StaticCardShowsTheTitleLineUpperCasedForDisplayOnly) {
    // Without a context and a flag the card has nowhere to keep a folded state, so it cannot be
    // folded.
    InspectorSection card([] { return localized("基础", "Basic", "基礎", "基本"); }, QStringLiteral("TONE"), new QLabel("x"));
    EXPECT_FALSE(card.isCollapsible());
    EXPECT_EQ(card.titleLabel()->text(), "Basic");
    // The capitals come from the font, so text() still returns the title as written.
    EXPECT_EQ(card.titleLabel()->font().capitalization(), QFont::AllUppercase);
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::zh);
    EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("基础 · TONE"));
}

TEST_F(InspectorKit, SliderRowDragKeysWheelAndReset) {
    auto* row = InspectorSliderRow::forAdjustment(*context, [] { return QStringLiteral("Exposure"); },
                                                  &NegativeAdjustments::exposure, controls::field::exposure, nullptr);
    QScrollArea scroller;
    auto* column = new QWidget;
    // The column is far taller than the 200 pixel scroll area, so the wheel check below has room
    // to scroll.
    column->setMinimumHeight(2000);
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(row);
    layout->addStretch(1);
    scroller.setWidget(column);
    scroller.resize(300, 200);
    scroller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroller));
    EXPECT_TRUE(row->resetButton()->isAtDefault());
    EXPECT_FALSE(row->resetButton()->isEnabled());

    // A drag: ten moves, ten updates, one commit on release.
    QSlider* slider = row->slider();
    // Marking the slider as held makes the position changes count as one drag, whose commit waits
    // for the release.
    slider->setSliderDown(true);
    // The middle of the slider is zero exposure. The last move ends 2500 steps above it, which is
    // the 0.5 expected below.
    for (int i = 1; i <= 10; ++i) slider->setSliderPosition(slider->maximum() / 2 + i * 250);
    slider->setSliderDown(false);
    EXPECT_EQ(edits->updates.size(), 10u);
    EXPECT_EQ(edits->commits, 1);
    EXPECT_DOUBLE_EQ(edits->frame->exposure, 0.5);

    // The model's value is shown without writing back.
    EXPECT_EQ(row->field()->text(), "0.50");
    // A value away from its default is drawn in the accent colour.
    EXPECT_EQ(row->field()->palette().color(QPalette::Text), QColor(232, 201, 143));
    EXPECT_TRUE(row->resetButton()->isEnabled());
    // Still ten: showing the model's value moves the slider from code, and that must not come back
    // as another edit.
    EXPECT_EQ(edits->updates.size(), 10u);

    // An arrow key: one change, one commit.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(edits->updates.size(), 11u);
    EXPECT_EQ(edits->commits, 2);

    // The wheel over the slider, once it has lost the focus, scrolls the column and changes nothing.
    installScrollWheelGuard();
    slider->clearFocus();
    const int scrolled = scroller.verticalScrollBar()->value();
    const QPointF at = slider->rect().center();
    // A negative vertical delta scrolls down, so the scroll bar's value should grow.
    QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As from the window system (sendEvent would make it non-spontaneous): an event the slider ignores goes on
    // to its parents.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(slider, &wheel);
    EXPECT_EQ(edits->updates.size(), 11u);
    EXPECT_GT(scroller.verticalScrollBar()->value(), scrolled);

    // A reset is an edit of its own with its own commit, the third after the drag and the arrow
    // key. It then disables the button, as the value is back at its default.
    row->resetButton()->click();
    EXPECT_EQ(edits->frame->exposure, 0);
    EXPECT_EQ(edits->commits, 3);
    EXPECT_FALSE(row->resetButton()->isEnabled());
    EXPECT_EQ(row->field()->text(), "0.00");
}

TEST_F(InspectorKit, SliderRowTypedValues) {
    auto* row = InspectorSliderRow::forAdjustment(*context, [] { return QStringLiteral("Contrast"); },
                                                  &NegativeAdjustments::contrast, controls::field::contrast, nullptr);
    // The row was made without a parent, so the test has to own it.
    std::unique_ptr<QWidget> owner(row);
    row->show();
    QLineEdit* field = row->field();
    // Selecting everything first makes the typed text replace the old value instead of joining it.
    const auto type = [&](const QString& text, Qt::Key finish) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, finish);
    };
    // Contrast stops at 2, so 3 is clamped before it is stored, and the field shows the stored
    // value and not the typed one.
    type("3", Qt::Key_Return);
    EXPECT_EQ(edits->frame->contrast, 2);
    EXPECT_EQ(edits->commits, 1);
    EXPECT_EQ(field->text(), "2.00");

    type("abc", Qt::Key_Enter);
    // Text that is not a number makes no update at all, so the count stays at the one from the
    // first entry.
    EXPECT_EQ(edits->updates.size(), 1u);
    EXPECT_EQ(edits->commits, 1);
    EXPECT_EQ(field->text(), "2.00");

    // Esc puts the stored value back and commits nothing.
    type("1", Qt::Key_Escape);
    EXPECT_EQ(field->text(), "2.00");
    EXPECT_EQ(edits->commits, 1);

    // Leaving the field commits what was typed.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "-0.5");
    field->clearFocus();
    // Sent by hand because clearing the focus may not raise it in a window that is not active. If
    // both arrive, there must still be only one commit.
    emit field->editingFinished();
    EXPECT_EQ(edits->frame->contrast, -0.5);
    EXPECT_EQ(edits->commits, 2);

    // A comma locale shows and reads the comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Changing the default locale notifies nobody, so this signal makes the row format its value
    // again.
    emit vm->queueChanged();
    EXPECT_EQ(field->text(), "-0,50");
    type("0,25", Qt::Key_Return);
    // The default locale belongs to the whole process, so it is put back for the tests that expect
    // a decimal point.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(edits->frame->contrast, 0.25);
    EXPECT_EQ(edits->commits, 3);
}

TEST(InspectorLineEdit, ReturnAndEscapeNeverReachWindowShortcuts) {
    QMainWindow window;
    auto* edit = new InspectorLineEdit;
    window.setCentralWidget(edit);
    int done = 0, cancelled = 0;
    auto* doneAction = new QAction(&window);
    doneAction->setShortcut(Qt::Key_Return);
    QObject::connect(doneAction, &QAction::triggered, [&] { ++done; });
    auto* cancelAction = new QAction(&window);
    cancelAction->setShortcut(Qt::Key_Escape);
    QObject::connect(cancelAction, &QAction::triggered, [&] { ++cancelled; });
    // An action's shortcut works only once the action is added to a widget; being a child of the
    // window is not enough.
    window.addAction(doneAction);
    window.addAction(cancelAction);
    window.show();
    QApplication::setActiveWindow(&window);
    // Window shortcuts fire only in the active window. Without this stop, the zero counts below
    // could pass for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QSignalSpy finished(edit, &QLineEdit::editingFinished);
    QSignalSpy escaped(edit, &InspectorLineEdit::escapePressed);
    QTest::keyClicks(edit, "12");
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Escape);
    // Return finishes the edit once, and the Esc after it reports only escapePressed, not a second
    // finish.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(escaped.count(), 1);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(cancelled, 0);
    // Elsewhere in the window the shortcuts work.
    edit->clearFocus();
    window.setFocus();
    QTest::keyClick(&window, Qt::Key_Return);
    // The same shortcut fires once the field has lost the focus, which shows that the zeros above
    // came from the field keeping the keys.
    EXPECT_EQ(done, 1);
}

} // namespace
} // namespace morv
