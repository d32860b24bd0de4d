// Selection, the live preview and the zoom through the gated pipeline: renders of one frame coalesced, late
// results dropped, the decoded source kept through edits that do not change it.
#include "DarkroomTestFixture.hpp"

#include "platform/LanguageManager.hpp"

using namespace morv;
using namespace morv::test;

namespace {

DarkroomSourceOutcome fakeSource() { return DarkroomPreviewSourcePtr(std::make_shared<DarkroomPreviewSource>()); }

DarkroomPreviewOutcome fakeRender(int grey, std::int64_t failedMarks = -1) {
    QImage image(6, 4, QImage::Format_RGBA8888);
    image.fill(QColor(grey, grey, grey));
    DarkroomPreviewRendered out{image, nullptr};
    if (failedMarks >= 0) out.heal = std::make_shared<const DarkroomDustHeal>(DarkroomDustHeal{Image{}, failedMarks});
    return out;
}

class DarkroomPreviewTest : public DarkroomFixture {
protected:
    // `n` analysed frames, nothing selected and no preview work waiting.
    void analysedRoll(int n) {
        DarkroomFixture::analysedRoll(rollNames(n));
        vm->select(std::nullopt);
        settle();
    }
    // Ends every waiting preview call with a failure (the results concern no selected frame) and forgets them.
    void settle() {
        const auto over = [] { return std::make_exception_ptr(std::runtime_error("settled")); };
        for (const auto& c : pipeline->sourceCalls)
            if (!c->released()) c->release(DarkroomSourceOutcome(over()));
        for (const auto& c : pipeline->renderCalls)
            if (!c->released()) c->release(DarkroomPreviewOutcome(over()));
        spin(10);
        pipeline->sourceCalls.clear();
        pipeline->renderCalls.clear();
    }
    bool waitForSources(std::size_t n) { return waitUntil([&] { return pipeline->sourceCalls.size() >= n; }); }
    bool waitForRenders(std::size_t n) { return waitUntil([&] { return pipeline->renderCalls.size() >= n; }); }
    // Selects frame `index` and lets its source load; its first render is then in flight.
    void selectLoaded(std::size_t index) {
        const std::size_t sources = pipeline->sourceCalls.size(), renders = pipeline->renderCalls.size();
        vm->select(item(index).id);
        ASSERT_TRUE(waitForSources(sources + 1));
        pipeline->sourceCalls.back()->release(fakeSource());
        ASSERT_TRUE(waitForRenders(renders + 1));
    }
    void renderDone(std::size_t call, int grey) {
        pipeline->renderCalls.at(call)->release(fakeRender(grey));
        spin(10);
    }
    int shownGrey() const { return vm->preview().previewImage().isNull() ? -1 : vm->preview().previewImage().pixelColor(0, 0).red(); }
};

TEST_F(DarkroomPreviewTest, SelectionResetsAndRendersOnce) {
    analysedRoll(2);
    int selections = 0;
    QObject::connect(vm.get(), &DarkroomViewModel::selectedIDChanged, [&] { ++selections; });
    selectLoaded(0);
    EXPECT_EQ(pipeline->sourceCalls[0]->request.path, path("r/1.tif"));
    EXPECT_EQ(pipeline->sourceCalls[0]->request.maxPixel, 1400);
    EXPECT_TRUE(vm->preview().previewIsStale() == false);  // nothing was on screen to be stale
    renderDone(0, 120);
    EXPECT_EQ(shownGrey(), 120);
    EXPECT_FALSE(vm->preview().previewIsStale());

    // The same frame again changes nothing.
    vm->select(item(0).id);
    spin();
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(pipeline->renderCalls.size(), 1u);
    EXPECT_EQ(shownGrey(), 120);

    // Nothing selected: no picture, no source.
    vm->select(std::nullopt);
    EXPECT_TRUE(vm->preview().previewImage().isNull());
    EXPECT_EQ(vm->preview().cachedPreviewSource(item(0)), nullptr);

    vm->setStage(DarkroomViewModel::Stage::table);
    vm->openDetail();
    EXPECT_EQ(vm->stage(), DarkroomViewModel::Stage::table);
    vm->select(item(1).id);
    vm->openDetail();
    EXPECT_EQ(vm->stage(), DarkroomViewModel::Stage::detail);
}

// Two refreshes during a render: one follow-up after it, with the newest settings; a render started more
// than 5 s ago no longer holds a new one back, and its late result is dropped.
TEST_F(DarkroomPreviewTest, RendersOfOneFrameCoalesce) {
    analysedRoll(1);
    selectLoaded(0);
    NegativeAdjustments a = item(0).adjustments;
    a.exposure = 0.3;
    vm->updateSelectedFrame(a);
    a.exposure = 0.6;
    vm->updateSelectedFrame(a);
    spin();
    EXPECT_EQ(pipeline->renderCalls.size(), 1u);
    EXPECT_TRUE(vm->preview().previewRenderPending());
    EXPECT_EQ(vm->preview().previewRenderGeneration(), 1);
    renderDone(0, 10);
    ASSERT_TRUE(waitForRenders(2));
    spin();
    EXPECT_EQ(pipeline->renderCalls.size(), 2u);
    EXPECT_FALSE(vm->preview().previewRenderPending());
    EXPECT_EQ(pipeline->renderCalls[1]->request.effective.adjustments.exposure, 0.6);
    EXPECT_EQ(shownGrey(), 10);
    EXPECT_TRUE(vm->preview().previewIsStale());  // the follow-up is still under way

    // The window: 4.9 s later a refresh still waits, at 5.0 s it starts a render of its own.
    clock->time = clock->time.addMSecs(4900);
    vm->preview().refreshPreview();
    spin();
    EXPECT_EQ(pipeline->renderCalls.size(), 2u);
    clock->time = clock->time.addMSecs(100);
    vm->preview().refreshPreview();
    ASSERT_TRUE(waitForRenders(3));
    EXPECT_EQ(vm->preview().previewRenderGeneration(), 3);
    renderDone(1, 20);  // overtaken: nothing changes, not even the pending flag
    EXPECT_EQ(shownGrey(), 10);
    EXPECT_TRUE(vm->preview().previewRenderPending());
    renderDone(2, 30);
    EXPECT_EQ(shownGrey(), 30);
    ASSERT_TRUE(waitForRenders(4));  // the pending refresh, honoured by the current render
}

TEST_F(DarkroomPreviewTest, LateResultForAnotherFrameIsDropped) {
    analysedRoll(2);
    selectLoaded(0);
    vm->select(item(1).id);
    ASSERT_TRUE(waitForSources(2));
    renderDone(0, 90);
    EXPECT_TRUE(vm->preview().previewImage().isNull());
    EXPECT_EQ(vm->preview().previewRenderInFlight(), std::nullopt);  // its generation was still current
    // A's source arriving after B was selected is not kept either.
    vm->select(item(0).id);
    vm->select(item(1).id);
    ASSERT_TRUE(waitForSources(4));
    pipeline->sourceCalls[2]->release(fakeSource());
    spin(10);
    EXPECT_EQ(vm->preview().cachedPreviewSource(item(0)), nullptr);
    EXPECT_EQ(pipeline->renderCalls.size(), 1u);
    pipeline->sourceCalls[3]->release(fakeSource());
    ASSERT_TRUE(waitForRenders(2));
    renderDone(1, 44);
    EXPECT_EQ(shownGrey(), 44);
}

// Edits outside the source key keep the decoded source; a rotation or a new film type loads it again.
TEST_F(DarkroomPreviewTest, SourceKeptThroughEditsReloadedForGeometry) {
    analysedRoll(1);
    selectLoaded(0);
    renderDone(0, 50);
    NegativeAdjustments a = item(0).adjustments;
    a.crop.x = 0.1;
    a.crop.w = 0.8;
    a.contrast = 0.2;
    a.dust = {NegativeDustMark{}};
    vm->updateSelectedFrame(a);
    ASSERT_TRUE(waitForRenders(2));
    EXPECT_EQ(pipeline->sourceCalls.size(), 1u);
    EXPECT_TRUE(pipeline->renderCalls[1]->request.healDust);
    EXPECT_FALSE(pipeline->renderCalls[1]->request.canvasAngle.has_value());
    EXPECT_TRUE(vm->preview().previewIsStale());
    renderDone(1, 60);

    NegativeBatchQueue q = vm->queue();
    q.setOrientation(NegativeOrientation::rotate90, item(0).id);
    vm->setQueue(q);
    vm->preview().refreshPreview();
    ASSERT_TRUE(waitForSources(2));
    EXPECT_EQ(pipeline->sourceCalls[1]->request.geometry.orientation, NegativeOrientation::rotate90);
    EXPECT_TRUE(vm->preview().previewIsStale());  // the old picture stays, marked stale
    EXPECT_EQ(shownGrey(), 60);
    // A second refresh while it loads starts no second decode.
    vm->preview().refreshPreview();
    spin();
    EXPECT_EQ(pipeline->sourceCalls.size(), 2u);
}

TEST_F(DarkroomPreviewTest, FailuresKeepThePictureAndShowTheText) {
    analysedRoll(1);
    selectLoaded(0);
    renderDone(0, 70);
    vm->preview().refreshPreview();
    ASSERT_TRUE(waitForRenders(2));
    pipeline->renderCalls[1]->release(DarkroomPreviewOutcome(std::make_exception_ptr(NegativeFramePipeline::FrameError::renderFailed())));
    spin(10);
    EXPECT_EQ(shownGrey(), 70);
    EXPECT_FALSE(vm->preview().previewIsStale());
    EXPECT_EQ(vm->preview().previewError(), NegativeFramePipeline::FrameError::renderFailed().errorDescription());

    // A heal that failed on two marks is reported and not kept.
    NegativeAdjustments a = item(0).adjustments;
    a.dust = {NegativeDustMark{}, NegativeDustMark{}};
    vm->updateSelectedFrame(a);
    ASSERT_TRUE(waitForRenders(3));
    EXPECT_EQ(vm->preview().previewError(), std::nullopt);
    pipeline->renderCalls[2]->release(fakeRender(80, 2));
    spin(10);
    EXPECT_EQ(vm->preview().dustHealFailed(), 2);
    vm->preview().refreshPreview();
    ASSERT_TRUE(waitForRenders(4));
    EXPECT_EQ(pipeline->renderCalls[3]->request.cachedHeal, nullptr);

    // A source that cannot be decoded: its text, nothing stale, no render.
    vm->select(std::nullopt);
    vm->select(item(0).id);
    ASSERT_TRUE(waitForSources(2));
    pipeline->sourceCalls[1]->release(DarkroomSourceOutcome(std::make_exception_ptr(std::runtime_error("x"))));
    spin(10);
    EXPECT_EQ(vm->preview().previewError(), QStringLiteral("Preview failed to load"));
    EXPECT_FALSE(vm->preview().previewIsStale());
    EXPECT_EQ(pipeline->renderCalls.size(), 4u);
}

// A failure without a text of its own shows the fallback, in each interface language.
TEST_F(DarkroomPreviewTest, FallbackFailureTextInFourLanguages) {
    using L = LanguageManager::AppLocale;
    const std::pair<L, QString> cases[] = {
        {L::zh, "预览载入失败"},
        {L::en, "Preview failed to load"},
        {L::zhHant, "預覽載入失敗"},
        {L::ja, "プレビューの読み込みに失敗しました"},
    };
    analysedRoll(1);
    const L saved = LanguageManager::shared().locale();
    for (const auto& [locale, text] : cases) {
        LanguageManager::shared().setLocale(locale);
        vm->select(std::nullopt);
        const std::size_t sources = pipeline->sourceCalls.size();
        vm->select(item(0).id);
        ASSERT_TRUE(waitForSources(sources + 1));
        pipeline->sourceCalls.back()->release(DarkroomSourceOutcome(std::make_exception_ptr(std::runtime_error("x"))));
        spin(10);
        EXPECT_EQ(vm->preview().previewError(), text);
    }
    LanguageManager::shared().setLocale(saved);
}

TEST_F(DarkroomPreviewTest, ZoomPendingAndEnd) {
    analysedRoll(1);
    selectLoaded(0);
    vm->preview().requestZoom();  // not zoomed in
    EXPECT_FALSE(vm->preview().zoomLoading());
    vm->preview().setZoomActive(true);
    vm->preview().requestZoom();
    EXPECT_TRUE(vm->preview().zoomLoading());
    ASSERT_TRUE(waitForSources(2));
    EXPECT_EQ(pipeline->sourceCalls[1]->request.maxPixel, 4000);
    vm->preview().requestZoom();
    EXPECT_TRUE(vm->preview().zoomPending());
    pipeline->sourceCalls[1]->release(fakeSource());
    ASSERT_TRUE(waitForRenders(2));
    renderDone(1, 33);
    EXPECT_EQ(vm->preview().zoomImage().pixelColor(0, 0).red(), 33);
    // The pending request renders once more, on the kept large source.
    ASSERT_TRUE(waitForRenders(3));
    EXPECT_EQ(pipeline->sourceCalls.size(), 2u);
    EXPECT_FALSE(vm->preview().zoomPending());
    const std::int64_t generation = vm->preview().zoomGeneration();
    vm->preview().endZoom();
    EXPECT_EQ(vm->preview().zoomGeneration(), generation + 1);
    EXPECT_FALSE(vm->preview().zoomLoading());
    EXPECT_TRUE(vm->preview().zoomImage().isNull());
    renderDone(2, 99);
    EXPECT_TRUE(vm->preview().zoomImage().isNull());
    EXPECT_FALSE(vm->preview().zoomLoading());
}

// Mend: while the crop or dust tool shows its canvas, the developed picture stays the last one developed (the
// border preview shows it); the next developed render replaces it, and it goes with the preview.
TEST_F(DarkroomPreviewTest, DevelopedPictureIsNeverAToolCanvas) {
    struct Case {
        const char* tool;
        std::function<void(bool on)> set;  // the tool on or off, and the preview asked for once
        bool (DarkroomPreview::*canvas)() const;
    };
    const Case cases[] = {
        {"crop",
         [&](bool on) {
             vm->tools().setCropEditingID(on ? vm->selectedID() : std::nullopt);
             vm->preview().refreshPreview();
         },
         &DarkroomPreview::previewIsCropCanvas},
        {"dust", [&](bool on) { on ? vm->tools().beginDustEditing() : vm->tools().endDustEditing(); },
         &DarkroomPreview::previewIsDustCanvas},
    };
    analysedRoll(1);
    selectLoaded(0);
    const auto developedGrey = [&] {
        const QImage& picture = vm->preview().developedPreviewImage();
        return picture.isNull() ? -1 : picture.pixelColor(0, 0).red();
    };
    std::size_t call = 0;
    int developed = 100;
    renderDone(call++, developed);
    EXPECT_EQ(developedGrey(), developed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        c.set(true);
        ASSERT_TRUE(waitForRenders(call + 1));
        renderDone(call++, 30);
        ASSERT_TRUE((vm->preview().*c.canvas)());
        EXPECT_EQ(shownGrey(), 30);
        EXPECT_EQ(developedGrey(), developed);
        c.set(false);
        ASSERT_TRUE(waitForRenders(call + 1));
        renderDone(call++, developed += 10);
        EXPECT_EQ(shownGrey(), developed);
        EXPECT_EQ(developedGrey(), developed);
    }
    vm->select(std::nullopt);
    EXPECT_TRUE(vm->preview().developedPreviewImage().isNull());
}

TEST_F(DarkroomPreviewTest, UndoStateFollowsTheSelection) {
    analysedRoll(2);
    const QUuid a = item(0).id;
    vm->select(a);
    EXPECT_FALSE(vm->history().canUndo());
    EXPECT_FALSE(vm->history().canRedo());
    NegativeAdjustments adj = item(0).adjustments;
    for (double e : {0.1, 0.2}) {
        adj.exposure = e;
        vm->updateSelectedFrame(adj);
        vm->commitEdit();
    }
    EXPECT_TRUE(vm->history().canUndo());
    EXPECT_FALSE(vm->history().canRedo());
    vm->undo();
    vm->undo();
    EXPECT_FALSE(vm->history().canUndo());
    EXPECT_TRUE(vm->history().canRedo());
    vm->select(item(1).id);
    EXPECT_FALSE(vm->history().canUndo());
    EXPECT_FALSE(vm->history().canRedo());
}

} // namespace
