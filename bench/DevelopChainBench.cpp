// The develop chain with every adjustment on, at preview size (1600 px long edge) and at full size
// (24 megapixels), on 2 threads and on all of them: a negative's picture, a slide's picture and a
// negative's HDR gain image, each with a straightened crop. Reports megapixels of the frame per second.
#include "CliTiming.hpp"
#include "negative/DevelopChain.hpp"
#include "support/reference/ReferenceKernels.hpp"
#include "support/reference/PixelPass.hpp"
#include "support/reference/ToneCurveSteps.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cmath>

#include <sys/resource.h>

using namespace morv;

namespace developChainBench {

// A smooth orange-masked negative with some texture, 16 bits per channel.
Image syntheticNegative(int width, int height) {
    cv::Mat m(height, width, CV_16UC4);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* p = m.ptr<cv::Vec4w>(y);
            for (int x = 0; x < width; ++x) {
                const double u = double(x) / width, v = double(y) / height;
                const double t = 0.5 + 0.25 * std::sin(17 * u + 3 * v) * std::cos(11 * v);
                p[x] = cv::Vec4w(uint16_t(65535 * (0.25 + 0.6 * t * u + 0.1)), uint16_t(65535 * (0.15 + 0.5 * t * v)),
                                 uint16_t(65535 * (0.08 + 0.4 * t)), 65535);
            }
        }
    });
    return Image(m);
}

struct Frame {
    NegativeAutoProfile profile;
    NegativeAdjustments adjustments;
    Vec3 base{0.82, 0.55, 0.38};
};

Frame everythingOn() {
    Frame f;
    f.profile.lo = {0.12, 0.08, 0.05};
    f.profile.hi = {0.85, 0.6, 0.42};
    f.profile.gamma = {1.1, 1.0, 0.9};
    f.profile.densityGamma = {1.05, 1.0, 0.95};
    f.profile.neutralGamma = {1.0, 1.0, 1.0};
    f.profile.sMin = Vec3{0.1, 0.06, 0.04};
    f.profile.sMax = Vec3{0.9, 0.62, 0.45};
    f.profile.positiveMatrix = std::vector<double>{1.3, -0.2, -0.1, -0.1, 1.25, -0.15, 0.0, -0.3, 1.3};
    NegativeAdjustments& a = f.adjustments;
    a.black = {0.02, 0.01, 0.0};
    a.white = {-0.02, 0.0, 0.01};
    a.gamma = {1.05, 1.0, 0.95};
    a.exposure = 0.2;
    a.contrast = 0.5;
    a.dialAngle = 40;
    a.dialRadius = 0.3;
    a.autoColorBalance = true;
    a.curve.points = {{0, 0.02}, {0.2, 0.18}, {0.4, 0.42}, {0.6, 0.63}, {0.8, 0.83}, {1, 0.98}};
    a.curveExact = true;
    a.saturation = 0.3;
    a.crop = {0.04, 0.05, 0.9, 0.88, 2.5, NegativeCropAspect::free, false};
    a.temperature = 0.2;
    a.tint = -0.1;
    a.densityInversion = true;
    a.densityBrightnessAligned = true;
    a.keepFilmEdge = true;
    a.vignette = 40;
    return f;
}

void develop(benchmark::State& state, FilmType film, bool picture) {
    bench::resetPeakRss();
    const int longEdge = int(state.range(0));
    cv::setNumThreads(int(state.range(1)));
    const Image negative = syntheticNegative(longEdge, longEdge * 2 / 3);
    const Frame f = everythingOn();
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        Image out = developNegative(negative, film, f.profile, f.base, f.adjustments, 4, picture);
        benchmark::DoNotOptimize(out.pixels.data);
    }
    ::getrusage(RUSAGE_SELF, &after);
    // Pages the frames took fresh from the system (a fault and a cleared page each), whatever the machine's load.
    state.counters["faults/frame"] = double(after.ru_minflt - before.ru_minflt) / double(state.iterations());
    const double megapixels = double(negative.pixels.total()) / 1e6;
    state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = double(state.range(1));
    // Peak resident memory of this case, against one float RGBA frame of this size.
    state.counters["peakMB"] = double(bench::windowPeakRssMB());
    state.counters["floatFrameMB"] = megapixels * 16;
    cv::setNumThreads(-1);
}

void developEverythingOn(benchmark::State& state) { develop(state, FilmType::colorNegative, true); }
void developSlide(benchmark::State& state) { develop(state, FilmType::positive, true); }
void developGainImage(benchmark::State& state) { develop(state, FilmType::colorNegative, false); }

// The same colour steps through the one-kernel-at-a-time reference pass (library pow and log), for
// comparison: no crop, density conversion, matrix, user colour, curves, saturation, vignette, film edge.
void referenceKernels(benchmark::State& state) {
    const int longEdge = int(state.range(0));
    cv::setNumThreads(int(state.range(1)));
    const Image negative = syntheticNegative(longEdge, longEdge * 2 / 3);
    const kernels::F3 zero{0, 0, 0};
    PixelPass pass;
    pass.add(kernelStep(DevelopKernel::negConvertDensity,
                        kernels::NegConvertDensity{{-0.5f, -0.9f, -1.4f}, {0.4f, 0.35f, 0.3f}, {0.005f, 0.002f, 0.001f},
                                                   {1.1f, 1.0f, 0.9f}, {1.05f, 0.95f, 1.0f}, 0.95f, 1.2f, {0.02f, 0.02f, 0.02f},
                                                   {0.01f, 0.01f, 0.01f}, 0.03f, 1.2f, zero}))
        .add(kernelStep(DevelopKernel::positiveMatrix,
                        kernels::PositiveMatrix{{1.3f, -0.2f, -0.1f}, {-0.1f, 1.25f, -0.15f}, {0.0f, -0.3f, 1.3f}, 0.8f}))
        .add(kernelStep(DevelopKernel::userColor, kernels::UserColor{{1.05f, 1.0f, 0.95f}, {1.1f, 0.95f, 0.97f}, 0.95f, 1.2f}))
        .add(contrastCurveStep(0.4))
        .add(exactCurveStep(NegativeCurve{{{0, 0.02}, {0.2, 0.18}, {0.4, 0.42}, {0.6, 0.63}, {0.8, 0.83}, {1, 0.98}}}
                                .sanitizedPoints()))
        .add(kernelStep(DevelopKernel::negSaturate, kernels::NegSaturate{1.3f}))
        .add(vignetteStep(kernels::NegVignette{800, 533, 1.0f / 1067, 0.8f, 0.2f}))
        .add(sprocketHolesStep(kernels::NegSprocketHoles{{0.82f, 0.55f, 0.38f}, 0.35f, 0.6f, 1.0f}));
    for (auto _ : state) {
        Image out = pass.run(negative);
        benchmark::DoNotOptimize(out.pixels.data);
    }
    const double megapixels = double(negative.pixels.total()) / 1e6;
    state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    cv::setNumThreads(-1);
}

// {long edge, threads}: 1600 px is the preview, 6000 × 4000 the 24-megapixel frame.
BENCHMARK(developEverythingOn)->Args({1600, 1})->Args({1600, 2})->Args({6000, 2})->Args({1600, 8})->Args({6000, 8})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(developSlide)->Args({1600, 2})->Args({6000, 2})->Args({6000, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(developGainImage)->Args({1600, 2})->Args({6000, 2})->Args({6000, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(referenceKernels)->Args({1600, 2})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace developChainBench
