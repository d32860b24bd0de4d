// The HDR gain-map writer on a generated 24-megapixel frame (6000 × 4000) with a half-resolution gain image,
// against the plain encode of the same frame: JPEG at quality 0.9, and HEIC at 8 bits and quality 0.9.
// Goals: the HDR JPEG within 1.4× the plain JPEG, the HDR HEIC within 1.3× the plain 8-bit HEIC.
#include "QtBenchMain.hpp"
#include "SyntheticPhoto.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "imageio/ImageEncoder.hpp"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace morv;

namespace {

struct Fixture {
    QTemporaryDir dir;
    DecodedImage frame;
    HDRPayload hdr;
    Fixture() {
        const DecodedImage photo = bench::syntheticPhoto();
        photo.pixels.convertTo(frame.pixels, CV_8U, 255.0 / 65535.0);
        // Gain as the frame pipeline makes it: half size, float RGBA, 1 below the highlights and up to 4 in them.
        cv::Mat luma;
        cv::resize(frame.pixels, luma, frame.pixels.size() / 2, 0, 0, cv::INTER_AREA);
        hdr.gain.create(luma.size(), CV_32FC4);
        for (int y = 0; y < luma.rows; ++y) {
            for (int x = 0; x < luma.cols; ++x) {
                const auto& p = luma.at<cv::Vec4b>(y, x);
                const float v = std::max({p[0], p[1], p[2]}) / 255.0f;
                const float g = v > 0.8f ? 1 + 15 * (v - 0.8f) : 1;
                hdr.gain.at<cv::Vec4f>(y, x) = {g, g, g, 1};
            }
        }
        hdr.headroom = 4;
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

} // namespace

BENCHMARK(BM_PlainJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GainMapJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainHeic8Bit24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GainMapHeic24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) { return bench::runQtBenchmarks(argc, argv); }
