#pragma once
// Memory exhaustion on demand: a test body runs in a death-test child whose address space may grow only by
// a given amount past what it already holds. The child re-executes the test program, so nothing the parent
// started (threads, pools) is shared with it.
#include <QTemporaryDir>
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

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

// Starts all of OpenCV's worker threads first (they are part of what is already held: its thread pool,
// TBB here, throws where nothing can catch it when it can't start a worker later), then caps the address
// space at `headroom` bytes more, and ends the child after 60 s: a hang shows as SIGALRM.
inline void limitAddressSpace(std::uint64_t headroom) {
    cv::parallel_for_(cv::Range(0, 4 * cv::getNumThreads()), [](const cv::Range&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const rlimit limit{addressSpaceInUse() + headroom, addressSpaceInUse() + headroom};
    setrlimit(RLIMIT_AS, &limit);
    alarm(60);
}

// Ends the child with `status`. The child ran the test body again up to its death test and made its own copy
// of the test's folder; _Exit skips the destructor that would remove it.
[[noreturn]] inline void endChild(int status, QTemporaryDir& folder) {
    folder.remove();
    std::_Exit(status);
}

} // namespace morv::test
