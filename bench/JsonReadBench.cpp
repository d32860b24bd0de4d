// Reading the darkroom's JSON files: parse time per megabyte of documents from 10 KB to 32 MB in several shapes,
// which must stay flat as the document grows (no cost that grows with what was read before), and a whole preset
// store reading one 1 MB preset of each shape, which must stay under 50 ms ("ms").
//   flat      numbers in one list (a curve, a stroke's points)
//   marks     small objects of two numbers (dust marks)
//   empty     empty objects under a key the reader does not know
//   nested    objects 32 deep, side by side
// Each shape stays within the reader's value limit at every size (an empty object costs three bytes, so that
// shape stops at 8 MB).
#include "roll/DarkroomSupport.hpp"
#include "roll/JSONCoding.hpp"
#include "roll/PresetStore.hpp"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <map>
#include <string>

using namespace morv;

namespace jsonReadBench {

enum Shape { flat, marks, empty, nested };

std::string item(Shape shape, std::size_t i) {
    switch (shape) {
    case flat: return std::to_string(0.1 + double(i % 1000) / 1000.0).substr(0, 10);
    case marks: return R"({"x":0.)" + std::to_string(100000000 + i % 800000000) + R"(,"y":0.123456789})";
    case empty: return "{}";
    case nested: {
        std::string text;
        for (int level = 0; level < 32; ++level) text += R"({"name":"level","k":)";
        text += "0.5";
        text.append(32, '}');
        return text;
    }
    }
    return "0";
}

// A document of about `bytes` bytes: {"version":1,"unknown":[item,item,...]}.
std::string document(Shape shape, std::size_t bytes) {
    std::string text = R"({"version":1,"unknown":[)";
    for (std::size_t i = 0; text.size() + 2 < bytes; ++i) {
        if (i) text += ',';
        text += item(shape, i);
    }
    return text + "]}";
}

const std::string& cached(Shape shape, std::size_t bytes) {
    static std::map<std::pair<int, std::size_t>, std::string> made;
    std::string& text = made[{int(shape), bytes}];
    if (text.empty()) text = document(shape, bytes);
    return text;
}

void BM_ParsePerMB(benchmark::State& state) {
    const std::string& text = cached(Shape(state.range(0)), std::size_t(state.range(1)) << 10);
    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(coding::parse(text));
        ms += timer.nsecsElapsed() / 1e6;
    }
    state.counters["ms_per_MB"] = ms / double(state.iterations()) / (double(text.size()) / (1 << 20));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void parseArgs(benchmark::internal::Benchmark* b) {
    for (int shape : {flat, marks, empty, nested})
        for (int kb : {10, 100, 1024, 8192, 32768})
            if (shape != empty || kb <= 8192) b->Args({shape, kb});
}
BENCHMARK(BM_ParsePerMB)->Apply(parseArgs)->Unit(benchmark::kMillisecond);

// A preset file just under the 1 MB limit: its sidecar, with the shape's items under a key the readers skip.
std::string presetOf(Shape shape) {
    const std::string head = R"({"name":"Big","updatedAt":"2024-05-01T10:20:30Z","sidecar":{"version":7,"filmType":"colorNegative",
      "flipVertical":false,"adjustments":{"black":[0,0,0],"white":[0,0,0],"gamma":[1,1,1],"exposure":0,"contrast":0,
      "dialAngle":0,"dialRadius":0,"autoColorBalance":false},"filmStock":{"id":"unknown","name":"x"},"exif":{},
      "sourceSHA256":"","createdBy":"mac","createdAt":"2024-05-01T10:20:30Z"},"unknown":[)";
    std::string text = head;
    for (std::size_t i = 0;; ++i) {
        const std::string next = (i ? "," : "") + item(shape, i);
        if (text.size() + next.size() + 2 > kMaxPresetFileBytes) break;
        text += next;
    }
    return text + "]}";
}

void BM_PresetLoad1MB(benchmark::State& state) {
    QTemporaryDir dir;
    ensureDirectory(dir.path());
    writeFileAtomically(dir.filePath("big.json"), presetOf(Shape(state.range(0))));
    double ms = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const PresetStore store(dir.path());
        ms += timer.nsecsElapsed() / 1e6;
        listed = store.presets().size();
    }
    state.counters["ms"] = ms / double(state.iterations());
    state.counters["listed"] = double(listed);
}
BENCHMARK(BM_PresetLoad1MB)->DenseRange(flat, nested)->Unit(benchmark::kMillisecond);

} // namespace jsonReadBench
