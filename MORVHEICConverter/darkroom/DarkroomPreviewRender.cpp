/*
 * Turns a film frame's file into a developed preview picture in two stages. Decoding loads the
 * file once and cuts two canvases from that one image, one framed and one uncut, along with the
 * positive matrix and a picture of the negative. Developing takes that finished source, swaps in a
 * healed image where there is one, and runs the develop pass to a QImage. It only reads the
 * source, so one decode can serve many renders with changed adjustments.
 */
#include "darkroom/DarkroomPreviewRender.hpp"

#include "darkroom/DarkroomFrameGuards.hpp"
#include "darkroom/DarkroomFramePipeline.hpp"
#include "negative/DevelopChain.hpp"
#include "negative/FrameError.hpp"
#include "negative/NegativeDust.hpp"
#include "negative/PositiveMatrixCache.hpp"

#include <QUrl>

#include <new>

namespace morv {

DarkroomPreviewSourcePtr decodePreviewSource(const DarkroomSourceRequest& r) {
    const QUrl url = QUrl::fromLocalFile(r.path);
    const Image source = NegativeFramePipeline::loadSource(url, r.maxPixel, r.filmType);
    auto out = std::make_shared<DarkroomPreviewSource>();
    out->framed = NegativeDust::frameCanvas(source, r.geometry, r.frameCrop, false);
    out->whole = NegativeDust::frameCanvas(source, r.geometry, r.frameCrop, true);
    out->positiveMatrix = NegativeFramePipeline::cachedPositiveMatrix(url, r.filmType);
    try {
        out->negative = thumbnailImage(NegativeFramePipeline::rasterize(out->whole.image, false));
    } catch (const std::exception&) {
        // the negative view stays empty; the preview itself does not need it
    }
    return out;
}

DarkroomPreviewRendered developPreview(const DarkroomPreviewRequest& r) {
    const NegativeBatchItem& frame = r.effective;
    const bool keepEdge = frame.adjustments.keepFilmEdge;
    const NegativeDust::Canvas& canvas = keepEdge ? r.source->whole : r.source->framed;
    try {
        DarkroomPreviewRendered out;
        const Image* input = &canvas.image;
        // A cached heal wins over healDust and is not compared with the frame's marks or canvas,
        // so the caller must pass one made for both.
        if (r.cachedHeal) {
            out.heal = r.cachedHeal;
        } else if (r.healDust) {
            NegativeDust::HealResult healed = NegativeDust::heal(canvas, frame.adjustments.dust);
            out.heal = std::make_shared<const DarkroomDustHeal>(DarkroomDustHeal{std::move(healed.image), healed.failed});
        }
        // The pointer stays valid through the develop pass because out holds the heal until the
        // return.
        if (out.heal) input = &out.heal->image;

        // The profile is measured on the framed picture, also when the film edge is kept, as the export does.
        const NegativeAutoProfile profile =
            frame.profile ? *frame.profile
                          : NegativeAutoProfile::analyze(r.source->framed.image, r.filmType, r.source->positiveMatrix);
        NegativeAdjustments adjustments = renderableAdjustments(frame.adjustments);
        // The stored crop is dropped even at angle 0, where the turn below is skipped; at 2.5 the
        // full canvas is developed first, then turned by 2.5.
        if (r.canvasAngle) adjustments.crop = NegativeManualCrop::identity();
        // The fused pass converts for display once, from float, without clamping on the way.
        Image developed = developNegative(*input, r.filmType, profile, frame.sampledBase, adjustments, 0, true, CV_8U);
        if (r.canvasAngle && *r.canvasAngle != 0) {
            NegativeManualCrop turn = NegativeManualCrop::identity();
            turn.angle = *r.canvasAngle;
            developed = turn.apply(developed, true);
        }
        out.image = thumbnailImage(NegativeFramePipeline::rasterize(developed, false));
        if (out.image.isNull()) throw NegativeFramePipeline::FrameError::renderFailed();
        return out;
    } catch (const std::bad_alloc&) {
        throw NegativeFramePipeline::FrameError::outOfMemory();
    } catch (const cv::Exception& e) {
        // OpenCV reports a failed allocation of its own with this code instead of bad_alloc, so
        // both routes end in outOfMemory.
        if (e.code == cv::Error::StsNoMem) throw NegativeFramePipeline::FrameError::outOfMemory();
        throw NegativeFramePipeline::FrameError::renderFailed();
    }
}

} // namespace morv
