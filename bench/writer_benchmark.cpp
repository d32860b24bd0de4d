// The image writer on a generated 24-megapixel 16-bit picture (6000 × 4000), as the converter runs it:
// from the TIFF file to a 4K JPEG at quality 0.95 and a 4K 10-bit HEIC at quality 0.9, and the write alone
// from the decoded picture.
//
// The Versus benchmarks run writer_cli (beside this program) and the vips command line on the same files,
// each as a child process, and report wall time, the child's peak memory ("peakMB") and the output size;
// the HEIC pair also reports PSNR against its source. Cases: 4K JPEG q0.95 and 4K HEIC q0.9 10-bit 4:2:0
// from the 16-bit TIFF; the HEIC encode alone from a 4K TIFF; PNG at full size from an 8-bit TIFF; TIFF at
// full size from the 16-bit one. Needs vips and GNU time on the PATH; without vips they are skipped.
//
// The in-process cases report their peak resident memory too (`peak_MB`, the process's high-water mark
// during the case; `held_MB`, what was resident when it began). Huge pictures are too slow to generate on
// every run: name them in MORV_WRITER_BENCH_FILES (paths separated by ':') and each is converted to a 4K
// JPEG and at its original size to a JPEG, one iteration each.
#include "CliTiming.hpp"
#include "SyntheticPhoto.hpp"
#include "writer/HEICConverter.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

using namespace morv;

namespace writerBenchmark {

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
    const DecodedImage image = source.decode(HEICConverter::decodeOptions({.maxLongEdge = limit}));
    return HEICConverter::write(image, {.decorate = {.maxLongEdge = limit},
                                        .encode = {.format = format, .quality = quality, .properties = source.properties()},
                                        .store = {.to = to}})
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
        HEICConverter::write(f.picture, {.decorate = {.maxLongEdge = 3840}, .encode = {.format = format, .quality = quality}, .store = {.to = to}});
    }
}

struct ChildRun {
    double seconds = 0;
    double peakMB = 0;
    bool ok = false;
};

