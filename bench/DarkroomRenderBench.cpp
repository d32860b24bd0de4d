// The frame analysis of a 24-megapixel 16-bit scan (goal under 250 ms on 2 cores, the 1400-pixel load
// included), the suspect-dust search on its 1024-pixel working image (goal under 100 ms) and the full
// 16-bit render of that scan with 30 dust marks (goal under 1.5 s, peak memory at most three frames of the
// output size; "peakMB" is the rise of the process's high-water mark over one render).
#include "CliTiming.hpp"
#include "negative/FrameRender.hpp"
#include "support/SyntheticScan.hpp"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <random>
#include <string>

using namespace morv;
namespace P = morv::NegativeFramePipeline;

namespace darkroomRenderBench {

struct ScanFile {
    QTemporaryDir dir;
    QUrl url;
    ScanFile() {
        const int holder[4] = {96, 120, 72, 88};
        const int rebate[4] = {120, 104, 136, 112};
        test::SyntheticScan s = test::syntheticScan(FilmType::colorNegative, 6000, 4000, holder, rebate);
        // Dust on the scan: small dark specks the search should find.
        std::mt19937 rng(7);
        for (int i = 0; i < 40; ++i) {
            const int x = 800 + int(rng() % 4400), y = 700 + int(rng() % 2600);
            s.scan.pixels(cv::Rect(x, y, 10, 10)).setTo(cv::Scalar(0.05, 0.05, 0.05, 1));
        }
        const QString path = dir.filePath(QStringLiteral("scan24.tif"));
        test::writeScanTiff(s.scan, path);
        url = QUrl::fromLocalFile(path);
    }
};

const ScanFile& scanFile() {
    static const ScanFile file;
    return file;
}

void BM_Analysis24MP(benchmark::State& state) {
    const QUrl url = scanFile().url;
    cv::setNumThreads(2);
    for (auto _ : state) benchmark::DoNotOptimize(P::analyze(url, FilmType::colorNegative, {}, true, std::nullopt, false));
    cv::setNumThreads(-1);
}

void BM_SuspectDustSearch(benchmark::State& state) {
    const QUrl url = scanFile().url;
    const P::Analysis a = P::analyze(url, FilmType::colorNegative, {}, true, std::nullopt, false);
    const auto canvas = NegativeDust::frameCanvas(P::loadSource(url, 1400.0, FilmType::colorNegative), {}, a.frameCrop, false);
    cv::setNumThreads(2);
    std::int64_t found = 0;
    for (auto _ : state) {
        const auto outcome = P::detectSuspectDust(canvas, {}, {}, FilmType::colorNegative, 0.5);
        found = outcome.found;
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["found"] = double(found);
    cv::setNumThreads(-1);
}

void BM_FullRender24MPWith30Marks(benchmark::State& state) {
    const QUrl url = scanFile().url;
    const P::Analysis a = P::analyze(url, FilmType::colorNegative, {}, true, std::nullopt, false);
    P::FrameSettings frame;
    frame.profile = a.profile;
    frame.sampledBase = a.detectedBase;
    frame.frameCrop = a.frameCrop;
    frame.adjustments.densityInversion = true;
    std::mt19937 rng(3);
    for (int i = 0; i < 30; ++i) {
        const double x = 0.15 + 0.7 * (rng() % 1000) / 1000.0, y = 0.15 + 0.7 * (rng() % 1000) / 1000.0;
        NegativeDustMark m{{{x, y}}, 0.004 + 0.01 * (rng() % 100) / 100.0, std::nullopt, NegativeDustMark::Origin::manual};
        if (i % 3 == 0) m.points.push_back({x + 0.03, y + 0.01});
        if (i % 4 == 0) m.offset = PointD{0.03, 0.0};
        frame.adjustments.dust.push_back(m);
    }
    cv::setNumThreads(2);
    double peakMB = 0, frameMB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::resetPeakRss();
        const long before = bench::windowPeakRssMB();
        state.ResumeTiming();
        const cv::Mat out = P::renderForExport(url, frame, FilmType::colorNegative, true);
        state.PauseTiming();
        peakMB = std::max(peakMB, double(bench::windowPeakRssMB() - before));
        frameMB = double(out.total() * out.elemSize()) / (1024.0 * 1024.0);
        state.ResumeTiming();
    }
    state.counters["peakMB"] = peakMB;
    state.counters["frameMB"] = frameMB;
    cv::setNumThreads(-1);
}

BENCHMARK(BM_Analysis24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SuspectDustSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullRender24MPWith30Marks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace darkroomRenderBench
