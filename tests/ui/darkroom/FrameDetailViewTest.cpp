// The single frame over a view model whose services are gated: keys reach it through its window, the
// zoom hands deep zoom to the view model once per crossing, the space bar's mode is chosen at the press,
// and the canvas shows what the frame's state calls for.
#include "darkroom/DarkroomTestFixture.hpp"

#include "platform/LanguageManager.hpp"
#include "ui/darkroom/DustOverlay.hpp"
#include "ui/darkroom/FilmstripBar.hpp"
#include "ui/darkroom/FrameCanvas.hpp"
#include "ui/darkroom/FrameDetailView.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

namespace morv::test {
namespace {

namespace C = DarkroomScreenController;

// A focusable widget that counts the keys that reach it.
class KeyProbe : public QWidget {
public:
    int keys = 0;
    KeyProbe(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
    void keyReleaseEvent(QKeyEvent*) override { ++keys; }
};

class FrameDetail : public DarkroomFixture {
protected:
    void SetUp() override {
        DarkroomFixture::SetUp();
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        analysedRoll({"a.tif", "b.tif", "c.tif"});
        vm->select(item(0).id);
        Seam::showPreview(*vm, QImage(600, 400, QImage::Format_RGB32));

        auto* column = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        column->addWidget(field);
        probe = new KeyProbe(&window);
        column->addWidget(probe);
        view = new FrameDetailView(*vm, [this] { ++backs; }, &window);
        column->addWidget(view, 1);
        window.resize(900, 600);
        window.show();
        QApplication::setActiveWindow(&window);
        probe->setFocus();
        QApplication::processEvents();
    }
    void TearDown() override {
        delete view; // before the view model goes
        DarkroomFixture::TearDown();
    }

    // A key event as the platform delivers it, to the window before any widget; whether the view took it
    // (then the focused probe never sees it).
    bool consumed(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers = {}, bool autoRepeat = false) {
        const int before = probe->keys;
        QKeyEvent event(type, code, modifiers, code == Qt::Key_Space ? QStringLiteral(" ") : QString(), autoRepeat);
        QApplication::sendEvent(window.windowHandle(), &event);
        return probe->keys == before;
    }
    std::size_t selectedIndex() const {
        for (std::size_t i = 0; i < vm->queue().items.size(); ++i)
            if (vm->queue().items[i].id == vm->selectedID()) return i;
        return 99;
    }
    QPoint canvasCentre() const { return view->canvas()->rect().center(); }