// Runs a program to its end under GNU time, which reports the program's own peak resident memory. (A
// child spawned straight from here would report this process's peak: Linux carries the largest resident
// size across exec.)
ChildRun runChild(const QStringList& command, const QString& memoryFile) {
    std::vector<QByteArray> bytes{"time", "-f", "%M", "-o", QFile::encodeName(memoryFile)};
    for (const QString& a : command) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "time", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QFile memory(memoryFile);
    if (memory.open(QIODevice::ReadOnly)) run.peakMB = memory.readAll().trimmed().toDouble() / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double psnrOf(const QString& a, const QString& b) {
    const DecodedImage x = ImageSource::open(a).decode(), y = ImageSource::open(b).decode();
    if (x.pixels.size() != y.pixels.size()) return 0;
    cv::Mat fx, fy;
    x.pixels.convertTo(fx, CV_64FC4, x.pixels.depth() == CV_16U ? 1.0 / 65535 : 1.0 / 255);
    y.pixels.convertTo(fy, CV_64FC4, y.pixels.depth() == CV_16U ? 1.0 / 65535 : 1.0 / 255);
    const cv::Mat d = fx - fy;
    const cv::Scalar mse = cv::mean(d.mul(d));
    const double m = (mse[0] + mse[1] + mse[2]) / 3;
    return m > 0 ? -10 * std::log10(m) : 99.0;
}

enum class Tool { ours, vips };
enum class Case { jpeg4K, heic4K, heicEncode, png, tiff };

// An 8-bit TIFF of the picture, the PNG case's source (a camera JPEG's depth).
QString eightBitTiff() {
    static const QString path = [] {
        Fixture& f = fixture();
        const QString p = f.dir.filePath("source8.tif");
        DecodedImage eight = f.picture;
        eight.pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
        eight.bitDepth = 8;
        encodeImage(eight, ImageFileType::tiff, p, {});
        return p;
    }();
    return path;
}

// The 4K 16-bit TIFF the encode-only case starts from, made once by our own reduction.
QString fourKTiff() {
    static const QString path = [] {
        Fixture& f = fixture();
        const QString p = f.dir.filePath("source4k.tif");
        encodeImage(HEICConverter::downscale(f.picture, 3840), ImageFileType::tiff, p, {});
        return p;
    }();
    return path;
}

void BM_Versus(benchmark::State& state, Tool tool, Case c) {
    const QString vips = QStandardPaths::findExecutable("vips");
    if (vips.isEmpty()) {
        state.SkipWithError("vips is not installed");
        return;
    }
    Fixture& f = fixture();
    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath("writer_cli");
    const QString source = c == Case::heicEncode ? fourKTiff() : c == Case::png ? eightBitTiff() : f.tiff;
    const QString outDir = f.dir.filePath(tool == Tool::ours ? "ours" : "vips");
    QDir().mkpath(outDir);
    const QString base = QFileInfo(source).completeBaseName();
    QString output;
    QStringList command;
    const auto ours = [&](const char* format, const char* size, const char* quality, const char* ext) {
        output = QDir(outDir).filePath(base + "." + ext);
        command = {cli, "convert", "--format", format, "--size", size, "--quality", quality, "--metadata", "strip", "--jobs", "1",
                   "--out", outDir, source};
    };
    const auto theirs = [&](QStringList args, const char* ext, const QString& options) {
        output = QDir(outDir).filePath(base + "." + ext);
        for (QString& a : args) a.replace("OUT", output + options);
        command = QStringList{vips} + args;
    };
    // Per case: writer_cli's format, size and quality, the extension, and the vips arguments ("OUT" is the
    // output file, followed by the save options when vips takes them in brackets).
    struct Commands {
        const char *format, *size, *quality, *ext;
        QStringList vipsArgs;
        const char* vipsOptions;
    };
    const Commands commands[] = {
        {"jpeg", "4k", "0.95", "jpg", {"thumbnail", source, "OUT", "3840"}, "[Q=95,strip]"},
        {"heic", "4k", "0.9", "heic", {"thumbnail", source, "OUT", "3840"}, "[Q=90,bitdepth=10,subsample-mode=on,strip]"},
        {"heic", "original", "0.9", "heic", {"heifsave", source, "OUT", "--Q", "90", "--bitdepth", "10", "--subsample-mode", "on", "--strip"}, ""},
        {"png", "original", "0.9", "png", {"pngsave", source, "OUT", "--strip"}, ""},
        {"tiff", "original", "0.9", "tif", {"tiffsave", source, "OUT", "--strip"}, ""},
    };
    const Commands& chosen = commands[int(c)];
    if (tool == Tool::ours) ours(chosen.format, chosen.size, chosen.quality, chosen.ext);
    else theirs(chosen.vipsArgs, chosen.ext, chosen.vipsOptions);
    double peak = 0;
    for (auto _ : state) {
        const ChildRun run = runChild(command, f.dir.filePath("peak.txt"));
        if (!run.ok) {
            state.SkipWithError(qPrintable("failed: " + command.join(' ')));
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMB);
    }
    state.counters["peakMB"] = peak;
    state.counters["bytes"] = double(QFileInfo(output).size());
    if (c == Case::heicEncode) state.counters["psnr"] = psnrOf(source, output);
}

void BM_TiffTo4KJpeg(benchmark::State& state) { convertFile(state, OutputFormat::jpeg, 0.95); }
void BM_TiffTo4KHeic10(benchmark::State& state) { convertFile(state, OutputFormat::heic, 0.9); }
void BM_Write4KJpegFromDecoded(benchmark::State& state) { writeDecoded(state, OutputFormat::jpeg, 0.95); }
void BM_Write4KHeic10FromDecoded(benchmark::State& state) { writeDecoded(state, OutputFormat::heic, 0.9); }

BENCHMARK(BM_TiffTo4KJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffTo4KHeic10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Two files in flight, as the converter runs them: each should take about twice as long, not more.
BENCHMARK(BM_TiffTo4KHeic10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Threads(2);
BENCHMARK(BM_Write4KJpegFromDecoded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write4KHeic10FromDecoded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Versus, jpeg4K_ours, Tool::ours, Case::jpeg4K)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Versus, jpeg4K_vips, Tool::vips, Case::jpeg4K)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Versus, heic4K_ours, Tool::ours, Case::heic4K)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Versus, heic4K_vips, Tool::vips, Case::heic4K)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Versus, heicEncode_ours, Tool::ours, Case::heicEncode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Versus, heicEncode_vips, Tool::vips, Case::heicEncode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Versus, png_ours, Tool::ours, Case::png)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Versus, png_vips, Tool::vips, Case::png)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Versus, tiff_ours, Tool::ours, Case::tiff)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Versus, tiff_vips, Tool::vips, Case::tiff)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Registered as the program loads, beside the BENCHMARK cases: the list of files comes from the environment.
const bool hugeFilesRegistered = [] {
    for (const QString& file : qEnvironmentVariable("MORV_WRITER_BENCH_FILES").split(':', Qt::SkipEmptyParts)) {
        const std::string name = QFileInfo(file).fileName().toStdString();
        benchmark::RegisterBenchmark(("BM_HugeTo4KJpeg/" + name).c_str(), convertHuge, file, std::optional<int>(3840))
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("BM_HugeOriginalJpeg/" + name).c_str(), convertHuge, file, std::optional<int>())
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    return true;
}();

} // namespace writerBenchmark
