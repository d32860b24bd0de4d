// Edge-print reading of one frame: the rebate strips of a scan at the analysis size (the analysis works on
// a 1400 px reduction of the 24-MP scan) go through the whole recognition, with the text recogniser already
// created on the thread. Goal: under 300 ms per frame on 2 cores.
#include "negative/EdgePrintStrip.hpp"
#include "roll/EdgePrint.hpp"

#include "support/EdgePrintFixtures.hpp"

#include <benchmark/benchmark.h>

using namespace morv;

namespace edgePrintBenchmark {

constexpr NegativeCrop margins = NegativeCrop::defaultInset();

void recognize(benchmark::State& state, bool brightPrint, bool upsideDown, bool printed, int width = 1400,
               int height = 933) {
    const Image frame = test::rebateFrame(printed ? QStringLiteral("KODAK 400TX  5063  24") : QString(), brightPrint,
                                          upsideDown, width, height);
    const auto strips = extractEdgePrintStrips(frame, margins);
    const std::vector<EdgePrintRow> rows{{"KODAK 400TX", "kodak-tri-x-400", EdgePrintRow::Verified::photo, false}};
    recognizeEdgePrint(strips, rows);  // loads the model on this thread
    bool matched = false;
    for (auto _ : state) {
        const auto result = recognizeEdgePrint(strips, rows);
        matched = result && result->match;
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(matched ? "matched" : "no match");
}

void cutStrips(benchmark::State& state) {
    const Image frame = test::rebateFrame(QStringLiteral("KODAK 400TX  5063  24"), true, false, 6000, 4000);
    for (auto _ : state) benchmark::DoNotOptimize(extractEdgePrintStrips(frame, margins));
}

BENCHMARK_CAPTURE(recognize, bright_upright, true, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(recognize, dark_upside_down, false, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(recognize, blank_rebate, true, false, false)->Unit(benchmark::kMillisecond);
// For comparison: strips cut from the full-size scan instead of the analysis source.
BENCHMARK_CAPTURE(recognize, full_size_24MP_bright_upright, true, false, true, 6000, 4000)->Unit(benchmark::kMillisecond);
BENCHMARK(cutStrips)->Name("cut_strips_24MP_full_size")->Unit(benchmark::kMillisecond);

} // namespace edgePrintBenchmark
