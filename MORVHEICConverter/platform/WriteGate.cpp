/*
 * Each placement takes its answer once, at construction, from its work's stop token and a
 * process-wide flag that is never cleared.
 */
#include "platform/WriteGate.hpp"

#include <atomic>

namespace morv {
namespace {

std::atomic<bool> closed{false};

} // namespace

WritePlacement::WritePlacement(const std::stop_token& work) : granted_(!closed.load() && !work.stop_requested()) {}

void stopWrites(std::stop_source& work) { work.request_stop(); }

void closeWrites() { closed = true; }

bool writesClosed() { return closed.load(); }

} // namespace morv
