#pragma once
// The main function of a benchmark program whose code needs a Qt application (fonts, image plugins),
// headless unless a platform is chosen.
#include "platform/TextRecognizer.hpp"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace morv::bench {

// `App` is QApplication for benchmarks of widgets.
template <class App = QGuiApplication>
int runQtBenchmarks(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    const TextRecognition recognition;  // edge prints read in the darkroom's work end with the program
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace morv::bench
