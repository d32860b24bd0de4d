#pragma once
// Memory exhaustion on demand: a test body runs in a death-test child whose address space may grow only by
// a given amount past what it already holds. The child re-executes the test program, so nothing the parent
// started (threads, pools) is shared with it.
#include <opencv2/core.hpp>

#include <cstdint>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace morv::test {

inline std::uint64_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::uint64_t kB = 0;
            status >> kB;
            return kB << 10;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Starts OpenCV's worker threads first (they are part of what is already held), then caps the address
// space at `headroom` bytes more, and ends the child after 60 s: a hang shows as SIGALRM.
inline void limitAddressSpace(std::uint64_t headroom) {
    cv::parallel_for_(cv::Range(0, 64), [](const cv::Range&) {});
    const rlimit limit{addressSpaceInUse() + headroom, addressSpaceInUse() + headroom};
    setrlimit(RLIMIT_AS, &limit);
    alarm(60);
}

} // namespace morv::test
