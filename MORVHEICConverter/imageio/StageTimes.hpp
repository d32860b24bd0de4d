#pragma once
// Where a conversion spends its time, for the benchmark tools: each stage's wall time on the thread that
// runs it, less the stages nested inside it, summed over the process, and the same for the CPU time of that
// thread (a stage waiting on another thread shows wall time but no CPU time; work a stage hands to a thread
// pool shows in neither). Off until a tool turns it on; off, a stage costs one relaxed load.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace morv::stages {

// "digest": reading a source or a written file for the digest the record of our outputs keeps.
enum class Stage { open, decode, reduce, lanczos, colour, encode, metadata, store, digest };
inline constexpr int kStageCount = 9;
inline constexpr std::array<const char*, kStageCount> kStageNames{"open", "decode", "reduce", "lanczos", "colour",
                                                                   "encode", "metadata", "store", "digest"};

extern std::atomic<bool> measuring;
void setMeasuring(bool on);
// Seconds per stage since the start (or the last reset): wall time, and the calling threads' CPU time.
std::array<double, kStageCount> totals();
std::array<double, kStageCount> cpuTotals();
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
    std::int64_t cpuStart_ = 0, cpuNested_ = 0;  // thread CPU nanoseconds
};

} // namespace morv::stages
