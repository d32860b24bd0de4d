// The histogram section's rules on a view model: the histogram's input while a canvas is shown, the film-edge
// note, and the Recover/Undo swap as the frame's black and white points move away from the recovery and back.
#include "darkroom/DarkroomTestFixture.hpp"
#include "ui/inspector/HistogramRows.hpp"

using namespace morv;
using namespace morv::test;
using HistogramRows::ClipButton;

namespace {

TEST(HistogramRows, CanvasesHideThePreviewFromTheHistogram) {
    QImage preview(4, 4, QImage::Format_RGB32);
    preview.fill(Qt::gray);
    struct Case {
        bool crop, dust, measured;
    };
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}, Case{true, true, false}}) {
        const QImage input = HistogramRows::histogramInput(c.crop, c.dust, preview);
        EXPECT_EQ(!input.isNull(), c.measured) << c.crop << c.dust;
        if (c.measured) {
            EXPECT_EQ(input.cacheKey(), preview.cacheKey());  // the same image: no new measurement
        }
    }
    EXPECT_TRUE(HistogramRows::histogramInput(false, false, QImage()).isNull());
}

class HistogramRowsVM : public DarkroomFixture {};

TEST_F(HistogramRowsVM, RowsFollowTheSelectedFrame) {
    analysedRoll(rollNames(2));
    vm->select(item(0).id);
    QImage preview(4, 4, QImage::Format_RGB32);
    preview.fill(Qt::gray);
    beginDustEditing(0);
    ASSERT_TRUE(renderPreview(preview));
    EXPECT_TRUE(HistogramRows::rows(*vm).input.isNull());
    vm->tools().endDustEditing();
    ASSERT_TRUE(renderPreview(preview));
    EXPECT_EQ(HistogramRows::rows(*vm).input.cacheKey(), preview.cacheKey());

    NegativeAdjustments a = item(0).adjustments;
    EXPECT_FALSE(HistogramRows::rows(*vm).filmEdgeNote);
    a.keepFilmEdge = true;
    vm->updateSelectedFrame(a);
    EXPECT_TRUE(HistogramRows::rows(*vm).filmEdgeNote);

    // No record: Recover.
    EXPECT_EQ(HistogramRows::rows(*vm).button, ClipButton::recover);
    const Vec3 black{0.01, 0.02, 0.03}, white{0.9, 0.95, 0.97};
    Seam::recordClipRecovery(*vm, item(0).id, {{0.1, 0.1, 0.1}, {0.8, 0.8, 0.8}, black, white});
    EXPECT_EQ(HistogramRows::rows(*vm).button, ClipButton::recover);  // the points are not the recovered ones
    a.black = black;
    a.white = white;
    vm->updateSelectedFrame(a);
    EXPECT_EQ(HistogramRows::rows(*vm).button, ClipButton::undo);
    // Any move of one channel hides the undo; the exact values bring it back.
    a.white[2] = std::nextafter(white[2], 1.0);
    vm->updateSelectedFrame(a);
    EXPECT_EQ(HistogramRows::rows(*vm).button, ClipButton::recover);
    a.white = white;
    vm->updateSelectedFrame(a);
    EXPECT_EQ(HistogramRows::rows(*vm).button, ClipButton::undo);
    // Another frame shows its own state.
    vm->select(item(1).id);
    EXPECT_EQ(HistogramRows::rows(*vm).button, ClipButton::recover);
    EXPECT_FALSE(HistogramRows::rows(*vm).filmEdgeNote);
}

} // namespace
