#include "platform/QuitClock.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace morv::QuitClock {
namespace {

using Clock = std::chrono::steady_clock;

// Read by any thread without a lock; 0 until asked.
std::atomic<Clock::rep> askedAtTicks{0};

// The listeners, newest first, in nodes never freed: the quit may be asked while the statics go. Once the quit is
// asked the list is closed (`closed()`), and a listener added after that hears it at once.
struct Listener {
    std::function<void()> heard;
    Listener* next = nullptr;
};
Listener* closed() {
    static Listener* const mark = new Listener;
    return mark;
}
std::atomic<Listener*> listeners{nullptr};

} // namespace

Clock::time_point ask() {
    // 0 means "not asked": a clock that reads 0 is taken one tick later.
    Clock::rep unset = 0;
    const Clock::rep now = std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1);
    if (!askedAtTicks.compare_exchange_strong(unset, now)) return Clock::time_point(Clock::duration(unset));
    // Set before the list is closed: a listener added meanwhile is either in the list taken here or sees the time.
    // Told in the order they were added: the list, this call's own now, turned round.
    Listener* oldestFirst = nullptr;
    for (Listener* l = listeners.exchange(closed()); l;) oldestFirst = std::exchange(l, std::exchange(l->next, oldestFirst));
    for (Listener* l = oldestFirst; l; l = l->next) l->heard();
    return Clock::time_point(Clock::duration(now));
}

std::optional<Clock::time_point> askedAt() {
    const Clock::rep at = askedAtTicks.load();
    if (at == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
}

void whenAsked(std::function<void()> heard) {
    auto* added = new Listener{std::move(heard)};
    Listener* head = listeners.load();
    do {
        if (head == closed()) {
            std::unique_ptr<Listener> told(added);
            told->heard();
            return;
        }
        added->next = head;
    } while (!listeners.compare_exchange_weak(head, added));
}

} // namespace morv::QuitClock
