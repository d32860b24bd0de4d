// Runs the image writer headless over given files, the way the converter does (read, decode at reduced
// scale when allowed, write), and prints per-file and total wall time, so that it can be timed side by
// side with other tools on the same files.
//
//   writer_cli convert [--format heic|jpeg|png|tiff] [--size original|4k|N] [--quality 0..1]
//                      [--metadata keep|strip] [--jobs N] [--out DIR] FILE...
//   writer_cli synth OUT.tif [WxH]      writes the generated 16-bit test image (24 megapixels unless sized)
//   writer_cli hdr [--runs N] [--out DIR] FILE
//                                       the darkroom's JPEG write of FILE at quality 0.9 with a generated gain
//                                       map and without, in turns; prints the median of each and their ratio,
//                                       in wall time and in the process's CPU time
//   writer_cli psnr A B                 PSNR of A against B, in dB over RGB on a 0…1 scale; a larger B is first
//                                       reduced to A's size by a float Lanczos 3 (the reduction's reference)
//
// With MORV_STAGE_TIMES=1 in the environment each command also prints a "stages:" line: seconds spent in
// creating the application ("app"), opening and probing, decoding, area reduction, the Lanczos finish,
// pixel conversion ("colour"), encoding, metadata, the checked write with its sync and rename ("store"),
// and all of main. What a whole-process timing adds to "main" is loading, start-up and exit. A "cpu:" line
// follows with each stage's CPU seconds on the threads that ran it and the whole process's CPU seconds.
#include "CliTiming.hpp"
#include "SyntheticPhoto.hpp"
#include "support/reference/LanczosReference.hpp"
#include "converter/FileConversion.hpp"
#include "writer/HEICConverter.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "imageio/MemoryHeadroom.hpp"
#include "imageio/StageTimes.hpp"
#include "platform/IdleHeapRelease.hpp"

#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>


using namespace morv;
using namespace morv::bench;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: writer_cli convert [--format heic|jpeg|png|tiff] [--size original|4k|N] [--quality 0..1]\n"
                 "                          [--metadata keep|strip] [--jobs N] [--out DIR] FILE...\n"
                 "       writer_cli synth OUT.tif [WxH]\n"
                 "       writer_cli hdr [--runs N] [--out DIR] FILE\n"
                 "       writer_cli psnr A B\n");
    return 2;
}

