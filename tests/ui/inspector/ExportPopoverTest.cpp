// The export settings popover in a window: it opens inside the screen from a button at the bottom of a
// maximised window and follows its content there, and the button can be taken down with it open.
#include "ExportSettingsTestSupport.hpp"
#include "ui/inspector/DarkroomExportSettingsButton.hpp"
#include "ui/inspector/DarkroomExportSettingsPanel.hpp"

#include "app/Controls.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>

namespace morv::test {
namespace {

QWidget* openPopover() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("exportSettingsPopover") && w->isVisible()) return w;
    return nullptr;
}

// A window filling the screen's available area with the button at its bottom, as in the action bar.
struct MaximisedWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    DarkroomExportSettingsButton* button;
    explicit MaximisedWindow(SettingsFixture& f) {
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(8, 8, 8, 8);
        column->addStretch(1);
        button = new DarkroomExportSettingsButton(*f, [] { return std::optional<DarkroomBorderPreviewInput>(); });
        column->addWidget(button, 0, Qt::AlignRight);
        window->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        window->show();
    }
};

TEST(ExportPopover, OpensInsideTheScreenAboveAButtonAtTheBottomAndScrollsWhenTooLow) {
    SettingsFixture f;
    MaximisedWindow w(f);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect button(w.button->mapToGlobal(QPoint(0, 0)), w.button->size());
    ASSERT_GT(button.top(), screen.center().y()) << "the button sits in the lower half";

    // Where the popover was put: a platform that draws its own frame round windows (offscreen) moves every
    // window by it, as it moved the main window from where it was put.
    const QPoint frame = w.window->geometry().topLeft() - screen.topLeft();
    const auto placed = [&](const QWidget* popover) { return popover->geometry().translated(-frame); };
    const auto check = [&] {
        QWidget* popover = openPopover();
        ASSERT_TRUE(popover);
        DarkroomExportSettingsPanel* panel = w.button->panel();
        const QRect at = placed(popover);
        EXPECT_TRUE(screen.contains(at)) << "popover off the screen: " << at.x() << "," << at.y() << " " << at.width() << "×"
                                         << at.height();
        EXPECT_LT(placed(popover).bottom(), button.top()) << "it covers the button";
        // All of it can be reached: shown whole, or the column scrolls over the rest.
        if (panel->height() < panel->wantedHeight()) EXPECT_GT(panel->verticalScrollBar()->maximum(), 0);
        else EXPECT_EQ(panel->height(), panel->wantedHeight());
    };
    w.button->click();
    ASSERT_TRUE(w.button->isOpen());
    QApplication::processEvents();
    check();
    // Rows appear: still inside, still above.
    f->sizeMode.set(SizeMode::custom);
    f->outputFormat.set(OutputFormat::jpeg);
    f->darkroomColorSpace.set(DarkroomColorSpace::adobeRGB);
    QApplication::processEvents();
    QApplication::processEvents();
    check();
    w.button->setOpen(false);
}

// The popover opens against its button at the height its content takes. Clicking through the colour spaces (each
// brings its own notes) with it open: the
// popover's top edge and the rows above the change stay where they were, so a second click lands where the
// first did; the popover stays above the button and inside the screen.
TEST(ExportPopover, RowsAboveAChangeHoldStillWhileItIsOpen) {
    SettingsFixture f;
    f->outputFormat.set(OutputFormat::jpeg);
    f->darkroomColorSpace.set(DarkroomColorSpace::adobeRGB);
    MaximisedWindow w(f);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
    const QRect button(w.button->mapToGlobal(QPoint(0, 0)), w.button->size());
    w.button->click();
    ASSERT_TRUE(w.button->isOpen());
    QApplication::processEvents();
    QApplication::processEvents();
    QWidget* popover = openPopover();
    ASSERT_TRUE(popover);
    // Where it was put (see above: the offscreen platform moves every window by the frame it draws).
    const QPoint frame = w.window->geometry().topLeft() - QGuiApplication::primaryScreen()->availableGeometry().topLeft();
    // It opened at the height it keeps: against the button, 4 px above it.
    EXPECT_EQ(popover->geometry().translated(-frame).bottom() + 1, button.top() - 4);
    const int top = popover->geometry().top();
    // The rows from the top down to the colour space: the format, size and quality segments and the colour space's.
    QList<QWidget*> above;
    for (auto* segments : w.button->panel()->findChildren<MorvSegmented*>())
        if (segments->isVisible()) above << segments;
    ASSERT_GE(above.size(), 4);
    std::sort(above.begin(), above.end(), [](QWidget* a, QWidget* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
    above = above.mid(0, 4);
    const auto rows = [&] {
        QList<int> ys;
        for (QWidget* r : above) ys << r->mapToGlobal(QPoint(0, 0)).y();
        return ys;
    };
    const QList<int> before = rows();
    const int height = popover->height();
    bool changed = false;
    for (const auto space : {DarkroomColorSpace::sRGB, DarkroomColorSpace::displayP3, DarkroomColorSpace::rec2020,
                             DarkroomColorSpace::adobeRGB, DarkroomColorSpace::sRGB}) {
        SCOPED_TRACE(DarkroomColorSpace(space).label().toStdString());
        f->darkroomColorSpace.set(space);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        changed = changed || popover->height() != height;
        EXPECT_EQ(popover->geometry().top(), top);
        EXPECT_EQ(rows(), before);
        EXPECT_LT(popover->geometry().translated(-frame).bottom(), button.top()) << "it covers the button";
    }
    EXPECT_TRUE(changed) << "no colour space changed the popover's height: the case shows nothing";
    w.button->setOpen(false);
}

// Closing the window (or quitting) with the popover open takes the button down first: nothing is committed
// into rows being deleted, and the typed long edge still counts, in every colour space (each has its notes).
TEST(ExportPopover, TakingTheButtonDownWithThePopoverOpen) {
    for (const auto space : {DarkroomColorSpace::sRGB, DarkroomColorSpace::displayP3, DarkroomColorSpace::adobeRGB,
                             DarkroomColorSpace::rec2020}) {
        for (const bool wholeWindow : {false, true}) {
            SCOPED_TRACE(DarkroomColorSpace(space).label().toStdString() + (wholeWindow ? " window" : " button"));
            SettingsFixture f;
            f->outputFormat.set(OutputFormat::jpeg);
            f->darkroomColorSpace.set(space);
            f->sizeMode.set(SizeMode::custom);
            MaximisedWindow w(f);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
            w.button->click();
            ASSERT_TRUE(w.button->isOpen());
            QApplication::processEvents();
            w.button->panel()->findChild<QLineEdit*>("edgeField")->setText("9000");
            if (wholeWindow) w.window.reset();
            else delete w.button;
            QApplication::processEvents();
            EXPECT_EQ(openPopover(), nullptr);
            EXPECT_EQ(f->customLongEdge(), 9000);
        }
    }
}

} // namespace
} // namespace morv::test
