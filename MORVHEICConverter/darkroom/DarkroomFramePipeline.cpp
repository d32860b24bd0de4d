/*
 * Runs the decode, develop and analysis jobs on worker pools, so that a caller awaits a result
 * instead of blocking on it. Each asynchronous call copies its request into a lambda, and
 * runDetached brings back the value or the exception in one outcome. The thumbnail develop takes
 * another path: it runs in the calling thread, between the two converters that turn a QImage into
 * a matrix and back.
 */
#include "darkroom/DarkroomFramePipeline.hpp"

#include "negative/DevelopChain.hpp"
#include "platform/WorkPools.hpp"

#include <QUrl>

#include <qcoro/qcorofuture.h>

namespace morv {
namespace {

// The pools are never deleted, so no pool destructor runs while the program's statics are torn
// down.
WorkPool* poolOf(int threads) { return new WorkPool(threads); }

// One analysis at a time; the analysis spreads its own pixel work over the cores.
WorkPool& analysisPool() {
    static WorkPool* pool = poolOf(1);
    return *pool;
}

// The preview's work, apart from the analysis: a slider move must not wait for a frame being analysed.
WorkPool& previewPool() {
    static WorkPool* pool = poolOf(2);
    return *pool;
}

// The work's value, or what it threw, from a thread of the pool.
template <class Outcome, class F>
QCoro::Task<Outcome> runDetached(WorkPool& pool, F work) {
    QFuture<Outcome> future = runOn(pool, [work = std::move(work)]() -> Outcome {
        try {
            return work();
        } catch (...) {
            // Caught on the worker, so that a failed job reaches the awaiting caller as an
            // ordinary outcome.
            return std::current_exception();
        }
    });
    co_return co_await future;
}

} // namespace

QCoro::Task<DarkroomSourceOutcome> StandardDarkroomPipeline::loadPreviewSource(DarkroomSourceRequest request) {
    return runDetached<DarkroomSourceOutcome>(previewPool(), [request] { return decodePreviewSource(request); });
}

QCoro::Task<DarkroomPreviewOutcome> StandardDarkroomPipeline::renderPreview(DarkroomPreviewRequest request) {
    return runDetached<DarkroomPreviewOutcome>(previewPool(), [request] { return developPreview(request); });
}

QCoro::Task<DarkroomAnalysisOutcome> StandardDarkroomPipeline::analyzeFrame(DarkroomAnalysisRequest request) {
    return runDetached<DarkroomAnalysisOutcome>(analysisPool(), [request] {
        return NegativeFramePipeline::analyze(QUrl::fromLocalFile(request.path), request.filmType, request.geometry,
                                              request.useFrameCrop, request.keptCrop, request.wantsEdgeStrips);
    });
}

std::optional<QImage> StandardDarkroomPipeline::developThumbnail(const QImage& negative, FilmType filmType,
                                                                 const NegativeAutoProfile& profile,
                                                                 const std::optional<Vec3>& base,
                                                                 const NegativeAdjustments& adjustments) {
    if (negative.isNull()) return std::nullopt;
    try {
        const Image source(thumbnailPixels(negative));
        const Image developed = developNegative(source, filmType, profile, base, adjustments, 0, true);
        const QImage out = thumbnailImage(NegativeFramePipeline::rasterize(developed, false));
        if (out.isNull()) return std::nullopt;
        return out;
    } catch (const std::exception&) {
        // OpenCV's exceptions derive from std::exception and end here too; the caller just gets no
        // thumbnail.
        return std::nullopt;
    }
}

QImage thumbnailImage(const cv::Mat& rgba8) {
    if (rgba8.empty() || rgba8.type() != CV_8UC4) return {};
    // This view only borrows the matrix's pixels, with step as its row length; the copy gives the
    // result memory of its own.
    const QImage view(rgba8.data, rgba8.cols, rgba8.rows, int(rgba8.step), QImage::Format_RGBA8888);
    return view.copy();
}

cv::Mat thumbnailPixels(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // The matrix points into the local rgba image, which dies on return, hence the clone.
    const cv::Mat view(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()), size_t(rgba.bytesPerLine()));
    return view.clone();
}

} // namespace morv
