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

void keepLargeBlocksOffTheHeap() {
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

IdleHeapRelease::IdleHeapRelease(std::chrono::milliseconds quiet, std::function<void()> release, QObject* parent)
    : QObject(parent), release_(std::move(release)) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(quiet);
    connect(&quiet_, &QTimer::timeout, this, [this] { release_(); });
}

void IdleHeapRelease::setBusy(bool busy) {
    // Work that comes back within the moment would take the pages again at once.
    if (busy) quiet_.stop();
    else quiet_.start();
}

} // namespace morv
