// The whole live comparison of a 24-megapixel frame: both pictures rendered at 4608 pixels, the layout,
// 90 composed frames, the HEVC movie with its live-photo boxes (and, in the second case, the H.264 MP4),
// the key photo and the pair check.
// Run pinned to two cores: taskset -c 0,1 ./morv_bench --benchmark_filter=liveExport
// peak_RSS_MB is the resident-memory peak of the case.
// MORV_BENCH_KEEP=<folder> keeps the last export there for a look.
#include "CliTiming.hpp"
#include "SyntheticPhoto.hpp"
#include "export/LiveComparisonExport.hpp"
#include "imageio/ImageEncoder.hpp"
#include "negative/FrameRender.hpp"
#include "negative/NegativeFramePipeline.hpp"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>

using namespace morv;

namespace liveComparisonBenchmark {

struct Fixture {
    QTemporaryDir dir;
    QString jpeg;
    Fixture() {
        DecodedImage photo = bench::syntheticPhoto();
        DecodedImage eight;
        photo.pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
        jpeg = dir.filePath("frame.jpg");
        EncodeOptions options;
        options.quality = 0.9;
        encodeImage(eight, ImageFileType::jpeg, jpeg, options);
    }
};

// Both pictures as the export makes them: the frame's negative and the bounded render of its positive.
LiveComparisonExport::Pictures render(const QUrl& url, const NegativeBatchItem& item, FilmType filmType, double maxPixel,
                                      std::stop_token) {
    NegativeFramePipeline::FrameSettings frame;
    frame.adjustments = item.adjustments;
    LiveComparisonExport::Pictures p;
    p.negative = NegativeFramePipeline::renderNegative(url, frame, filmType, maxPixel);
    p.positive = NegativeFramePipeline::render(url, frame, filmType, maxPixel);
    return p;
}

void liveExport(benchmark::State& state) {
    bench::resetPeakRss();
    static Fixture fixture;
    const bool mp4 = state.range(0) != 0;
    const QString keep = qEnvironmentVariable("MORV_BENCH_KEEP");
    LiveComparisonExport::Job job;
    job.source = QUrl::fromLocalFile(fixture.jpeg);
    job.filmType = FilmType::colorNegative;
    job.item.adjustments = NegativeBatchQueue::freshAdjustments(FilmType::colorNegative);
    job.band = {QStringLiteral("Portra 400"), QStringLiteral("Color negative"), false};
    job.outputFolder = keep.isEmpty() ? fixture.dir.path() : keep;
    job.baseName = QStringLiteral("frame");
    job.alsoMP4 = mp4;
    // Where the time goes, per export: the movies, the key photo, the check (the rest is renders and layout).
    double movies = 0, still = 0, check = 0;
    const auto timed = [](double& total, auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    LiveComparisonExport::Steps steps;
    const LiveComparisonExport::Steps plain;
    steps.writeMovies = [&](const auto& c, const auto& live, const auto& m, std::stop_token t) {
        timed(movies, [&] { plain.writeMovies(c, live, m, t); });
    };
    steps.writeStill = [&](const auto& c, const QString& id, const QString& url) { timed(still, [&] { plain.writeStill(c, id, url); }); };
    steps.verifyPair = [&](const QString& a, const QString& b) {
        NegativeCompareLiveWriter::PairReport r;
        timed(check, [&] { r = plain.verifyPair(a, b); });
        return r;
    };
    for (auto _ : state) {
        const auto out = LiveComparisonExport::run(job, render, {}, steps);
        benchmark::DoNotOptimize(out.identifier);
    }
    const double n = double(state.iterations());
    state.counters["movies_s"] = movies / n;
    state.counters["still_s"] = still / n;
    state.counters["check_s"] = check / n;
    state.counters["MOV_MB"] = double(QFileInfo(QDir(job.outputFolder).filePath("frame-live.MOV")).size()) / 1e6;
    state.counters["peak_RSS_MB"] = double(bench::windowPeakRssMB());
}

BENCHMARK(liveExport)->Arg(0)->Arg(1)->ArgNames({"mp4"})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace liveComparisonBenchmark
