#include "platform/WorkPools.hpp"

#include <thread>

namespace morv {

WorkPool::WorkPool() = default;

void startDetachedThread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

QThread* newEventLoopThread() { return new QThread; }

void startQuitThread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

} // namespace morv
