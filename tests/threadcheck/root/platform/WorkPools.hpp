#pragma once
// The one place, as the check knows it: what starts in these two files is let through, wherever the compiler put
// it (the templates below start their jobs in their callers' objects).
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <utility>

namespace morv {

class WorkPool : public QThreadPool {
public:
    WorkPool();
};

template <class F>
auto runOn(WorkPool& pool, F&& work) {
    return QtConcurrent::run(static_cast<QThreadPool*>(&pool), std::forward<F>(work));
}
template <class F>
auto runInBackground(F&& work) {
    return QtConcurrent::run(QThreadPool::globalInstance(), std::forward<F>(work));
}

void startDetachedThread(std::function<void()> work);
QThread* newEventLoopThread();
void startQuitThread(std::function<void()> work);

} // namespace morv
