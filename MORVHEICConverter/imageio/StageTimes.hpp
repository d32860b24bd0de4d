#pragma once
// Where a conversion spends its time, for the benchmark tools: each stage's wall time on the thread that
// runs it, less the stages nested inside it, summed over the process. Off until a tool turns it on; off,
// a stage costs one relaxed load.
#include <array>
#include <atomic>
#include <chrono>

namespace morv::stages {

enum class Stage { open, decode, reduce, lanczos, colour, encode, metadata, store };
inline constexpr int kStageCount = 8;
inline constexpr std::array<const char*, kStageCount> kStageNames{"open", "decode", "reduce", "lanczos",
                                                                   "colour", "encode", "metadata", "store"};

extern std::atomic<bool> measuring;
void setMeasuring(bool on);
// Seconds per stage since the start (or the last reset).
std::array<double, kStageCount> totals();
void reset();

class Scope {
public:
    explicit Scope(Stage stage) {
        if (measuring.load(std::memory_order_relaxed)) begin(stage);
    }
    ~Scope() {
        if (active_) end();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    void begin(Stage stage);
    void end();
    bool active_ = false;
    Stage stage_{};
    Scope* parent_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::duration nested_{};
};

} // namespace morv::stages
