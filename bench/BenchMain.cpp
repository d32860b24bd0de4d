// The one main of the benchmark program. Its cases need a Qt application (fonts, image plugins, and for some
// widgets), headless unless a platform is chosen; choose cases with --benchmark_filter.
#include "StartupBench.hpp"
#include "WindowFitBench.hpp"
#include "platform/IdleHeapRelease.hpp"
#include "platform/TextRecognizer.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    // Every case times the app's paths under the app's own process settings.
    morv::applyProcessSettings();
    // The window-fit benchmark's other clients: windows of a process of their own, without Qt.
    if (argc == 2 && qstrcmp(argv[1], "--x11-clients") == 0) return morv::bench::x11Clients();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const morv::TextRecognition recognition;  // edge prints read in the darkroom's work end with the program
    // A start measured by BM_StartWindow: the window only, no benchmark.
    if (argc == 2 && qstrcmp(argv[1], "--start-window") == 0) return morv::bench::startWindow();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
