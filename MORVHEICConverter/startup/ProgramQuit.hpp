#pragma once
// The quit, from whoever asks for it to the process's end. Every time named here is platform/QuitTimes.hpp's,
// counted from the ask (platform/QuitClock).
//
// Words.
//   asked         the moment the quit was asked (QuitClock::ask): the one each wait and the cut count from, whichever
//                 thread asked. From it the keyring's calls give up (platform/SecretStore: a prompt is no longer
//                 shown; one on the screen is left to the user) and the bound's thread sleeps until the cut's time.
//   ordinary end  main returns and the C library's exit() runs the destructors of the statics. Taken only when
//                 nothing of ours runs any more: a thread of ours would use what they destroy.
//   the cut       ProgramEnd::cut, the one end that runs no destructor: the single-instance lock is let go
//                 (LetGoAtTheEnd), the temporaries of writes under way are removed (kCutPatience at most: it may wait
//                 on a drive), then _exit. It comes at kCutAt from the bound's thread, or earlier from a step below
//                 whose wait ran out. The system's teardown of the process then fits in the bound (kTeardown).
//
// From a signal (SIGTERM at a logout, SIGINT, SIGHUP).
//   The handler only notes it (ProgramEnd::noteQuitSignals, armed before any library's initialiser); the listener's
//   thread (ProgramEnd::quitOnSignals) asks the quit: `asked` below, from that thread, however held up the window's
//   thread is. It then posts Ctrl+Q's closing to the window's thread (SignalsQuit).
// From Ctrl+Q (the Quit action, in any window of the application) or the main window destroyed from outside.
//   The window's thread asks (`asked`), answers a dialog running its own event loop as a Cancel, then closes every
//   window and ends the event loop (MORVHEICConverterApp::quit).
// From the main window's close (the window manager's too: over a dialog of the window's own, taken by the
// application and done once no dialog's own event loop runs beneath).
//   Its window is the last one: Qt's lastWindowClosed, which main takes to `begin` (and `begin` asks first).
// From the display's connection lost.
//   Qt's xcb calls exit(1) inside the event loop. The program's own exit() (main.cpp: the one every library's call
//   finds) first calls ProgramEnd::exitBegins: while main's ExitIsAQuit lives, that asks the quit and cuts at once
//   with exit's status (a failure's), before exit() destroys a static a thread of ours uses. Any other exit() (a
//   forked child's among them) goes on as the C library's.
//
// Then, on the window's thread, in main's order:
//   begin (the last window closed, or the event loop over; the application's objects are still there)
//     handNoStartsOver      a start from now on waits for this copy's end, rather than handing its files to it
//     placeNoMoreWrites     no finished write is put in place from now on (WriteGate)
//     askWorkToStop         every work that can give up does (WorkStop); every thread that ends at the quit is told,
//                           the keychain worker's last hand-over among them
//     waitForWritesAndJobs  the writes under way (kWritesWait at most) and every pool's jobs (WorkPools) end, by
//                           kWaitBound
//     deliverFinishedWork   what the jobs that did end hand to the window's thread (a frame placed, its mark) is
//                           delivered, whether the waits were over in time or not
//     doQuitDuties          what the objects owe their stored state (QuitDuty: the kept listing's end, the owed
//                           record's last write, the settings' last save), in time or not; a duty that would wait on
//                           a drive hands its writes to its pool (the owed record's thread, the settings' own) and
//                           returns
//     waitForDutiesWrites   those writes end by kWaitBound (by kCutAt where a wait above ran out), or the cut: a
//                           drive that doesn't answer holds neither this thread nor the quit
//     then the application's objects go (main), or, where a wait ran out, the cut.
//   objectsGone (the objects are gone, the application object is not)
//     waitForThreadsLeft    the threads they left (a watch's, a drive's question) end by kCutAt (kThreadsLeftAtLeast
//                           at least), or the cut
//   ordinaryEnd (main returns)
//     from here a cut only ends the process; a thread of ours still running means the cut, else main returns, the
//     program's exit() finds no ExitIsAQuit and hands over to the C library's: the ordinary end.
// Whatever holds any of these up (an encode that can't be interrupted, a drive that doesn't answer), the bound's cut
// comes at kCutAt all the same; what the cut can't remove on such a drive is known to the next start.
#include "platform/QuitTimes.hpp"

#include <chrono>

namespace morv {
class SingleInstance;
}

namespace morv::ProgramQuit {

// The quit is asked (Ctrl+Q, the main window's close, a signal, the display lost), from any thread: its bound starts
// now, ending the process with `status` however the rest goes. Calls after the first change nothing.
void asked(int status);
// The quit begins (the last window closed, the event loop's end): returns when the objects may go; otherwise cuts
// with `status`. Asks the quit first, in case no one did. Calls after the first only wait again.
void begin(SingleInstance& instance, int status);
// The application's objects are gone, the application object is not: what they left running ends now, or the
// process is cut here with `status`.
void objectsGone(int status);
// The ordinary end, as main returns `status`: returns when nothing of ours runs, so that exit()'s destructors may go;
// otherwise the process is cut here.
void ordinaryEnd(int status);

} // namespace morv::ProgramQuit
