#include "platform/WorkPools.hpp"

#include <thread>

namespace morv {

WorkPool::WorkPool() = default;

void startDetachedThread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

QThread* newEventLoopThread() { return new QThread; }

// Bodies of their own: the optimiser makes one function of identical ones.
void startQuitThread(std::function<void()> work) { std::thread([work = std::move(work)] { work(); }).detach(); }

// A second start beside the place's own: not let through for being here.
void startAnother(void (*work)()) { std::thread(work).detach(); }

} // namespace morv
