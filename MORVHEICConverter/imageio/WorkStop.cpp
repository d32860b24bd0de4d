/*
 * Merges a caller's stop token with a process-wide one into the token bound to this thread,
 * restoring the outer binding afterwards.
 */
#include "imageio/WorkStop.hpp"

namespace morv {
namespace {

thread_local const std::stop_token* current = nullptr;

std::stop_source& allWork() {
    static std::stop_source source;
    return source;
}

} // namespace

// Registering on an already stopped token fires the relay at once, so scopes opened after
// stopAllWork() start stopped.
WorkStopScope::WorkStopScope(std::stop_token token)
    : fromWork_(std::move(token), Relay{&source_}),
      fromAll_(allWork().get_token(), Relay{&source_}),
      token_(source_.get_token()),
      outer_(current) {
    current = &token_;
}

void stopAllWork() { allWork().request_stop(); }

WorkStopScope::~WorkStopScope() { current = outer_; }

const std::stop_token& workStopToken() {
    static const std::stop_token never;
    return current ? *current : never;
}

} // namespace morv
