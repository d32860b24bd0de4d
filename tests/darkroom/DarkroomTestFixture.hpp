#pragma once
// The darkroom view model under test with every service replaced: a settable clock, counted ids, a memory
// source fired by hand, and a frame pipeline and an exporter whose every call waits until the test releases
// it, so that each interleaving of the view model's tasks can be set up headless and in a fixed order.
#include "darkroom/DarkroomExportService.hpp"
#include "darkroom/DarkroomFramePipeline.hpp"
#include "darkroom/DarkroomTestSeam.hpp"
#include "darkroom/DarkroomToolServices.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "negative/DustCanvas.hpp"
#include "platform/IdleHeapRelease.hpp"
#include "platform/Image.hpp"
#include "platform/MemoryPressureSource.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSession.hpp"
#include "roll/PresetStore.hpp"
#include "samples/DarkroomSample.hpp"
#include "support/TestSupport.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>


namespace morv::test {

using Seam = DarkroomTestSeam;

class FakeDarkroomClock final : public DarkroomClock {
public:
    QDateTime time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    QDateTime now() const override { return time; }
};

// Ids 00000000-0000-0000-0000-000000000001, …2, … in the order they are asked for.
class CountingRandom final : public DarkroomRandom {
public:
    int count = 0;
    QUuid makeID() override { return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(++count, 12, 10, QChar(u'0'))); }
};

class FakeMemorySource final : public MemoryPressureSource {
public:
    bool started = false;
    bool cancelled = false;
    void start() override { started = true; }
    void cancel() override { cancelled = true; }
    // A report as the system would send it; nothing once cancelled.
    void fire(Level level) {
        if (started && !cancelled) emit pressure(level);
    }
};

// One gated call: the caller waits until release() hands it its answer (resumed from the event loop).
template <class Answer, class Request>
struct GatedCall {
    Request request;
    std::optional<Answer> answer;
    std::coroutine_handle<> waiter;

    bool released() const { return answer.has_value(); }
    void release(Answer a) {
        answer = std::move(a);
        if (const std::coroutine_handle<> w = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [w] { w.resume(); }, Qt::QueuedConnection);
    }
    struct Awaiter {
        GatedCall* call;
        bool await_ready() const noexcept { return call->answer.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { call->waiter = h; }
        void await_resume() const noexcept {}
    };
};

// A finished analysis with small plain thumbnails (grey levels tell them apart).
inline NegativeFramePipeline::Analysis fakeAnalysis(double lo = 0.1) {
    NegativeFramePipeline::Analysis a;
    a.profile.lo = {lo, lo, lo};
    a.positiveThumb = cv::Mat(4, 6, CV_8UC4, cv::Scalar(200, 200, 200, 255));
    a.negativeThumb = cv::Mat(5, 7, CV_8UC4, cv::Scalar(60, 60, 60, 255));
    a.orientedThumb = cv::Mat(3, 5, CV_8UC4, cv::Scalar(90, 90, 90, 255));
    a.frameCrop = NegativeCrop{0.05, 0.05, 0.04, 0.04};
    return a;
}

class GatedPipeline final : public DarkroomFramePipeline {
public:
    using Call = GatedCall<DarkroomAnalysisOutcome, DarkroomAnalysisRequest>;
    std::deque<std::shared_ptr<Call>> calls;  // every analysis asked for, in order

    struct ThumbnailCall {
        QSize source;
        FilmType filmType;
        NegativeAutoProfile profile;
        std::optional<Vec3> base;
        NegativeAdjustments adjustments;
    };
    std::vector<ThumbnailCall> thumbnailCalls;
    bool thumbnailFails = false;

    using SourceCall = GatedCall<DarkroomSourceOutcome, DarkroomSourceRequest>;
    using RenderCall = GatedCall<DarkroomPreviewOutcome, DarkroomPreviewRequest>;
    std::deque<std::shared_ptr<SourceCall>> sourceCalls;  // every preview-source decode asked for
    std::deque<std::shared_ptr<RenderCall>> renderCalls;  // every preview or zoom develop asked for

    QCoro::Task<DarkroomSourceOutcome> loadPreviewSource(DarkroomSourceRequest request) override {
        auto call = std::make_shared<SourceCall>();
        call->request = std::move(request);
        sourceCalls.push_back(call);
        co_await SourceCall::Awaiter{call.get()};
        co_return *call->answer;
    }
    QCoro::Task<DarkroomPreviewOutcome> renderPreview(DarkroomPreviewRequest request) override {
        auto call = std::make_shared<RenderCall>();
        call->request = std::move(request);
        renderCalls.push_back(call);
        co_await RenderCall::Awaiter{call.get()};
        co_return *call->answer;
    }

