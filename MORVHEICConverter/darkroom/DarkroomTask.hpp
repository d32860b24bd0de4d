#pragma once
// A handle on one piece of the darkroom's background work: it can be cancelled, and its end can be awaited
// by any number of coroutines, also after the work has ended. The body never runs inside start(): it runs
// from the event loop, so the caller has stored the handle before the body can look at it.
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include <qcoro/qcorotask.h>

namespace morv {

class DarkroomTask : public std::enable_shared_from_this<DarkroomTask> {
    struct Key {};

public:
    using Handle = std::shared_ptr<DarkroomTask>;
    // The body gets its own handle (to test for cancellation); it runs on the main thread.
    using Body = std::function<QCoro::Task<void>(Handle self)>;

    explicit DarkroomTask(Key) {}

    // Starts the body on a later turn of the event loop and returns its handle at once.
    static Handle start(Body body);

    void cancel() { stop_.request_stop(); }
    bool isCancelled() const { return stop_.stop_requested(); }
    std::stop_token stopToken() const { return stop_.get_token(); }
    bool isFinished() const { return finished_; }

    // co_await handle->finished(): resumes (from the event loop) once the body has returned; at once when
    // it already has.
    struct FinishAwaiter {
        Handle task;
        bool await_ready() const noexcept { return task->finished_; }
        void await_suspend(std::coroutine_handle<> waiter) { task->waiters_.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    FinishAwaiter finished() { return {shared_from_this()}; }

private:
    static QCoro::Task<void> run(Handle self, Body body);
    void finish();

    std::stop_source stop_;
    bool finished_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

// co_await yieldToEventLoop(): the rest of the coroutine runs on a later turn of the main event loop.
struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};
inline YieldToEventLoop yieldToEventLoop() { return {}; }

} // namespace morv
