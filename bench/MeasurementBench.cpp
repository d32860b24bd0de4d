// The whole measurement of one frame at its 1400-pixel analysis size: frame detection, then the automatic
// profile (with its neutral balance) of the framed picture, for each film type, on 2 threads. The goal is
// under 40 ms for a colour negative on 2 cores.
#include "negative/NegativeAutoProfile.hpp"
#include "negative/NegativeFrameDetector.hpp"
#include "negative/NeutralBalance.hpp"
#include "support/SyntheticScan.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace morv;

namespace measurementBench {

const test::SyntheticScan& scanOf(FilmType film) {
    static const int holder[4] = {24, 30, 18, 22};
    static const int rebate[4] = {30, 26, 34, 28};
    static const test::SyntheticScan scans[3] = {test::syntheticScan(FilmType::blackAndWhite, 1400, 933, holder, rebate),
                                                 test::syntheticScan(FilmType::colorNegative, 1400, 933, holder, rebate),
                                                 test::syntheticScan(FilmType::positive, 1400, 933, holder, rebate)};
    return scans[int(film)];
}

void wholeMeasurement(benchmark::State& state) {
    const auto film = FilmType(state.range(0));
    const Image& scan = scanOf(film).scan;
    cv::setNumThreads(2);
    for (auto _ : state) {
        const NegativeCrop crop = NegativeFrameDetector::detect(scan, film == FilmType::positive);
        NegativeAutoProfile profile = NegativeAutoProfile::analyze(crop.apply(scan), film);
        benchmark::DoNotOptimize(profile);
    }
    cv::setNumThreads(-1);
}

void frameDetection(benchmark::State& state) {
    const Image& scan = scanOf(FilmType::colorNegative).scan;
    cv::setNumThreads(2);
    for (auto _ : state) benchmark::DoNotOptimize(NegativeFrameDetector::detect(scan, false));
    cv::setNumThreads(-1);
}

void neutralBalance(benchmark::State& state) {
    // The samples of a 256-pixel analysis of the colour negative (8-bit values, as the analysis bitmap holds
    // them), measured alone.
    const test::SyntheticScan& s = scanOf(FilmType::colorNegative);
    const Image framed = NegativeCrop{s.left + 0.01, s.right + 0.01, s.top + 0.01, s.bottom + 0.01}.apply(s.scan);
    const NegativeAutoProfile profile = NegativeAutoProfile::analyze(framed, FilmType::colorNegative);
    cv::Mat small;
    cv::resize(framed.pixels, small, cv::Size(256, int(256.0 * framed.pixels.rows / framed.pixels.cols)), 0, 0, cv::INTER_AREA);
    std::vector<Vec3> samples;
    const auto byte = [](float v) { return std::round(std::clamp(double(v), 0.0, 1.0) * 255) / 255; };
    for (auto it = small.begin<cv::Vec4f>(); it != small.end<cv::Vec4f>(); ++it)
        samples.push_back({byte((*it)[0]), byte((*it)[1]), byte((*it)[2])});
    cv::setNumThreads(2);
    for (auto _ : state) benchmark::DoNotOptimize(neutralBalanceGamma(samples, profile.lo, profile.hi));
    cv::setNumThreads(-1);
}

BENCHMARK(wholeMeasurement)->ArgName("film")->Arg(int(FilmType::colorNegative))->Arg(int(FilmType::blackAndWhite))
    ->Arg(int(FilmType::positive))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frameDetection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(neutralBalance)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace measurementBench
