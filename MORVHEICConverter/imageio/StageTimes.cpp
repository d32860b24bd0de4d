/*
 * Sums each stage's own wall and CPU time into process-wide atomic counters. Open scopes form a
 * per-thread stack through innermost; a closing scope books its time less its children's, then
 * reports its full time to its parent.
 */
#include "imageio/StageTimes.hpp"

#include <cstdint>

#include <time.h>

namespace morv::stages {

std::atomic<bool> measuring{false};

namespace {
std::array<std::atomic<std::int64_t>, kStageCount> nanoseconds{}, cpuNanoseconds{};

std::int64_t threadCpuNow() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}
thread_local Scope* innermost = nullptr;
} // namespace

void setMeasuring(bool on) { measuring.store(on); }

std::array<double, kStageCount> totals() {
    std::array<double, kStageCount> out{};
    for (int i = 0; i < kStageCount; ++i) out[std::size_t(i)] = double(nanoseconds[std::size_t(i)].load()) * 1e-9;
    return out;
}

std::array<double, kStageCount> cpuTotals() {
    std::array<double, kStageCount> out{};
    for (int i = 0; i < kStageCount; ++i) out[std::size_t(i)] = double(cpuNanoseconds[std::size_t(i)].load()) * 1e-9;
    return out;
}

void reset() {
    for (auto& n : nanoseconds) n.store(0);
    for (auto& n : cpuNanoseconds) n.store(0);
}

void Scope::begin(Stage stage) {
    active_ = true;
    stage_ = stage;
    parent_ = innermost;
    innermost = this;
    start_ = std::chrono::steady_clock::now();
    cpuStart_ = threadCpuNow();
}

void Scope::end() {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const std::int64_t cpu = threadCpuNow() - cpuStart_;
    // A 10 ms stage around a 4 ms one adds 6 here; the inner one has already added its own 4, so
    // nothing counts twice.
    nanoseconds[std::size_t(stage_)] += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - nested_).count();
    cpuNanoseconds[std::size_t(stage_)] += cpu - cpuNested_;
    // The parent gets the whole span, grandchildren included, so subtracting its direct children
    // is enough.
    if (parent_) parent_->nested_ += elapsed, parent_->cpuNested_ += cpu;
    innermost = parent_;
}

} // namespace morv::stages
