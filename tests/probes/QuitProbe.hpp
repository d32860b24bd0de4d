#pragma once
// The program's end as main.cpp takes it, around a probe's own work: the signals a quit from the start, the
// single-instance lock, the event loop with the signals' quit, then the quit's steps (startup/ProgramQuit) before
// and after the work's objects go, and the statics only after the ordinary end.
#include "platform/SingleInstance.hpp"
#include "startup/ProgramEnd.hpp"
#include "startup/ProgramQuit.hpp"

#include <QCoreApplication>

namespace morv::test {

// With the lock held in `lockFolder` (3 where another copy holds it), `work(runTheLoop)` makes its objects and calls
// `runTheLoop`, which returns once the quit's first steps are over; its objects then go before the last steps.
template <class Work>
int runToTheQuit(QCoreApplication& app, const QString& lockFolder, Work work) {
    SingleInstance instance(lockFolder);
    const ProgramEnd::LetGoAtTheEnd letGo([&instance] { instance.releaseLock(); });
    if (instance.start({}) != SingleInstance::Role::primary) return 3;
    int status = 0;
    work([&] {
        const ProgramEnd::SignalsQuit signalsQuit(&app, [] { QCoreApplication::quit(); });
        status = app.exec();
        ProgramQuit::begin(instance, status);
    });
    ProgramQuit::objectsGone(status);
    return status;
}

// A probe's main: `run` as the program's own main runs.
inline int probeMain(int (*run)(int, char**), int argc, char** argv) {
    ProgramEnd::quitOnSignals();
    const int status = run(argc, argv);
    ProgramQuit::ordinaryEnd(status);
    return status;
}

} // namespace morv::test
