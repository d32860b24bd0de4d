#pragma once
// The end of the program is a quit, whoever asks for it (Ctrl+Q, the session's SIGTERM at a logout, the main
// window's going, the display's going), and it comes within a bound: a thread that waits on a drive that doesn't
// answer, or an encode that can't be cut short, holds up the ordinary end, never the process's. The words (asked, the
// bound, the cut, the ordinary end) are startup/ProgramQuit.hpp's; the times, platform/QuitTimes.hpp's.
#include "platform/QuitTimes.hpp"

#include <chrono>
#include <functional>

class QObject;

namespace morv::ProgramEnd {

// The quit is asked (QuitClock::ask, unless it was already): on a thread of its own, whatever any other thread waits
// for, the cut comes `cutAt` after the ask with `status`, unless the ordinary end has ended the process by then.
// Only the first call counts.
void startBound(int status, std::chrono::milliseconds cutAt = QuitTimes::kCutAt);
// The cut, the quit's one way to end the process running no destructor: what a LetGoAtTheEnd alive holds is let go
// first, the temporaries of the writes under way are removed for QuitTimes::kCutPatience at most (a drive that
// doesn't answer holds a thread of its own, not the end), and the process ends with `status` by _exit. Once the
// ordinary end is at the statics, it only ends the process.
[[noreturn]] void cut(int status);
// While it lives, an end that runs no destructor lets go of `letGo` first (the single-instance lock): a process
// that lingers on a thread stuck on a drive keeps nothing a new start needs. Made after what it lets go of, and gone
// before it: a cut that comes once it is gone lets go of nothing. One at a time.
class LetGoAtTheEnd {
public:
    explicit LetGoAtTheEnd(std::function<void()> letGo);
    ~LetGoAtTheEnd();
    LetGoAtTheEnd(const LetGoAtTheEnd&) = delete;
    LetGoAtTheEnd& operator=(const LetGoAtTheEnd&) = delete;
};
// The ordinary end is at the statics, which may be going from now on: a cut that comes now only ends the process.
// Waits for a cut under way, which ends the process.
void ordinaryEndAtTheStatics();

// SIGTERM, SIGINT and SIGHUP are a quit from now on, also before the application object exists: heard on a thread of
// their own, they start the bound (status 0) however the quit goes, also while every other thread is held up. A
// signal ignored when the program started (nohup) stays ignored. Call first, from the main thread.
void quitOnSignals();
// Only readies those signals for quitOnSignals, with system calls alone: safe before the libraries' initialisers have
// run (the program calls it from its pre-initialisation, so a signal while they start a thread or load is not lost
// to the default action). Their handler notes them; this thread holds them back, and so does every thread started
// from then on; a process any of them starts (a fork, a posix_spawn) starts with none held and none of our handlers.
void noteQuitSignals();
// While it lives, a quit signal (one that came before it too) runs `quit` on `application`'s thread, as Ctrl+Q
// would. Made after the application object, and gone before it: nothing is posted to an application being destroyed.
class SignalsQuit {
public:
    SignalsQuit(QObject* application, std::function<void()> quit);
    ~SignalsQuit();
    SignalsQuit(const SignalsQuit&) = delete;
    SignalsQuit& operator=(const SignalsQuit&) = delete;
};

// While it lives, an exit() of the process (the display's connection lost: Qt's xcb ends so) is a quit: `end` runs
// with the exit's status instead of the exit's handlers and ends the process itself (it must not return). Only an
// exit from the thread that made it counts, in this process: not a forked child's. Heard as an exit handler, after
// the statics made since it are destroyed (the status then unknown: EXIT_FAILURE), unless the program's own exit()
// calls exitBegins first.
class ExitIsAQuit {
public:
    explicit ExitIsAQuit(std::function<void(int status)> end);
    ~ExitIsAQuit();
    ExitIsAQuit(const ExitIsAQuit&) = delete;
    ExitIsAQuit& operator=(const ExitIsAQuit&) = delete;
};

// An exit() with `status` begins: while an ExitIsAQuit lives on this thread, its end runs now, before any destructor;
// otherwise returns.
void exitBegins(int status);

} // namespace morv::ProgramEnd
