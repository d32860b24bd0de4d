#pragma once
// The one place every thread and pool of ours starts through, so that the quit knows each by construction: a pool
// job (Qt's global pool, or a WorkPool), a thread of our own (WorkThread, startDetachedThread), a thread with an
// event loop (newEventLoopThread). The quit (startup/ProgramQuit) waits for them within its bound; where one may
// still run, the process ends without running exit()'s destructors under it. The thread_start_check in CTest fails
// a thread or pool started anywhere else.
#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace morv {

// A pool of ours: waited for at the quit while it lives. Made and destroyed like a QThreadPool (its end waits for
// its jobs); one that must outlive the application's objects is made with new and never destroyed.
class WorkPool : public QThreadPool {
public:
    // At most `maxThreads` at once (Qt's default where 0).
    explicit WorkPool(int maxThreads = 0, QThread::Priority priority = QThread::InheritPriority);
    ~WorkPool() override;
};

// `work` as a job of `pool`, or of Qt's global pool: its value, or what it threw, in the future.
template <class F>
auto runOn(WorkPool& pool, F&& work) {
    return QtConcurrent::run(static_cast<QThreadPool*>(&pool), std::forward<F>(work));
}
template <class F>
auto runInBackground(F&& work) {
    return QtConcurrent::run(QThreadPool::globalInstance(), std::forward<F>(work));
}

// A thread of ours, started at once: counted by the quit from its start to its end. Joined or detached as a
// std::thread; throws std::system_error where no thread can be had.
class WorkThread {
public:
    WorkThread() = default;
    explicit WorkThread(std::function<void()> work);
    WorkThread(WorkThread&&) noexcept = default;
    WorkThread& operator=(WorkThread&&) noexcept = default;

    bool joinable() const { return thread_.joinable(); }
    void join() { thread_.join(); }
    void detach() { thread_.detach(); }

private:
    std::thread thread_;
};
// `work` on a thread of its own that nobody joins: the quit waits for it, or ends the process without destroying
// what it uses. Throws std::system_error where no thread can be had.
void startDetachedThread(std::function<void()> work);

// A thread with an event loop, not started yet: counted by the quit from its start to its end.
QThread* newEventLoopThread();
// `thread` (one of newEventLoopThread's) is asked to end its event loop as the quit begins, rather than once its
// owner goes.
void endAtQuit(QThread* thread);
// `end` is called as the quit begins, before the pools are waited for: work that would outlast the wait ends within
// it (it may queue a last job that does). It stays callable for the life of the process.
void endAtQuit(std::function<void()> end);

// The quit's own threads (its bound, its cut, the signals' listener), which end the process rather than being
// waited for by it: never counted. For startup/ProgramEnd only.
void startQuitThread(std::function<void()> work);

// The quit has begun: every thread above that is to end at the quit is asked to.
void stopWorkForQuit();
// Waits up to `timeout` for every job of those pools (running or queued) to end, and with `threadsToo` every one of
// those threads (once their owners are gone); true when none is left.
bool waitForWorkPools(std::chrono::milliseconds timeout, bool threadsToo = false);

// What a job that ended before the quit still hands to the main thread (a placed frame's mark), whose continuation
// the ended event loop won't deliver: while one lives, the quit runs it on the main thread once the pools have been
// waited for (as long as that took), before the objects go or the process ends. Made, run and destroyed on the main
// thread; it must cope with its job unfinished.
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

// What an object owes its stored state at the end (a listing's end, a record's last write, the settings' last save):
// the quit runs it on the main thread once the finished work is delivered, before the objects go or the cut comes,
// so that a quit whose wait ran out leaves what a clean one does. A duty whose writes may wait on a drive hands them
// to its pool (`writesOn`) and returns: the quit waits for that pool within its bound (waitForQuitDutiesWrites), never
// on the main thread. Runs once: its owner's destructor runs it for an end that was not the quit's. Run on the main
// thread.
class QuitDuty {
public:
    explicit QuitDuty(std::function<void()> duty, WorkPool* writesOn = nullptr);
    ~QuitDuty();
    QuitDuty(const QuitDuty&) = delete;
    QuitDuty& operator=(const QuitDuty&) = delete;
    // Does it, unless it was done.
    void run();

private:
    std::function<void()> duty_;
    WorkPool* writesOn_ = nullptr;
    bool done_ = false;
    friend bool waitForQuitDutiesWrites(std::chrono::milliseconds timeout);
};
// The quit, after deliverFinishedWork: every QuitDuty alive that is not done runs, the last made first, as their
// owners' destructors would.
void doQuitDuties();
// The quit, after doQuitDuties, on the main thread: waits up to `timeout` for the pools the duties done handed their
// writes to; true when none is left.
bool waitForQuitDutiesWrites(std::chrono::milliseconds timeout);

} // namespace morv
