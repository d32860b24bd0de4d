// The darkroom's tools on the view model: tool modes, the crop draft, dust marks and their heals, the
// likely-dust review and the roll check, the picker, clip recovery and presets. Off-thread work is gated
// where the order of events matters.
#include "DarkroomTestFixture.hpp"
#include "support/ImageFixtures.hpp"

#include "darkroom/DarkroomDustRules.hpp"
#include "darkroom/DarkroomSamplingRules.hpp"
#include "darkroom/DarkroomToolServices.hpp"
#include "negative/NegativeDust.hpp"
#include "platform/Image.hpp"

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

namespace morv::test {
namespace {

using Kind = NegativeBatchItem::State::Kind;
using Picker = DarkroomPickerMode;

// A 16-bit scan: a smooth grey ramp, `w` × `h`.
Image scan(int w = 300, int h = 200) {
    cv::Mat px(h, w, CV_16UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto v = std::uint16_t(20000 + 60 * x + 30 * y);
            px.at<cv::Vec4w>(y, x) = {v, std::uint16_t(v * 0.9), std::uint16_t(v * 0.8), 65535};
        }
    return Image(px);
}

class DarkroomToolsTest : public DarkroomFixture {
protected:
    std::optional<Image> source = scan();
    bool sourceReady = true;
    // Gated heal-source searches: each returns its mark with an offset unless told otherwise.
    struct HealCall {
        NegativeDustMark mark;
        std::optional<std::optional<NegativeDustMark>> answer;
        std::coroutine_handle<> waiter;
    };
    std::deque<std::shared_ptr<HealCall>> heals;
    bool gateHeals = true;
    struct LoadCall {
        QString path;
        std::optional<DarkroomLoadedSource> answer;
        std::coroutine_handle<> waiter;
    };
    std::deque<std::shared_ptr<LoadCall>> loads;
    template <class Call>
    struct Awaiter {
        Call* call;
        bool await_ready() const { return call->answer.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { call->waiter = h; }
        void await_resume() const {}
    };
    template <class Call, class Answer>
    static void release(Call& c, Answer a) {
        c.answer = std::move(a);
        if (const auto w = std::exchange(c.waiter, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [w] { w.resume(); }, Qt::QueuedConnection);
    }

    void SetUp() override {
        DarkroomFixture::SetUp();
        DarkroomToolServices tools;
        tools.previewSource = [this](const NegativeBatchItem&) { return sourceReady ? source : std::nullopt; };
        tools.healSource = [this](NegativeDust::Canvas canvas, NegativeDustMark mark,
                                  std::vector<NegativeDustMark> others) -> QCoro::Task<std::optional<NegativeDustMark>> {
            if (!gateHeals) co_return autoCloneSource(mark, others, canvas);
            auto call = std::make_shared<HealCall>();
            call->mark = mark;
            heals.push_back(call);
            co_await Awaiter<std::remove_reference_t<decltype(*call)>>{call.get()};
            co_return *call->answer;
        };
        tools.loadSource = [this](QString path, FilmType, DarkroomWorkPriority) -> QCoro::Task<DarkroomLoadedSource> {
            auto call = std::make_shared<LoadCall>();
            call->path = path;
            loads.push_back(call);
            co_await Awaiter<std::remove_reference_t<decltype(*call)>>{call.get()};
            co_return *call->answer;
        };
        tools.manualMarkStored = [this](const QUuid&, const NegativeDustMark&) { ++manualMarks; };
        useFakeSamples(tools);
        vm->tools().setToolServices(tools);
    }
    int manualMarks = 0;
    void TearDown() override {
        for (auto& h : heals)
            if (!h->answer) release(*h, std::optional<NegativeDustMark>());
        for (auto& l : loads)
            if (!l->answer) release(*l, DarkroomLoadedSource(std::make_exception_ptr(std::runtime_error("over"))));
        spin(10);
        DarkroomFixture::TearDown();
    }

    // A fresh roll of n frames over files f0.tif … (or the names given), the first selected, each written done
    // with one plain profile as the screens write the queue. Their analyses stay waiting: no frame has a
    // history yet.
    void roll(int n, QStringList names = {}) {
        if (names.isEmpty())
            for (int i = 0; i < n; ++i) names << QStringLiteral("f%1.tif").arg(i);
        if (!vm->queue().items.empty()) vm->closeRoll();
        vm->importURLs(touch(names));
        NegativeBatchQueue q = vm->queue();
        NegativeAutoProfile profile;
        profile.hi = {0.95, 0.95, 0.95};
        for (auto& item : q.items) {
            q.markProcessing(item.id);
            q.markDone(item.id, profile);
        }
        vm->setQueue(q);
        vm->select(q.items.front().id);
    }
    QUuid id(std::size_t i) const { return item(i).id; }
    void edit(std::size_t i, const std::function<void(NegativeBatchItem&)>& change) {
        NegativeBatchQueue q = vm->queue();
        change(q.items.at(i));
        vm->setQueue(q);
    }
    // Dust editing begun on the selected frame, its canvas rendered (as `picture`, when given) and shown.
    void dustEditing(QImage picture = {}) {
        vm->tools().beginDustEditing();
        ASSERT_TRUE(vm->tools().dustEditingActive());
        ASSERT_TRUE(renderPreview(std::move(picture)));
    }
    bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition); }
    // Releases the heal searches in order, each with its mark and an offset.
    void healAll() {
        for (auto& h : heals)
            if (!h->answer) {
                NegativeDustMark m = h->mark;
                m.offset = PointD{0.02, 0};
                release(*h, std::optional(m));
            }
        spin(10);
    }
};

// --- Tool modes ---

TEST_F(DarkroomToolsTest, ToolExclusionTable) {
    roll(2);
    // Crop editing, then an eyedropper point: crop ends with the draft dropped, the negative view goes off.
    vm->tools().beginCropEditing();
    ASSERT_TRUE(vm->tools().cropEditingActive());
    vm->tools().setCropAspect(NegativeCropAspect::square, false);
    vm->tools().setShowingNegative(true);
    vm->tools().setPicker(Picker::eyedropper(NegativeEyedropper::grayPoint));
    EXPECT_FALSE(vm->tools().cropEditingID());
    EXPECT_FALSE(vm->tools().showingNegative());
    EXPECT_EQ(item(0).adjustments.crop, NegativeManualCrop::identity());
    vm->tools().beginCropEditing();
    EXPECT_EQ(vm->tools().cropDraft(), NegativeManualCrop::identity());  // the saved crop, not the abandoned draft

    // The film-base picker leaves the negative shown; it ends crop editing too.
    vm->tools().setShowingNegative(true);
    vm->tools().setPicker(Picker::filmBase());
    EXPECT_TRUE(vm->tools().showingNegative());
    EXPECT_FALSE(vm->tools().cropEditingID());

    // Dust editing: beginning it clears the picker; a nil picker leaves it on; a picker ends it.
    vm->tools().beginDustEditing();
    EXPECT_FALSE(vm->tools().picker());
    EXPECT_TRUE(vm->tools().dustEditingActive());
    vm->tools().setPicker(std::nullopt);
    EXPECT_TRUE(vm->tools().dustEditingActive());
    vm->tools().setDustBrushPreview(true);
    vm->tools().beginCropEditing();  // ends dust editing with its full reset
    EXPECT_FALSE(vm->tools().dustEditingID());
    EXPECT_FALSE(vm->tools().dustBrushPreview());
    EXPECT_TRUE(vm->tools().cropEditingActive());
    vm->tools().beginDustEditing();  // drops the crop draft
    EXPECT_FALSE(vm->tools().cropEditingID());
    EXPECT_TRUE(vm->tools().dustEditingActive());

    // Finishing crop editing commits the draft as one edit.
    vm->tools().beginCropEditing();
    vm->tools().setCropAspect(NegativeCropAspect::square, false);
    const auto draft = vm->tools().cropDraft();
    vm->tools().finishCropEditing();
    EXPECT_FALSE(vm->tools().cropEditingID());
    EXPECT_EQ(item(0).adjustments.crop, draft);
    EXPECT_EQ(vm->history().histories().value(id(0)).entries.size(), 2u);

    // Selecting another frame: the picker goes, a crop draft is committed to the frame it was drawn on.
    vm->tools().beginCropEditing();
    vm->tools().setCropAspect(NegativeCropAspect::r4x3, false);
    const auto drawn = vm->tools().cropDraft();
    vm->tools().setPicker(std::nullopt);
    vm->select(id(1));
    EXPECT_EQ(item(0).adjustments.crop, drawn);
    EXPECT_FALSE(vm->tools().cropEditingID());
    vm->select(id(0));

    // The notes speak of the frame being left: they go with it, tool on or off.
    dustEditing();  // a heal that fails after the picker took over leaves its note
    vm->tools().healDust({{0.2, 0.2}});
    ASSERT_TRUE(waitFor([&] { return !heals.empty() && !heals.back()->answer; }));
    vm->tools().setPicker(Picker::filmBase());
    vm->tools().setPickerNote(QStringLiteral("picker says"));
    release(*heals.back(), std::optional<NegativeDustMark>());
    ASSERT_TRUE(waitFor([&] { return vm->tools().dustNote().has_value(); }));
    vm->select(id(1));
    EXPECT_FALSE(vm->tools().picker());
    EXPECT_FALSE(vm->tools().pickerNote());
    EXPECT_FALSE(vm->tools().dustNote());
    vm->select(id(0));

    // Not ready while the source loads.
    sourceReady = false;
    EXPECT_FALSE(vm->tools().selectedFrameReady());
    vm->tools().beginCropEditing();
    EXPECT_FALSE(vm->tools().cropEditingID());
}

TEST_F(DarkroomToolsTest, ObserversRunOnEveryAssignment) {
    roll(1);
    vm->tools().setPickerNote(DarkroomSamplingRules::negativeShownNote());
    vm->tools().setShowingNegative(false);  // already false: the note still goes
    EXPECT_FALSE(vm->tools().pickerNote());
    vm->tools().setPickerNote(QStringLiteral("other"));
    vm->tools().setShowingNegative(false);
    EXPECT_EQ(vm->tools().pickerNote(), QStringLiteral("other"));

    // A null preview shows no canvas, whichever it showed before.
    vm->tools().beginCropEditing();
    ASSERT_TRUE(renderPreview());
    EXPECT_TRUE(vm->preview().previewIsCropCanvas());
    Seam::showPreview(*vm, QImage());
    EXPECT_FALSE(vm->preview().previewIsCropCanvas());
    dustEditing();
    EXPECT_TRUE(vm->preview().previewIsDustCanvas());
    Seam::showPreview(*vm, QImage());
    EXPECT_FALSE(vm->preview().previewIsDustCanvas());
    vm->tools().endDustEditing();

    // Assigning the picker it already has still ends a crop editing begun since.
    vm->tools().setPicker(Picker::filmBase());
    vm->tools().beginCropEditing();
    vm->tools().setPicker(std::nullopt);
    vm->tools().setPicker(Picker::filmBase());
    vm->tools().beginCropEditing();
    vm->tools().setPicker(Picker::filmBase());
    EXPECT_FALSE(vm->tools().cropEditingID());
}

// --- Crop draft ---

TEST_F(DarkroomToolsTest, CropDraftOperations) {
    roll(1);
    edit(0, [](NegativeBatchItem& i) { i.adjustments.keepFilmEdge = true; });  // canvas: the whole 300 × 200 image
    vm->tools().beginCropEditing();
    EXPECT_EQ(vm->tools().selectedFrameAspect(), 1.5);
    vm->tools().setCropAspect(NegativeCropAspect::square, false);
    EXPECT_NEAR(vm->tools().cropDraft().x, 1.0 / 6, 1e-12);
    EXPECT_NEAR(vm->tools().cropDraft().w, 2.0 / 3, 1e-12);
    EXPECT_NEAR(vm->tools().cropDraft().h, 1, 1e-12);

    vm->tools().setCropAngle(25);
    EXPECT_EQ(vm->tools().cropDraft().angle, 10);
    vm->tools().setCropAngle(-12);
    EXPECT_EQ(vm->tools().cropDraft().angle, -10);
    vm->tools().setCropAngle(NAN);
    EXPECT_EQ(vm->tools().cropDraft().angle, -10);

    vm->tools().setCropAspect(NegativeCropAspect::r3x2, false);
    const auto d = vm->tools().cropDraft();
    vm->tools().dragCropHandle(3, {d.x, d.y, d.w, d.h}, 0.6, 0.6);
    EXPECT_NEAR(vm->tools().cropDraft().w * 1.5 / vm->tools().cropDraft().h, 1.5, 1e-9);

    vm->tools().resetCropDraft();
    EXPECT_EQ(vm->tools().cropDraft(), NegativeManualCrop::identity());

    // Without a source only the aspect is stored, and nothing else moves.
    sourceReady = false;
    vm->tools().setCropAspect(NegativeCropAspect::original, true);
    EXPECT_EQ(vm->tools().cropDraft().aspect, NegativeCropAspect::original);
    EXPECT_EQ(vm->tools().cropDraft().w, 1);
    vm->tools().setCropAngle(5);
    EXPECT_EQ(vm->tools().cropDraft().angle, 0);
}

// --- Dust marks ---

// With consent a hand-made heal hands a dust patch to the sink, and clean patches once per file; without it,
// nothing is captured.
TEST_F(DarkroomToolsTest, ManualHealCapturesSamplesWithConsent) {
    using K = DarkroomSample::Kind;
    for (const bool consent : {true, false}) {
        SCOPED_TRACE(consent);
        samples.clear();
        sampleConsent = consent;
        source = scan(1200, 800);
        roll(1, {QStringLiteral("f0.dng")});
        // A real file behind the frame, so its source facts can be read.
        ASSERT_TRUE(writeLinearDng(vm->sourceURLs().at(0), 64, 48));
        dustEditing(QImage(1200, 800, QImage::Format_RGB32));
        vm->tools().healDust({{0.2, 0.2}});
        ASSERT_TRUE(waitFor([&] { return heals.size() == 1; }));
        healAll();
        ASSERT_TRUE(waitFor([&] { return item(0).adjustments.dust.size() == 1; }));
        if (consent) EXPECT_EQ(samples, (std::vector{K::dustPatch, K::cleanPatch, K::cleanPatch}));
        else EXPECT_TRUE(samples.empty());
        vm->tools().healDust({{0.7, 0.7}});
        ASSERT_TRUE(waitFor([&] { return heals.size() == 2; }));
        healAll();
        ASSERT_TRUE(waitFor([&] { return item(0).adjustments.dust.size() == 2; }));
        if (consent) EXPECT_EQ(samples, (std::vector{K::dustPatch, K::cleanPatch, K::cleanPatch, K::dustPatch}));
        else EXPECT_TRUE(samples.empty());
        heals.clear();
    }
}

TEST_F(DarkroomToolsTest, StrokesHealInOrderAndUndoable) {
    roll(1);
    dustEditing();
    vm->tools().healDust({{0.2, 0.2}, {0.3, 0.2}});
    vm->tools().healDust({{0.7, 0.7}});
    ASSERT_TRUE(waitFor([&] { return heals.size() == 1; }));
    spin(5);
    EXPECT_EQ(heals.size(), 1u);  // the second waits for the first
    healAll();
    ASSERT_TRUE(waitFor([&] { return heals.size() == 2; }));
    healAll();
    ASSERT_TRUE(waitFor([&] { return item(0).adjustments.dust.size() == 2; }));
    const auto& dust = item(0).adjustments.dust;
    EXPECT_EQ(dust[0].points.size(), 2u);
    EXPECT_EQ(dust[1].points.size(), 1u);
    EXPECT_EQ(dust[0].origin, NegativeDustMark::Origin::manual);
    EXPECT_TRUE(dust[0].offset);
    EXPECT_EQ(vm->history().histories().value(id(0)).entries.size(), 3u);
    EXPECT_EQ(manualMarks, 2);

    // A click on the second mark removes it as one edit.
    const auto drawn = vm->tools().dustMarksForDrawing();
    ASSERT_EQ(drawn.size(), 2u);
    const NegativeDustMark removed = item(0).adjustments.dust[1];
    vm->tools().addDustMark(drawn[1].points[0].x, drawn[1].points[0].y, 0.01);
    EXPECT_EQ(item(0).adjustments.dust.size(), 1u);
    EXPECT_EQ(vm->history().histories().value(id(0)).entries.size(), 4u);

    // Undo brings the mark back, and a spot listed under it meanwhile leaves the list.
    const NegativeDustMark under{removed.points, 0.01, std::nullopt, NegativeDustMark::Origin::automatic};
    vm->tools().setSuspects({under}, id(0), std::nullopt);
    vm->undo();
    EXPECT_EQ(item(0).adjustments.dust.size(), 2u);
    EXPECT_FALSE(vm->tools().suspectDust().contains(id(0)));
}

TEST_F(DarkroomToolsTest, MarkLimitAndDroppedResults) {
    roll(1);
    dustEditing();
    edit(0, [](NegativeBatchItem& i) { i.adjustments.dust.assign(299, NegativeDustMark{{{0.01, 0.01}}, 0.001, {}, {}}); });
    vm->tools().addDustMark(0.5, 0.5, 0.01);  // empty canvas: a spot
    ASSERT_TRUE(waitFor([&] { return heals.size() == 1; }));
    healAll();
    ASSERT_TRUE(waitFor([&] { return item(0).adjustments.dust.size() == 300; }));
    vm->tools().addDustMark(0.6, 0.6, 0.01);
    EXPECT_EQ(vm->tools().dustNote(), DarkroomDustRules::dustMarkLimitText());
    spin(5);
    EXPECT_EQ(heals.size(), 1u);

    // An orientation change while the search runs drops the result without a message.
    edit(0, [](NegativeBatchItem& i) { i.adjustments.dust.clear(); });
    vm->tools().healDust({{0.4, 0.4}});
    ASSERT_TRUE(waitFor([&] { return heals.size() == 2; }));
    edit(0, [](NegativeBatchItem& i) { i.orientation = NegativeOrientation::rotate90; });
    healAll();
    spin(10);
    EXPECT_TRUE(item(0).adjustments.dust.empty());
    EXPECT_EQ(vm->tools().dustNote(), DarkroomDustRules::dustMarkLimitText());  // no message of its own

    // No heal source: the note, no mark.
    edit(0, [](NegativeBatchItem& i) { i.orientation = NegativeOrientation::upright; });
    vm->tools().healDust({{0.4, 0.4}});
    ASSERT_TRUE(waitFor([&] { return heals.size() == 3; }));
    release(*heals[2], std::optional<NegativeDustMark>());
    ASSERT_TRUE(waitFor([&] { return vm->tools().dustNote() == DarkroomDustRules::healSourceFailedText(); }));
    EXPECT_TRUE(item(0).adjustments.dust.empty());
}

// --- Suspect review ---

NegativeDustMark spot(double x, double y) { return {{{x, y}}, 0.01, std::nullopt, NegativeDustMark::Origin::automatic}; }

TEST_F(DarkroomToolsTest, SuspectReviewSequence) {
    roll(1);
    dustEditing();
    const auto A = spot(0.3, 0.3), B = spot(0.5, 0.5), C = spot(0.7, 0.7);
    vm->tools().setSuspects({A, B, C}, id(0), std::nullopt);
    EXPECT_EQ(vm->tools().currentSuspect(), A);
    vm->tools().stepSuspect(-1);
    EXPECT_EQ(vm->tools().currentSuspect(), C);
    vm->tools().stepSuspect(1);
    EXPECT_EQ(vm->tools().currentSuspect(), A);
    vm->tools().stepSuspect(1);
    EXPECT_EQ(vm->tools().currentSuspect(), B);

    vm->tools().adoptSuspect();  // B: the review moves on at once
    EXPECT_EQ(vm->tools().suspectDust().value(id(0)), (std::vector<NegativeDustMark>{A, C}));
    EXPECT_EQ(vm->tools().currentSuspect(), C);
    ASSERT_TRUE(waitFor([&] { return heals.size() == 1; }));
    EXPECT_EQ(heals[0]->mark.origin, NegativeDustMark::Origin::automatic);
    healAll();
    ASSERT_TRUE(waitFor([&] { return item(0).adjustments.dust.size() == 1; }));
    EXPECT_EQ(manualMarks, 0);  // an adopted spot offers no samples
    vm->tools().ignoreSuspect();  // C
    EXPECT_EQ(vm->tools().currentSuspect(), A);
    vm->tools().ignoreSuspect();  // A
    EXPECT_FALSE(vm->tools().suspectDust().contains(id(0)));
    EXPECT_FALSE(vm->tools().currentSuspect());
    EXPECT_EQ(vm->tools().suspectIgnored().value(id(0)), (std::vector<NegativeDustMark>{C, A}));

    // An adoption whose heal fails: the spot comes back at its place and is current again.
    const auto D = spot(0.6, 0.4);
    vm->tools().setSuspects({A, D, C}, id(0), D);
    vm->tools().adoptSuspect();
    EXPECT_EQ(vm->tools().currentSuspect(), C);
    ASSERT_TRUE(waitFor([&] { return heals.size() == 2; }));
    release(*heals[1], std::optional<NegativeDustMark>());
    ASSERT_TRUE(waitFor([&] { return vm->tools().suspectDust().value(id(0)).size() == 3; }));
    EXPECT_EQ(vm->tools().suspectDust().value(id(0)), (std::vector<NegativeDustMark>{A, D, C}));
    EXPECT_EQ(vm->tools().currentSuspect(), D);

    // A spot outside the frame crop stays listed but is neither shown nor current.
    const auto outside = spot(0.01, 0.01);
    vm->tools().setSuspects({outside, A}, id(0), outside);
    EXPECT_EQ(vm->tools().selectedFrameSuspects(), std::vector<NegativeDustMark>{A});
    EXPECT_EQ(vm->tools().currentSuspect(), A);
    EXPECT_EQ(vm->tools().suspectMarksForDrawing().size(), 1u);
    sourceReady = false;
    EXPECT_EQ(vm->tools().selectedFrameSuspects().size(), 2u);
    EXPECT_TRUE(vm->tools().suspectMarksForDrawing().empty());
    sourceReady = true;

    // A click within reach of both a spot and a mark, edges equally far: the spot is picked.
    edit(0, [&](NegativeBatchItem& i) { i.adjustments.dust = {NegativeDustMark{A.points, A.radius, {}, {}}}; });
    vm->tools().setSuspects({C, A}, id(0), C);
    const auto view = vm->tools().suspectMarksForDrawing();
    vm->tools().addDustMark(view[1].points[0].x, view[1].points[0].y, 0.01);
    EXPECT_EQ(vm->tools().selectedSuspect(), A);
    EXPECT_EQ(item(0).adjustments.dust.size(), 1u);

    vm->tools().ignoreAllSuspects();
    EXPECT_FALSE(vm->tools().suspectDust().contains(id(0)));
}

// Undo and redo re-prune the selected frame's likely-dust list: a spot the restored marks cover goes, one the
// step uncovers is not brought back, and without the frame's canvas the list is left alone.
TEST_F(DarkroomToolsTest, HistoryStepsDropTheSuspectsTheRestoredMarksCover) {
    roll(1);
    const auto A = spot(0.3, 0.3), C = spot(0.7, 0.7);
    NegativeAdjustments a = item(0).adjustments;
    a.contrast = 0.2;
    vm->updateSelectedFrame(a);
    vm->commitEdit();
    a.dust = {NegativeDustMark{A.points, A.radius, {}, {}}};
    vm->updateSelectedFrame(a);
    vm->commitEdit();
    vm->undo();
    ASSERT_TRUE(item(0).adjustments.dust.empty());

    vm->tools().setSuspects({A, C}, id(0), std::nullopt);
    vm->redo();  // the mark over A is back
    ASSERT_EQ(item(0).adjustments.dust.size(), 1u);
    EXPECT_EQ(vm->tools().suspectDust().value(id(0)), std::vector<NegativeDustMark>{C});
    vm->undo();  // the mark goes again: A stays gone
    EXPECT_EQ(vm->tools().suspectDust().value(id(0)), std::vector<NegativeDustMark>{C});

    vm->tools().setSuspects({A, C}, id(0), std::nullopt);
    sourceReady = false;
    vm->redo();
    EXPECT_EQ(vm->tools().suspectDust().value(id(0)), (std::vector<NegativeDustMark>{A, C}));
}

// A rebuild while the check runs gives every frame a new id: files added, the result is recorded for the frame
// under its new id and told; the frame removed, it is dropped without a word and its earlier list goes with it.
TEST_F(DarkroomToolsTest, SuspectCheckFollowsItsFrameThroughARebuild) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "frame removed" : "files added");
        roll(2);
        dustEditing();
        DarkroomToolServices tools = vm->tools().toolServices();
        std::shared_ptr<HealCall> gate = std::make_shared<HealCall>();
        tools.detectSuspects = [gate](NegativeDust::Canvas, std::vector<NegativeDustMark>, std::vector<NegativeDustMark>,
                                      FilmType, double, DarkroomWorkPriority) -> QCoro::Task<DarkroomSuspectSearch> {
            co_await Awaiter<HealCall>{gate.get()};
            co_return NegativeFramePipeline::SuspectDustOutcome{{spot(0.5, 0.5)}, 1, 0, 0};
        };
        vm->tools().setToolServices(tools);
        const QString checkedPath = vm->sourceURLs().at(0);
        vm->tools().setSuspects({spot(0.3, 0.3)}, id(0), std::nullopt);
        vm->tools().findSuspectDust(0.5);
        EXPECT_TRUE(vm->tools().suspectBusy());
        EXPECT_FALSE(vm->tools().suspectDustCheckAvailable());
        ASSERT_TRUE(waitFor([&] { return bool(gate->waiter); }));
        if (removed) vm->removeFrame(id(0));
        else vm->importURLs(touch({QStringLiteral("f9.tif")}));
        release(*gate, std::optional<NegativeDustMark>());
        ASSERT_TRUE(waitFor([&] { return !vm->tools().suspectBusy(); }));
        if (removed) {
            EXPECT_FALSE(vm->tools().dustNote());
            EXPECT_TRUE(vm->tools().suspectDust().isEmpty());
            EXPECT_TRUE(vm->tools().suspectRanIDs().isEmpty());
            continue;
        }
        ASSERT_EQ(vm->sourceURLs().at(qsizetype(item(0).sourceIndex)), checkedPath);
        EXPECT_EQ(vm->tools().suspectDust().value(id(0)), std::vector<NegativeDustMark>{spot(0.5, 0.5)});
        EXPECT_EQ(vm->tools().suspectRanIDs(), DarkroomIDSet({id(0)}));
        EXPECT_EQ(vm->tools().dustNote(), DarkroomDustRules::suspectResultText(1, 0, 1));
    }
}

