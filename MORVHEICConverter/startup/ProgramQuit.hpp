#pragma once
// The quit, step by step, whoever asks for it (Ctrl+Q, a signal, the last window closed, the display's going).
//
// Its words: the quit is *asked*; from then its *bound* runs (QuitTimes::kBound, on a thread of its own), within which
// the process ends in one of two ways:
//   the *ordinary end*  main returns and exit() runs the destructors: only once nothing of ours runs;
//   the *cut*           the process ends now, running no destructor: the lock is let go, the temporaries of writes
//                       under way are removed (QuitTimes::kCutPatience at most: it may wait on a drive), then _exit.
//                       The bound cuts at QuitTimes::kCutAt; a step below cuts at once when its wait runs out.
// What can't end in time (an encode that can't be interrupted, a drive that doesn't answer) is not waited for.
//
// asked: the bound starts, also where the main thread is held up (a signal is heard on a thread of its own).
// begin: the last window has closed or the event loop is over; the application's objects are still there.
//   (asked)               in case no one asked: the event loop's end
//   handNoStartsOver      a start from now on waits for this copy's end, rather than handing its files to it
//   placeNoMoreWrites     no finished write is put in place from now on (WriteGate)
//   askWorkToStop         every work that can give up does (WorkStop), every thread that ends at the quit is asked to
//   waitForWritesAndJobs  the writes under way (QuitTimes::kWritesWait at most) and the jobs of every pool
//                         (WorkPools) end, by QuitTimes::kWaitBound
//   deliverFinishedWork   what the jobs that did end hand to the main thread (a frame placed, its mark) is delivered,
//                         whether the waits were over in time or not
//   then the objects go (the caller), or, where a wait ran out, the cut.
// objectsGone: the objects are gone, the application object is not.
//   waitForThreadsLeft    the threads they left (a watch's, a drive's question) end by the cut's time, or the cut
// ordinaryEnd: main returns: through exit()'s destructors when nothing of ours runs; else the cut, the saves done.
#include "platform/QuitTimes.hpp"

#include <chrono>

namespace morv {
class SingleInstance;
}

namespace morv::ProgramQuit {

// The quit is asked (Ctrl+Q, the main window's close, a signal, the display lost): its bound starts now, ending the
// process with `status` however the rest goes. Calls after the first change nothing.
void asked(int status);
// The quit begins (the last window closed, the event loop's end): returns when the ordinary end may follow;
// otherwise cuts with `status`. Calls after the first only wait again.
void begin(SingleInstance& instance, int status);
// The application's objects are gone, the application object is not: what they left running ends now, or the
// process is cut here with `status`.
void objectsGone(SingleInstance& instance, int status);
// The ordinary end, as main returns `status`: returns when nothing of ours runs, so that exit()'s destructors may go;
// otherwise the process is cut here.
void ordinaryEnd(int status);
// The cut, as a quit whose waits are over: the lock is let go, the temporaries of writes under way go.
[[noreturn]] void cut(SingleInstance& instance, int status);

} // namespace morv::ProgramQuit
