#include "platform/IdleHeapRelease.hpp"

#include "platform/WorkPools.hpp"

#include <malloc.h>

namespace morv {

void releaseFreeHeap() {
    // It walks every arena under its lock for a few ms: not on the window's thread.
    runInBackground([] {
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
    });
}

void applyProcessSettings() {
    if (qEnvironmentVariableIntValue("MORV_WITHOUT_PROCESS_SETTINGS") != 0) return;
#ifdef __GLIBC__
    // One heap for every thread. The C library gives a thread that finds the heap busy an arena of its own, and
    // frees the pages at the top of such an arena only past a bound it raises to 64 MB as large blocks come and go,
    // which malloc_trim doesn't lower: after a run of conversions each worker's arena held tens of MB. In the one
    // heap malloc_trim gives back all that is free, and a picture freed is there for the next one of its size
    // (mapping each block of a MB and more on its own instead cost the darkroom's preview 12 % of its speed, in
    // fresh pages for every frame).
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

IdleHeapRelease::IdleHeapRelease(std::chrono::milliseconds quiet, std::function<void()> release, QObject* parent)
    : QObject(parent), release_(std::move(release)) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(quiet);
    connect(&quiet_, &QTimer::timeout, this, [this] { release_(); });
}

void IdleHeapRelease::setBusy(bool busy) {
    // Told again of the same state (a progress report), the moment isn't restarted.
    if (busy == busy_) return;
    busy_ = busy;
    // Work that comes back within the moment would take the pages again at once.
    if (busy) quiet_.stop();
    else quiet_.start();
}

} // namespace morv
