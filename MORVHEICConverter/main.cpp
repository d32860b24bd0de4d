#include "app/MORVHEICConverterApp.hpp"
#include "imageio/WorkStop.hpp"
#include "startup/RawDecoderHooks.hpp"
#include "startup/ThreadStartFailure.hpp"
#include "platform/Paths.hpp"
#include "platform/ProgramEnd.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/TextRecognizer.hpp"
#include "platform/WriteGate.hpp"
#include "roll/DarkroomSupport.hpp"
#include "ui/main/ApplicationParts.hpp"

#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

// Quitting: nothing under way is put in place from now on, and every work that can give up does. A write still
// under way a moment later is inside an encode that can't be interrupted (x265): its temporaries go, the lock is
// let go, and the process ends here without waiting for it, running no destructor on what its thread still uses.
// Otherwise the ordinary end follows, within the quit's bound whatever it waits for (a drive that doesn't answer).
void quitWithoutWaitingForEncodes(morv::SingleInstance& instance, int status) {
    morv::ProgramEnd::endWithin(morv::ProgramEnd::kQuitBound, status);
    // A start from now on waits for this copy's end, rather than handing its files to a copy that is ending.
    instance.stopServing();
    morv::closeWrites();
    morv::stopAllWork();
    if (morv::waitForWritesUnderWay(250)) return;
    morv::removeTemporariesOfWritesUnderWay();
    instance.release();
    std::fflush(nullptr);
    ::_exit(status);
}

int run(int argc, char** argv) {
    QApplication qapp(argc, argv);
    // A render's worker that cannot be started ends the program with the render's memory text, not an abort.
    morv::exitOnThreadStartFailure("MORVHEICConverter");
    // Files and folders given to this start (a file manager's "Open With"), absolute: a running copy takes them.
    QStringList paths;
    for (int i = 1; i < argc; ++i) paths << morv::absolutePathOf(QString::fromLocal8Bit(argv[i]));
    // Two copies would write the same session, queue and journal: a second start hands over and ends.
    morv::SingleInstance instance(morv::SingleInstance::defaultFolder());
    switch (instance.start(paths)) {
    case morv::SingleInstance::Role::handedOver: return 0;
    case morv::SingleInstance::Role::notAnswering:
        // Stopped or hung, it still holds the files: this start must not become a second writer beside it.
        QMessageBox::warning(nullptr, QStringLiteral("MORV HEIC Converter"), morv::SingleInstance::notAnsweringText());
        return 1;
    case morv::SingleInstance::Role::refused:
        // More than one hand-over carries: the running copy took none of it.
        QMessageBox::warning(nullptr, QStringLiteral("MORV HEIC Converter"), morv::SingleInstance::refusedText(instance.refusedLimit()));
        return 1;
    case morv::SingleInstance::Role::primary:
    case morv::SingleInstance::Role::unavailable: break;
    }
    // Only this copy writes our folders now: the temporaries of writes a killed run left are swept, off this thread.
    const std::int64_t startedAt = QDateTime::currentSecsSinceEpoch();
    QThreadPool::globalInstance()->start([startedAt] { morv::sweepAtomicWriteLeftovers(morv::darkroomSupportDirectory(), startedAt); });
    // Every text-recognition engine ends with this scope, after the readings under way, before the statics go.
    const morv::TextRecognition recognition;

    morv::MORVHEICConverterApp::Parts parts = morv::desktopApplicationParts();
    parts.installRawDecoderHooks = &morv::installRawDecoderHooks;
    morv::MORVHEICConverterApp app(std::move(parts));
    QObject::connect(&instance, &morv::SingleInstance::pathsReceived, &app, &morv::MORVHEICConverterApp::openPaths);
    if (!paths.isEmpty()) QTimer::singleShot(0, &app, [&app, paths] { app.openPaths(paths); });
    // The last window closing is the quit (Ctrl+Q closes them all): it starts here, before the window's objects
    // go, since their end waits for the conversions under way.
    QObject::connect(&qapp, &QGuiApplication::lastWindowClosed, &app, [&instance] {
        if (QGuiApplication::quitOnLastWindowClosed()) quitWithoutWaitingForEncodes(instance, 0);
    });
    // The session's end (a logout, a shutdown) and a terminal's Ctrl+C quit as Ctrl+Q does; with no window open,
    // the quit still comes.
    morv::ProgramEnd::quitOnSignals([] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    const int status = app.run();
    quitWithoutWaitingForEncodes(instance, status);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    morv::ProgramEnd::ordinaryEndDone();
    return status;
}
