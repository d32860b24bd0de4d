#pragma once
// The end of the program is a quit, whoever asks for it (Ctrl+Q, the session's SIGTERM at a logout, the main
// window's going), and it comes within a bound: a thread that waits on a drive that doesn't answer, or an encode
// that can't be cut short, holds up the ordinary end, never the process's.
#include <chrono>
#include <functional>

namespace morv::ProgramEnd {

// How long a quit may take, from its start to the end of the process.
inline constexpr std::chrono::milliseconds kQuitBound{1000};

// The process ends within `bound` from now: if the ordinary end has not ended it by then, the temporaries of the
// writes still under way go and it ends with `status`, running no destructor. Only the first call counts.
void endWithin(std::chrono::milliseconds bound, int status);
// The ordinary end is over but for the statics, which may be going from now on: a bound that comes now only ends the
// process. Waits for a cut under way, which ends the process.
void ordinaryEndDone();

// SIGTERM, SIGINT and SIGHUP are a quit: `quit` runs on the main thread (as Ctrl+Q would), and the process ends
// within kQuitBound (endWithin, status 0) however the quit goes, also while the main thread is held up. Call once,
// from the main thread, with the application object made.
void quitOnSignals(std::function<void()> quit);

} // namespace morv::ProgramEnd