    QCoro::Task<DarkroomAnalysisOutcome> analyzeFrame(DarkroomAnalysisRequest request) override {
        auto call = std::make_shared<Call>();
        call->request = std::move(request);
        calls.push_back(call);
        co_await Call::Awaiter{call.get()};
        co_return *call->answer;
    }

    // Thumbnails come back 8 × 8 in the grey level of the profile's lo, so a test sees which profile was used.
    std::optional<QImage> developThumbnail(const QImage& negative, FilmType filmType, const NegativeAutoProfile& profile,
                                           const std::optional<Vec3>& base, const NegativeAdjustments& adjustments) override {
        thumbnailCalls.push_back({negative.size(), filmType, profile, base, adjustments});
        if (thumbnailFails) return std::nullopt;
        QImage out(8, 8, QImage::Format_RGBA8888);
        const int g = int(profile.lo[0] * 255);
        out.fill(QColor(g, g, g));
        return out;
    }

    // The calls not yet released.
    std::vector<std::shared_ptr<Call>> waiting() const {
        std::vector<std::shared_ptr<Call>> out;
        for (const auto& c : calls)
            if (!c->released()) out.push_back(c);
        return out;
    }
    void succeed(std::size_t index, NegativeFramePipeline::Analysis analysis = fakeAnalysis()) {
        calls.at(index)->release(DarkroomAnalysisOutcome(std::move(analysis)));
    }
    template <class Error>
    void fail(std::size_t index, Error error) {
        calls.at(index)->release(DarkroomAnalysisOutcome(std::make_exception_ptr(std::move(error))));
    }
};

class GatedExporter final : public DarkroomExportService {
public:
    struct Request {
        std::vector<NegativeBatchItem> items;
        DarkroomExporter::Settings settings;
        DarkroomExporter::Progress progress;
        std::stop_token stop;
    };
    using Call = GatedCall<DarkroomExporter::RunResult, Request>;
    std::deque<std::shared_ptr<Call>> calls;
    std::function<void(const std::vector<NegativeBatchItem>&)> onCall;  // as a run begins: what the exporter reads then

    QCoro::Task<DarkroomExporter::RunResult> exportItems(std::vector<NegativeBatchItem> items,
                                                         DarkroomExporter::Settings settings,
                                                         DarkroomExporter::Progress progress,
                                                         std::stop_token stop) override {
        if (onCall) onCall(items);
        auto call = std::make_shared<Call>();
        call->request = {std::move(items), std::move(settings), std::move(progress), std::move(stop)};
        calls.push_back(call);
        co_await Call::Awaiter{call.get()};
        co_return *call->answer;
    }
};

// Calls of the operations the fixture overrides, and the session's writes.
struct OverriddenCalls {
    int saveSession = 0, autoExportNext = 0, updateEdgePrintSummary = 0, startNextEdgeRead = 0;
    bool readEdgePrint = false;  // the answer of shouldReadEdgePrint
};

class DarkroomFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    PresetStore presets{dir.filePath(QStringLiteral("presets"))};
    DarkroomSessionStore sessions{dir.filePath(QStringLiteral("session.json"))};
    UserDefaults defaults{dir.filePath(QStringLiteral("settings.ini"))};
    std::shared_ptr<FakeDarkroomClock> clock = std::make_shared<FakeDarkroomClock>();
    std::shared_ptr<CountingRandom> random = std::make_shared<CountingRandom>();
    std::shared_ptr<FakeMemorySource> memory = std::make_shared<FakeMemorySource>();
    std::shared_ptr<GatedPipeline> pipeline = std::make_shared<GatedPipeline>();
    std::shared_ptr<GatedExporter> exporter = std::make_shared<GatedExporter>();
    // The heap's releases once the work is idle, counted, after a moment short enough for a test.
    int heapReleases = 0;
    std::shared_ptr<IdleHeapRelease> heapRelease =
        std::make_shared<IdleHeapRelease>(std::chrono::milliseconds(20), [this] { ++heapReleases; });
    OverriddenCalls overridden;
    std::unique_ptr<DarkroomViewModel> vm;
    // The sample programme, never the process's: the consent answer and the kinds handed to the sink.
    bool sampleConsent = false;
    std::vector<DarkroomSample::Kind> samples;

