// Scrolling the inspector with the pointer over its controls scrolls the column and edits nothing (the roll's
// stock stays, the frame's values stay); a control the user focused takes the wheel.
#include "InspectorFixture.hpp"
#include "app/ScrollWheelGuard.hpp"
#include "ui/inspector/InspectorSliderRow.hpp"

#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace morv {
namespace {

using test::InspectorFixture;

void wheelOver(QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
}

TEST_F(InspectorFixture, WheelOverTheStockPickerAndSlidersScrollsTheColumn) {
    installScrollWheelGuard();
    doneRoll();
    vm->setFilmStock({"kodak-portra-400", "Kodak Portra 400"});
    InspectorView& v = makeView();
    v.resize(InspectorView::kWidth, 320);
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    auto* stock = v.findChild<QComboBox*>("filmStock");
    ASSERT_TRUE(stock);
    ASSERT_GT(stock->count(), 2);
    InspectorSlider* slider = nullptr;
    for (InspectorSlider* s : v.findChildren<InspectorSlider*>())
        if (!slider && s->isVisibleTo(&v) && s->isEnabled()) slider = s;
    ASSERT_TRUE(slider);
    const FilmStock stockBefore = vm->filmStock();
    const NegativeAdjustments before = item(0).adjustments;

    struct Control {
        const char* name;
        QWidget* widget;
    };
    for (const Control& c : {Control{"stock picker", stock}, Control{"slider", slider}}) {
        SCOPED_TRACE(c.name);
        v.verticalScrollBar()->setValue(0);
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        wheelOver(c.widget);
        EXPECT_EQ(vm->filmStock(), stockBefore);
        EXPECT_EQ(item(0).adjustments, before);
        EXPECT_GT(v.verticalScrollBar()->value(), 0) << "the column did not scroll";
    }

    // Focused by the user, the slider takes the wheel; the column stays.
    v.verticalScrollBar()->setValue(0);
    slider->setFocus();
    ASSERT_TRUE(slider->hasFocus());
    const int ticks = slider->value();
    wheelOver(slider);
    EXPECT_NE(slider->value(), ticks);
    EXPECT_EQ(v.verticalScrollBar()->value(), 0);
}

} // namespace
} // namespace morv