// A removal mid-run rebuilds the roll: the frames that stay are checked under their new ids, the one removed
// counts as changed.
TEST_F(DarkroomToolsTest, RollCheckWithARemovalMidRun) {
    roll(3);
    dustEditing();
    DarkroomToolServices tools = vm->tools().toolServices();
    tools.detectSuspects = [](NegativeDust::Canvas, std::vector<NegativeDustMark>, std::vector<NegativeDustMark>, FilmType,
                              double, DarkroomWorkPriority) -> QCoro::Task<DarkroomSuspectSearch> {
        co_return NegativeFramePipeline::SuspectDustOutcome{{spot(0.5, 0.5)}, 1, 0, 0};
    };
    vm->tools().setToolServices(tools);
    vm->tools().findSuspectDustInRoll(0.5);
    ASSERT_EQ(vm->tools().suspectRoll(), (DarkroomTools::SuspectDustRollProgress{0, 3}));
    ASSERT_TRUE(waitFor([&] { return loads.size() == 1; }));
    vm->removeFrame(id(2));
    release(*loads[0], DarkroomLoadedSource(scan()));
    ASSERT_TRUE(waitFor([&] { return loads.size() == 2; }));
    release(*loads[1], DarkroomLoadedSource(scan()));
    ASSERT_TRUE(waitFor([&] { return !vm->tools().suspectRoll(); }));
    EXPECT_EQ(vm->tools().dustNote(), DarkroomDustRules::rollSuspectSummaryText(2, 2, 0, 1, false));
    EXPECT_EQ(vm->tools().suspectRanIDs(), DarkroomIDSet({id(0), id(1)}));
}