    // Capture runs in place, so a sample reaches `samples` before the hook returns.
    void useFakeSamples(DarkroomToolServices& tools) {
        tools.sampleConsent = [this] { return sampleConsent; };
        tools.sampleSink = [this](DarkroomSample s) { samples.push_back(s.kind); };
        tools.runSampleCapture = [](std::function<void()> work) { work(); };
    }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        vm = makeViewModel();
    }
    void TearDown() override {
        // Release what is still gated so that no coroutine stays suspended past the test.
        const auto over = [] { return std::make_exception_ptr(std::runtime_error("test over")); };
        for (const auto& c : pipeline->calls)
            if (!c->released()) c->release(DarkroomAnalysisOutcome(over()));
        for (const auto& c : pipeline->sourceCalls)
            if (!c->released()) c->release(DarkroomSourceOutcome(over()));
        for (const auto& c : pipeline->renderCalls)
            if (!c->released()) c->release(DarkroomPreviewOutcome(over()));
        vm.reset();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<DarkroomViewModel> makeViewModel() {
        DarkroomServices services;
        services.clock = clock;
        services.random = random;
        services.memorySource = memory;
        services.settings = &defaults;
        services.pipeline = pipeline;
        services.exporter = exporter;
        services.heapRelease = heapRelease;
        auto model = std::make_unique<DarkroomViewModel>(presets, sessions, services);
        DarkroomViewModel::OperationOverrides ops;
        ops.autoExportNext = [this] { ++overridden.autoExportNext; };
        ops.updateEdgePrintSummary = [this] { ++overridden.updateEdgePrintSummary; };
        ops.startNextEdgeRead = [this] { ++overridden.startNextEdgeRead; };
        ops.shouldReadEdgePrint = [this](const QString&) { return overridden.readEdgePrint; };
        model->setOperationOverrides(ops);
        DarkroomToolServices tools;
        useFakeSamples(tools);
        model->tools().setToolServices(tools);
        QObject::connect(model.get(), &DarkroomViewModel::sessionSaved, [this] { ++overridden.saveSession; });
        return model;
    }

    // Empty files (and their folders) under the test folder; returns their absolute paths.
    QStringList touch(const QStringList& relative) {
        QStringList out;
        for (const QString& r : relative) {
            const QString path = dir.filePath(r);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
            out.append(QFileInfo(path).absoluteFilePath());
        }
        return out;
    }
    QString path(const QString& relative) const { return QFileInfo(dir.filePath(relative)).absoluteFilePath(); }

    // Runs the event loop until the pipeline has `count` calls waiting and the roll's derivation is done.
    bool waitForAnalyses(std::size_t count) {
        return waitUntil([&] { return pipeline->waiting().size() >= count && !vm->rollMatch().rollDerivationTask(); });
    }
    // No run is active or pending and the roll's shared base is derived.
    bool idle() const { return !vm->isRunning() && !vm->pipelineTask() && !vm->rollMatch().rollDerivationTask(); }
    // Runs the event loop until the view model is idle.
    bool waitForIdle() {
        return waitUntil([&] { return idle(); });
    }
    // Lets queued steps run (tasks resume from the event loop).
    static void spin(int turns = 5) {
        for (int i = 0; i < turns; ++i) QCoreApplication::processEvents();
    }

    // The files imported (empty, under the test folder) and every frame analysed, in roll order.
    void analysedRoll(const QStringList& names) {
        vm->importURLs(touch(names));
        for (int i = 0; i < names.size(); ++i) {
            ASSERT_TRUE(waitForAnalyses(1));
            pipeline->calls.at(pipeline->calls.size() - 1)->release(DarkroomAnalysisOutcome(fakeAnalysis()));
        }
        ASSERT_TRUE(waitForIdle());
    }
    // An export of the whole roll under way, its exporter having reported `done` of the frames.
    void exportUnderWay(int done) {
        vm->exportRuns().startExport(vm->queue().items, DarkroomExportSettings{}, false);
        ASSERT_TRUE(waitUntil([&] { return !exporter->calls.empty(); }));
        exporter->calls.back()->request.progress(done, int(vm->queue().items.size()));
        spin();
    }
    // r/1.tif … r/n.tif
    static QStringList rollNames(int n) {
        QStringList names;
        for (int i = 1; i <= n; ++i) names.append(QStringLiteral("r/%1.tif").arg(i));
        return names;
    }

    // Every analysis asked for answered by `answer`, until the view model is idle.
    bool analyseWaiting(const std::function<DarkroomAnalysisOutcome(const DarkroomAnalysisRequest&)>& answer) {
        return waitUntil([&] {
            for (const auto& c : pipeline->waiting()) c->release(answer(c->request));
            return pipeline->waiting().empty() && idle();
        });
    }
    bool analyseWaiting(const NegativeFramePipeline::Analysis& analysis = fakeAnalysis()) {
        return analyseWaiting([&](const DarkroomAnalysisRequest&) { return DarkroomAnalysisOutcome(analysis); });
    }
    // The roll's film type switched as the film menu does, and every frame analysed again under it.
    void switchFilmType(FilmType type) {
        vm->setFilmType(type);
        ASSERT_TRUE(analyseWaiting());
    }
    // Frame detection switched off for frame `index`, which is then analysed again (to `analysis`); the
    // selection stays.
    void frameDetectionOff(std::size_t index, const NegativeFramePipeline::Analysis& analysis = fakeAnalysis()) {
        const std::optional<QUuid> selected = vm->selectedID();
        vm->select(item(index).id);
        vm->setFrameDetection(false);
        ASSERT_TRUE(analyseWaiting(analysis));
        vm->select(selected);
    }
    // A preview source of the frame as it is now, cut from a plain 16-bit scan.
    static DarkroomSourceOutcome decodedSource(const NegativeBatchItem& frame) {
        const Image scan(cv::Mat(40, 60, CV_16UC4, cv::Scalar(30000, 24000, 18000, 65535)));
        const NegativeGeometry geometry = frame.geometry();
        auto source = std::make_shared<DarkroomPreviewSource>();
        source->framed = NegativeDust::frameCanvas(scan, geometry, frame.frameCrop, false);
        source->whole = NegativeDust::frameCanvas(scan, geometry, frame.frameCrop, true);
        return DarkroomPreviewSourcePtr(std::move(source));
    }
    // The selected frame's preview rendered as the tools now stand (on the crop or dust canvas while that
    // editing is on): its source decoded and every render asked for answered with `picture` (a plain grey one
    // when none is given), until no render is left in flight.
    bool renderPreview(QImage picture = {}) {
        if (picture.isNull()) {
            picture = QImage(6, 4, QImage::Format_RGBA8888);
            picture.fill(Qt::gray);
        }
        return waitUntil([&] {
            const std::optional<NegativeBatchItem> selected = vm->selectedItem();
            if (!selected) return false;
            for (const auto& c : pipeline->sourceCalls)
                if (!c->released()) c->release(decodedSource(*selected));
            for (const auto& c : pipeline->renderCalls)
                if (!c->released()) c->release(DarkroomPreviewOutcome(DarkroomPreviewRendered{picture, nullptr}));
            return !vm->preview().previewImage().isNull() && !vm->preview().previewRenderInFlight() &&
                   vm->preview().previewIsCropCanvas() == vm->tools().cropEditingActive() &&
                   vm->preview().previewIsDustCanvas() == vm->tools().dustEditingActive();
        });
    }
    // Frame `index` selected and its preview source decoded, so that the tools have its canvas.
    void selectDecoded(std::size_t index) {
        vm->select(item(index).id);
        const QString path = vm->sourceURLs().at(qsizetype(item(index).sourceIndex));
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& c : pipeline->sourceCalls)
                if (!c->released() && c->request.path == path) c->release(decodedSource(item(index)));
            return vm->preview().cachedPreviewSource(item(index)) != nullptr;
        }));
    }
    // Dust editing begun on frame `index`.
    void beginDustEditing(std::size_t index) {
        selectDecoded(index);
        vm->tools().beginDustEditing();
        ASSERT_EQ(vm->tools().dustEditingID(), item(index).id);
    }
    // The likely-dust check of frame `index` run to its end, its detector finding `found`; dust editing stays on
    // the frame, and later checks find `found` too.
    void checkForDust(std::size_t index, std::vector<NegativeDustMark> found) {
        DarkroomToolServices tools = vm->tools().toolServices();
        tools.detectSuspects = [found](NegativeDust::Canvas, std::vector<NegativeDustMark>, std::vector<NegativeDustMark>,
                                       FilmType, double, DarkroomWorkPriority) -> QCoro::Task<DarkroomSuspectSearch> {
            co_return NegativeFramePipeline::SuspectDustOutcome{found, std::int64_t(found.size()), 0, 0};
        };
        vm->tools().setToolServices(tools);
        beginDustEditing(index);
        vm->tools().findSuspectDust(0.5);
        ASSERT_TRUE(vm->tools().suspectBusy());
        ASSERT_TRUE(waitUntil([&] { return !vm->tools().suspectBusy(); }));
    }
    // The film base of frame `index` picked by hand with the film-base picker; frame `index` stays selected.
    void pickBase(std::size_t index) {
        selectDecoded(index);
        vm->tools().setPicker(DarkroomPickerMode::filmBase());
        vm->tools().sampleColor(0.5, 0.5);
        ASSERT_TRUE(vm->baseLedger().manual.contains(item(index).id));
    }

    NegativeBatchItem item(std::size_t index) const { return vm->queue().items.at(index); }
    NegativeBatchItem::State::Kind stateOf(std::size_t index) const { return item(index).state.kind; }
};

} // namespace morv::test
