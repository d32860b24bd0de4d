// Loading a frame for a 1400-pixel preview from a 24-megapixel 16-bit TIFF and from a 24-megapixel JPEG,
// beside vipsthumbnail doing the same job on the same files, and the header probe of the ~144 MB TIFF.
// Run pinned to two cores:
//   taskset -c 0,1 ./morv_bench --benchmark_filter='BM_LoadTiff16At1400|BM_VipsTiff16At1400|BM_LoadJpegAt1400|BM_VipsJpegAt1400|BM_ProbeTiff16'
#include "SyntheticPhoto.hpp"
#include "negative/NegativeFramePipeline.hpp"
#include "imageio/ImageEncoder.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace morv;

namespace frameLoadBench {

// Both files hold the same picture, so the loaders differ only in format and depth. The temporary
// directory deletes them when this object is destroyed.
struct Fixtures {
    QTemporaryDir dir;
    QString tiff, jpeg;
    Fixtures() {
        DecodedImage photo = bench::syntheticPhoto();
        tiff = dir.filePath("frame16.tif");
        jpeg = dir.filePath("frame.jpg");
        encodeImage(photo, ImageFileType::tiff, tiff, {});
        DecodedImage eight;
        // Dividing by 257 maps the 16-bit range exactly onto 8 bits: 65535 / 257 = 255 and 32896 /
        // 257 = 128. Dividing by 256 would not land on whole steps.
        photo.pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
        EncodeOptions options;
        options.quality = 0.9;
        encodeImage(eight, ImageFileType::jpeg, jpeg, options);
    }
};

Fixtures& fixtures() {
    // Built on the first call and kept until the process exits, so the slow encoding happens once,
    // and before a caller's timed loop starts.
    static Fixtures f;
    return f;
}

void loadFrame(benchmark::State& state, const QString& path) {
    const QUrl url = QUrl::fromLocalFile(path);
    for (auto _ : state) {
        const Image image = NegativeFramePipeline::loadSource(url, 1400.0, FilmType::colorNegative);
        // Keeps the compiler from dropping the load, whose result is otherwise unused.
        benchmark::DoNotOptimize(image.pixels.data);
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}

// vipsthumbnail to a vips-native file (the cheapest output it has), two worker threads.
void vipsFrame(benchmark::State& state, const QString& path) {
    // Checked before the loop, so a machine without the tool reports a skipped case rather than
    // the time of a failing shell command.
    if (QStandardPaths::findExecutable("vipsthumbnail").isEmpty()) {
        state.SkipWithError("vipsthumbnail is not installed");
        return;
    }
    const QString out = fixtures().dir.filePath("thumb.v");
    // The shell reads the leading assignment as an environment variable for this one command; the
    // single quotes keep paths with spaces whole.
    const QByteArray command = "VIPS_CONCURRENCY=2 vipsthumbnail '" + QFile::encodeName(path) + "' --size 1400 -o '" +
                               QFile::encodeName(out) + "'";
    for (auto _ : state) {
        // Each pass also pays for starting a shell and a process, which the in-process loads
        // don't.
        if (std::system(command.constData()) != 0) {
            state.SkipWithError("vipsthumbnail failed");
            return;
        }
    }
}

void BM_LoadTiff16At1400(benchmark::State& s) { loadFrame(s, fixtures().tiff); }
void BM_VipsTiff16At1400(benchmark::State& s) { vipsFrame(s, fixtures().tiff); }
void BM_LoadJpegAt1400(benchmark::State& s) { loadFrame(s, fixtures().jpeg); }
void BM_VipsJpegAt1400(benchmark::State& s) { vipsFrame(s, fixtures().jpeg); }

void BM_ProbeTiff16(benchmark::State& state) {
    const QUrl url = QUrl::fromLocalFile(fixtures().tiff);
    for (auto _ : state) benchmark::DoNotOptimize(NegativeFramePipeline::probe(url));
    state.counters["file_MB"] = double(QFileInfo(fixtures().tiff).size()) / 1e6;
}

// Wall time is needed for the comparison: the processor time of vipsthumbnail belongs to a child
// process and would not show in this one's.
BENCHMARK(BM_LoadTiff16At1400)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsTiff16At1400)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadJpegAt1400)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsJpegAt1400)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeTiff16)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace frameLoadBench
