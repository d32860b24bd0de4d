#pragma once
// Wall time and peak memory for the command-line tools' reports.
#include <chrono>

#include <sys/resource.h>

namespace morv::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The process's peak resident memory so far, in MB.
inline long peakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace morv::bench