TEST_F(DarkroomToolsTest, RollCheckCountsFailuresAndStops) {
    roll(3);
    dustEditing();
    vm->tools().findSuspectDustInRoll(0.5);
    ASSERT_TRUE(waitFor([&] { return loads.size() == 1; }));
    release(*loads[0], DarkroomLoadedSource(std::make_exception_ptr(std::runtime_error("unreadable"))));
    ASSERT_TRUE(waitFor([&] { return loads.size() == 2; }));
    EXPECT_EQ(vm->tools().suspectRoll(), (DarkroomTools::SuspectDustRollProgress{1, 3}));
    release(*loads[1], DarkroomLoadedSource(scan()));
    ASSERT_TRUE(waitFor([&] { return loads.size() == 3; }));
    vm->tools().stopSuspectCheck();
    release(*loads[2], DarkroomLoadedSource(scan()));
    ASSERT_TRUE(waitFor([&] { return !vm->tools().suspectRoll(); }));
    EXPECT_EQ(vm->tools().dustNote(), DarkroomDustRules::rollSuspectSummaryText(1, 0, 1, 0, true));
    EXPECT_TRUE(vm->tools().suspectRanIDs().contains(id(1)));
}

// --- Picker ---

TEST_F(DarkroomToolsTest, EyedropperRefusedWhileTheNegativeIsShown) {
    roll(1);
    vm->tools().setShowingNegative(true);
    vm->tools().setPicker(Picker::filmBase());
    vm->tools().setPicker(Picker::eyedropper(NegativeEyedropper::whitePoint));  // turns the negative off
    vm->tools().setShowingNegative(true);  // Space held again
    vm->tools().sampleColor(0.5, 0.5);
    EXPECT_EQ(vm->tools().pickerNote(), DarkroomSamplingRules::negativeShownNote());
    EXPECT_TRUE(vm->tools().picker());
    vm->tools().setShowingNegative(false);
    EXPECT_FALSE(vm->tools().pickerNote());
    // The dust canvas still on screen as the picker ends dust editing: nothing until the frame's render shows.
    dustEditing();
    vm->tools().setPicker(Picker::eyedropper(NegativeEyedropper::whitePoint));
    ASSERT_TRUE(vm->preview().previewIsDustCanvas());
    vm->tools().sampleColor(0.5, 0.5);
    EXPECT_TRUE(vm->tools().picker());
    EXPECT_FALSE(vm->tools().pickerNote());
}

