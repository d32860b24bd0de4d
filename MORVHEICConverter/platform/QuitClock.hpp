#pragma once
// When the quit was asked: the one moment every time of the quit counts from (platform/QuitTimes.hpp), whichever
// thread asked (the signals' listener, the window's thread) and whichever reads it (the quit's bound, the keyring's
// calls on their worker). startup/ProgramQuit.hpp tells the quit's story.
#include <chrono>
#include <functional>
#include <optional>

namespace morv::QuitClock {

// The quit is asked now, from any thread; only the first call counts. Those waiting on it (whenAsked) hear it on
// this thread before it returns. Returns the moment of the first call. Takes no lock (a compare-and-swap of the
// moment, an exchange of the listeners' list): a thread held up elsewhere never holds an ask; what the listeners do
// is their own.
std::chrono::steady_clock::time_point ask();
// When the quit was asked; nothing before.
std::optional<std::chrono::steady_clock::time_point> askedAt();
// `heard` runs, on the asking thread, as the quit is asked (at once, on this one, when it was): a wait that counts
// from the ask looks at its times again. Never removed: add it once, for the process. Takes no lock either.
void whenAsked(std::function<void()> heard);

} // namespace morv::QuitClock
