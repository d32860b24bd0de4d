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

std::chrono::milliseconds waitLeft() {
    const auto left = ProgramEnd::quitStarted() + kWaitBound - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

} // namespace

void begin(SingleInstance& instance, int status) {
    ProgramEnd::endWithin(ProgramEnd::kQuitBound, status);
    // A start from now on waits for this copy's end, rather than handing its files to a copy that is ending.
    instance.stopServing();
    closeWrites();
    stopAllWork();
    stopWorkForQuit();
    // A write still under way is inside an encode that can't be interrupted (x265); a job still running would use
    // what the ordinary end destroys.
    if (waitForWritesUnderWay(int(std::min<std::int64_t>(250, waitLeft().count()))) && waitForWorkPools(waitLeft())) {
        // What the jobs ended with (a frame placed) is kept before the objects go: the event loop won't deliver it.
        deliverFinishedWork();
        return;
    }
    endNow(instance, status);
}

void objectsGone(SingleInstance& instance, int status) {
    // Their threads (a watch's) end as their owners go: given what is left of the bound, and a moment at least.
    const auto left = ProgramEnd::quitStarted() + ProgramEnd::kQuitBound - std::chrono::steady_clock::now();
    const auto patience = std::max(std::chrono::milliseconds(150), std::chrono::duration_cast<std::chrono::milliseconds>(left));
    if (!waitForWorkPools(patience, true)) endNow(instance, status);
}

void endNow(SingleInstance& instance, int status) {
    // First: removing a temporary may wait on a drive that doesn't answer, which then holds only the cut's thread.
    instance.releaseLock();
    ProgramEnd::cutNow(status);
}

} // namespace morv::ProgramQuit