// Four flat stripes across a scan, left to right: 0 (clear film), 0.2, 0.8 and 1.0 (beyond the white level).
Image stripes() {
    cv::Mat px(200, 400, CV_16UC4);
    const double values[4] = {0, 0.2, 0.8, 1.0};
    for (int y = 0; y < px.rows; ++y)
        for (int x = 0; x < px.cols; ++x) {
            const auto v = std::uint16_t(std::lround(values[x / 100] * 65535));
            px.at<cv::Vec4w>(y, x) = {v, v, v, 65535};
        }
    return Image(px);
}

// The black, white and grey points with the negative not shown: the spot under the click (mapped through the
// manual crop) goes to the solver, whose result is written to the frame as one undoable edit; a spot the
// solver refuses changes nothing and says so; a pinned value says it hit the slider limit. Both with the
// frame's canvas at hand and when the scan has to be loaded first.
TEST_F(DarkroomToolsTest, EyedropperWritesTheSolversResultForTheSpotUnderTheClick) {
    struct Case {
        const char* name;
        NegativeEyedropper point;
        NegativeManualCrop crop;
        double clickX;
        double stripe;  // the value under the click after the crop's mapping
        enum { written, pinned, refused } outcome;
    };
    const NegativeManualCrop rightHalf{0.5, 0, 0.5, 1};
    const Case cases[] = {
        {"black point on 0.8", NegativeEyedropper::blackPoint, {}, 0.625, 0.8, Case::written},
        {"black point on 0.2 pins white", NegativeEyedropper::blackPoint, {}, 0.375, 0.2, Case::pinned},
        {"black point on clear film", NegativeEyedropper::blackPoint, {}, 0.125, 0.0, Case::refused},
        {"white point beyond the white level", NegativeEyedropper::whitePoint, {}, 0.875, 1.0, Case::refused},
        {"white point on 0.8 pins black", NegativeEyedropper::whitePoint, {}, 0.625, 0.8, Case::pinned},
        {"white point on 0.2", NegativeEyedropper::whitePoint, {}, 0.375, 0.2, Case::written},
        {"grey point on 0.8", NegativeEyedropper::grayPoint, {}, 0.625, 0.8, Case::written},
        // 0.25 of the right half is 0.625 of the scan: the 0.8 stripe, not the clear film under 0.25.
        {"black point through the crop", NegativeEyedropper::blackPoint, rightHalf, 0.25, 0.8, Case::written},
    };
    for (const bool background : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (background ? " (loaded)" : " (canvas)"));
            source = stripes();
            sourceReady = !background;
            roll(1);
            vm->tools().setShowingNegative(false);
            edit(0, [&](NegativeBatchItem& f) { f.adjustments.crop = c.crop; });
            const NegativeBatchItem before = item(0);
            const auto profile = vm->queue().effectiveProfile(before);
            ASSERT_TRUE(profile);
            const auto expected = NegativeEyedropperSolver::solve(c.point, Vec3{c.stripe, c.stripe, c.stripe}, *profile,
                                                                  vm->queue().effectiveBase(before), FilmType::colorNegative,
                                                                  before.adjustments);
            ASSERT_EQ(expected.has_value(), c.outcome != Case::refused) << "the table's premise";
            if (expected) { ASSERT_EQ(expected->clamped, c.outcome == Case::pinned) << "the table's premise"; }
            vm->tools().setPicker(Picker::eyedropper(c.point));
            vm->tools().sampleColor(c.clickX, 0.5);
            EXPECT_FALSE(vm->tools().picker()) << "one click, one pick";
            if (background) {
                ASSERT_TRUE(waitFor([&] { return !loads.empty(); }));
                release(*loads.back(), DarkroomLoadedSource(stripes()));
                loads.clear();
                spin(10);
            }
            if (c.outcome == Case::refused) {
                EXPECT_EQ(item(0).adjustments, before.adjustments);
                EXPECT_EQ(vm->tools().pickerNote(), DarkroomSamplingRules::eyedropperRefusedNote(c.point));
                continue;
            }
            const NegativeAdjustments got = item(0).adjustments;
            for (std::size_t ch = 0; ch < 3; ++ch) {
                EXPECT_NEAR(got.black[ch], expected->adjustments.black[ch], 1e-3);
                EXPECT_NEAR(got.white[ch], expected->adjustments.white[ch], 1e-3);
                EXPECT_NEAR(got.gamma[ch], expected->adjustments.gamma[ch], 1e-3);
            }
            EXPECT_NE(got, before.adjustments);
            if (c.outcome == Case::pinned) {
                if (c.point == NegativeEyedropper::blackPoint) { EXPECT_EQ(got.white, (Vec3{-1, -1, -1})); }
                if (c.point == NegativeEyedropper::whitePoint) { EXPECT_EQ(got.black, (Vec3{1, 1, 1})); }
                EXPECT_EQ(vm->tools().pickerNote(), DarkroomSamplingRules::sliderLimitNote());
            } else {
                EXPECT_FALSE(vm->tools().pickerNote());
            }
            vm->undo();
            EXPECT_EQ(item(0).adjustments, before.adjustments) << "one undoable edit";
        }
    }
}

