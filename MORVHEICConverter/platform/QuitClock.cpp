#include "platform/QuitClock.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace morv::QuitClock {
namespace {

using Clock = std::chrono::steady_clock;

// Read by any thread without a lock; 0 until asked.
std::atomic<Clock::rep> askedAtTicks{0};

// Never destroyed: the quit may be asked while the statics go.
struct Listeners {
    std::mutex mutex;
    std::vector<std::function<void()>> heard;
};
Listeners& listeners() {
    static auto* all = new Listeners;
    return *all;
}

} // namespace

Clock::time_point ask() {
    std::vector<std::function<void()>> toTell;
    {
        // Held while the time is set: a listener added meanwhile is either told here or sees the time at once.
        std::lock_guard lock(listeners().mutex);
        if (const Clock::rep at = askedAtTicks.load(); at != 0) return Clock::time_point(Clock::duration(at));
        // 0 means "not asked": a clock that reads 0 is taken one tick later.
        askedAtTicks = std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1);
        toTell = listeners().heard;
    }
    for (const auto& heard : toTell) heard();
    return *askedAt();
}

std::optional<Clock::time_point> askedAt() {
    const Clock::rep at = askedAtTicks.load();
    if (at == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
}

void whenAsked(std::function<void()> heard) {
    {
        std::lock_guard lock(listeners().mutex);
        if (askedAtTicks.load() == 0) {
            listeners().heard.push_back(std::move(heard));
            return;
        }
    }
    heard();
}

} // namespace morv::QuitClock
