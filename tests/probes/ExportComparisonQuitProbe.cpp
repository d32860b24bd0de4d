// The program's end reduced to what an Export comparison needs: the application object, the single-instance lock,
// the quit on signals and the quit's steps as the program takes them (startup/ProgramQuit), with a comparison of
// the scan SCAN exported into OUT and the quit coming DELAY milliseconds after it started:
//   ExportComparisonQuitProbe SCAN OUT LOCKFOLDER DELAY signal|quit
// "signal" sends SIGTERM to itself (as a logout does), "quit" ends the event loop (as Ctrl+Q does). Prints nothing.
#include "export/ExportTestSupport.hpp"
#include "probes/QuitProbe.hpp"

#include <QGuiApplication>
#include <QTimer>

#include <csignal>

#include <unistd.h>

namespace {

int run(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 6) return 2;
    const QString scan = QString::fromLocal8Bit(argv[1]), out = QString::fromLocal8Bit(argv[2]);
    const int delay = QByteArray(argv[4]).toInt();
    const bool bySignal = QByteArray(argv[5]) == "signal";
    return morv::test::runToTheQuit(app, QString::fromLocal8Bit(argv[3]), [&](auto runTheLoop) {
        morv::test::FakeViewModel vm;
        const morv::NegativeBatchItem item = vm.addFrame(scan);
        morv::DarkroomExporter exporter(vm);
        auto comparison = exporter.exportComparison(item, morv::OutputMode::custom(out));
        QTimer::singleShot(delay, [bySignal] {
            if (bySignal) ::kill(::getpid(), SIGTERM);
            else QCoreApplication::quit();
        });
        runTheLoop();
    });
}

} // namespace

int main(int argc, char** argv) { return morv::test::probeMain(&run, argc, argv); }
