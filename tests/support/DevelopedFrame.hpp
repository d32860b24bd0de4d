#pragma once
// A full-size develop of one roll frame through the chain's own steps (load, geometry and frame crop,
// profile, develop, 8- or 16-bit raster): the render the export tests and benchmark hand the exporter.
#include "negative/DevelopChain.hpp"
#include "negative/NegativeFramePipeline.hpp"
#include "roll/NegativeBatchQueue.hpp"

#include <QUrl>

namespace morv::test {

inline cv::Mat developFrame(const QString& url, const NegativeBatchItem& item, FilmType film, bool deep) {
    const Image source = NegativeFramePipeline::loadSource(QUrl::fromLocalFile(url), std::nullopt, film);
    const NegativeGeometry geometry{item.flipVertical, item.orientation, item.mirrorHorizontal};
    const Image framed = item.frameCrop ? item.frameCrop->apply(geometry.apply(source)) : geometry.applyWithDefaultInset(source);
    const NegativeAutoProfile profile = item.profile.value_or(NegativeAutoProfile::analyze(framed, film));
    const Image developed = developNegative(framed, film, profile, item.sampledBase, item.adjustments, 0, true);
    cv::Mat out;
    developed.pixels.convertTo(out, deep ? CV_16UC4 : CV_8UC4, deep ? 65535.0 : 255.0);
    return out;
}

} // namespace morv::test
