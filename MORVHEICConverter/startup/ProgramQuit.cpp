#include "startup/ProgramQuit.hpp"

#include "imageio/WorkStop.hpp"
#include "platform/Paths.hpp"
#include "platform/QuitClock.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/WorkPools.hpp"
#include "platform/WriteGate.hpp"
#include "startup/ProgramEnd.hpp"

#include <algorithm>

namespace morv::ProgramQuit {
namespace {

// What is left of `of`, counted from the ask.
std::chrono::milliseconds left(std::chrono::milliseconds of) {
    const auto now = std::chrono::steady_clock::now();
    const auto left = QuitClock::askedAt().value_or(now) + of - now;
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
}
std::chrono::milliseconds waitLeft() { return left(QuitTimes::kWaitBound); }

void handNoStartsOver(SingleInstance& instance) { instance.stopServing(); }

void placeNoMoreWrites() { closeWrites(); }

void askWorkToStop() {
    stopAllWork();
    stopWorkForQuit();
}

// A write still under way is inside an encode that can't be interrupted (x265); a job still running would use
// what the ordinary end destroys.
bool waitForWritesAndJobs() {
    return waitForWritesUnderWay(int(std::min(QuitTimes::kWritesWait, waitLeft()).count())) && waitForWorkPools(waitLeft());
}

// What the duties handed to their pools (the owed record's last write) is written before the objects go, within the
// waits' bound; after a wait that ran out, the cut follows, and they have until the cut's time.
bool waitForDutiesWrites(bool waited) { return waitForQuitDutiesWrites(waited ? waitLeft() : left(QuitTimes::kCutAt)); }

// Their threads (a watch's, a drive's question) end as their owners go: given what is left before the cut's time,
// and a moment at least.
bool waitForThreadsLeft() {
    const auto patience = std::max(QuitTimes::kThreadsLeftAtLeast, left(QuitTimes::kCutAt));
    return waitForWorkPools(patience, true);
}

} // namespace

void asked(int status) { ProgramEnd::startBound(status); }

void begin(SingleInstance& instance, int status) {
    asked(status);
    handNoStartsOver(instance);
    placeNoMoreWrites();
    askWorkToStop();
    const bool waited = waitForWritesAndJobs();
    // What the jobs ended with (a frame placed) is kept before the objects go or the cut comes: the event loop won't
    // deliver it. Delivering only reads what finished.
    deliverFinishedWork();
    // What the objects owe their stored state (the kept listing's end, the owed record, the settings) is done here, not
    // as they go: a cut would skip their destructors.
    doQuitDuties();
    const bool written = waitForDutiesWrites(waited);
    if (!waited || !written) ProgramEnd::cut(status);
}

void objectsGone(int status) {
    if (!waitForThreadsLeft()) ProgramEnd::cut(status);
}

void ordinaryEnd(int status) {
    ProgramEnd::ordinaryEndAtTheStatics();
    // A thread of ours still running (one started since, or a question to a drive) would use what exit() destroys:
    // the cut, which from here only ends the process.
    if (!waitForWorkPools(std::chrono::milliseconds(0), true)) ProgramEnd::cut(status);
}

} // namespace morv::ProgramQuit
