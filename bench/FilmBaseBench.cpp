// The film base read from scans made the usual way (frame, rim of unexposed film, holder), over a set of
// generated scans from 1,000 to 6,000 pixels: how often the base is found and how close it is, never on
// scans without a rim or with a grey border, slides still taken for slides, and how grey the chart's greys
// develop with the base found against the per-channel levels fallback (mean C*, goal ≤ 2). Then the time of
// reading the border of one frame, against reading the outer ring alone, and the frame's whole measurement
// (frame detection, profile, border) for scale; on 2 threads. Goal: the analysis of a frame takes no longer
// than before.
#include "negative/NegativeAutoProfile.hpp"
#include "negative/NegativeFrameDetector.hpp"
#include "negative/RegionSampling.hpp"
#include "support/FilmScanFixtures.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

using namespace morv;

namespace filmBaseBench {

enum class Group { rimmed, rimOnTwoSides, noRim, greyBorder, slide };

struct Fixture {
    Group group;
    test::FilmScanSpec spec;
    test::FilmScan scan;  // pixels let go once the analysis source is made
    Image source;
};

const char* holderName(test::FilmHolder h) {
    switch (h) {
    case test::FilmHolder::none: return "none";
    case test::FilmHolder::black: return "black";
    case test::FilmHolder::darkGrey: return "dark grey";
    case test::FilmHolder::lightTable: return "light table";
    }
    return "?";
}

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> set = [] {
        std::vector<Fixture> out;
        cv::RNG rng(2026);
        const int sizes[] = {1000, 1600, 2500, 4000, 6000};
        const test::FilmHolder holders[] = {test::FilmHolder::black, test::FilmHolder::darkGrey, test::FilmHolder::lightTable};
        const test::FilmScene scenes[] = {test::FilmScene::chart, test::FilmScene::pastel};
        std::uint64_t seed = 1;
        const auto add = [&](Group group, int size, test::FilmHolder holder, test::FilmScene scene, bool upright) {
            test::FilmScanSpec s;
            s.width = upright ? size * 4 / 5 : size;
            s.height = upright ? size : size * 2 / 3;
            s.scene = scene;
            s.holderKind = holder;
            s.stock = rng.uniform(0, 3);
            s.seed = seed++;
            for (double& h : s.holder) h = rng.uniform(0.005, 0.03);
            for (double& r : s.rim) r = rng.uniform(0.02, 0.06);
            if (group == Group::rimOnTwoSides) s.rim[0] = s.rim[1] = 0;
            if (group == Group::noRim) s.rim = {0, 0, 0, 0};
            s.neutralRim = group == Group::greyBorder;
            s.slide = group == Group::slide;
            Fixture f{group, s, test::filmScan(s), {}};
            f.source = test::analysisSource(f.scan);
            f.scan.scan = Image();
            out.push_back(std::move(f));
        };
        for (const int size : sizes)
            for (const auto holder : holders)
                for (const auto scene : scenes) {
                    add(Group::rimmed, size, holder, scene, false);
                    add(Group::rimOnTwoSides, size, holder, scene, false);
                    add(Group::noRim, size, holder, scene, false);
                }
        for (const int size : {1200, 3500})
            for (const auto holder : holders)
                for (const auto scene : scenes) {
                    add(Group::rimmed, size, holder, scene, true);
                    add(Group::greyBorder, size, holder, scene, false);
                    add(Group::slide, size, holder, scene, false);
                }
        for (const auto scene : scenes) add(Group::noRim, 2000, test::FilmHolder::none, scene, false);
        return out;
    }();
    return set;
}

