#include "imageio/WorkStop.hpp"

namespace morv {
namespace {

thread_local const std::stop_token* current = nullptr;

} // namespace

WorkStopScope::WorkStopScope(std::stop_token token) : token_(std::move(token)), outer_(current) { current = &token_; }

WorkStopScope::~WorkStopScope() { current = outer_; }

const std::stop_token& workStopToken() {
    static const std::stop_token never;
    return current ? *current : never;
}

} // namespace morv
