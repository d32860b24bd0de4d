#pragma once
// What the develop chain's kernels share in production: the list of kernels and their availability switch
// (a kernel switched off stands for one that could not be built: callers skip its step and the input passes
// on unchanged), the dust tool's constant lists, and the small float helpers of the per-pixel code. The
// scalar per-pixel kernels themselves live in tests/support/reference as the reference the fused develop
// pass is checked against.
#include <algorithm>
#include <array>
#include <cmath>

namespace morv {

enum class DevelopKernel {
    negConvert,
    negConvertDensity,
    posConvert,
    negSprocketHoles,
    userColor,
    positiveMatrix,
    negSaturate,
    negVignette,
    negHdrGain,
    negHdrGainDensity,
    negCurveExact,
};

// Whether a kernel may be used. Every kernel is available unless a test switched it off.
bool kernelAvailable(DevelopKernel kernel);
void setKernelAvailable(DevelopKernel kernel, bool available);

// Switches one kernel off for the lifetime of the object (tests of the pass-through fallbacks).
class KernelSwitchedOff {
public:
    explicit KernelSwitchedOff(DevelopKernel kernel) : kernel_(kernel) { setKernelAvailable(kernel, false); }
    ~KernelSwitchedOff() { setKernelAvailable(kernel_, true); }
    KernelSwitchedOff(const KernelSwitchedOff&) = delete;
    KernelSwitchedOff& operator=(const KernelSwitchedOff&) = delete;

private:
    DevelopKernel kernel_;
};

// Constant lists of the dust healer and detector, as multiples of a mark's radius: the rings on which
// candidate sources are placed around a dot, the distances of candidates beside a stroke, and the
// closing radii of the detector.
inline constexpr std::array<double, 2> dustRingRadii{2.5, 3.5};
inline constexpr std::array<double, 5> dustStrokeOffsets{2.0, 2.5, 3.0, 3.5, 4.0};
inline constexpr std::array<int, 3> dustClosingRadii{2, 4, 7};

namespace kernels {

using F3 = std::array<float, 3>;

inline F3 f3(double r, double g, double b) { return {float(r), float(g), float(b)}; }
template <class V>
inline F3 f3(const V& v) {
    return {float(v[0]), float(v[1]), float(v[2])};
}

// NaN goes to the low end: a NaN let through would become an out-of-range table index further on.
inline float clampTo(float v, float lo, float hi) { return std::min(hi, std::max(lo, v)); }
inline float clamp01(float v) { return clampTo(v, 0.0f, 1.0f); }

} // namespace kernels
} // namespace morv
