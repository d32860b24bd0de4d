#include "platform/WorkPools.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace morv {
namespace {

// Never destroyed: threads may end while the statics go.
struct Registry {
    std::mutex mutex;
    std::condition_variable threadEnded;
    std::vector<QThreadPool*> pools;
    int poolsWaitedFor = 0;  // quits waiting on a copy of `pools`: a pool waits for them before it goes
    std::condition_variable poolsReleased;
    std::vector<std::pair<QThread*, std::function<void()>>> ends;
    int threads = 0;  // started and not ended
};
// The deliveries alive; main thread only.
std::vector<std::function<void()>*>& deliveries() {
    static auto* d = new std::vector<std::function<void()>*>;
    return *d;
}
// The duties alive, in the order made, under their lock (a store of settings may be made on any thread).
std::mutex& dutiesMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<QuitDuty*>& duties() {
    static auto* d = new std::vector<QuitDuty*>;
    return *d;
}
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// `work`, counted from before its thread starts (a quit can't miss one about to run) to its end.
std::function<void()> counted(std::function<void()> work) {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        ++r.threads;
    }
    return [&r, work = std::move(work)] {
        work();
        std::lock_guard lock(r.mutex);
        --r.threads;
        r.threadEnded.notify_all();
    };
}

void uncount() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    --r.threads;
    r.threadEnded.notify_all();
}

} // namespace

WorkPool::WorkPool(int maxThreads, QThread::Priority priority) {
    if (maxThreads > 0) setMaxThreadCount(maxThreads);
    if (priority != QThread::InheritPriority) setThreadPriority(priority);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.pools.push_back(this);
}

WorkPool::~WorkPool() {
    waitForDone();
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    r.poolsReleased.wait(lock, [&] { return r.poolsWaitedFor == 0; });
    std::erase(r.pools, this);
}

WorkThread::WorkThread(std::function<void()> work) {
    auto run = counted(std::move(work));
    try {
        thread_ = std::thread(std::move(run));
    } catch (...) {
        uncount();
        throw;
    }
}

void startDetachedThread(std::function<void()> work) { WorkThread(std::move(work)).detach(); }

QThread* newEventLoopThread() {
    auto* thread = new QThread;
    Registry& r = registry();
    // Counted from its start to its end: both signals come from the thread itself.
    QObject::connect(thread, &QThread::finished, thread, [&r] {
        std::lock_guard lock(r.mutex);
        --r.threads;
        r.threadEnded.notify_all();
    }, Qt::DirectConnection);
    QObject::connect(thread, &QThread::started, thread, [&r] {
        std::lock_guard lock(r.mutex);
        ++r.threads;
    }, Qt::DirectConnection);
    QObject::connect(thread, &QObject::destroyed, [&r, thread] {
        std::lock_guard lock(r.mutex);
        std::erase_if(r.ends, [&](const auto& end) { return end.first == thread; });
    });
    return thread;
}

void endAtQuit(QThread* thread) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.ends.emplace_back(thread, [thread] { thread->quit(); });
}

void endAtQuit(std::function<void()> end) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.ends.emplace_back(nullptr, std::move(end));
}

void startQuitThread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

void stopWorkForQuit() {
    Registry& r = registry();
    // Under the lock: a thread destroyed meanwhile is taken off first.
    std::lock_guard lock(r.mutex);
    for (const auto& end : r.ends) end.second();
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
        ++r.poolsWaitedFor;
    }
    const auto release = [&r](bool over) {
        std::lock_guard lock(r.mutex);
        --r.poolsWaitedFor;
        r.poolsReleased.notify_all();
        return over;
    };
    // Gone with the application object, which waited for it.
    if (QThreadPool* global = QThreadPool::globalInstance()) pools.push_back(global);
    // A job may hand the next one to another pool: waited for until all are idle at once.
    for (;;) {
        for (QThreadPool* pool : pools)
            if (!pool->waitForDone(left())) return release(false);
        if (threadsToo) {
            std::unique_lock lock(r.mutex);
            if (!r.threadEnded.wait_until(lock, deadline, [&] { return r.threads == 0; })) {
                lock.unlock();
                return release(false);
            }
        }
        if (std::all_of(pools.begin(), pools.end(), [](QThreadPool* pool) { return pool->activeThreadCount() == 0; })) return release(true);
        if (left() == 0) return release(false);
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

QuitDuty::QuitDuty(std::function<void()> duty, WorkPool* writesOn) : duty_(std::move(duty)), writesOn_(writesOn) {
    const std::lock_guard lock(dutiesMutex());
    duties().push_back(this);
}

QuitDuty::~QuitDuty() {
    const std::lock_guard lock(dutiesMutex());
    std::erase(duties(), this);
}

void QuitDuty::run() {
    if (std::exchange(done_, true)) return;
    duty_();
}

void doQuitDuties() {
    std::vector<QuitDuty*> all;
    {
        const std::lock_guard lock(dutiesMutex());
        all = duties();
    }
    // A duty may end another's owner: each runs while it is alive.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        bool alive = false;
        {
            const std::lock_guard lock(dutiesMutex());
            alive = std::find(duties().begin(), duties().end(), *it) != duties().end();
        }
        if (alive) (*it)->run();
    }
}

bool waitForQuitDutiesWrites(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<WorkPool*> pools;
    {
        const std::lock_guard lock(dutiesMutex());
        for (const QuitDuty* duty : duties())
            if (duty->done_ && duty->writesOn_) pools.push_back(duty->writesOn_);
    }
    // Their owners go only on this thread, after this.
    for (WorkPool* pool : pools) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!pool->waitForDone(int(std::max<std::int64_t>(0, left.count())))) return false;
    }
    return true;
}

} // namespace morv
