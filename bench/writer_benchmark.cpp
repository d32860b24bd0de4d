// The image writer on a generated 24-megapixel 16-bit picture (6000 × 4000), as the converter runs it:
// from the TIFF file to a 4K JPEG at quality 0.95 and a 4K 10-bit HEIC at quality 0.9, and the write alone
// from the decoded picture. Compare with `vips thumbnail SRC out.jpg[Q=95] 3840` and
// `vips thumbnail SRC out.heic[Q=90,bitdepth=10] 3840` on the file `writer_cli synth` makes.
#include "QtBenchMain.hpp"
#include "SyntheticPhoto.hpp"
#include "writer/HEICConverter.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"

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

void convertFile(benchmark::State& state, OutputFormat format, double quality) {
    Fixture& f = fixture();
    const QString to = f.dir.filePath(QString("out%1.").arg(state.thread_index()) + format.fileExtension());
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const ImageSource source = ImageSource::open(f.tiff);
        DecodeOptions options;
        options.minimumLongEdge = 3840;
        const DecodedImage image = source.decode(options);
        bytes = HEICConverter::write(image, source.properties(), to, format, quality, 3840, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt)
                    .outputSize;
    }
    state.counters["bytes"] = double(bytes);
}

void writeDecoded(benchmark::State& state, OutputFormat format, double quality) {
    Fixture& f = fixture();
    const QString to = f.dir.filePath("decoded." + format.fileExtension());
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

int main(int argc, char** argv) { return bench::runQtBenchmarks(argc, argv); }
