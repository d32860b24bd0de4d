#pragma once
// The exporter's steps with the comparison renders held at a gate: a live comparison made with them stays under
// way until the gate opens, then renders a small grey picture.
#include "export/DarkroomExporter.hpp"
#include "support/Gate.hpp"

#include <memory>

namespace morv::test {

// The standard steps with their comparison renders held at the gate: what a frame renders to, or the error it
// fails with, comes only once the gate opens.
inline DarkroomExporter::Steps heldStandardRenders(std::shared_ptr<Gate> gate) {
    DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();
    for (auto* step : {&steps.render, &steps.renderNegative})
        *step = [gate, standard = *step](const QString& url, const NegativeBatchItem& item, FilmType film, double maxPixel) {
            gate->wait();
            return standard(url, item, film, maxPixel);
        };
    return steps;
}

inline DarkroomExporter::Steps heldRenders(std::shared_ptr<Gate> gate) {
    DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();
    steps.render = steps.renderNegative = [gate](const QString&, const NegativeBatchItem&, FilmType, double) {
        gate->wait();
        return cv::Mat(30, 40, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    };
    return steps;
}

} // namespace morv::test
