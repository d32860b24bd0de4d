#pragma once
// The quit's times, in one table, every one counted from the moment the quit was asked (platform/QuitClock): each
// one that depends on another is written from it, and a static_assert holds the order the quit's steps rely on.
// startup/ProgramQuit.hpp tells the steps they bound.
#include <chrono>

namespace morv::QuitTimes {

using std::chrono::milliseconds;

// From the quit's asking to the process's end, whatever holds up the ordinary end.
inline constexpr milliseconds kBound{1000};
// What the system takes, once the process has ended itself, to take it down (its memory, its mappings, its
// threads), and a loaded machine's delay in running the cut's thread at all: most quits under load that overran a
// cut on time did so by less than 0.2 s. More would leave the keyring's calls at the quit too little to answer in.
inline constexpr milliseconds kTeardown = kBound / 5;
// What the cut gives the removal of the temporaries of writes under way at most (it may wait on a drive).
inline constexpr milliseconds kCutPatience = kBound / 5;
// When the bound's cut comes: its removals and the teardown still fit in the bound.
inline constexpr milliseconds kCutAt = kBound - kCutPatience - kTeardown;
// The threads the application's objects leave (a watch's, a drive's question) are given at least this to end after
// the objects go, also when their wait begins past the cut's time (a bound that never started, for want of a thread).
inline constexpr milliseconds kThreadsLeftAtLeast{150};
// When the quit's waits for the work under way end at the latest: the rest, up to the cut, is for the destruction of
// the application's objects and the threads they leave.
inline constexpr milliseconds kWaitBound = kCutAt - kThreadsLeftAtLeast;
// Of those waits, the writes under way's: an encode that can't be interrupted is not worth more.
inline constexpr milliseconds kWritesWait = kWaitBound / 2;
// The cut waits this long at most for a temporary being made (a drive that doesn't answer makes none).
inline constexpr milliseconds kCutWaitsForAMaking = kCutPatience / 4;
// A call to the keyring that gives up at the quit needs this long to end once it has.
inline constexpr milliseconds kKeyringGivingUp{150};
// When the keyring's calls give up at the quit, wherever they run: their end is then within the quit's waits.
inline constexpr milliseconds kKeyringGivesUp = kWaitBound - kKeyringGivingUp;

static_assert(kCutAt > milliseconds(0) && kCutAt + kCutPatience + kTeardown == kBound,
              "the cut, its removals and the system's teardown fit in the bound");
static_assert(kWaitBound > milliseconds(0) && kWaitBound + kThreadsLeftAtLeast <= kCutAt,
              "the waits end before the cut, and the threads left are given their moment before it");
static_assert(kWritesWait <= kWaitBound);
static_assert(kCutWaitsForAMaking < kCutPatience, "the cut still removes what was made");
static_assert(kKeyringGivesUp > milliseconds(0) && kKeyringGivesUp + kKeyringGivingUp <= kWaitBound,
              "a keyring call that gives up ends within the quit's waits");

} // namespace morv::QuitTimes
