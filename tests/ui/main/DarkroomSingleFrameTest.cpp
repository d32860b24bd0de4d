// The single frame in the real window: three dropped scans develop, one opens from the light table, it
// zooms to its full-resolution render and back, its crop is reshaped and moved on the overlay, a dust spot
// and a stroke are painted on it, and Esc steps out of dust editing and back to the light table.
#include "DarkroomWindowFixture.hpp"

#include "startup/RawDecoderHooks.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSupport.hpp"
#include "support/SyntheticScan.hpp"
#include "ui/darkroom/CropOverlay.hpp"
#include "ui/darkroom/DarkroomView.hpp"
#include "ui/darkroom/DustOverlay.hpp"
#include "ui/darkroom/FrameCanvas.hpp"
#include "ui/darkroom/FrameDetailView.hpp"
#include "ui/darkroom/LightTableGrid.hpp"

#include <QScrollBar>
#include <QWindow>

#include <cmath>

namespace morv::test {
namespace {


class DarkroomSingleFrame : public DarkroomWindowTest {};

// Presses, moves in steps and releases, as a hand would.
void drag(QWidget* w, QPointF from, QPointF to, int steps = 6) {
    QTest::mousePress(w, Qt::LeftButton, {}, from.toPoint());
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(w, (from + (to - from) * i / steps).toPoint());
    QTest::mouseRelease(w, Qt::LeftButton, {}, to.toPoint());
}

TEST_F(DarkroomSingleFrame, OpenZoomCropPaintDustAndBack) {
    Window w;
    w.window.resize(1200, 800);
    dropAndDevelopRoll(w);
    auto* screen = w.find<DarkroomView>("darkroomView");
    DarkroomViewModel& vm = w.view->darkroom();

    // Opened from the light table with a double-click.
    auto* grid = screen->lightTable();
    const QRectF second = grid->tileRect(1);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                       QPoint(int(second.center().x()), int(second.center().y()) - grid->verticalScrollBar()->value()));
    FrameDetailView* detail = screen->frameDetail();
    ASSERT_EQ(screen->currentStage(), detail);
    EXPECT_EQ(vm.selectedID(), vm.queue().items[1].id);
    FrameCanvas* canvas = detail->canvas();
    ASSERT_TRUE(waitUntil([&] { return !vm.preview().previewImage().isNull() && !vm.preview().previewIsStale() && canvas->isVisible(); }, 30000));
    EXPECT_EQ(detail->findChild<QLabel*>("frameName")->text(), "f2.tif");

