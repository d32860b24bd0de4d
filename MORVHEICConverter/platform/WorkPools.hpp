#pragma once
// The work of ours that nobody waits for where it is started (a pool job awaited by a coroutine or handed to a
// watcher, a thread that ends on its own): the quit waits for it before the objects it uses are destroyed, or the
// process ends without destroying anything (the quit, startup/ProgramQuit). The global pool is one of these pools.
#include <chrono>
#include <functional>

class QThread;
class QThreadPool;

namespace morv {

// `pool` lives to the end of the process and is waited for at the quit. Returns it. `end`, when given, is called as
// the quit starts (stopWorkForQuit), before the pool is waited for: its work ends within the quit's wait (it may
// queue a last job that does). `end` must stay callable for the life of the process.
QThreadPool* waitedAtQuit(QThreadPool* pool, std::function<void()> end = {});
// `thread` (not started yet) is waited for at the quit from its start to its end; `end`, when given, asks it to end
// and is called as the quit starts (stopWorkForQuit). `end` must stay callable for the life of the process.
void waitedAtQuit(QThread* thread, std::function<void()> end = {});

// The quit has begun: every pool and thread above is asked to end.
void stopWorkForQuit();
// Waits up to `timeout` for every job of those pools (running or queued) to end, and with `threadsToo` every one of
// those threads (once their owners are gone); true when none is left.
bool waitForWorkPools(std::chrono::milliseconds timeout, bool threadsToo = false);

// What a job that ended before the quit still hands to the main thread (a placed frame's mark), whose continuation
// the ended event loop won't deliver: while one lives, the quit runs it on the main thread once the pools have been
// waited for, before the objects go. Made, run and destroyed on the main thread; it must cope with its job unfinished.
class DeliveredAtQuit {
public:
    explicit DeliveredAtQuit(std::function<void()> deliver);
    ~DeliveredAtQuit();
    DeliveredAtQuit(const DeliveredAtQuit&) = delete;
    DeliveredAtQuit& operator=(const DeliveredAtQuit&) = delete;

private:
    std::function<void()> deliver_;
};
// The quit, on the main thread after waitForWorkPools: every DeliveredAtQuit alive runs.
void deliverFinishedWork();

} // namespace morv
