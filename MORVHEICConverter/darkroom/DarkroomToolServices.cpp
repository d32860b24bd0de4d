/*
 * Builds the default set of callables that the darkroom tools run their heavy work through. The
 * heal search, the suspect search and the source decoding go through one helper, which picks a
 * thread pool by priority and hands back a task the caller can await. Failures caught on the
 * worker travel back as values: an empty optional for the heal search, an exception_ptr inside the
 * variant for the other two. previewSource and commitEdit stay empty here, which callers must test
 * for before calling them.
 */
#include "darkroom/DarkroomToolServices.hpp"

#include "negative/NegativeDust.hpp"
#include "negative/NegativeFramePipeline.hpp"
#include "samples/DarkroomImproveModel.hpp"
#include "samples/DarkroomSample.hpp"
#include "samples/DarkroomSampleReporter.hpp"
#include "platform/WorkPools.hpp"

#include <QUrl>

#include <qcoro/qcorofuture.h>

namespace morv {
namespace {

// Utility work (the whole-roll check) gets one low-priority thread of its own, so a frame the user waits on
// never queues behind it.
WorkPool& utilityPool() {
    // Created on first use and deliberately left allocated, so no pool destructor runs during
    // static destruction at exit.
    static auto* utility = new WorkPool(1, QThread::LowPriority);
    return *utility;
}

// R is named by the caller and F is deduced; the work has to return exactly R, because both
// branches must yield a QFuture<R>.
template <class R, class F>
QCoro::Task<R> detached(DarkroomWorkPriority priority, F work) {
    QFuture<R> future = priority == DarkroomWorkPriority::userInitiated ? runInBackground(std::move(work))
                                                                         : runOn(utilityPool(), std::move(work));
    co_return co_await future;
}

} // namespace

DarkroomToolServices DarkroomToolServices::standard() {
    DarkroomToolServices s;
    s.manualMarkStored = [](const QUuid&, const NegativeDustMark&) { DarkroomImproveModel::shared().offerConsentIfNeeded(); };
    s.sampleConsent = [] { return DarkroomImproveModel::shared().consentOn(); };
    s.sampleSink = [](DarkroomSample sample) { DarkroomSampleReporter::shared().enqueue(std::move(sample)); };
    s.runSampleCapture = [](std::function<void()> work) {
        // A pool of its own, so captures never wait behind a whole-roll check.
        static auto* capture = new WorkPool(1, QThread::LowPriority);
        runOn(*capture, std::move(work));
    };
    s.healSource = [](NegativeDust::Canvas canvas, NegativeDustMark mark, std::vector<NegativeDustMark> others) {
        return detached<std::optional<NegativeDustMark>>(
            DarkroomWorkPriority::userInitiated, [canvas = std::move(canvas), mark = std::move(mark), others = std::move(others)] {
                try {
                    return autoCloneSource(mark, others, canvas);
                } catch (const std::exception&) {
                    // The lambda's return type is deduced, so this must spell out the same
                    // optional type as the other return; a bare std::nullopt would not compile.
                    return std::optional<NegativeDustMark>();
                }
            });
    };
    s.detectSuspects = [](NegativeDust::Canvas canvas, std::vector<NegativeDustMark> marks,
                          std::vector<NegativeDustMark> ignored, FilmType filmType, double sensitivity,
                          DarkroomWorkPriority priority) {
        // The explicit return type lets an outcome and an exception_ptr both convert to the
        // variant.
        return detached<DarkroomSuspectSearch>(
            priority, [canvas = std::move(canvas), marks = std::move(marks), ignored = std::move(ignored), filmType,
                       sensitivity]() -> DarkroomSuspectSearch {
                try {
                    return NegativeFramePipeline::detectSuspectDust(canvas, marks, ignored, filmType, sensitivity);
                } catch (...) {
                    // The exception_ptr keeps the exception alive beyond this thread, so the
                    // awaiting side can inspect or rethrow it.
                    return std::current_exception();
                }
            });
    };
    s.loadSource = [](QString path, FilmType filmType, DarkroomWorkPriority priority) {
        return detached<DarkroomLoadedSource>(priority, [path = std::move(path), filmType]() -> DarkroomLoadedSource {
            try {
                using NegativeFramePipeline::kPreviewMaxPixel;
                return NegativeFramePipeline::loadSource(QUrl::fromLocalFile(path), kPreviewMaxPixel, filmType);
            } catch (...) {
                return std::current_exception();
            }
        });
    };
    return s;
}

} // namespace morv