// Whole-string number parsers: "4K", "90x" or "" are not numbers.
std::optional<int> parseInt(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        const long v = std::stol(text, &used);
        if (used != text.size() || v < INT_MIN || v > INT_MAX) return std::nullopt;
        return int(v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<double> parseDouble(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        const double v = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int badArgument(const std::string& option, const std::string& value, const char* expected = "") {
    std::fprintf(stderr, "writer_cli: invalid value for %s: '%s'%s\n", option.c_str(), value.c_str(), expected);
    return usage();
}

int convert(int argc, char** argv) {
    OutputFormat format = OutputFormat::heic;
    std::optional<int> limit;
    double quality = kDefaultQuality;  // the converter's
    bool keep = true;
    int jobs = 2;  // the converter keeps two files in flight
    QString out = QStringLiteral(".");
    std::vector<QString> files;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const bool option = a.size() > 2 && a.compare(0, 2, "--") == 0;
        if (option && i + 1 >= argc) {
            std::fprintf(stderr, "writer_cli: %s needs a value\n", a.c_str());
            return usage();
        }
        const std::string v = option ? argv[i + 1] : std::string();
        if (option) ++i;
        if (a == "--format") {
            const auto f = OutputFormat::fromRawValue(QString::fromStdString(v));
            if (!f) return badArgument(a, v);
            format = *f;
        } else if (a == "--size") {
            const QString size = QString::fromStdString(v).toLower();
            if (size == "4k") limit = 3840;
            else if (size == "original") limit.reset();
            else if (const auto n = parseInt(v); n && *n > 0) limit = *n;
            else return badArgument(a, v);
        } else if (a == "--quality") {
            const auto q = parseDouble(v);
            if (!q || *q < 0 || *q > 1) return badArgument(a, v, " (a number from 0 to 1)");
            quality = *q;
        } else if (a == "--metadata") {
            if (v != "keep" && v != "strip") return badArgument(a, v);
            keep = v == "keep";
        } else if (a == "--jobs") {
            const auto n = parseInt(v);
            if (!n || *n < 1) return badArgument(a, v);
            jobs = *n;
        } else if (a == "--out") {
            out = QString::fromLocal8Bit(v.c_str());
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "writer_cli: unknown option %s\n", a.c_str());
            return usage();
        } else {
            files.push_back(QString::fromLocal8Bit(argv[i]));
        }
    }
    if (files.empty()) return usage();

    std::atomic<std::size_t> nextFile{0};
    std::atomic<int> failures{0};
    std::mutex print;
    const auto started = Clock::now();
    const auto worker = [&] {
        for (std::size_t i = nextFile++; i < files.size(); i = nextFile++) {
            const auto t0 = Clock::now();
            const QString& file = files[i];
            try {
                // As the converter does it, with its errors: a library's own text never reaches the output.
                // Into the files the application wrote from the same sources, by the same record; any other file
                // at the name is kept.
                const QString to = HEICConverter::outputURL(file, OutputMode::custom(out), format);
                const ConvertedFile written = convertFileWithImageWriter(
                    {file, keep, {.decorate = {.maxLongEdge = limit}, .encode = {.format = format, .quality = quality}, .store = {.to = to}}});
                const std::lock_guard lock(print);
                std::printf("%-40s %8.3f s  %10lld bytes  -> %s\n", qPrintable(file), seconds(t0), (long long)written.size,
                            qPrintable(written.writtenTo));
            } catch (const std::exception& e) {
                ++failures;
                const std::lock_guard lock(print);
                std::printf("%-40s %8.3f s  failed: %s\n", qPrintable(file), seconds(t0), e.what());
            }
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < std::min<int>(jobs, int(files.size())); ++j) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the files go to the threads there are, or to this one
        }
    }
    if (threads.empty()) worker();
    for (auto& t : threads) t.join();
    std::printf("total %zu file(s) in %.3f s, %d failed, peak memory %ld MB\n", files.size(), seconds(started), failures.load(),
                peakRssMB());
    return failures ? 1 : 0;
}

int synth(const char* path, const char* size) {
    int width = 6000, height = 4000;
    if (size) {
        const std::string text = size;
        const std::size_t x = text.find('x');
        const auto w = parseInt(text.substr(0, x)), h = x == std::string::npos ? std::nullopt : parseInt(text.substr(x + 1));
        if (!w || !h || *w < 16 || *h < 16 || *w > 20000 || *h > 20000) return badArgument("size", text);
        width = *w, height = *h;
    }
    const DecodedImage image = bench::syntheticPhoto(width, height);
    encodeImage(image, ImageFileType::tiff, QString::fromLocal8Bit(path), {});
    std::printf("wrote %s (%dx%d, 16-bit)\n", path, image.width(), image.height());
    return 0;
}

