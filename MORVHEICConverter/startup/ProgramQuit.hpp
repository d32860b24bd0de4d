#pragma once
// The quit, in the order the program's end takes it: nothing under way is put in place from now on, every work that
// can give up does, and the work nobody waits for where it was started (the pools, the threads of WorkPools) ends
// before the objects it uses are destroyed. What can't end in time (an encode that can't be interrupted, a drive that
// doesn't answer) is not waited for: its temporaries go, the single-instance lock is let go, and the process ends
// at once, running no destructor on what those threads still use.
#include <chrono>

namespace morv {
class SingleInstance;
}

namespace morv::ProgramQuit {

// How long the quit's first waits may take in all, from its start: the rest of ProgramEnd::kQuitBound is for the
// destruction of the application's objects and the end of what they leave running.
inline constexpr std::chrono::milliseconds kWaitBound{700};

// The quit begins (Ctrl+Q, a signal, the last window closed, the event loop's end): returns when the ordinary end
// may follow; otherwise ends the process with `status`. Calls after the first only wait again.
void begin(SingleInstance& instance, int status);
// The application's objects are gone, the application object is not: what they left running ends now, or the
// process ends here with `status`.
void objectsGone(SingleInstance& instance, int status);
// Ends the process now as a quit whose waits are over: the temporaries of writes under way go, the lock is let go.
[[noreturn]] void endNow(SingleInstance& instance, int status);

} // namespace morv::ProgramQuit
