// The light table on screen holds still: its tiles do not depend on whether its scroll bar shows.
#include "darkroom/DarkroomTestFixture.hpp"

#include "darkroom/DarkroomScreenController.hpp"
#include "ui/darkroom/FrameCell.hpp"
#include "ui/darkroom/LightTableGrid.hpp"

#include <QApplication>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <cmath>

namespace morv::test {
namespace {

class LightTableLayout : public DarkroomFixture {};

// One frame fills the row, and its tile is about as high as the view: a tile laid out beside the scroll bar is
// narrower and lower than one laid out without it, so at some heights the bar would show, shorten the tile so
// that it is needed no more, hide, and show again on every turn of the event loop. Over the heights round the one
// where the tile just fits, the bar and the tile settle and stay, and the tile stays clear of the bar.
TEST_F(LightTableLayout, ARowAsHighAsTheViewSettlesWithOrWithoutTheScrollBar) {
    analysedRoll(rollNames(1));
    LightTableGrid grid(*vm, defaults);
    grid.resize(1000, 700);
    grid.show();
    QApplication::processEvents();
    const int bands = grid.height() - grid.viewport()->height();
    const double tile = DarkroomScreenController::cellWidth(1000, grid.thumbWidth(), 1);
    const int fits = bands + int(std::ceil(2 * DarkroomScreenController::kGridPadding + FrameCell::height(tile)));
    int barShown = 0;
    for (int height = fits - 16; height <= fits + 4; ++height) {
        SCOPED_TRACE(height);
        grid.resize(1000, height);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        const bool bar = grid.verticalScrollBar()->isVisible();
        const QRectF at = grid.tileRect(0);
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
            ASSERT_EQ(grid.verticalScrollBar()->isVisible(), bar) << "the scroll bar came or went by itself";
            ASSERT_EQ(grid.tileRect(0), at) << "the tile moved by itself";
        }
        EXPECT_LE(at.right(), grid.viewport()->width()) << "the tile under the scroll bar";
        barShown += bar;
    }
    EXPECT_GT(barShown, 0) << "no height showed the bar: the case shows nothing";
    EXPECT_LT(barShown, 21) << "every height showed the bar: the case shows nothing";
}

// A frame selected whose tile is higher than the view (one frame across a laptop's screen) shows from its top, and
// one lower than the view shows whole.
TEST_F(LightTableLayout, TheSelectedTileShowsFromItsTopWhenItIsHigherThanTheView) {
    analysedRoll(rollNames(1));
    LightTableGrid grid(*vm, defaults);
    grid.resize(1000, 700);
    grid.show();
    QApplication::processEvents();
    const double tileHeight = grid.tileRect(0).height();
    for (const int height : {int(tileHeight) / 2, int(tileHeight) + 200}) {
        SCOPED_TRACE(height);
        vm->select(std::nullopt);
        grid.resize(1000, height);
        QApplication::processEvents();
        grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
        vm->select(vm->queue().items[0].id);
        test::pumpFor(400);
        const QRectF tile = grid.tileRect(0).translated(0, -grid.verticalScrollBar()->value());
        EXPECT_GE(tile.top(), 0) << "the tile's top is cut";
        if (tile.height() < grid.viewport()->height()) {
            EXPECT_LE(tile.bottom(), grid.viewport()->height()) << "the tile's bottom is cut";
        }
    }
}

} // namespace
} // namespace morv::test
