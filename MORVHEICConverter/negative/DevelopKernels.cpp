/*
 * Holds one process-wide availability flag per develop kernel, in relaxed atomics that order no
 * other memory.
 */
#include "negative/DevelopKernels.hpp"

#include <atomic>

namespace morv {

namespace {
// negCurveExact must stay the last enumerator, or later ones would index past the array.
constexpr int kernelCount = int(DevelopKernel::negCurveExact) + 1;
std::array<std::atomic<bool>, kernelCount> switchedOff{};
} // namespace

bool kernelAvailable(DevelopKernel kernel) { return !switchedOff[std::size_t(kernel)].load(std::memory_order_relaxed); }

void setKernelAvailable(DevelopKernel kernel, bool available) {
    switchedOff[std::size_t(kernel)].store(!available, std::memory_order_relaxed);
}

} // namespace morv
