#pragma once
// A template of ours that starts a thread: placed here, in its own function, whichever object it is made in.
#include <thread>
#include <utility>

namespace low {

template <class F>
void spawnSoon(F work) {
    std::thread(std::move(work)).detach();
}

} // namespace low
