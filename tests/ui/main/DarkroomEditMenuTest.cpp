// The Edit menu in the real window: while the darkroom is the window's mode, its screen is the darkroom the
// menu acts on. Ctrl+Z and Ctrl+Shift+Z undo and redo the selected frame's last committed edit, value and
// preview; the settings items copy and paste between frames and follow the mode; a text field keeps its own undo.
#include "DarkroomWindowFixture.hpp"

#include "startup/RawDecoderHooks.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSupport.hpp"
#include "support/SyntheticScan.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "ui/darkroom/DarkroomView.hpp"
#include "ui/inspector/InspectorSliderRow.hpp"
#include "ui/inspector/InspectorWidgets.hpp"

#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionSlider>

namespace morv::test {
namespace {

using Kind = NegativeBatchItem::State::Kind;

class DarkroomEditMenu : public DarkroomWindowTest {
protected:
    QStringList twoScans() {
        const int holder[4] = {12, 16, 10, 14};
        const int rebate[4] = {14, 12, 16, 10};
        const SyntheticScan scan = syntheticScan(FilmType::colorNegative, 360, 240, holder, rebate);
        QStringList paths;
        for (const char* name : {"f1.tif", "f2.tif"}) {
            writeScanTiff(scan.scan, dir.filePath(name));
            paths << dir.filePath(name);
        }
        return paths;
    }
};

QAction* itemFor(QMenu* edit, const char* shortcut) {
    for (QAction* a : edit->actions())
        if (a->shortcut() == QKeySequence(QString::fromLatin1(shortcut))) return a;
    return nullptr;
}

// Presses the slider's handle and moves it right by `dx` in steps, as a hand would.
void dragHandle(QSlider* slider, int dx) {
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = slider->sliderPosition();
    opt.sliderValue = slider->value();
    opt.singleStep = slider->singleStep();
    opt.pageStep = slider->pageStep();
    opt.subControls = QStyle::SC_All;
    const QPoint from = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider).center();
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 5; ++i) QTest::mouseMove(slider, from + QPoint(dx * i / 5, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, from + QPoint(dx, 0));
}

void press(const QKeySequence& keys) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    const QKeyCombination combo = keys[0];
    QTest::keyClick(target, combo.key(), combo.keyboardModifiers());
    Window::settle();
}

TEST_F(DarkroomEditMenu, UndoRedoCopyAndPasteReachTheSelectedFrame) {
    const QStringList scans = twoScans();
    Window w;
    QMenu* edit = DarkroomCommands::install(&w.window);
    w.window.resize(1280, 900);
    w.window.activateWindow();
    QApplication::setActiveWindow(&w.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    Window::settle();
    QAction* undo = itemFor(edit, "Ctrl+Z");
    QAction* redo = itemFor(edit, "Ctrl+Shift+Z");
    QAction* copy = itemFor(edit, "Ctrl+Shift+C");
    QAction* paste = itemFor(edit, "Ctrl+Shift+V");
    QAction* previous = itemFor(edit, "Ctrl+Alt+V");
    ASSERT_TRUE(undo && redo && copy && paste && previous);
    const auto settingsItemsEnabled = [&] {
        return std::array{copy->isEnabled(), paste->isEnabled(), previous->isEnabled()};
    };
    EXPECT_EQ(settingsItemsEnabled(), (std::array{true, true, true}));

    DarkroomViewModel& vm = w.view->darkroom();
    auto* screen = w.find<DarkroomView>("darkroomView");
    ASSERT_TRUE(screen);
    vm.importURLs(scans);
    ASSERT_EQ(vm.queue().items.size(), 2u);
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(vm.queue().items.begin(), vm.queue().items.end(),
                               [](const NegativeBatchItem& i) { return i.state.kind == Kind::done || i.state.kind == Kind::failed; });
        },
        120000));
    for (const NegativeBatchItem& i : vm.queue().items) ASSERT_EQ(i.state.kind, Kind::done) << i.state.reason;
    const QUuid first = vm.queue().items[0].id, second = vm.queue().items[1].id;
    const auto exposureOf = [&](const QUuid& id) {
        for (const NegativeBatchItem& i : vm.queue().items)
            if (i.id == id) return i.adjustments.exposure;
        return -99.0;
    };
    const auto settledPreview = [&] {
        EXPECT_TRUE(waitUntil([&] { return !vm.preview().previewImage().isNull() && !vm.preview().previewIsStale() && !vm.preview().previewRenderInFlight(); }, 60000));
        return vm.preview().previewImage();
    };

    screen->openDetail(first);
    Window::settle();
    const QImage untouched = settledPreview();
    auto* exposure = w.find<InspectorSliderRow>("exposureRow");
    ASSERT_TRUE(exposure);
    const QString untouchedText = exposure->field()->text();
    const double start = exposureOf(first);

    // One drag is one committed edit; Ctrl+Z with the slider focused undoes it, value and preview.
    dragHandle(exposure->slider(), 40);
    Window::settle();
    const double dragged = exposureOf(first);
    ASSERT_GT(dragged, start);
    const QImage developed = settledPreview();
    ASSERT_NE(developed, untouched);
    ASSERT_EQ(QApplication::focusWidget(), exposure->slider());
    press(QKeySequence(QStringLiteral("Ctrl+Z")));
    EXPECT_EQ(exposureOf(first), start);
    EXPECT_EQ(exposure->field()->text(), untouchedText);
    EXPECT_EQ(settledPreview(), untouched);
    press(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    EXPECT_EQ(exposureOf(first), dragged);
    EXPECT_EQ(settledPreview(), developed);

    // Copy on the first frame, paste on the second; its undo, then the same settings from the previous frame.
    press(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    screen->openDetail(second);
    Window::settle();
    exposure->slider()->setFocus();
    const double secondStart = exposureOf(second);
    ASSERT_NE(secondStart, dragged);
    press(QKeySequence(QStringLiteral("Ctrl+Shift+V")));
    EXPECT_TRUE(waitUntil([&] { return exposureOf(second) == dragged; }));
    EXPECT_EQ(exposureOf(first), dragged);
    press(QKeySequence(QStringLiteral("Ctrl+Z")));
    EXPECT_EQ(exposureOf(second), secondStart);
    press(QKeySequence(QStringLiteral("Ctrl+Alt+V")));
    EXPECT_TRUE(waitUntil([&] { return exposureOf(second) == dragged; }));

    // Typing in the value field: Ctrl+Z undoes the typing, not the frame.
    QLineEdit* field = exposure->field();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "0.9");
    ASSERT_EQ(field->text(), "0.9");
    press(QKeySequence(QStringLiteral("Ctrl+Z")));
    EXPECT_NE(field->text(), "0.9");
    EXPECT_EQ(exposureOf(second), dragged);

    // The settings items follow the mode; Undo and Redo stay for the rest of the window.
    w.controller().setModeSelection(AppMode::convert);
    Window::settle();
    EXPECT_EQ(settingsItemsEnabled(), (std::array{false, false, false}));
    EXPECT_TRUE(undo->isEnabled() && redo->isEnabled());
    w.controller().setModeSelection(AppMode::darkroom);
    Window::settle();
    EXPECT_EQ(settingsItemsEnabled(), (std::array{true, true, true}));
}

} // namespace
} // namespace morv::test