    QWidget window;
    QLineEdit* field = nullptr;
    KeyProbe* probe = nullptr;
    FrameDetailView* view = nullptr;
    int backs = 0;
};

TEST_F(FrameDetail, ArrowsStepWithoutWrapAndAreConsumed) {
    ASSERT_EQ(selectedIndex(), 0u);
    EXPECT_TRUE(consumed(QEvent::KeyPress, Qt::Key_Left)); // consumed at the first frame too
    EXPECT_EQ(selectedIndex(), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(consumed(QEvent::KeyPress, Qt::Key_Right));
    EXPECT_EQ(selectedIndex(), 2u); // stops at the last frame
    EXPECT_TRUE(consumed(QEvent::KeyRelease, Qt::Key_Right));
    // With command (control here), option or control held the arrow is not ours; shift does not block.
    for (auto m : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) EXPECT_FALSE(consumed(QEvent::KeyPress, Qt::Key_Left, m));
    EXPECT_EQ(selectedIndex(), 2u);
    EXPECT_TRUE(consumed(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier));
    EXPECT_EQ(selectedIndex(), 1u);
    EXPECT_FALSE(consumed(QEvent::KeyPress, Qt::Key_A));
}

TEST_F(FrameDetail, KeysAreTakenOnlyInTheWindowTheReaderReports) {
    QWidget other;
    auto* column = new QVBoxLayout(&other);
    auto* otherProbe = new KeyProbe(&other);
    column->addWidget(otherProbe);
    int otherBacks = 0;
    column->addWidget(new FrameDetailView(*vm, [&] { ++otherBacks; }, &other), 1);
    other.resize(600, 400);
    other.show();
    otherProbe->setFocus();
    const auto escIn = [](QWidget& w) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w.windowHandle(), &event);
    };
    // Shown, but its window not yet written by the reader: the new view takes no key.
    escIn(other);
    EXPECT_EQ(otherBacks, 0);
    EXPECT_EQ(otherProbe->keys, 1);
    QApplication::processEvents();
    escIn(other);
    EXPECT_EQ(otherBacks, 1);
    EXPECT_EQ(otherProbe->keys, 1);
    // Each view keeps to its own window.
    EXPECT_EQ(backs, 0);
    EXPECT_TRUE(consumed(QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(otherBacks, 1);
}

TEST_F(FrameDetail, SpacePeeksAndX11RepeatReleasesEndNothing) {
    auto* badge = view->findChild<QLabel*>("negativeBadge");
    ASSERT_TRUE(badge);
    EXPECT_FALSE(badge->isVisible());
    QTest::keyPress(window.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(vm->tools().showingNegative());
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), "Negative");
    // X11 repeats a held key as release/press pairs: the peek holds.
    EXPECT_TRUE(consumed(QEvent::KeyRelease, Qt::Key_Space, {}, true));
    EXPECT_TRUE(consumed(QEvent::KeyPress, Qt::Key_Space, {}, true));
    EXPECT_TRUE(vm->tools().showingNegative());
    QTest::keyRelease(window.windowHandle(), Qt::Key_Space);
    EXPECT_FALSE(vm->tools().showingNegative());
    EXPECT_FALSE(view->spaceHeld());

    // Another window taking the keyboard ends a held peek: its release never comes here.
    QTest::keyPress(window.windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(vm->tools().showingNegative());
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(vm->tools().showingNegative());
    EXPECT_FALSE(view->spaceHeld());
    QApplication::setActiveWindow(&window);

    // Leaving the view while the key is down ends the peek.
    QTest::keyPress(window.windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(vm->tools().showingNegative());
    view->hide();
    EXPECT_FALSE(vm->tools().showingNegative());
    EXPECT_FALSE(view->spaceHeld());
}

TEST_F(FrameDetail, ATextFieldKeepsItsKeysAndStillEndsAPeek) {
    QTest::keyPress(window.windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(vm->tools().showingNegative());
    field->setFocus();
    QApplication::processEvents();
    // The release in the text field ends the peek and passes on.
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(window.windowHandle(), &up);
    EXPECT_FALSE(vm->tools().showingNegative());
    // Typed into the field, the space and the arrows are the field's.
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    QTest::keyClick(window.windowHandle(), Qt::Key_Right);
    EXPECT_EQ(field->text(), " ");
    EXPECT_FALSE(vm->tools().showingNegative());
    EXPECT_EQ(selectedIndex(), 0u);
}

TEST_F(FrameDetail, EscStepsOutOfTheToolThenGoesBack) {
    vm->tools().setPicker(DarkroomPickerMode::eyedropper(NegativeEyedropper::grayPoint));
    vm->tools().setPickerNote(QStringLiteral("note"));
    EXPECT_EQ(view->hintText(), "Click what should be neutral gray");
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(vm->tools().picker());
    EXPECT_FALSE(vm->tools().pickerNote());
    EXPECT_EQ(backs, 0);
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(backs, 1);
    // A modal dialog up: Esc is the dialog's, even when it reaches this window.
    QWidget dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    consumed(QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_EQ(backs, 1);
}

TEST_F(FrameDetail, DoubleClickZoomsOncePerCrossingAndSpaceThenPans) {
    FrameCanvas* canvas = view->canvas();
    ASSERT_TRUE(canvas->content().zoomable);
    const QRectF fit = canvas->pictureRect();
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, canvasCentre());
    EXPECT_DOUBLE_EQ(view->zoomState().zoom, 3);
    EXPECT_TRUE(vm->preview().zoomActive());
    EXPECT_EQ(view->hintText(), vm->preview().zoomLoading() ? "Loading full detail…"
                                                  : "Drag (or hold space and drag) to pan · double-click to fit");
    EXPECT_NEAR(canvas->pictureRect().width(), fit.width() * 3, 1e-6);

    // Space while zoomed: the hand, not the negative; the mode holds while the key is down.
    QTest::keyPress(window.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(view->spaceHand());
    EXPECT_FALSE(vm->tools().showingNegative());
    EXPECT_EQ(canvas->cursor().shape(), Qt::OpenHandCursor);
    // A drag pans, clamped to the zoomed picture's reach.
    QTest::mousePress(canvas, Qt::LeftButton, {}, canvasCentre());
    QTest::mouseMove(canvas, canvasCentre() + QPoint(5000, 0));
    EXPECT_EQ(canvas->cursor().shape(), Qt::ClosedHandCursor);
    const double limit = (fit.width() * 3 - canvas->width()) / 2;
    EXPECT_NEAR(view->zoomState().pan.x(), limit, 1e-6);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, canvasCentre() + QPoint(5000, 0));
    EXPECT_EQ(canvas->cursor().shape(), Qt::OpenHandCursor);
    QTest::keyRelease(window.windowHandle(), Qt::Key_Space);
    EXPECT_FALSE(view->spaceHand());

    // Another frame: back to fit, and the full-resolution render is dropped.
    QTest::keyClick(window.windowHandle(), Qt::Key_Right);
    EXPECT_DOUBLE_EQ(view->zoomState().zoom, 1);
    EXPECT_EQ(view->zoomState().pan, QPointF());
    EXPECT_FALSE(vm->preview().zoomActive());
}

TEST_F(FrameDetail, CanvasFollowsTheFrameState) {
    // A failed frame: the error view; its Retry queues the frame again.
    Seam::showPreview(*vm, QImage());
    NegativeBatchQueue q = vm->queue();
    q.markFailed(q.items[0].id, "cannot read the scan");
    vm->setQueue(q);
    ASSERT_TRUE(view->statusView()->isVisible());
    auto* retry = view->statusView()->findChild<QAbstractButton*>();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), "Retry");
    EXPECT_TRUE(view->statusView()->findChild<QLabel*>()->text().contains("cannot read the scan"));
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(vm->queue().items[0].state.kind, NegativeBatchItem::State::Kind::pending);

    // The picker's note wins over the dust message; its dismiss uncovers the dust note.
    Seam::showPreview(*vm, QImage(600, 400, QImage::Format_RGB32));
    vm->tools().setPickerNote(QStringLiteral("picker says"));
    Seam::showDustHealFailed(*vm, 2);
    ASSERT_TRUE(view->noteChip()->isVisible());
    auto* text = view->noteChip()->findChildren<QLabel*>().value(0);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "picker says");
    QTest::mouseClick(view->noteChip()->findChild<QPushButton*>("noteDismiss"), Qt::LeftButton);
    EXPECT_FALSE(vm->tools().pickerNote());
    ASSERT_TRUE(view->noteChip()->isVisible());
    EXPECT_EQ(text->text(), *C::dustMessage(std::nullopt, 2));
    QTest::mouseClick(view->noteChip()->findChild<QPushButton*>("noteDismiss"), Qt::LeftButton);
    EXPECT_EQ(vm->preview().dustHealFailed(), 0);
    EXPECT_FALSE(view->noteChip()->isVisible());
}

} // namespace
} // namespace morv::test
