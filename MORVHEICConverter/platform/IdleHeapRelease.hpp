#pragma once
// The C library keeps what a worker thread freed in that thread's own heap arena, for the next allocation there:
// after a run of conversions the encoders' and decoders' buffers stay charged to the process, hundreds of MB of
// which nothing is in use. Once the work has been idle for a moment, the free pages are given back to the system.
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace morv {

// Gives the free pages of every heap arena back to the system, as a job off the calling thread.
void releaseFreeHeap();
// Blocks of 1 MB and more (pictures' rows, codecs' frames) are mapped on their own and go back to the system when
// freed. Left to itself the C library raises that bound as such blocks are freed, and keeps them in the arenas.
void keepLargeBlocksOffTheHeap();

class IdleHeapRelease : public QObject {
public:
    // `release` runs once each time the work has stayed idle for `quiet` after being busy.
    explicit IdleHeapRelease(std::chrono::milliseconds quiet = std::chrono::seconds(2),
                             std::function<void()> release = releaseFreeHeap, QObject* parent = nullptr);

    // The work began (true) or ended (false).
    void setBusy(bool busy);

private:
    QTimer quiet_;
    std::function<void()> release_;
};

} // namespace morv
