#pragma once
// The frame work the darkroom view model hands to the negative pipeline: the analysis of one frame, off the
// main thread, and the small develop of a thumbnail.
#include "darkroom/DarkroomPreviewRender.hpp"
#include "negative/FrameRender.hpp"

#include <QImage>
#include <QString>

#include <exception>
#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

namespace morv {

struct DarkroomAnalysisRequest {
    QString path;
    FilmType filmType = FilmType::colorNegative;
    NegativeGeometry geometry;
    bool useFrameCrop = true;
    std::optional<NegativeFramePipeline::PreviousCrop> keptCrop;
    bool wantsEdgeStrips = false;
};

// The analysis, or what it threw.
using DarkroomAnalysisOutcome = std::variant<NegativeFramePipeline::Analysis, std::exception_ptr>;

class DarkroomFramePipeline {
public:
    virtual ~DarkroomFramePipeline() = default;

    // Runs the analysis away from the main thread, one at a time, and never throws. The work holds only
    // copies: the pipeline object may go away while it runs.
    virtual QCoro::Task<DarkroomAnalysisOutcome> analyzeFrame(DarkroomAnalysisRequest request) = 0;

    // A positive thumbnail developed from a negative thumbnail (RGBA 8-bit), synchronously; nothing when
    // the develop yields no image.
    virtual std::optional<QImage> developThumbnail(const QImage& negative, FilmType filmType,
                                                   const NegativeAutoProfile& profile, const std::optional<Vec3>& base,
                                                   const NegativeAdjustments& adjustments) = 0;

    // The preview's source decode and develop, away from the main thread; they never throw.
    virtual QCoro::Task<DarkroomSourceOutcome> loadPreviewSource(DarkroomSourceRequest request) = 0;
    virtual QCoro::Task<DarkroomPreviewOutcome> renderPreview(DarkroomPreviewRequest request) = 0;
};

// The negative pipeline itself.
class StandardDarkroomPipeline final : public DarkroomFramePipeline {
public:
    QCoro::Task<DarkroomAnalysisOutcome> analyzeFrame(DarkroomAnalysisRequest request) override;
    std::optional<QImage> developThumbnail(const QImage& negative, FilmType filmType, const NegativeAutoProfile& profile,
                                           const std::optional<Vec3>& base, const NegativeAdjustments& adjustments) override;
    QCoro::Task<DarkroomSourceOutcome> loadPreviewSource(DarkroomSourceRequest request) override;
    QCoro::Task<DarkroomPreviewOutcome> renderPreview(DarkroomPreviewRequest request) override;
};

// An 8-bit RGBA raster (as the analysis gives) as an image of its own, and back.
QImage thumbnailImage(const cv::Mat& rgba8);
cv::Mat thumbnailPixels(const QImage& image);

} // namespace morv
