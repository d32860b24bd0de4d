#include "imageio/StageTimes.hpp"

#include <cstdint>

namespace morv::stages {

std::atomic<bool> measuring{false};

namespace {
std::array<std::atomic<std::int64_t>, kStageCount> nanoseconds{};
thread_local Scope* innermost = nullptr;
} // namespace

void setMeasuring(bool on) { measuring.store(on); }

std::array<double, kStageCount> totals() {
    std::array<double, kStageCount> out{};
    for (int i = 0; i < kStageCount; ++i) out[std::size_t(i)] = double(nanoseconds[std::size_t(i)].load()) * 1e-9;
    return out;
}

void reset() {
    for (auto& n : nanoseconds) n.store(0);
}

void Scope::begin(Stage stage) {
    active_ = true;
    stage_ = stage;
    parent_ = innermost;
    innermost = this;
    start_ = std::chrono::steady_clock::now();
}

void Scope::end() {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    nanoseconds[std::size_t(stage_)] += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - nested_).count();
    if (parent_) parent_->nested_ += elapsed;
    innermost = parent_;
}

} // namespace morv::stages