// A frame without an analysis result (being analysed again): the note asks to wait, nothing is sampled and the
// one-shot picker is spent.
TEST_F(DarkroomToolsTest, EyedropperOnAFrameBeingReanalysed) {
    roll(1);
    edit(0, [](NegativeBatchItem& f) { f.profile = std::nullopt; });
    const NegativeBatchItem before = item(0);
    vm->tools().setPicker(Picker::eyedropper(NegativeEyedropper::grayPoint));
    vm->tools().sampleColor(0.5, 0.5);
    EXPECT_EQ(vm->tools().pickerNote(), DarkroomSamplingRules::reanalyzingNote());
    EXPECT_FALSE(vm->tools().picker());
    EXPECT_EQ(item(0).adjustments, before.adjustments);
    EXPECT_TRUE(loads.empty());
}

// The film base sampled in the background goes to the frame that was clicked, onto its adjustments as they
// are when the colour comes back, and the history step is that frame's.
TEST_F(DarkroomToolsTest, BackgroundFilmBaseKeepsLaterEditsAndRecordsTheSampledFrame) {
    roll(2);
    sourceReady = false;
    vm->tools().setPicker(Picker::filmBase());
    vm->tools().sampleColor(0.5, 0.5);
    EXPECT_FALSE(vm->tools().picker());
    ASSERT_TRUE(waitFor([&] { return loads.size() == 1; }));
    edit(0, [](NegativeBatchItem& i) { i.adjustments.exposure = 0.7; });
    vm->select(id(1));
    release(*loads[0], DarkroomLoadedSource(scan()));
    ASSERT_TRUE(waitFor([&] { return item(0).sampledBase.has_value(); }));
    EXPECT_EQ(item(0).adjustments.exposure, 0.7);
    EXPECT_FALSE(item(1).sampledBase);
    EXPECT_TRUE(vm->baseLedger().manual.contains(id(0)));
    EXPECT_TRUE(vm->history().histories().contains(id(0)));
    EXPECT_FALSE(vm->history().histories().contains(id(1)));

    vm->select(id(0));
    vm->tools().clearSampledBase();
    EXPECT_FALSE(item(0).sampledBase);
    EXPECT_FALSE(vm->baseLedger().manual.contains(id(0)));
    EXPECT_FALSE(vm->baseLedger().autoAllowed.at(id(0)));
}

