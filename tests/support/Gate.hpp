#pragma once
// A gate the workers of a fake wait at until the test opens it; once open, every waiter and every later
// arrival passes. Open it from a scope guard declared after whatever joins those workers (a queue, a window),
// so that a failed assertion releases them at once instead of leaving the join waiting for ever.
#include <QSemaphore>

#include <atomic>

namespace morv::test {

class Gate {
public:
    void wait() {
        ++arrived_;
        // A turnstile: the one permit open() gives is passed on by everyone who goes through.
        passage_.acquire();
        passage_.release();
    }
    void open() {
        if (!open_.exchange(true)) passage_.release();
    }
    int arrived() const { return arrived_; }

private:
    QSemaphore passage_;
    std::atomic<bool> open_{false};
    std::atomic<int> arrived_{0};
};

} // namespace morv::test
