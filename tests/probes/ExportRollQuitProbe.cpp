// The program's end reduced to what an Export roll needs: the application object, the single-instance lock, the quit
// on signals and the quit's steps as the program takes them (startup/ProgramQuit), with the scan SCAN exported into
// OUT (with its settings file) and the quit taken the moment the image is at its name, before the run hears of it:
//   ExportRollQuitProbe SCAN OUT LOCKFOLDER MARKS signal|quit|bounded
// "signal" sends SIGTERM to itself as the image is written (as a logout does), "quit" ends the event loop (as Ctrl+Q
// does) once it is placed, "bounded" too, with a job of the global pool that outlasts the quit's waits (the bounded
// end). Every mark is appended to MARKS as it comes, as the darkroom saves its session at each mark. Prints nothing.
#include "export/ExportTestSupport.hpp"
#include "platform/WorkPools.hpp"
#include "probes/QuitProbe.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <csignal>

#include <unistd.h>

namespace {

class SavingViewModel : public morv::test::FakeViewModel {
public:
    QString marks;
    void markExported(const QString& url, const morv::NegativeBatchItem& queued) override {
        FakeViewModel::markExported(url, queued);
        QFile file(marks);
        if (file.open(QIODevice::Append)) file.write(url.toUtf8() + '\n');
    }
};

int run(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 6) return 2;
    const QString scan = QString::fromLocal8Bit(argv[1]), out = QString::fromLocal8Bit(argv[2]);
    const bool bySignal = QByteArray(argv[5]) == "signal", bounded = QByteArray(argv[5]) == "bounded";
    return morv::test::runToTheQuit(app, QString::fromLocal8Bit(argv[3]), [&](auto runTheLoop) {
        SavingViewModel vm;
        vm.marks = QString::fromLocal8Bit(argv[4]);
        const morv::NegativeBatchItem item = vm.addFrame(scan);
        // The encode, as it starts, holds this thread until its image is at its name: the encode's end can't reach
        // the run before the quit does.
        morv::DarkroomExporter::Steps steps = morv::DarkroomExporter::Steps::standard();
        steps.write = [write = steps.write, out, bySignal, bounded](const morv::DarkroomExporter::EncodeJob& job, const QString& to) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [out, bySignal, bounded] {
                const QDeadlineTimer patience(20000);
                while (QDir(out).entryList(QDir::Files).isEmpty() && !patience.hasExpired()) QThread::usleep(100);
                if (bounded) morv::runInBackground([] { QThread::sleep(5); });
                if (!bySignal) QCoreApplication::quit();
            }, Qt::QueuedConnection);
            // The signal's quit is posted while the image is written: it reaches the run before the encode's end.
            if (bySignal) ::kill(::getpid(), SIGTERM);
            write(job, to);
        };
        morv::DarkroomExporter exporter(vm, steps);
        morv::DarkroomExporter::Settings settings;
        settings.format = morv::OutputFormat::jpeg;
        settings.outputMode = morv::OutputMode::custom(out);
        settings.writeSidecar = true;
        auto exporting = exporter.exportItems({item}, settings, {});
        runTheLoop();
    });
}

} // namespace

int main(int argc, char** argv) { return morv::test::probeMain(&run, argc, argv); }
