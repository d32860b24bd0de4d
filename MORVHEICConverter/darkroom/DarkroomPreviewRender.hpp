#pragma once
// The darkroom's preview and zoom renders: a frame's source decoded once at a bounded size, then healed,
// profiled and developed through the same canvas, heal and develop pass as the exported file.
#include "negative/DustCanvas.hpp"
#include "negative/FilmType.hpp"
#include "negative/NegativeFramePipeline.hpp"
#include "roll/NegativeBatchQueue.hpp"

#include <QImage>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace morv {

struct DarkroomPreviewSource {
    NegativeDust::Canvas framed;  // the frame's geometry, cut to its frame crop (the dust canvas)
    NegativeDust::Canvas whole;   // the frame's geometry, uncut (the canvas with the film edge kept)
    std::optional<std::vector<double>> positiveMatrix;
    QImage negative;              // the uncut negative as shown, 8-bit RGBA; null when it could not be made
};
using DarkroomPreviewSourcePtr = std::shared_ptr<const DarkroomPreviewSource>;

struct DarkroomSourceRequest {
    QString path;
    NegativeGeometry geometry;
    std::optional<NegativeCrop> frameCrop;
    FilmType filmType = FilmType::colorNegative;
    double maxPixel = NegativeFramePipeline::kPreviewMaxPixel;
};
using DarkroomSourceOutcome = std::variant<DarkroomPreviewSourcePtr, std::exception_ptr>;

// One heal of a frame's marks on its canvas.
struct DarkroomDustHeal {
    Image image;
    std::int64_t failed = 0;
};

struct DarkroomPreviewRequest {
    DarkroomPreviewSourcePtr source;
    std::shared_ptr<const DarkroomDustHeal> cachedHeal;  // reused as it is when set
    bool healDust = false;                               // heal the frame's marks (when no cached heal)
    NegativeBatchItem effective;                         // the frame with the roll's shared values applied
    FilmType filmType = FilmType::colorNegative;
    std::optional<double> canvasAngle;                   // set: the uncut canvas, turned by it
};

struct DarkroomPreviewRendered {
    QImage image;
    std::shared_ptr<const DarkroomDustHeal> heal;  // the heal used, when the marks were healed
};
using DarkroomPreviewOutcome = std::variant<DarkroomPreviewRendered, std::exception_ptr>;

// Off the main thread; throw what the decode throws.
DarkroomPreviewSourcePtr decodePreviewSource(const DarkroomSourceRequest& request);
// Throws FrameError::renderFailed when no image results.
DarkroomPreviewRendered developPreview(const DarkroomPreviewRequest& request);

} // namespace morv
