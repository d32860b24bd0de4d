#pragma once
// The quit, step by step, whoever asks for it (Ctrl+Q, a signal, the last window closed, the display's going). The
// whole of it lies within ProgramEnd::kQuitBound: what can't end in time (an encode that can't be interrupted, a
// drive that doesn't answer) is not waited for; the process then ends at once, running no destructor on what those
// threads still use.
//
// begin: the last window has closed or the event loop is over; the application's objects are still there.
//   boundTheQuit          the process ends within kQuitBound from here, however the rest goes (ProgramEnd)
//   handNoStartsOver      a start from now on waits for this copy's end, rather than handing its files to it
//   placeNoMoreWrites     no finished write is put in place from now on (WriteGate)
//   askWorkToStop         every work that can give up does (WorkStop), every thread that ends at the quit is asked to
//   waitForWritesAndJobs  the writes under way and the jobs of every pool (WorkPools) end, within kWaitBound
//   deliverFinishedWork   what the jobs that did end hand to the main thread (a frame placed, its mark) is delivered,
//                         whether the waits were over in time or not
//   then the objects go (the caller), or, where a wait ran out, the cut (endNow).
// objectsGone: the objects are gone, the application object is not.
//   waitForThreadsLeft    the threads they left (a watch's, a drive's question) end before the cut's time, or the cut
// theProcessEnds: main returns.
//   endTheProcess         through exit()'s destructors only when nothing of ours runs; else by _exit, the saves done
// endNow: the cut, also the bound's (ProgramEnd::cutNow).
//   letGoOfTheLock, removeTemporariesOfWritesUnderWay (kCutPatience at most: it may wait on a drive), _exit
#include <chrono>

namespace morv {
class SingleInstance;
}

namespace morv::ProgramQuit {

// How long begin's waits may take in all, from the quit's start: the rest of ProgramEnd::kQuitBound is for the
// destruction of the application's objects, the threads they leave, and the cut.
inline constexpr std::chrono::milliseconds kWaitBound{500};

// The quit begins (Ctrl+Q, a signal, the last window closed, the event loop's end): returns when the ordinary end
// may follow; otherwise ends the process with `status`. Calls after the first only wait again.
void begin(SingleInstance& instance, int status);
// The application's objects are gone, the application object is not: what they left running ends now, or the
// process ends here with `status`.
void objectsGone(SingleInstance& instance, int status);
// The last step, as main returns `status`: returns when nothing of ours runs, so that exit()'s destructors may go;
// otherwise ends the process here.
void theProcessEnds(int status);
// Ends the process now as a quit whose waits are over: the temporaries of writes under way go, the lock is let go.
[[noreturn]] void endNow(SingleInstance& instance, int status);

} // namespace morv::ProgramQuit
