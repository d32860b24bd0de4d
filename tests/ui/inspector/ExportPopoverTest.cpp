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

// Where a segment with the text `label` lies in the popover, to be clicked as a user does.
struct Segment {
    MorvSegmented* control = nullptr;
    QPoint centre;
};
Segment segment(DarkroomExportSettingsPanel* panel, const QString& label) {
    for (auto* control : panel->findChildren<MorvSegmented*>()) {
        const auto places = control->segmentPlaces();
        for (qsizetype i = 0; i < places.size(); ++i)
            if (control->isVisible() && control->options()[i].label == label) return {control, places[i].segment.center().toPoint()};
    }
    return {};
}

// Where every segment of the popover's choices from its top down to `bottom` (global) lies on the screen.
QList<QRect> segmentsDownTo(DarkroomExportSettingsPanel* panel, int bottom) {
    QList<QRect> rects;
    for (auto* control : panel->findChildren<MorvSegmented*>()) {
        if (!control->isVisible()) continue;
        for (const auto& place : control->segmentPlaces()) {
            const QRect r = place.segment.toAlignedRect().translated(control->mapToGlobal(QPoint(0, 0)));
            if (r.top() <= bottom) rects << r;
        }
    }
    std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
    return rects;
}

// The popover opens against its button at the height its content takes, and while it is open it keeps the edge it
// opened from, its top: choosing a format or a colour space with the mouse (each brings or takes notes) and opening
// Border & signature, the control just clicked and everything above it stay where they were, so the next click lands
// where the user aims. Below the top the popover follows its content: opened above a button at the bottom of the
// window, down to the button and no further (past that it scrolls); opened under one at the top, as far as the screen
// goes.
TEST(ExportPopover, ItKeepsTheEdgeItOpenedFromAndWhatWasClickedStaysUnderThePointer) {
    for (const bool above : {true, false}) {
        SCOPED_TRACE(above ? "above the button" : "under the button");
        SettingsFixture f;
        f->outputFormat.set(OutputFormat::jpeg);
        f->darkroomColorSpace.set(DarkroomColorSpace::adobeRGB);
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
        // Opened against the button, 4 px from it.
        if (above) ASSERT_EQ(placed().bottom() + 1, button.top() - 4);
        else ASSERT_EQ(placed().top(), button.bottom() + 1 + 4);
        const int top = placed().top();
        // The choices from the top down to the one clicked, as they lay before the click.
        const auto expectHeld = [&](const QList<QRect>& before, int bottom) {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            EXPECT_EQ(placed().top(), top) << "the edge it opened from moved";
            EXPECT_EQ(segmentsDownTo(panel, bottom), before) << "what was clicked, or a choice above it, moved from where it was";
            EXPECT_TRUE(screen.contains(placed())) << "off the screen";
            EXPECT_FALSE(placed().intersects(button)) << "it covers the button";
            // Shown whole, or held at the button or the screen's edge with the column scrolling over the rest.
            if (panel->height() < panel->wantedHeight()) EXPECT_GT(panel->verticalScrollBar()->maximum(), 0);
            else EXPECT_EQ(panel->height(), panel->wantedHeight());
        };
        QSet<int> heights{popover->height()};
        // Opened on JPEG in Adobe RGB with its notes and the 8-bit warning: HEIC takes the warning away, sRGB the
        // notes; Adobe RGB brings the notes back and JPEG the warning, back to the height it opened at; the custom size
        // then adds its long-edge field, where above the button there is no room left: the column starts to scroll.
        for (const char* label : {"HEIC", "sRGB", "Adobe RGB", "JPEG", "Custom"}) {
            SCOPED_TRACE(label);
            const Segment s = segment(panel, QString::fromLatin1(label));
            ASSERT_TRUE(s.control);
            const int bottom = s.control->mapToGlobal(s.centre).y();
            const QList<QRect> before = segmentsDownTo(panel, bottom);
            QTest::mouseClick(s.control, Qt::LeftButton, {}, s.centre);
            EXPECT_EQ(s.control->options()[s.control->selectedIndex()].label, QString::fromLatin1(label)) << "the click missed";
            expectHeld(before, bottom);
            heights << popover->height();
        }
        EXPECT_GT(heights.size(), 1) << "no choice changed the popover's height: the case shows nothing";
        EXPECT_EQ(panel->verticalScrollBar()->isVisible(), above) << "above the button the last choice fills the room";

        // Border & signature opened: the popover grows away from its top as far as it may, and scrolls past that.
        SCOPED_TRACE("Border & signature opened");
        const int closed = popover->height();
        const int bottom = panel->borderSection()->mapToGlobal(QPoint(0, 0)).y();
        const QList<QRect> before = segmentsDownTo(panel, bottom);
        panel->borderSection()->setExpanded(true);
        expectHeld(before, bottom);
        const int room = above ? button.top() - 4 - top : screen.bottom() + 1 - top;
        EXPECT_EQ(popover->height(), std::min(panel->wantedHeight(), room));
        if (!above) {
            EXPECT_GT(popover->height(), closed);
        }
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
