#include "platform/WorkPools.hpp"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace morv {
namespace {

// Never destroyed: threads may end while the statics go.
struct Registry {
    std::mutex mutex;
    std::condition_variable threadEnded;
    std::vector<QThreadPool*> pools;
    std::vector<std::function<void()>> ends;
    int threads = 0;  // started and not ended
};
// The deliveries alive; main thread only.
std::vector<std::function<void()>*>& deliveries() {
    static auto* d = new std::vector<std::function<void()>*>;
    return *d;
}
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

} // namespace

QThreadPool* waitedAtQuit(QThreadPool* pool, std::function<void()> end) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.pools.push_back(pool);
    if (end) r.ends.push_back(std::move(end));
    return pool;
}

void waitedAtQuit(QThread* thread, std::function<void()> end) {
    Registry& r = registry();
    // Counted from its start to its end: both signals come from the thread itself. One already running counts now.
    QObject::connect(thread, &QThread::finished, thread, [&r] {
        std::lock_guard lock(r.mutex);
        --r.threads;
        r.threadEnded.notify_all();
    }, Qt::DirectConnection);
    if (thread->isRunning()) {
        std::lock_guard lock(r.mutex);
        ++r.threads;
    } else {
        QObject::connect(thread, &QThread::started, thread, [&r] {
            std::lock_guard lock(r.mutex);
            ++r.threads;
        }, Qt::DirectConnection);
    }
    if (end) {
        std::lock_guard lock(r.mutex);
        r.ends.push_back(std::move(end));
    }
}

void stopWorkForQuit() {
    Registry& r = registry();
    std::vector<std::function<void()>> ends;
    {
        std::lock_guard lock(r.mutex);
        ends = r.ends;
    }
    for (const auto& end : ends) end();
}

bool waitForWorkPools(std::chrono::milliseconds timeout, bool threadsToo) {
    Registry& r = registry();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        return int(std::max<std::int64_t>(0, ms));
    };
    std::vector<QThreadPool*> pools;
    {
        std::lock_guard lock(r.mutex);
        pools = r.pools;
    }
    pools.push_back(QThreadPool::globalInstance());
    // A job may hand the next one to another pool: waited for until all are idle at once.
    for (;;) {
        for (QThreadPool* pool : pools)
            if (!pool->waitForDone(left())) return false;
        if (threadsToo) {
            std::unique_lock lock(r.mutex);
            if (!r.threadEnded.wait_until(lock, deadline, [&] { return r.threads == 0; })) return false;
        }
        if (std::all_of(pools.begin(), pools.end(), [](QThreadPool* pool) { return pool->activeThreadCount() == 0; })) return true;
        if (left() == 0) return false;
    }
}

DeliveredAtQuit::DeliveredAtQuit(std::function<void()> deliver) : deliver_(std::move(deliver)) {
    deliveries().push_back(&deliver_);
}

DeliveredAtQuit::~DeliveredAtQuit() { std::erase(deliveries(), &deliver_); }

void deliverFinishedWork() {
    // A delivery may end another one: each runs once, while it is alive.
    std::vector<std::function<void()>*> waiting = deliveries();
    while (!waiting.empty()) {
        std::function<void()>* next = waiting.front();
        waiting.erase(waiting.begin());
        if (std::find(deliveries().begin(), deliveries().end(), next) != deliveries().end()) (*next)();
    }
}

} // namespace morv
