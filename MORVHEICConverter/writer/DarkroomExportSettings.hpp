#pragma once
// The settings of one darkroom export run, assembled from the output settings at the moment of the request.
// A plain value: the run reads it, the watched folder hands it on as its export plan.
#include "writer/DarkroomColorSpace.hpp"
#include "writer/FilmBorderSettings.hpp"
#include "writer/OutputSettings.hpp"
#include "writer/WatermarkSettings.hpp"

#include <optional>

namespace morv {

struct DarkroomExportSettings {
    OutputFormat format;
    std::optional<int> maxLongEdge;  // absent keeps the rendered size
    double quality = kDefaultQuality;
    std::optional<WatermarkSettings> watermark;  // darkroom runs leave it absent
    OutputMode outputMode = OutputMode::downloads();
    bool writeSidecar = false;
    DarkroomColorSpace colorSpace;
    FilmBorderResolution filmBorder = FilmBorderResolution::off();
    std::optional<double> hdrHeadroom;  // absent: standard-range export
};

} // namespace morv