// Found rate, base error and the greys' C* of one group.
void quality(benchmark::State& state, Group group) {
    cv::setNumThreads(2);
    int count = 0, found = 0, close = 0, slides = 0, charts = 0;
    double worst = 0, chromaFound = 0, chromaFallback = 0;
    for (auto _ : state) {
        for (const Fixture& f : fixtures()) {
            if (f.group != group) continue;
            ++count;
            const BorderReading r = readFilmBorder(f.source);
            slides += r.looksLikeSlide;
            if (!r.base) {
                if (group == Group::rimmed || group == Group::rimOnTwoSides)
                    std::printf("  not found: %d x %d, %s holder, rim %.3f %.3f %.3f %.3f, holder %.3f %.3f %.3f %.3f\n",
                                f.spec.width, f.spec.height, holderName(f.spec.holderKind), f.spec.rim[0], f.spec.rim[1],
                                f.spec.rim[2], f.spec.rim[3], f.spec.holder[0], f.spec.holder[1], f.spec.holder[2], f.spec.holder[3]);
                continue;
            }
            ++found;
            double error = 0;
            for (int c = 0; c < 3; ++c) error = std::max(error, std::abs((*r.base)[c] - f.scan.base[c]));
            worst = std::max(worst, error);
            close += error <= 0.01;
            if (f.spec.scene == test::FilmScene::chart && !f.spec.slide && !f.spec.neutralRim) {
                ++charts;
                chromaFound += test::neutralChroma(f.scan, f.source, r.base);
                chromaFallback += test::neutralChroma(f.scan, f.source, std::nullopt);
            }
        }
    }
    state.counters["scans"] = count;
    state.counters["found_pct"] = count ? 100.0 * found / count : 0;
    state.counters["within_0.01_pct"] = count ? 100.0 * close / count : 0;
    state.counters["worst_error"] = worst;
    state.counters["slide_pct"] = count ? 100.0 * slides / count : 0;
    state.counters["chart_Cstar_found"] = charts ? chromaFound / charts : 0;
    state.counters["chart_Cstar_fallback"] = charts ? chromaFallback / charts : 0;
    cv::setNumThreads(-1);
}

const Fixture& timed(Group group, int width) {
    for (const Fixture& f : fixtures())
        if (f.group == group && f.spec.width == width && f.spec.holderKind == test::FilmHolder::black) return f;
    return fixtures().front();
}

// The border as the analysis reads it now.
void borderReading(benchmark::State& state, Group group) {
    const Image& source = timed(group, 4000).source;
    cv::setNumThreads(2);
    for (auto _ : state) benchmark::DoNotOptimize(readFilmBorder(source));
    cv::setNumThreads(-1);
}

// The outer ring alone, as it was read before the rim search.
void ringOnly(benchmark::State& state, Group group) {
    const Image& source = timed(group, 4000).source;
    cv::setNumThreads(2);
    for (auto _ : state) {
        const auto s = sampleRegions(source);
        auto base = borderFilmBase(s->border, s->centre, true);
        const bool slide = !base && looksLikeSlide(s->border, s->centre);
        benchmark::DoNotOptimize(base);
        benchmark::DoNotOptimize(slide);
    }
    cv::setNumThreads(-1);
}

// The frame's measurement around it: frame detection, profile of the framed picture, border.
void wholeMeasurement(benchmark::State& state) {
    const Image& source = timed(Group::rimmed, 4000).source;
    cv::setNumThreads(2);
    for (auto _ : state) {
        const NegativeCrop crop = NegativeFrameDetector::detect(source, false);
        benchmark::DoNotOptimize(NegativeAutoProfile::analyze(crop.apply(source), FilmType::colorNegative));
        benchmark::DoNotOptimize(readFilmBorder(source));
    }
    cv::setNumThreads(-1);
}

BENCHMARK_CAPTURE(quality, rim_on_four_sides, Group::rimmed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(quality, rim_on_two_sides, Group::rimOnTwoSides)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(quality, no_rim, Group::noRim)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(quality, grey_border, Group::greyBorder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(quality, slide_with_black_edge, Group::slide)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(borderReading, rimmed, Group::rimmed)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(ringOnly, rimmed, Group::rimmed)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(borderReading, no_rim, Group::noRim)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(ringOnly, no_rim, Group::noRim)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(wholeMeasurement)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace filmBaseBench