    // Zoomed: the full-resolution render comes and is shown; fit again drops it.
    ASSERT_TRUE(canvas->content().zoomable);
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, canvas->rect().center());
    EXPECT_DOUBLE_EQ(detail->zoomState().zoom, 3);
    ASSERT_TRUE(waitUntil([&] { return !vm.preview().zoomImage().isNull(); }, 30000));
    EXPECT_GE(vm.preview().zoomImage().width(), vm.preview().previewImage().width()); // a small scan: the preview is already whole
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, canvas->rect().center());
    EXPECT_DOUBLE_EQ(detail->zoomState().zoom, 1);
    EXPECT_TRUE(vm.preview().zoomImage().isNull());

    // Crop: the bottom-right handle drawn in by a quarter, then the rectangle moved left.
    ASSERT_TRUE(waitUntil([&] { return vm.tools().selectedFrameReady(); }, 30000));
    vm.tools().beginCropEditing();
    ASSERT_TRUE(waitUntil([&] { return vm.preview().previewIsCropCanvas() && canvas->cropOverlay()->isVisible(); }, 30000));
    EXPECT_FALSE(canvas->content().zoomable);
    CropOverlay* crop = canvas->cropOverlay();
    const QRectF picture = crop->picture();
    ASSERT_GT(picture.width(), 100);
    // A picture without area sends nothing: no NaN reaches the draft.
    const NegativeManualCrop before = vm.tools().cropDraft();
    crop->setPicture(QRectF(picture.topLeft(), QSizeF(0, 0)));
    drag(crop, picture.topLeft(), picture.topLeft() + QPointF(30, 30));
    EXPECT_EQ(vm.tools().cropDraft(), before);
    crop->setPicture(picture);

    const QRectF r = crop->cropRect();
    drag(crop, r.bottomRight() - QPointF(1, 1), r.bottomRight() - QPointF(r.width() / 4, r.height() / 4));
    const NegativeManualCrop shrunk = vm.tools().cropDraft();
    EXPECT_NEAR(shrunk.x, 0, 0.02);
    EXPECT_NEAR(shrunk.w, 0.75, 0.03);
    EXPECT_NEAR(shrunk.h, 0.75, 0.03);
    const QRectF kept = crop->cropRect();
    drag(crop, kept.center(), kept.center() + QPointF(picture.width() / 10, 0));
    EXPECT_NEAR(vm.tools().cropDraft().x, shrunk.x + 0.1, 0.03);
    EXPECT_NEAR(vm.tools().cropDraft().w, shrunk.w, 1e-9);
    vm.tools().finishCropEditing();
    const auto frame = [&] { return *vm.selectedItem(); };
    EXPECT_NEAR(frame().adjustments.crop.w, shrunk.w, 1e-9);
    for (double v : {frame().adjustments.crop.x, frame().adjustments.crop.y, frame().adjustments.crop.h})
        EXPECT_TRUE(std::isfinite(v));

    // Dust: a click heals a spot, a drag a stroke; the marks are drawn over the picture.
    vm.tools().beginDustEditing();
    ASSERT_TRUE(waitUntil([&] { return vm.preview().previewIsDustCanvas() && canvas->dustOverlay()->isVisible(); }, 30000));
    DustOverlay* dust = canvas->dustOverlay();
    const QRectF pic = dust->picture();
    EXPECT_EQ(detail->hintText(), "Click dust to heal · Drag along a scratch · Click a mark to remove");
    QTest::mouseClick(dust, Qt::LeftButton, {}, (pic.center() + QPointF(2, 1)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return frame().adjustments.dust.size() == 1; }, 30000));
    const NegativeDustMark spot = vm.tools().dustMarksForDrawing().at(0);
    ASSERT_EQ(spot.points.size(), 1u);
    EXPECT_NEAR(spot.points[0].x, (pic.center().x() + 2 - pic.left()) / pic.width(), 0.02);
    drag(dust, pic.topLeft() + QPointF(pic.width() * 0.2, pic.height() * 0.3),
         pic.topLeft() + QPointF(pic.width() * 0.4, pic.height() * 0.3));
    ASSERT_TRUE(waitUntil([&] { return frame().adjustments.dust.size() == 2; }, 30000));
    EXPECT_GT(vm.tools().dustMarksForDrawing().at(1).points.size(), 1u);

    // Zoomed over the dust canvas: a plain drag brushes, space and a drag pan (the window routes the drag past
    // the overlay to the picture).
    const QSizeF size(canvas->size());
    detail->setZoom(3, QPointF(size.width() / 2, size.height() / 2), size, canvas->fitted());
    ASSERT_TRUE(canvas->content().reserve);
    QTest::keyPress(w.window.windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(detail->spaceHand());
    EXPECT_FALSE(vm.tools().showingNegative());
    const QPoint at = canvas->mapTo(&w.window, canvas->rect().center());
    QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, at);
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(w.window.windowHandle(), at + QPoint(20 * i, 0));
    QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, at + QPoint(80, 0));
    QTest::keyRelease(w.window.windowHandle(), Qt::Key_Space);
    EXPECT_GT(detail->zoomState().pan.x(), 40);
    EXPECT_EQ(vm.selectedItem()->adjustments.dust.size(), 2u);

    // Esc ends dust editing, then leaves for the light table; the crop and the marks stay with the frame.
    QTest::keyClick(w.window.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(vm.tools().dustEditingID());
    EXPECT_EQ(screen->currentStage(), detail);
    QTest::keyClick(w.window.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(screen->currentStage(), grid);
    EXPECT_NEAR(frame().adjustments.crop.w, shrunk.w, 1e-9);
    EXPECT_EQ(frame().adjustments.dust.size(), 2u);
}

} // namespace
} // namespace morv::test
