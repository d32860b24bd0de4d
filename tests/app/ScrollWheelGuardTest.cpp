// Scrolling never edits: over each kind of control in a scrolling column the wheel scrolls the column unless
// the control has the focus; outside a scrolling column the controls keep their own wheel.
#include "app/ScrollWheelGuard.hpp"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <functional>

namespace morv {
namespace {

// One control under test: `make` returns a new widget that the caller has to own, `value` reads
// what a wheel would edit. `value` casts without a check, so it may only be given a widget from
// the same entry's `make`.
struct Kind {
    const char* name;
    std::function<QWidget*()> make;
    std::function<int(QWidget*)> value;
};

// Each control starts away from both ends of its range (index 1 of 0 to 3, 50 of 0 to 100), so a
// notch in either direction shows as a change. At an end, an unchanged value would prove nothing.
const Kind kKinds[] = {
    {"combo box",
     [] {
         auto* c = new QComboBox;
         c->addItems({"a", "b", "c", "d"});
         c->setCurrentIndex(1);
         return static_cast<QWidget*>(c);
     },
     [](QWidget* w) { return static_cast<QComboBox*>(w)->currentIndex(); }},
    {"slider",
     [] {
         auto* s = new QSlider(Qt::Horizontal);
         s->setRange(0, 100);
         s->setValue(50);
         return static_cast<QWidget*>(s);
     },
     [](QWidget* w) { return static_cast<QSlider*>(w)->value(); }},
    {"spin box",
     [] {
         auto* s = new QSpinBox;
         s->setRange(0, 100);
         s->setValue(50);
         return static_cast<QWidget*>(s);
     },
     [](QWidget* w) { return static_cast<QSpinBox*>(w)->value(); }},
};

// Sends one notch (120 units) to the widget's centre; negative turns the wheel down, the only way
// a column still at its top can move. The event is delivered before the call returns, so callers
// read the result at once.
void wheelOver(QWidget* w, int delta = -120) {
    const QPointF at = QRectF(w->rect()).center();
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
}

class ScrollWheelGuard : public ::testing::Test {
protected:
    void SetUp() override { installScrollWheelGuard(); }
};

TEST_F(ScrollWheelGuard, OverAnUnfocusedControlTheColumnScrolls) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        QScrollArea column;
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        QWidget* control = kind.make();
        auto* other = new QSpinBox;  // holds the focus elsewhere
        layout->addWidget(other);
        layout->addWidget(control);
        layout->addSpacing(2000);
        // Set once the layout is filled, since the area sizes the content from it; the area then
        // owns the content and, through it, both controls.
        column.setWidget(content);
        column.resize(300, 200);
        column.show();
        column.activateWindow();
        // Keyboard focus needs an active window; without it the focus checks below would mean
        // nothing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&column));
        other->setFocus();
        // The wheel alone gives it no focus.
        EXPECT_NE(control->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus);

        const int before = kind.value(control);
        wheelOver(control);
        EXPECT_EQ(kind.value(control), before);
        const int scrolled = column.verticalScrollBar()->value();
        EXPECT_GT(scrolled, 0);

        // Focused, it takes the wheel and the column stays.
        control->setFocus();
        ASSERT_TRUE(control->hasFocus());
        wheelOver(control);
        EXPECT_NE(kind.value(control), before);
        // The column could still have moved: 2000 pixels of spacing in a window 200 high leave it
        // at least 1800 to scroll.
        EXPECT_EQ(column.verticalScrollBar()->value(), scrolled);
    }
}

TEST_F(ScrollWheelGuard, OutsideAScrollingColumnTheControlKeepsItsWheel) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        // No parent owns this control, so the pointer deletes it.
        std::unique_ptr<QWidget> control(kind.make());
        control->show();
        const int before = kind.value(control.get());
        wheelOver(control.get());
        EXPECT_NE(kind.value(control.get()), before);
    }
}

} // namespace
} // namespace morv