// User and system seconds of the whole process so far.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int hdr(int argc, char** argv) {
    int runs = 5;
    QString out = QStringLiteral(".");
    QString file;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--runs" || a == "--out") && i + 1 >= argc) return usage();
        if (a == "--runs") {
            const auto n = parseInt(argv[++i]);
            if (!n || *n < 1) return badArgument(a, argv[i]);
            runs = *n;
        } else if (a == "--out") {
            out = QString::fromLocal8Bit(argv[++i]);
        } else if (file.isEmpty() && !a.empty() && a[0] != '-') {
            file = QString::fromLocal8Bit(argv[i]);
        } else {
            return usage();
        }
    }
    if (file.isEmpty()) return usage();
    try {
        DecodedImage frame = ImageSource::open(file).decode();
        if (frame.pixels.depth() != CV_8U) frame.pixels.convertTo(frame.pixels, CV_8U, 255.0 / 65535.0);
        frame.bitDepth = 8;
        const HDRPayload gain = bench::syntheticGain(frame.pixels);
        std::vector<double> plain, withMap, plainCpu, withMapCpu;
        stages::reset();
        for (int i = 0; i < runs; ++i) {
            for (const bool map : {false, true}) {
                const auto t0 = Clock::now();
                const double cpu0 = processCpuSeconds();
                HEICConverter::write(frame, {.encode = {.format = OutputFormat::jpeg, .quality = 0.9, .hdr = map ? std::optional(gain) : std::nullopt},
                                             .store = {.to = out + (map ? "/hdr.jpg" : "/plain.jpg")}});
                (map ? withMap : plain).push_back(seconds(t0));
                (map ? withMapCpu : plainCpu).push_back(processCpuSeconds() - cpu0);
            }
        }
        std::printf("plain %.3f s  gain map %.3f s  ratio %.3f  (medians of %d)\n", median(plain), median(withMap),
                    median(withMap) / median(plain), runs);
        std::printf("CPU: plain %.3f s  gain map %.3f s  ratio %.3f\n", median(plainCpu), median(withMapCpu),
                    median(withMapCpu) / median(plainCpu));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// PSNR of A against B; a larger B is first reduced to A's size by the reference Lanczos.
int psnr(const char* a, const char* b) {
    try {
        const DecodedImage x = ImageSource::open(QString::fromLocal8Bit(a)).decode();
        DecodedImage y = ImageSource::open(QString::fromLocal8Bit(b)).decode();
        if (y.width() > x.width() && y.height() > x.height()) {
            // The reference reduction, on the 0…1 scale.
            y.pixels = reference::lanczos3<float>(y.pixels, x.pixels.size()) / (y.pixels.depth() == CV_16U ? 65535.0 : 255.0);
        } else if (x.pixels.size() != y.pixels.size()) {
            std::fprintf(stderr, "sizes differ: %dx%d and %dx%d\n", x.width(), x.height(), y.width(), y.height());
            return 1;
        }
        cv::Mat fx, fy;
        x.pixels.convertTo(fx, CV_64FC4, x.pixels.depth() == CV_16U ? 1.0 / 65535 : 1.0 / 255);
        y.pixels.convertTo(fy, CV_64FC4, y.pixels.depth() == CV_16U ? 1.0 / 65535 : y.pixels.depth() == CV_8U ? 1.0 / 255 : 1.0);
        cv::Mat d = fx - fy;
        const cv::Scalar mse = cv::mean(d.mul(d));
        const double m = (mse[0] + mse[1] + mse[2]) / 3;
        std::printf("%.3f dB\n", m > 0 ? -10 * std::log10(m) : 99.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

int run(int argc, char** argv) {
    const std::string command = argv[1];
    if (command == "convert") return convert(argc - 2, argv + 2);
    if (command == "synth" && (argc == 3 || argc == 4)) return synth(argv[2], argc == 4 ? argv[3] : nullptr);
    if (command == "hdr") return hdr(argc - 2, argv + 2);
    if (command == "psnr" && argc == 4) return psnr(argv[2], argv[3]);
    return usage();
}

} // namespace

int main(int argc, char** argv) {
    const auto started = Clock::now();
    applyProcessSettings();
    if (argc < 2) return usage();
    const bool timed = qEnvironmentVariableIntValue("MORV_STAGE_TIMES") != 0;
    stages::setMeasuring(timed);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the watermark
    // A worker thread a library's pool could not start is a failed conversion, said in our words: never an abort.
    exitOnUncaughtThreadStartFailure(
        "writer_cli: failed: " + HEICConverter::ConversionError::outOfMemory().errorDescription().toStdString(), 1);
    const double appSeconds = seconds(started);
    const int rc = run(argc, argv);
    if (timed) {
        std::printf("stages: app %.4f", appSeconds);
        const auto totals = stages::totals();
        for (int i = 0; i < stages::kStageCount; ++i) std::printf(" %s %.4f", stages::kStageNames[std::size_t(i)], totals[std::size_t(i)]);
        std::printf(" main %.4f\n", seconds(started));
        // The same stages in CPU seconds of the threads that ran them (a thread pool's share is not in them:
        // OPENCV_FOR_THREADS_NUM=1 keeps all of it there), and the process's CPU seconds so far.
        std::printf("cpu:");
        const auto cpu = stages::cpuTotals();
        for (int i = 0; i < stages::kStageCount; ++i) std::printf(" %s %.4f", stages::kStageNames[std::size_t(i)], cpu[std::size_t(i)]);
        std::printf(" process %.4f\n", processCpuSeconds());
    }
    return rc;
}
