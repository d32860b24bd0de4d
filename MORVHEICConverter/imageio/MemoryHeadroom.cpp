#include "imageio/MemoryHeadroom.hpp"

#include <algorithm>

#include <sys/mman.h>

namespace morv {

bool haveAddressSpace(std::uint64_t bytes) {
    if (bytes == 0) return true;
    if (bytes > (std::uint64_t(1) << 46)) return false;
    // An inaccessible, unreserved mapping costs no memory but counts against an address-space limit.
    void* p = ::mmap(nullptr, std::size_t(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    ::munmap(p, std::size_t(bytes));
    return true;
}

int threadsThatFit(int wanted, std::uint64_t shared, std::uint64_t perThread) {
    for (int n = std::max(1, wanted); n >= 1; n = n > 1 ? n / 2 : 0) {
        if (haveAddressSpace(shared + perThread * std::uint64_t(n))) return n;
    }
    return 0;
}

int encoderThreadsThatFit(int wanted, int width, int height) {
    const std::uint64_t pixels = std::uint64_t(std::max(0, width)) * std::uint64_t(std::max(0, height));
    return threadsThatFit(wanted, pixels * 40 + (std::uint64_t(96) << 20), kThreadAddressSpace);
}

} // namespace morv
