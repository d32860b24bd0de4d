#pragma once
// Wall time and peak memory for the command-line tools' reports.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/resource.h>

namespace morv::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The processor time the whole process has used so far, user and system, in seconds.
inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's peak resident memory so far, in MB.
inline long peakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Starts a new peak-memory window: the kernel's high-water mark of resident memory (VmHWM) is set back to
// what the process holds now. False where the kernel does not allow it.
inline bool resetPeakRss() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// The resident-memory high-water mark since the last reset (or since start), in MB.
inline long windowPeakRssMB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return peakRssMB();
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb >= 0 ? kb / 1024 : peakRssMB();
}

// Resident memory now, in KB.
inline long residentKB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

// The heap the allocator counts in use now, in KB: unlike resident memory, it falls when allocations are freed.
inline double heapInUseKB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

// Resident memory now, in MB.
inline long currentRssMB() { return residentKB() / 1024; }

} // namespace morv::bench