// A heal, an eyedropper pick and a film-base pick still under way when the roll is rebuilt. Files added give
// every frame a new id: the result lands on its frame under that id (a heal as one undoable edit, dust editing
// still on). A frame that was removed takes nothing, and no other frame does.
TEST_F(DarkroomToolsTest, ResultsLandingAfterARebuildFollowTheirFrame) {
    enum class Tool { heal, eyedropper, filmBase };
    for (const Tool tool : {Tool::heal, Tool::eyedropper, Tool::filmBase}) {
        for (const bool removed : {false, true}) {
            SCOPED_TRACE(std::string(tool == Tool::heal ? "heal" : tool == Tool::eyedropper ? "eyedropper" : "film base") +
                         (removed ? ", its frame removed" : ", files added"));
            source = stripes();
            sourceReady = tool == Tool::heal;  // a pick without the frame's canvas loads the scan first
            roll(2);
            heals.clear();
            loads.clear();
            manualMarks = 0;
            const NegativeBatchItem clicked = item(0), other = item(1);
            const QString clickedPath = vm->sourceURLs().at(0), otherPath = vm->sourceURLs().at(1);
            if (tool == Tool::heal) {
                dustEditing();
                vm->tools().healDust({{0.4, 0.4}});
                ASSERT_TRUE(waitFor([&] { return heals.size() == 1; }));
            } else {
                vm->tools().setPicker(tool == Tool::filmBase ? Picker::filmBase() : Picker::eyedropper(NegativeEyedropper::grayPoint));
                vm->tools().sampleColor(0.625, 0.5);
                ASSERT_TRUE(waitFor([&] { return loads.size() == 1; }));
            }

            if (removed) vm->removeFrame(clicked.id);
            else vm->importURLs(touch({QStringLiteral("f9.tif")}));
            if (tool == Tool::heal) healAll();
            else release(*loads[0], DarkroomLoadedSource(stripes()));
            spin(10);

            std::optional<NegativeBatchItem> landed;
            for (const NegativeBatchItem& i : vm->queue().items) {
                const QString path = vm->sourceURLs().at(qsizetype(i.sourceIndex));
                if (path == clickedPath) landed = i;
                if (path != otherPath) continue;
                EXPECT_EQ(i.adjustments, other.adjustments) << "no other frame takes the result";
                EXPECT_EQ(i.sampledBase, other.sampledBase);
            }
            if (removed) {
                EXPECT_FALSE(landed);
                EXPECT_TRUE(vm->baseLedger().manual.empty());
                continue;
            }
            ASSERT_TRUE(landed);
            ASSERT_NE(landed->id, clicked.id) << "the rebuild gave the frame a new id";
            EXPECT_EQ(vm->history().histories().value(landed->id).entries.size(), tool == Tool::filmBase ? 1u : 2u)
                << "the edit recorded in the frame's history";
            switch (tool) {
            case Tool::heal:
                EXPECT_EQ(landed->adjustments.dust.size(), 1u);
                EXPECT_TRUE(vm->tools().dustEditingActive());
                EXPECT_EQ(manualMarks, 1);
                break;
            case Tool::eyedropper:
                EXPECT_NE(landed->adjustments.gamma, clicked.adjustments.gamma);
                break;
            case Tool::filmBase:
                EXPECT_TRUE(landed->sampledBase);
                EXPECT_EQ(vm->baseLedger().manual, std::set<QUuid>{landed->id});
                break;
            }
        }
    }
}

