// The HDR gain-map writer on a generated 24-megapixel frame (6000 × 4000) with a half-resolution gain image,
// against the plain encode of the same frame: JPEG at quality 0.9, and HEIC at 8 bits and quality 0.9.
// Goals: the HDR JPEG within 1.4× the plain JPEG, the HDR HEIC within 1.3× the plain 8-bit HEIC.
#include "SyntheticPhoto.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "imageio/ImageEncoder.hpp"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace morv;

namespace hdrWriterBenchmark {

struct Fixture {
    QTemporaryDir dir;
    DecodedImage frame;
    HDRPayload hdr;
    Fixture() {
        const DecodedImage photo = bench::syntheticPhoto();
        photo.pixels.convertTo(frame.pixels, CV_8U, 255.0 / 65535.0);
        hdr = bench::syntheticGain(frame.pixels);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void plain(benchmark::State& state, ImageFileType type, const char* name) {
    Fixture& f = fixture();
    EncodeOptions options;
    options.quality = 0.9;
    options.heifBitDepth = 8;
    const QString path = f.dir.filePath(name);
    for (auto _ : state) encodeImage(f.frame, type, path, options);
}

void withGainMap(benchmark::State& state, OutputFormat format, const char* name) {
    Fixture& f = fixture();
    const QString path = f.dir.filePath(name);
    const Image image(f.frame.pixels);
    for (auto _ : state) {
        QFile::remove(path);
        writeHDRImage(image, f.hdr, image.extent, path, format, {}, {}, 0.9);
    }
}

void BM_PlainJpeg24MP(benchmark::State& s) { plain(s, ImageFileType::jpeg, "plain.jpg"); }
void BM_GainMapJpeg24MP(benchmark::State& s) { withGainMap(s, OutputFormat::jpeg, "hdr.jpg"); }
void BM_PlainHeic8Bit24MP(benchmark::State& s) { plain(s, ImageFileType::heif, "plain.heic"); }
void BM_GainMapHeic24MP(benchmark::State& s) { withGainMap(s, OutputFormat::heic, "hdr.heic"); }

BENCHMARK(BM_PlainJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GainMapJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainHeic8Bit24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GainMapHeic24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace hdrWriterBenchmark
