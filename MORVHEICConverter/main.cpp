#include "app/MORVHEICConverterApp.hpp"
#include "platform/IdleHeapRelease.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/TextRecognizer.hpp"
#include "platform/WorkPools.hpp"
#include "roll/DarkroomSupport.hpp"
#include "startup/ProgramEnd.hpp"
#include "startup/ProgramQuit.hpp"
#include "startup/RawDecoderHooks.hpp"
#include "startup/ThreadStartFailure.hpp"
#include "ui/main/ApplicationParts.hpp"

#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QTimer>

#include <dlfcn.h>


namespace {

int run(int argc, char** argv) {
    morv::applyProcessSettings();
    QApplication qapp(argc, argv);
    // A render's worker that cannot be started ends the program with the render's memory text, not an abort.
    morv::exitOnThreadStartFailure("MORVHEICConverter");
    // Files and folders given to this start (a file manager's "Open With"), absolute and by their bytes: a running
    // copy takes them.
    QStringList paths;
    for (int i = 1; i < argc; ++i) paths << morv::absolutePathOf(morv::decodePath(argv[i]));
    // Two copies would write the same session, queue and journal: a second start hands over and ends.
    morv::SingleInstance instance(morv::SingleInstance::defaultFolder());
    // An end that runs no destructor (the quit's bound) lets the lock go all the same, while the lock is there.
    const morv::ProgramEnd::LetGoAtTheEnd letGo([&instance] { instance.releaseLock(); });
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
    const std::int64_t startedAt = QDateTime::currentMSecsSinceEpoch();
    morv::runInBackground([startedAt] { morv::sweepAtomicWriteLeftovers(morv::darkroomSupportDirectory(), startedAt); });
    // Every text-recognition engine ends with this scope, after the readings under way, before the statics go.
    const morv::TextRecognition recognition;
    int status = 0;

    {
        morv::MORVHEICConverterApp::Parts parts = morv::desktopApplicationParts();
        parts.installRawDecoderHooks = &morv::installRawDecoderHooks;
        parts.quitAsked = [] { morv::ProgramQuit::asked(0); };
        morv::MORVHEICConverterApp app(std::move(parts));
        QObject::connect(&instance, &morv::SingleInstance::pathsReceived, &app, &morv::MORVHEICConverterApp::openPaths);
        if (!paths.isEmpty()) QTimer::singleShot(0, &app, [&app, paths] { app.openPaths(paths); });
        // The last window closing is the quit (Ctrl+Q closes them all): it starts here, before the window's objects
        // go, since their end waits for the conversions under way.
        QObject::connect(&qapp, &QGuiApplication::lastWindowClosed, &app, [&instance] {
            if (QGuiApplication::quitOnLastWindowClosed()) morv::ProgramQuit::begin(instance, 0);
        });
        // The session's end (a logout, a shutdown) and a terminal's Ctrl+C quit as Ctrl+Q does; with no window open,
        // or one that turns its close down, the quit still comes.
        const morv::ProgramEnd::SignalsQuit signalsQuit(&qapp, [&app] { app.quit(); });
        // The display's connection lost (a window killed from outside: Qt ends the process from inside the event
        // loop) is a quit too, with nothing left to wait for, and with the failure's status Qt gave.
        const morv::ProgramEnd::ExitIsAQuit displayLost([](int exitStatus) {
            morv::ProgramQuit::asked(exitStatus);
            morv::ProgramEnd::cut(exitStatus);
        });
        status = app.run();
        morv::ProgramQuit::begin(instance, status);
    }
    morv::ProgramQuit::objectsGone(status);
    return status;
}

// Before any library's initialiser (some start threads or take a while to load): a signal from here on is noted.
void noteQuitSignalsFirst(int, char**, char**) { morv::ProgramEnd::noteQuitSignals(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const preInit[])(int, char**, char**) = {&noteQuitSignalsFirst};

} // namespace

// Qt's xcb ends the process with exit(1) when the display's connection is lost: that exit is a quit (ExitIsAQuit),
// taken here before exit() destroys a static that a thread of ours may still use (startup/ProgramQuit.hpp tells it).
// The program's own exit() is the one every library's call finds (the link exports it); any other exit goes on as the
// C library's.
extern "C" [[noreturn]] void exit(int status) noexcept {
    morv::ProgramEnd::exitBegins(status);
    static const auto libraryExit = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_NEXT, "exit"));
    libraryExit(status);
    __builtin_unreachable();
}

int main(int argc, char** argv) {
    // A signal is a quit from the pre-initialisation on (one while the loader maps the libraries still takes its
    // default action): one that comes before the window is there quits as it shows.
    morv::ProgramEnd::quitOnSignals();
    const int status = run(argc, argv);
    morv::ProgramQuit::ordinaryEnd(status);
    return status;
}
