#include "startup/ProgramQuit.hpp"

#include "imageio/WorkStop.hpp"
#include "platform/Paths.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/WorkPools.hpp"
#include "platform/WriteGate.hpp"
#include "startup/ProgramEnd.hpp"

#include <algorithm>

namespace morv::ProgramQuit {
namespace {

std::chrono::milliseconds left(std::chrono::milliseconds of) {
    const auto left = ProgramEnd::quitAskedAt() + of - std::chrono::steady_clock::now();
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

// Their threads (a watch's, a drive's question) end as their owners go: given what is left before the cut's time,
// and a moment at least.
bool waitForThreadsLeft() {
    const auto patience = std::max(QuitTimes::kThreadsLeftAtLeast, left(QuitTimes::kCutAt));
    return waitForWorkPools(patience, true);
}

void letGoOfTheLock(SingleInstance& instance) { instance.releaseLock(); }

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
    if (!waited) cut(instance, status);
}

void objectsGone(SingleInstance& instance, int status) {
    if (!waitForThreadsLeft()) cut(instance, status);
}

void ordinaryEnd(int status) {
    ProgramEnd::ordinaryEndAtTheStatics();
    // A thread of ours still running (one started since, or a question to a drive) would use what exit() destroys:
    // the cut, which from here only ends the process.
    if (!waitForWorkPools(std::chrono::milliseconds(0), true)) ProgramEnd::cut(status);
}

void cut(SingleInstance& instance, int status) {
    // First: removing a temporary may wait on a drive that doesn't answer, which then holds only the cut's thread.
    letGoOfTheLock(instance);
    ProgramEnd::cut(status);
}

} // namespace morv::ProgramQuit
