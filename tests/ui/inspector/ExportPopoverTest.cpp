// The export settings popover in a window: it opens inside the screen from a button at the bottom of a
// maximised window and follows its content there, and the button can be taken down with it open.
#include "ExportSettingsTestSupport.hpp"
#include "ui/inspector/DarkroomBorderSection.hpp"
#include "ui/inspector/DarkroomExportSettingsButton.hpp"
#include "ui/inspector/DarkroomExportSettingsPanel.hpp"

#include "app/Controls.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSet>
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

// A window filling the screen's available area with the button at its bottom, as in the action bar (or at its
// top, where the popover opens under it).
struct MaximisedWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    DarkroomExportSettingsButton* button;
    explicit MaximisedWindow(SettingsFixture& f, bool buttonAtTop = false) {
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(8, 8, 8, 8);
        if (!buttonAtTop) column->addStretch(1);
        button = new DarkroomExportSettingsButton(*f, [] { return std::optional<DarkroomBorderPreviewInput>(); });
        column->addWidget(button, 0, Qt::AlignRight);
        if (buttonAtTop) column->addStretch(1);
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

// The popover opens against its button at the height its content takes, and while it is open the edge next to
// the button holds: clicking through the colour spaces (each brings its own notes) and opening Border &
// signature, it grows and shrinks away from the button, and the rows between the change and the button stay
// where they were, so a second click lands where the first did. Opened above a button at the bottom of the
// window, and under one at its top.
TEST(ExportPopover, TheEdgeNextToTheButtonAndTheRowsBetweenAChangeAndItHoldStill) {
    for (const bool above : {true, false}) {
        SCOPED_TRACE(above ? "above the button" : "under the button");
        SettingsFixture f;
        f->outputFormat.set(OutputFormat::jpeg);
        f->darkroomColorSpace.set(DarkroomColorSpace::sRGB);
        MaximisedWindow w(f, !above);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect button(w.button->mapToGlobal(QPoint(0, 0)), w.button->size());
        w.button->click();
        ASSERT_TRUE(w.button->isOpen());
        QApplication::processEvents();
        QApplication::processEvents();
        QWidget* popover = openPopover();
        ASSERT_TRUE(popover);
        DarkroomExportSettingsPanel* panel = w.button->panel();
        // Where it was put (see above: the offscreen platform moves every window by the frame it draws).
        const QPoint frame = w.window->geometry().topLeft() - screen.topLeft();
        const auto placed = [&] { return popover->geometry().translated(-frame); };
        // Against the button, 4 px from it.
        const auto edge = [&] { return above ? placed().bottom() + 1 - (button.top() - 4) : placed().top() - (button.bottom() + 1 + 4); };
        ASSERT_EQ(edge(), 0);
        // The rows between the colour space's notes (its own, and the HDR row's, which follow it) and the button:
        // under them when it opened above (Border & signature, Save to), over them when it opened below (the
        // format, size, quality and colour space rows).
        const auto y = [](QWidget* row) { return row->mapToGlobal(QPoint(0, 0)).y(); };
        QList<QWidget*> between;
        if (above) {
            between = {panel->borderSection(), panel->findChild<QWidget*>("outputPath")};
        } else {
            for (auto* segments : panel->findChildren<MorvSegmented*>())
                if (segments->isVisible()) between << segments;
            std::sort(between.begin(), between.end(), [&](QWidget* a, QWidget* b) { return y(a) < y(b); });
            between = between.mid(0, 4);
        }
        ASSERT_EQ(between.size(), above ? 2 : 4);
        const auto rows = [&] {
            QList<int> ys;
            for (QWidget* r : between) ys << y(r);
            return ys;
        };
        const auto expectHeld = [&](const QList<int>& before) {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            EXPECT_EQ(edge(), 0) << "the edge next to the button moved";
            EXPECT_EQ(rows(), before) << "rows between the change and the button moved";
            EXPECT_TRUE(screen.contains(placed())) << "off the screen";
            EXPECT_FALSE(placed().intersects(button)) << "it covers the button";
            // Shown whole, or held at the screen's edge (or its own limit) with the column scrolling over the rest.
            if (panel->height() < panel->wantedHeight()) EXPECT_GT(panel->verticalScrollBar()->maximum(), 0);
            else EXPECT_EQ(panel->height(), panel->wantedHeight());
        };
        const QList<int> before = rows();
        QSet<int> heights{popover->height()};
        for (const auto space : {DarkroomColorSpace::displayP3, DarkroomColorSpace::sRGB, DarkroomColorSpace::rec2020,
                                 DarkroomColorSpace::adobeRGB, DarkroomColorSpace::sRGB}) {
            SCOPED_TRACE(DarkroomColorSpace(space).label().toStdString());
            f->darkroomColorSpace.set(space);
            expectHeld(before);
            heights << popover->height();
        }
        EXPECT_GT(heights.size(), 1) << "no colour space changed the popover's height: the case shows nothing";

        // Border & signature opened: the rows past it hold still, and the popover grows away from the button as far
        // as the screen lets it.
        SCOPED_TRACE("Border & signature opened");
        const int closed = popover->height();
        between = above ? QList<QWidget*>{panel->findChild<QWidget*>("outputPath")} : between;
        const QList<int> beforeOpening = rows();
        panel->borderSection()->setExpanded(true);
        expectHeld(beforeOpening);
        const int room = above ? button.top() - 4 - screen.top() : screen.bottom() + 1 - (button.bottom() + 1 + 4);
        EXPECT_EQ(popover->height(), std::min(panel->wantedHeight(), room));
        EXPECT_GT(popover->height(), closed);
        w.button->setOpen(false);
    }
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
