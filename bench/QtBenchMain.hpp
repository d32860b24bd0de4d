#pragma once
// The main function of a benchmark program whose code needs a Qt application (fonts, image plugins),
// headless unless a platform is chosen.
#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace morv::bench {

// Widgets need a QApplication: pass it as `App`.
template <class App = QGuiApplication>
int runQtBenchmarks(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace morv::bench