// A pick that lands once another frame is selected redevelops the picked frame's light-table thumbnail with
// what it wrote.
TEST_F(DarkroomToolsTest, BackgroundPickRefreshesItsFramesThumbnail) {
    for (const Picker picker : {Picker::eyedropper(NegativeEyedropper::grayPoint), Picker::filmBase()}) {
        SCOPED_TRACE(picker == Picker::filmBase() ? "film base" : "eyedropper");
        if (!vm->queue().items.empty()) vm->closeRoll();
        source = stripes();
        sourceReady = true;
        analysedRoll({QStringLiteral("t0.tif"), QStringLiteral("t1.tif")});
        NegativeAutoProfile profile;  // one the grey point can solve for on the stripes
        profile.hi = {0.95, 0.95, 0.95};
        for (std::size_t i = 0; i < 2; ++i) edit(i, [&](NegativeBatchItem& f) { f.profile = profile; });
        loads.clear();
        vm->select(id(0));
        sourceReady = false;
        vm->tools().setPicker(picker);
        vm->tools().sampleColor(0.625, 0.5);
        ASSERT_TRUE(waitFor([&] { return loads.size() == 1; }));
        vm->select(id(1));
        pipeline->thumbnailCalls.clear();
        const NegativeBatchItem before = item(0);
        release(*loads[0], DarkroomLoadedSource(stripes()));
        ASSERT_TRUE(waitFor([&] { return item(0).adjustments != before.adjustments || item(0).sampledBase != before.sampledBase; }));
        const NegativeBatchItem picked = vm->queue().effectiveItem(item(0));
        const auto developed = std::find_if(pipeline->thumbnailCalls.begin(), pipeline->thumbnailCalls.end(), [&](const auto& c) {
            return c.adjustments == picked.adjustments && c.base == picked.sampledBase;
        });
        EXPECT_NE(developed, pipeline->thumbnailCalls.end()) << "the thumbnail shows the pick";
    }
}

// --- Clip recovery ---

TEST_F(DarkroomToolsTest, ClipRecoveryAndItsUndo) {
    roll(1);
    // Nothing clipped: the note only.
    vm->tools().recoverClipping();
    EXPECT_EQ(vm->tools().pickerNote(), DarkroomSamplingRules::notClippingNote());
    EXPECT_TRUE(vm->tools().clipRecovery().isEmpty());
    EXPECT_FALSE(vm->history().histories().contains(id(0)));

    // Black set too high: the shadows clip.
    edit(0, [](NegativeBatchItem& i) { i.adjustments.black = {1.5, 1.5, 1.5}; });
    const auto before = item(0).adjustments;
    vm->tools().recoverClipping();
    ASSERT_EQ(vm->tools().clipRecovery().size(), 1);
    EXPECT_LT(item(0).adjustments.black[0], 1.5);
    EXPECT_TRUE(vm->tools().canUndoClipRecovery());
    EXPECT_EQ(vm->history().histories().value(id(0)).entries.front(), before);

    edit(0, [](NegativeBatchItem& i) { i.adjustments.exposure = 0.3; });
    EXPECT_TRUE(vm->tools().canUndoClipRecovery());
    vm->tools().undoClipRecovery();
    EXPECT_EQ(item(0).adjustments.black, before.black);
    EXPECT_EQ(item(0).adjustments.exposure, 0.3);
    EXPECT_EQ(vm->tools().pickerNote(), DarkroomSamplingRules::clipUndoneNote());
    EXPECT_FALSE(vm->tools().canUndoClipRecovery());  // the points are no longer the record's

    sourceReady = false;
    vm->tools().recoverClipping();
    EXPECT_EQ(vm->tools().pickerNote(), DarkroomSamplingRules::frameNotReadyNote());
}

// --- Presets ---

TEST_F(DarkroomToolsTest, SavePresetFile) {
    roll(1, {QStringLiteral("a.dng")});
    edit(0, [](NegativeBatchItem& i) {
        i.adjustments.crop = {0.1, 0.1, 0.6, 0.6, 3, NegativeCropAspect::r3x2, false};
        i.adjustments.keepFilmEdge = true;
        i.adjustments.exposure = 0.4;
        i.sampledBase = Vec3{0.8, 0.6, 0.4};
    });
    EXPECT_TRUE(vm->tools().savePreset(QStringLiteral("Warm")));
    ASSERT_EQ(presets.presets().size(), 1u);
    const auto& p = presets.presets().front();
    EXPECT_EQ(QString::fromStdString(p.id), QString::fromStdString(p.id).toUpper());
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(p.id)).isNull());
    EXPECT_EQ(p.name, "Warm");
    EXPECT_EQ(p.baseDecode, NegativePreset::BaseDecode::nativeRaw);
    const auto adjustments = p.sidecar.makeAdjustments();
    EXPECT_EQ(adjustments.crop, NegativeManualCrop::identity());
    EXPECT_FALSE(adjustments.keepFilmEdge);
    EXPECT_EQ(adjustments.exposure, 0.4);
    QFile f(presets.filePath(p.id));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto json = nlohmann::json::parse(f.readAll().toStdString());
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"baseDecode", "name", "sidecar", "updatedAt"}));

    // The folder cannot be made: the banner, nothing listed.
    PresetStore blocked(dir.filePath(QStringLiteral("file")));
    touch({QStringLiteral("file")});
    DarkroomViewModel other(blocked, sessions, {clock, random, memory, &defaults, pipeline, exporter, heapRelease});
    other.importURLs(vm->sourceURLs());
    other.setQueue(vm->queue());
    other.select(id(0));
    EXPECT_FALSE(other.tools().savePreset(QStringLiteral("x")));
    EXPECT_EQ(other.errorBanner(), DarkroomSamplingRules::presetSaveFailedBanner());
}

