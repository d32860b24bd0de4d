#pragma once
// The quit's times, in one table: each one that depends on another is written from it, and a static_assert holds
// the order the quit's steps rely on. All are counted from the moment the quit is asked, unless said otherwise.
// startup/ProgramQuit.hpp tells the steps they bound.
#include <chrono>

namespace morv::QuitTimes {

using std::chrono::milliseconds;

// From the quit's asking to the process's end, whatever holds up the ordinary end.
inline constexpr milliseconds kBound{1000};
// What the cut gives the removal of the temporaries of writes under way at most (it may wait on a drive).
inline constexpr milliseconds kCutPatience = kBound / 5;
// When the bound's cut comes: early enough that the process has ended by the bound.
inline constexpr milliseconds kCutAt = kBound - kCutPatience;
// How long the quit's waits for the work under way may take in all: the rest, up to the cut, is for the
// destruction of the application's objects and the threads they leave.
inline constexpr milliseconds kWaitBound = kBound / 2;
// Of those waits, the writes under way's: an encode that can't be interrupted is not worth more.
inline constexpr milliseconds kWritesWait = kWaitBound / 2;
// The threads the objects left are given at least this, also when their wait begins past the cut's time (a bound
// that never started, for want of a thread).
inline constexpr milliseconds kThreadsLeftAtLeast{150};
// The cut waits this long at most for a temporary being made (a drive that doesn't answer makes none).
inline constexpr milliseconds kCutWaitsForAMaking = kCutPatience / 4;
// A call to the keyring that gives up at the quit needs this long to end once it has.
inline constexpr milliseconds kKeyringGivingUp{150};
// When the keyring's calls give up at the quit: their end is then within the quit's waits.
inline constexpr milliseconds kKeyringGivesUp = kWaitBound - kKeyringGivingUp;

static_assert(kCutPatience < kBound && kCutAt > milliseconds(0));
static_assert(kWaitBound < kCutAt, "the waits end before the cut, so that the objects can go");
static_assert(kWritesWait <= kWaitBound);
static_assert(kWaitBound + kThreadsLeftAtLeast <= kCutAt, "the threads left are given their moment before the cut");
static_assert(kCutWaitsForAMaking < kCutPatience, "the cut still removes what was made");
static_assert(kKeyringGivesUp > milliseconds(0) && kKeyringGivesUp + kKeyringGivingUp <= kWaitBound,
              "a keyring call that gives up ends within the quit's waits");

} // namespace morv::QuitTimes
