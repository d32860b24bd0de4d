// Copy, paste, paste from previous and apply to roll; the film-type change with what each frame keeps.
#include "DarkroomTestFixture.hpp"

#include "platform/LanguageManager.hpp"

using namespace morv;
using namespace morv::test;

namespace {

// Runs settings transfers and film-type changes on a view model whose analyses the test finishes
// by hand. Each test builds its frames with roll(), then shapes them with edit(), which writes the
// queue directly, or with updateSelectedFrame() and commitEdit(), which also leave a history
// entry. Copy, paste and apply work on the selected frame, so a select() comes before them. The
// checks then compare queue, history and banner with copies taken earlier, which makes the moment
// of each copy part of the test.
class DarkroomCopyPasteTest : public DarkroomFixture {
protected:
    void SetUp() override {
        DarkroomFixture::SetUp();
        // The banner checks compare whole English sentences, so the locale is fixed before any
        // message is made.
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        DarkroomViewModel::OperationOverrides ops;
        ops.autoExportNext = [] {};
        vm->setOperationOverrides(ops);
    }
    // Frames from these files; the first `done` are analysed, the rest stay pending.
    void roll(const QStringList& files, int done) {
        vm->importURLs(touch(files));
        // Finishing call i only once an analysis is waiting keeps the calls in frame order, so
        // index i in the pipeline is frame i of the roll.
        for (int i = 0; i < done; ++i) {
            ASSERT_TRUE(waitForAnalyses(1));
            pipeline->succeed(std::size_t(i));
        }
        // A fully analysed roll is left idle. Otherwise the next frame's analysis has been started
        // and is left unanswered: with four files and `done` at 3, frame 3 is held there for the
        // rest of the test.
        if (done == int(files.size())) ASSERT_TRUE(waitForIdle());
        else ASSERT_TRUE(waitForAnalyses(1));
    }
    // Changes one frame in a copy of the queue and sets the whole queue back. This adds no undo
    // entry, so tests that count entries can prepare frames with it freely. An index outside the
    // roll throws from at().
    void edit(std::size_t index, const std::function<void(NegativeBatchItem&)>& change) {
        NegativeBatchQueue q = vm->queue();
        change(q.items.at(index));
        vm->setQueue(q);
    }
    static NegativeDustMark mark(double x) {
        NegativeDustMark m;
        m.points = {{x, 0.5}};
        m.radius = 0.01;
        return m;
    }
};

// Each case prepares a state, takes copies of queue and histories, acts, and expects only the
// banner to have changed.
TEST_F(DarkroomCopyPasteTest, RefusalsLeaveEverythingAsItWas) {
    roll({"c/0.tif", "c/1.tif", "c/2.NEF", "c/3.tif"}, 3);
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> act;
        QString banner;
    };
    // The inner function holds the index and looks up the id when the case runs, not when the
    // table is built.
    const auto selectFrame = [&](std::size_t i) { return [this, i] { vm->select(item(i).id); }; };
    // The order of the cases matters. The first needs an empty clipboard; the third copies frame
    // 0, and the fourth relies on that copy to make frame 0 the source. The last one sets frame 0
    // to pending, which would spoil the earlier cases and which the checks after the loop count
    // on.
    const Case cases[] = {
        {"nothing copied", selectFrame(1), [&] { vm->pasteSettings(); },
         "Nothing copied yet — use Copy Settings (Ctrl+Shift+C) on the frame you've adjusted"},
        {"copy from a pending frame", selectFrame(3), [&] { vm->copySettings(); }, "Select a frame that has finished analyzing"},
        {"paste onto a pending frame",
         [&] {
             vm->select(item(0).id);
             vm->copySettings();
             vm->select(item(3).id);
         },
         [&] { vm->pasteSettings(); }, "Select a frame that has finished analyzing"},
        {"paste onto the source", selectFrame(0), [&] { vm->pasteSettings(); },
         "This is the frame you copied from — select another frame to paste"},
        {"previous of the first", selectFrame(0), [&] { vm->applyPreviousFrameSettings(); },
         "This is the first frame of the roll — there's no previous frame"},
        {"previous still pending",
         [&] {
             edit(0, [](NegativeBatchItem& f) { f.state = NegativeBatchItem::State::pending(); });
             vm->select(item(1).id);
         },
         [&] { vm->applyPreviousFrameSettings(); }, "The previous frame hasn't finished analyzing yet — try again once it's done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        // Clears what an earlier case or this setUp may have left, so the expected text can only
        // come from act().
        vm->setErrorBanner(std::nullopt);
        // Copied after setUp, so the selections, copies and state changes made there don't count
        // as differences.
        const NegativeBatchQueue before = vm->queue();
        const auto histories = vm->history().histories();
        c.act();
        EXPECT_EQ(vm->errorBanner(), c.banner);
        EXPECT_EQ(vm->queue(), before);
        EXPECT_EQ(vm->history().histories(), histories);
    }
    EXPECT_FALSE(vm->canApplyPreviousFrameSettings(item(0).id));
    EXPECT_FALSE(vm->canApplyPreviousFrameSettings(item(1).id));  // frame 0 is pending now
    // An id that belongs to no frame is answered with false.
    EXPECT_FALSE(vm->canApplyPreviousFrameSettings(QUuid::createUuid()));
}

// Pastes from frame 0 onto a scan with its own work, steps back and forth through undo, then
// pastes the same copy onto a RAW frame to see which film base wins.
TEST_F(DarkroomCopyPasteTest, PasteKeepsTheTargetsOwnCropFilmEdgeAndDust) {
    roll({"c/0.tif", "c/1.tif", "c/2.NEF"}, 3);
    edit(0, [](NegativeBatchItem& f) {
        f.adjustments.exposure = 0.6;
        f.adjustments.autoColorBalance = true;
        f.adjustments.crop.x = 0.2;
        f.sampledBase = Vec3{0.7, 0.5, 0.3};
    });
    // Frame 1's own work, committed as the inspector would.
    vm->select(item(1).id);
    NegativeAdjustments own = item(1).adjustments;
    own.crop.w = 0.5;
    own.keepFilmEdge = true;
    own.dust = {mark(0.1), mark(0.2)};
    // Acts on the selected frame, here frame 1; commitEdit() then turns the change into the second
    // history entry.
    vm->updateSelectedFrame(own);
    vm->commitEdit();
    vm->select(item(0).id);
    vm->copySettings();
    // Taken after frame 1's own work is committed and before the paste, so it is exactly what one
    // undo must restore.
    const NegativeAdjustments before = item(1).adjustments;
    vm->select(item(1).id);
    vm->pasteSettings();
    EXPECT_FALSE(vm->errorBanner());
    EXPECT_DOUBLE_EQ(item(1).adjustments.exposure, 0.6);
    // The source had this switched on, yet it is expected off here: the paste doesn't carry it
    // over, though exposure does travel.
    EXPECT_FALSE(item(1).adjustments.autoColorBalance);
    EXPECT_EQ(item(1).adjustments.crop, before.crop);
    EXPECT_TRUE(item(1).adjustments.keepFilmEdge);
    EXPECT_EQ(item(1).adjustments.dust.size(), 2u);
    // Both frames are scans, so the source's 0.7, 0.5, 0.3 comes along with the settings.
    EXPECT_EQ(item(1).sampledBase, item(0).sampledBase);
    // One undo step back to the settings before the paste.
    const NegativeAdjustmentHistory h = vm->history().histories().value(item(1).id);
    ASSERT_EQ(h.entries.size(), 3u);  // analysed, its own work, the paste
    // The index counts from 0, so 2 is the paste, the newest of the three entries; undo goes back
    // to entry 1.
    EXPECT_EQ(h.index, 2);
    EXPECT_TRUE(vm->history().canUndo());
    vm->undo();  // the base the paste brought goes too
    EXPECT_EQ(item(1).adjustments, before);
    EXPECT_FALSE(item(1).sampledBase);
    vm->redo();
    EXPECT_EQ(item(1).sampledBase, item(0).sampledBase);

    // A RAW frame keeps its own base, with a message; the film type must match.
    edit(2, [](NegativeBatchItem& f) { f.sampledBase = Vec3{0.2, 0.2, 0.2}; });
    vm->select(item(2).id);
    // The copy of frame 0 is still held after the earlier paste, undo and redo. Unlike the
    // refusals, this banner comes with a paste that goes through: exposure changes, only the base
    // stays.
    vm->pasteSettings();
    EXPECT_EQ(vm->errorBanner(), "Source and this frame use different decoding (RAW vs scan) — kept this frame's own film base");
    EXPECT_EQ(item(2).sampledBase, (Vec3{0.2, 0.2, 0.2}));
    EXPECT_DOUBLE_EQ(item(2).adjustments.exposure, 0.6);
}

// Mend: undoing an apply to roll brings back each frame's settings and its undo history.
TEST_F(DarkroomCopyPasteTest, ApplyTwiceThenUndoReturnsToBeforeTheSecond) {
    roll({"c/0.tif", "c/1.tif", "c/2.NEF"}, 3);
    edit(0, [](NegativeBatchItem& f) {
        f.adjustments.exposure = 0.6;
        f.sampledBase = Vec3{0.7, 0.5, 0.3};
        f.flipVertical = true;
        f.orientation = NegativeOrientation::rotate90;
    });
    edit(1, [](NegativeBatchItem& f) { f.adjustments.crop.x = 0.3; });
    vm->select(item(0).id);
    // The selected frame is the source. Its vertical flip reaches the others, while its quarter
    // turn doesn't and frame 1 keeps its own crop.
    vm->applyToAll();
    EXPECT_TRUE(vm->history().canUndoApplyAll());
    EXPECT_DOUBLE_EQ(item(1).adjustments.exposure, 0.6);
    EXPECT_DOUBLE_EQ(item(1).adjustments.crop.x, 0.3);
    EXPECT_TRUE(item(1).flipVertical);
    EXPECT_EQ(item(1).orientation, NegativeOrientation::upright);
    EXPECT_EQ(item(1).sampledBase, item(0).sampledBase);
    EXPECT_NE(item(2).sampledBase, item(0).sampledBase);  // RAW: its own base
    EXPECT_EQ(vm->history().histories().value(item(1).id).entries.size(), 1u);

    // Frame 1 is edited between the two applies: its history grows.
    NegativeAdjustmentHistory grown = vm->history().histories().value(item(1).id);
    vm->select(item(1).id);
    NegativeAdjustments contrast = item(1).adjustments;
    contrast.contrast = 0.2;
    vm->updateSelectedFrame(contrast);
    vm->commitEdit();
    grown.push(item(1).adjustments);
    vm->select(item(0).id);
    const NegativeBatchQueue beforeSecond = vm->queue();
    edit(0, [](NegativeBatchItem& f) { f.adjustments.exposure = -0.3; });
    // The source changes after beforeSecond was taken, so it needs its own copy. Undoing the apply
    // must leave its exposure at -0.3.
    const NegativeBatchItem sourceBefore = item(0);
    vm->applyToAll();
    EXPECT_DOUBLE_EQ(item(1).adjustments.exposure, -0.3);
    // Only the second apply is taken back: frame 1 returns to exposure 0.6 from the first apply
    // with its contrast of 0.2, and no further step is offered.
    vm->undoApplyToAll();
    EXPECT_FALSE(vm->history().canUndoApplyAll());
    EXPECT_EQ(item(1).adjustments, beforeSecond.items[1].adjustments);
    EXPECT_EQ(item(2).adjustments, beforeSecond.items[2].adjustments);
    EXPECT_EQ(item(0), sourceBefore);
    EXPECT_EQ(vm->history().histories().value(item(1).id), grown);
    const NegativeBatchQueue after = vm->queue();
    vm->undoApplyToAll();  // nothing left to undo
    EXPECT_EQ(vm->queue(), after);
}

// Starts four frames from the same settings and varies one thing in each, so the crop rule can be
// read off frame by frame after the change to positive and back.
TEST_F(DarkroomCopyPasteTest, FilmTypeChangeKeepsGeometryAndHandWorkAcrossThePositiveBoundary) {
    roll({"c/0.tif", "c/1.tif", "c/2.tif", "c/3.tif"}, 4);
    for (std::size_t i = 0; i < 4; ++i)
        edit(i, [](NegativeBatchItem& f) {
            f.orientation = NegativeOrientation::rotate90;
            f.adjustments.crop = {0.1, 0.1, 0.8, 0.8};
            f.adjustments.dust = {mark(0.3)};
            f.adjustments.exposure = 0.5;
            f.sampledBase = Vec3{0.5, 0.5, 0.5};
        });
    edit(2, [](NegativeBatchItem& f) { f.adjustments.keepFilmEdge = true; });
    edit(3, [](NegativeBatchItem& f) {
        f.adjustments.crop = NegativeManualCrop::identity();
        f.adjustments.crop.aspect = NegativeCropAspect::square;  // full frame, square aspect: unmodified
        f.adjustments.dust.clear();
    });
    frameDetectionOff(1);
    vm->setFilmStock({"ilford-hp5", "Ilford HP5 Plus"});
    // The roll is already colour negative. Had this counted as a change, the frames would have
    // gone back to pending.
    vm->setFilmType(FilmType::colorNegative);  // unchanged: nothing
    EXPECT_EQ(stateOf(0), NegativeBatchItem::State::Kind::done);

    vm->setFilmType(FilmType::positive);
    EXPECT_EQ(vm->filmType(), FilmType::positive);
    EXPECT_EQ(vm->filmStock().id, "unknown");
    EXPECT_TRUE(vm->history().histories().isEmpty());
    EXPECT_TRUE(vm->thumbnails().isEmpty());
    const NegativeAdjustments fresh = NegativeBatchQueue::freshAdjustments(FilmType::positive);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stateOf(i), NegativeBatchItem::State::Kind::pending);
        EXPECT_EQ(item(i).orientation, NegativeOrientation::rotate90);
        EXPECT_FALSE(item(i).sampledBase);
        EXPECT_DOUBLE_EQ(item(i).adjustments.exposure, fresh.exposure);
    }
    // Frame 0 was cut by detection: its crop goes; 1 (detection off) and 2 (film edge kept) keep theirs.
    EXPECT_EQ(item(0).adjustments.crop, NegativeManualCrop::identity());
    EXPECT_EQ(item(0).adjustments.dust.size(), 1u);
    EXPECT_EQ(item(1).adjustments.crop, (NegativeManualCrop{0.1, 0.1, 0.8, 0.8}));
    EXPECT_EQ(item(2).adjustments.crop, (NegativeManualCrop{0.1, 0.1, 0.8, 0.8}));
    EXPECT_TRUE(item(2).adjustments.keepFilmEdge);
    // Compares all the adjustments: the square aspect alone doesn't count as hand work and is
    // reset along with the exposure of 0.5.
    EXPECT_EQ(item(3).adjustments, fresh);
    // The change queues the frames again by itself; the newest request must carry the new type.
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_EQ(pipeline->calls.back()->request.filmType, FilmType::positive);

    // Positive back to black and white crosses the boundary again: frame 0, cropped anew while a positive,
    // loses the crop; frame 1 (detection off) keeps its own.
    edit(0, [](NegativeBatchItem& f) { f.adjustments.crop = {0.2, 0.2, 0.6, 0.6}; });
    vm->setFilmType(FilmType::blackAndWhite);
    EXPECT_EQ(item(0).adjustments.crop, NegativeManualCrop::identity());
    EXPECT_EQ(item(1).adjustments.crop, (NegativeManualCrop{0.1, 0.1, 0.8, 0.8}));
}

