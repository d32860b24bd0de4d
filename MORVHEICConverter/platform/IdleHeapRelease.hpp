#pragma once
// The C library keeps what was freed in its heap, for the next allocation: after a run of conversions the encoders'
// and decoders' buffers stay charged to the process, hundreds of MB of which nothing is in use. Once the work has
// been idle for a moment, the free pages are given back to the system.
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace morv {

// Gives the free pages of every heap arena back to the system, as a job off the calling thread.
void releaseFreeHeap();
// The process settings the app runs with, set once at the start of the app and of every benchmark program, before
// any thread: a benchmark times what a user gets. MORV_WITHOUT_PROCESS_SETTINGS=1 leaves the C library's own, to
// measure the settings against.
void applyProcessSettings();

class IdleHeapRelease : public QObject {
public:
    // `release` runs once each time the work has stayed idle for `quiet` after being busy.
    explicit IdleHeapRelease(std::chrono::milliseconds quiet = std::chrono::seconds(2),
                             std::function<void()> release = releaseFreeHeap, QObject* parent = nullptr);

    // The work began (true) or ended (false). The same state again changes nothing.
    void setBusy(bool busy);

private:
    bool busy_ = false;
    QTimer quiet_;
    std::function<void()> release_;
};

} // namespace morv
