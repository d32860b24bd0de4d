#include "platform/WriteGate.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace morv {
namespace {

// Placements share it; a stop or the quit takes it alone, which waits for the placements under way.
std::shared_mutex& gate() {
    static std::shared_mutex m;
    return m;
}
std::atomic<bool> closed{false};

} // namespace

WritePlacement::WritePlacement(const std::stop_token& work) {
    gate().lock_shared();
    // Read under the gate: a stop or the quit that has returned was seen.
    granted_ = !closed.load() && !work.stop_requested();
    if (!granted_) gate().unlock_shared();
}

WritePlacement::~WritePlacement() {
    if (granted_) gate().unlock_shared();
}

void stopWrites(std::stop_source& work) {
    work.request_stop();
    const std::unique_lock wait(gate());
}

void closeWrites() {
    const std::unique_lock wait(gate());
    closed = true;
}

} // namespace morv