TEST_F(DarkroomToolsTest, ApplyPresetBaseByDecodeKind) {
    roll(2, {QStringLiteral("a.nef"), QStringLiteral("b.tif")});
    NegativePreset preset;
    NegativeSidecar::Contents contents;
    contents.adjustments.exposure = 0.5;
    contents.adjustments.autoColorBalance = true;
    contents.sampledBase = Vec3{0.7, 0.5, 0.3};
    contents.geometry.orientation = NegativeOrientation::rotate90;
    preset.sidecar = NegativeSidecar::make(contents);
    preset.baseDecode = NegativePreset::BaseDecode::nativeRaw;
    edit(0, [](NegativeBatchItem& i) { i.adjustments.dust = {NegativeDustMark{{{0.5, 0.5}}, 0.01, {}, {}}}; });

    vm->tools().applyPreset(preset);  // RAW frame: the base travels
    EXPECT_EQ(item(0).sampledBase, (Vec3{0.7, 0.5, 0.3}));
    EXPECT_EQ(item(0).adjustments.exposure, 0.5);
    EXPECT_FALSE(item(0).adjustments.autoColorBalance);
    EXPECT_EQ(item(0).adjustments.dust.size(), 1u);
    EXPECT_EQ(item(0).orientation, NegativeOrientation::rotate90);
    EXPECT_TRUE(vm->baseLedger().manual.contains(id(0)));
    EXPECT_FALSE(vm->errorBanner());

    vm->select(id(1));  // a scan keeps its own base
    edit(1, [](NegativeBatchItem& i) { i.sampledBase = Vec3{0.1, 0.1, 0.1}; });
    vm->tools().applyPreset(preset);
    EXPECT_EQ(vm->errorBanner(), DarkroomSamplingRules::presetDecodeMismatchBanner());
    EXPECT_EQ(item(1).sampledBase, (Vec3{0.1, 0.1, 0.1}));
    EXPECT_EQ(item(1).adjustments.exposure, 0.5);

    // A flat RAW base never matches, not even on a RAW frame.
    vm->select(id(0));
    vm->setErrorBanner(std::nullopt);
    preset.baseDecode = NegativePreset::BaseDecode::flatRaw;
    edit(0, [](NegativeBatchItem& i) { i.sampledBase = Vec3{0.2, 0.2, 0.2}; });
    vm->tools().applyPreset(preset);
    EXPECT_EQ(vm->errorBanner(), DarkroomSamplingRules::presetDecodeMismatchBanner());
    EXPECT_EQ(item(0).sampledBase, (Vec3{0.2, 0.2, 0.2}));

    // No base in the preset: the frame's goes and the ledger says cleared.
    contents.sampledBase.reset();
    preset.sidecar = NegativeSidecar::make(contents);
    vm->tools().applyPreset(preset);
    EXPECT_FALSE(item(0).sampledBase);
    EXPECT_FALSE(vm->baseLedger().autoAllowed.at(id(0)));
}

// --- End to end ---

// A generated dusty scan: specks and a hair on a smooth scan. The check finds them, adopting every spot heals
// them, and the healed canvas matches the clean scan under the marks.
TEST_F(DarkroomToolsTest, DustyScanFoundAdoptedAndHealed) {
    const int w = 900, h = 600;
    cv::Mat clean(h, w, CV_16UC4), dusty;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = 30000 + 8000 * std::sin(x / 90.0) + 6000 * std::cos(y / 70.0);
            clean.at<cv::Vec4w>(y, x) = {std::uint16_t(v), std::uint16_t(v * 0.85), std::uint16_t(v * 0.7), 65535};
        }
    dusty = clean.clone();
    const cv::Point specks[] = {{150, 120}, {420, 200}, {700, 150}, {250, 420}, {600, 450}, {780, 380}};
    for (const auto& p : specks) cv::circle(dusty, p, 3, cv::Scalar(4000, 3500, 3000, 65535), cv::FILLED);
    cv::line(dusty, {300, 300}, {420, 340}, cv::Scalar(5000, 4500, 4000, 65535), 2);
    source = Image(dusty);
    roll(1);
    gateHeals = false;
    dustEditing();

    vm->tools().findSuspectDust(0.5);
    ASSERT_TRUE(waitFor([&] { return !vm->tools().suspectBusy(); }));
    const std::size_t listed = vm->tools().suspectDust().value(id(0)).size();
    EXPECT_GE(listed, 7u);
    EXPECT_TRUE(vm->tools().dustNote());
    while (vm->tools().currentSuspect()) vm->tools().adoptSuspect();
    ASSERT_TRUE(waitUntil([&] { return vm->tools().dustTask() && vm->tools().dustTask()->isFinished(); }, 20000));
    spin(5);
    const auto& marks = item(0).adjustments.dust;
    ASSERT_GE(marks.size(), 7u);
    EXPECT_FALSE(vm->tools().suspectDust().contains(id(0)));

    const NegativeGeometry g;
    const auto healed = NegativeDust::heal(NegativeDust::frameCanvas(Image(dusty), g, std::nullopt, false), marks).image;
    const auto reference = NegativeDust::frameCanvas(Image(clean), g, std::nullopt, false).image;
    ASSERT_EQ(healed.pixels.size(), reference.pixels.size());
    const auto lab = [](const Image& image) {
        cv::Mat rgb, out;
        cv::cvtColor(image.pixels, rgb, cv::COLOR_RGBA2RGB);
        rgb.convertTo(rgb, CV_32F, 1.0 / Image::unitValue(image.pixels.depth()));
        cv::cvtColor(rgb, out, cv::COLOR_RGB2Lab);
        return out;
    };
    const cv::Mat a = lab(healed), b = lab(reference);
    double worst = 0, sum = 0;
    int n = 0;
    const int W = healed.pixelWidth(), H = healed.pixelHeight();
    for (const auto& m : marks) {
        const auto view = NegativeDust::frameCanvas(Image(dusty), g, std::nullopt, false).view.mapMarkToView(m, W, H);
        const auto px = view.pixelMark(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (pointStrokeDistance({x + 0.5, y + 0.5}, px.pts) > px.r) continue;
                const cv::Vec3f d = a.at<cv::Vec3f>(y, x) - b.at<cv::Vec3f>(y, x);
                const double e = std::sqrt(d.dot(d));
                worst = std::max(worst, e);
                sum += e;
                ++n;
            }
    }
    ASSERT_GT(n, 0);
    EXPECT_LT(sum / n, 2.0) << "worst " << worst;
}

} // namespace
} // namespace morv::test
