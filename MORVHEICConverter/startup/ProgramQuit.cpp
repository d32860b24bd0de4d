#include "startup/ProgramQuit.hpp"

#include "imageio/WorkStop.hpp"
#include "platform/Paths.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/WorkPools.hpp"
#include "platform/WriteGate.hpp"
#include "startup/ProgramEnd.hpp"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace morv::ProgramQuit {
namespace {

std::chrono::milliseconds left(std::chrono::milliseconds of) {
    const auto left = ProgramEnd::quitStarted() + of - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
}
std::chrono::milliseconds waitLeft() { return left(kWaitBound); }

void boundTheQuit(int status) { ProgramEnd::endWithin(ProgramEnd::kQuitBound, status); }

void handNoStartsOver(SingleInstance& instance) { instance.stopServing(); }

void placeNoMoreWrites() { closeWrites(); }

void askWorkToStop() {
    stopAllWork();
    stopWorkForQuit();
}

// A write still under way is inside an encode that can't be interrupted (x265); a job still running would use
// what the ordinary end destroys.
bool waitForWritesAndJobs() {
    return waitForWritesUnderWay(int(std::min<std::int64_t>(250, waitLeft().count()))) && waitForWorkPools(waitLeft());
}

// Their threads (a watch's, a drive's question) end as their owners go: given what is left before the cut's time,
// and a moment at least.
bool waitForThreadsLeft() {
    const auto patience = std::max(std::chrono::milliseconds(150), left(ProgramEnd::kQuitBound - ProgramEnd::kCutPatience));
    return waitForWorkPools(patience, true);
}

void letGoOfTheLock(SingleInstance& instance) { instance.releaseLock(); }

[[noreturn]] void endTheProcess(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace

void begin(SingleInstance& instance, int status) {
    boundTheQuit(status);
    handNoStartsOver(instance);
    placeNoMoreWrites();
    askWorkToStop();
    const bool waited = waitForWritesAndJobs();
    // What the jobs ended with (a frame placed) is kept before the objects go or the cut comes: the event loop won't
    // deliver it. Delivering only reads what finished.
    deliverFinishedWork();
    if (!waited) endNow(instance, status);
}

void objectsGone(SingleInstance& instance, int status) {
    if (!waitForThreadsLeft()) endNow(instance, status);
}

void theProcessEnds(int status) {
    ProgramEnd::ordinaryEndDone();
    // A thread of ours still running (one started since, or a question to a drive) would use what exit() destroys.
    if (!waitForWorkPools(std::chrono::milliseconds(0), true)) endTheProcess(status);
}

void endNow(SingleInstance& instance, int status) {
    // First: removing a temporary may wait on a drive that doesn't answer, which then holds only the cut's thread.
    letGoOfTheLock(instance);
    ProgramEnd::cutNow(status);
}

} // namespace morv::ProgramQuit
