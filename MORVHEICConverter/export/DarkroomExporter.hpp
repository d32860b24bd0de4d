#pragma once
// The darkroom's export of developed frames.
#include "writer/OutputSettings.hpp"
#include "writer/WatermarkSettings.hpp"
#include "writer/DarkroomColorSpace.hpp"
#include "writer/FilmBorderSettings.hpp"

#include <optional>

namespace morv {

class DarkroomExporter {
public:
    // The settings of one export run, assembled by the caller from the output settings.
    struct Settings {
        OutputFormat format;
        std::optional<int> maxLongEdge;  // absent keeps the rendered size
        double quality = 0.95;
        std::optional<WatermarkSettings> watermark;  // darkroom runs leave it absent
        OutputMode outputMode = OutputMode::downloads();
        bool writeSidecar = false;
        DarkroomColorSpace colorSpace;
        FilmBorderResolution filmBorder = FilmBorderResolution::off();
        std::optional<double> hdrHeadroom;  // absent: standard-range export
    };
};

} // namespace morv
