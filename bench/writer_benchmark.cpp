// The image writer on a generated 24-megapixel 16-bit picture (6000 × 4000), as the converter runs it:
// from the TIFF file to a 4K JPEG at quality 0.95 and a 4K 10-bit HEIC at quality 0.9, and the write alone
// from the decoded picture. Compare with `vips thumbnail SRC out.jpg[Q=95] 3840` and
// `vips thumbnail SRC out.heic[Q=90,bitdepth=10] 3840` on the file `writer_cli synth` makes.
// Every case reports its peak resident memory (`peak_MB`, the process's high-water mark during the case,
// `held_MB` what was resident when it began). Huge pictures are too slow to generate on every run: name
// them in MORV_WRITER_BENCH_FILES (paths separated by ':') and each is converted to a 4K JPEG and at its
// original size to a JPEG, one iteration each.
#include "CliTiming.hpp"
#include "QtBenchMain.hpp"
#include "SyntheticPhoto.hpp"
#include "writer/HEICConverter.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"

#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace morv;

namespace {

struct Fixture {
    QTemporaryDir dir;
    DecodedImage picture = bench::syntheticPhoto();
    QString tiff = dir.filePath("source.tif");
    Fixture() { encodeImage(picture, ImageFileType::tiff, tiff, {}); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Peak memory of one case: the window starts when the case does (fixtures already made).
struct PeakMemory {
    benchmark::State& state;
    long held = bench::currentRssMB();
    explicit PeakMemory(benchmark::State& s) : state(s) {
        if (state.thread_index() == 0) bench::resetPeakRss();
    }
    ~PeakMemory() {
        state.counters["held_MB"] = double(held);
        state.counters["peak_MB"] = double(bench::windowPeakRssMB());
    }
};

// The converter's path: open, decode (reduced while reading when a size is set), write.
std::int64_t convert(const QString& from, const QString& to, OutputFormat format, double quality, std::optional<int> limit) {
    const ImageSource source = ImageSource::open(from);
    DecodeOptions options;
    options.minimumLongEdge = limit;
    const DecodedImage image = source.decode(options);
    return HEICConverter::write(image, source.properties(), to, format, quality, limit, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt)
        .outputSize;
}

void convertFile(benchmark::State& state, OutputFormat format, double quality) {
    Fixture& f = fixture();
    const QString to = f.dir.filePath(QString("out%1.").arg(state.thread_index()) + format.fileExtension());
    std::int64_t bytes = 0;
    {
        const PeakMemory peak(state);
        for (auto _ : state) bytes = convert(f.tiff, to, format, quality, 3840);
    }
    state.counters["bytes"] = double(bytes);
}

void convertHuge(benchmark::State& state, const QString& from, std::optional<int> limit) {
    Fixture& f = fixture();
    const QString to = f.dir.filePath("huge.jpg");
    std::int64_t bytes = 0;
    {
        const PeakMemory peak(state);
        for (auto _ : state) bytes = convert(from, to, OutputFormat::jpeg, 0.95, limit);
    }
    state.counters["bytes"] = double(bytes);
}

void writeDecoded(benchmark::State& state, OutputFormat format, double quality) {
    Fixture& f = fixture();
    const QString to = f.dir.filePath("decoded." + format.fileExtension());
    const PeakMemory peak(state);
    for (auto _ : state) {
        HEICConverter::write(f.picture, std::nullopt, to, format, quality, 3840, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt);
    }
}

void BM_TiffTo4KJpeg(benchmark::State& state) { convertFile(state, OutputFormat::jpeg, 0.95); }
void BM_TiffTo4KHeic10(benchmark::State& state) { convertFile(state, OutputFormat::heic, 0.9); }
void BM_Write4KJpegFromDecoded(benchmark::State& state) { writeDecoded(state, OutputFormat::jpeg, 0.95); }
void BM_Write4KHeic10FromDecoded(benchmark::State& state) { writeDecoded(state, OutputFormat::heic, 0.9); }

} // namespace

BENCHMARK(BM_TiffTo4KJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffTo4KHeic10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Two files in flight, as the converter runs them: each should take about twice as long, not more.
BENCHMARK(BM_TiffTo4KHeic10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Threads(2);
BENCHMARK(BM_Write4KJpegFromDecoded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write4KHeic10FromDecoded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    for (const QString& file : qEnvironmentVariable("MORV_WRITER_BENCH_FILES").split(':', Qt::SkipEmptyParts)) {
        const std::string name = QFileInfo(file).fileName().toStdString();
        benchmark::RegisterBenchmark(("BM_HugeTo4KJpeg/" + name).c_str(), convertHuge, file, std::optional<int>(3840))
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("BM_HugeOriginalJpeg/" + name).c_str(), convertHuge, file, std::optional<int>())
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    return bench::runQtBenchmarks(argc, argv);
}