// Between the two negative types no boundary is crossed: every frame keeps its crop (detected frame crop on or
// off, film edge kept or trimmed), its film-edge choice, its dust marks and its geometry; the rest of its
// settings become the new type's defaults and its history goes.
TEST_F(DarkroomCopyPasteTest, FilmTypeChangeBetweenNegativesKeepsEveryCrop) {
    roll({"n/0.tif", "n/1.tif", "n/2.tif"}, 3);
    // Values away from the defaults in several fields, so a partly kept crop fails the comparison.
    const NegativeManualCrop fourByFive{0.1, 0.05, 0.64, 0.8, 0, NegativeCropAspect::r5x4, true};
    for (std::size_t i = 0; i < 3; ++i)
        edit(i, [&](NegativeBatchItem& f) {
            f.orientation = NegativeOrientation::rotate90;
            f.adjustments.crop = fourByFive;
            f.adjustments.dust = {mark(0.1), mark(0.2), mark(0.3), mark(0.4), mark(0.5)};
            f.adjustments.exposure = 0.5;
        });
    edit(2, [](NegativeBatchItem& f) { f.adjustments.keepFilmEdge = true; });
    frameDetectionOff(1);
    vm->select(item(0).id);
    vm->updateSelectedFrame([&] {
        NegativeAdjustments a = item(0).adjustments;
        a.contrast = 0.3;
        return a;
    }());
    vm->commitEdit();
    ASSERT_FALSE(vm->history().histories().isEmpty());

    // No analysis is finished between the passes, so the second change meets frames that are still
    // pending and must keep their crops too.
    for (const FilmType type : {FilmType::blackAndWhite, FilmType::colorNegative}) {
        SCOPED_TRACE(int(type));
        vm->setFilmType(type);
        const NegativeAdjustments fresh = NegativeBatchQueue::freshAdjustments(type);
        EXPECT_TRUE(vm->history().histories().isEmpty());
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(stateOf(i), NegativeBatchItem::State::Kind::pending);
            EXPECT_EQ(item(i).orientation, NegativeOrientation::rotate90);
            EXPECT_EQ(item(i).adjustments.crop, fourByFive);
            EXPECT_EQ(item(i).adjustments.dust.size(), 5u);
            EXPECT_EQ(item(i).adjustments.keepFilmEdge, i == 2);
            EXPECT_DOUBLE_EQ(item(i).adjustments.exposure, fresh.exposure);
            EXPECT_DOUBLE_EQ(item(i).adjustments.contrast, fresh.contrast);
        }
    }
}

} // namespace
