#include "darkroom/DarkroomTask.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>

#include <exception>

namespace morv {

void YieldToEventLoop::await_suspend(std::coroutine_handle<> handle) const {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

DarkroomTask::Handle DarkroomTask::start(Body body) {
    auto task = std::make_shared<DarkroomTask>(Key{});
    // The coroutine suspends at its first line and is owned by itself from then on.
    run(task, std::move(body));
    return task;
}

QCoro::Task<void> DarkroomTask::run(Handle self, Body body) {
    co_await yieldToEventLoop();
    // Whatever the body does, its end is announced: a waiter must never wait for good.
    try {
        co_await body(self);
    } catch (const std::exception& e) {
        qWarning("darkroom task ended by an exception: %s", e.what());
    } catch (...) {
        qWarning("darkroom task ended by an exception");
    }
    self->finish();
}

void DarkroomTask::finish() {
    finished_ = true;
    std::vector<std::coroutine_handle<>> waiters;
    waiters.swap(waiters_);
    // Waiters continue from the event loop, never inside the body that just ended.
    for (std::coroutine_handle<> w : waiters)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [w] { w.resume(); }, Qt::QueuedConnection);
}

} // namespace morv
