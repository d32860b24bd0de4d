// Real files through the real pipeline: three scanned colour negatives dropped as a folder are analysed to
// the end, each cut near its rebate and with its three thumbnails.
#include "DarkroomTestFixture.hpp"

#include "support/SyntheticScan.hpp"

using namespace morv;
using namespace morv::test;

namespace {

using DarkroomEndToEndTest = DarkroomFixture;

TEST_F(DarkroomEndToEndTest, ThreeScansImportedAndAnalysed) {
    const int holder[4] = {20, 32, 16, 24};
    const int rebate[4] = {28, 20, 32, 16};
    const SyntheticScan scan = syntheticScan(FilmType::colorNegative, 1024, 768, holder, rebate);
    QDir().mkpath(path("roll"));
    for (const char* name : {"roll/f1.tif", "roll/f2.tif", "roll/f3.tif"}) writeScanTiff(scan.scan, path(name));

    DarkroomServices services;
    services.memorySource = memory;
    services.settings = &defaults;
    vm = std::make_unique<DarkroomViewModel>(presets, sessions, services);
    int saves = 0;
    QObject::connect(vm.get(), &DarkroomViewModel::sessionSaved, [&] { ++saves; });

    vm->importURLs({path("roll")});
    ASSERT_EQ(vm->queue().items.size(), 3u);
    ASSERT_TRUE(waitUntil([&] { return !vm->isRunning() && !vm->pipelineTask(); }, 120000));
    EXPECT_EQ(saves, 1);
    for (const NegativeBatchItem& frame : vm->queue().items) {
        SCOPED_TRACE(frame.sourceIndex);
        ASSERT_EQ(frame.state.kind, NegativeBatchItem::State::Kind::done) << frame.state.reason;
        ASSERT_TRUE(frame.profile.has_value());
        ASSERT_TRUE(frame.frameCrop.has_value());
        EXPECT_NEAR(frame.frameCrop->left, scan.left, 0.03);
        EXPECT_NEAR(frame.frameCrop->right, scan.right, 0.03);
        EXPECT_NEAR(frame.frameCrop->top, scan.top, 0.03);
        EXPECT_NEAR(frame.frameCrop->bottom, scan.bottom, 0.03);
        for (const QImage& thumb : {vm->thumbnails().value(frame.id), vm->negativeThumbnails().value(frame.id),
                                    vm->orientedThumbs().value(frame.id)}) {
            ASSERT_FALSE(thumb.isNull());
            EXPECT_LE(std::max(thumb.width(), thumb.height()), 200);
        }
        // The negative thumbnail shows the whole scan, the oriented one only the frame.
        EXPECT_EQ(vm->negativeThumbnails().value(frame.id).size(), QSize(200, 150));
        EXPECT_NE(vm->orientedThumbs().value(frame.id).size(), QSize(200, 150));
        EXPECT_EQ(vm->histories().value(frame.id).entries.size(), 1u);
    }
    EXPECT_EQ(vm->selectedID(), vm->queue().items.front().id);

    // The selected frame's preview comes from the real decode and develop, bounded to the preview size.
    ASSERT_TRUE(waitUntil([&] { return !vm->previewImage().isNull() && !vm->previewIsStale(); }, 60000));
    EXPECT_EQ(vm->previewError(), std::nullopt);
    EXPECT_LE(std::max(vm->previewImage().width(), vm->previewImage().height()), 1400);
    EXPECT_FALSE(vm->negativePreviewImage().isNull());
}

} // namespace
