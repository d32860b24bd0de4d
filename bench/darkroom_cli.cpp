// Develops a scan or camera RAW file headless, the way the darkroom does for one frame: analyse (frame crop,
// profile, film base), optionally find and heal suspect dust, render at full size with default adjustments
// and write through the shared writer. Prints the time of each step, so that it can be timed beside other
// tools on the same file.
//
//   darkroom_cli develop SCAN [--film colorNegative|blackAndWhite|positive] [--dust]
//                             [--format tiff|jpeg|png] [--out FILE]
//   darkroom_cli synth OUT.tif [--film F] [--size W H]
//                             writes a generated 16-bit scan (film rebate, holder, dust specks and hairs)
#include "CliTiming.hpp"
#include "startup/RawDecoderHooks.hpp"
#include "startup/ThreadStartFailure.hpp"
#include "imageio/ImageSource.hpp"
#include "negative/FrameError.hpp"
#include "negative/FrameRender.hpp"
#include "platform/IdleHeapRelease.hpp"
#include "platform/Paths.hpp"
#include "platform/TextRecognizer.hpp"
#include "support/SyntheticScan.hpp"
#include "writer/HEICConverter.hpp"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <random>
#include <cstdio>
#include <string>

#include <sys/stat.h>


using namespace morv;
namespace P = morv::NegativeFramePipeline;
using namespace morv::bench;

namespace {

// Status 2 marks a command line that could not be understood, apart from the 1 that developing
// returns when it refuses the output or fails.
int usage() {
    std::fprintf(stderr, "usage: darkroom_cli develop SCAN [--film colorNegative|blackAndWhite|positive] [--dust]\n"
                         "                                 [--format tiff|jpeg|png] [--out FILE]\n"
                         "       darkroom_cli synth OUT.tif [--film F] [--size W H]\n");
    return 2;
}

// Takes only the arguments after the command word, so index 0 is the first of them. The whole
// command line and the output path are checked before the timed work starts.
int developCommand(int argc, char** argv) {
    FilmType film = FilmType::colorNegative;
    bool dust = false;
    OutputFormat format = OutputFormat::tiff;
    QString scan, out;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not read it again as an argument of its own.
        // At the end of the line it gives an empty string; after --out that leaves the default
        // name in force.
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--film") {
            const auto f = fromRawValue<FilmType>(next());
            if (!f) return usage();
            film = *f;
        } else if (a == "--dust") {
            dust = true;
        } else if (a == "--format") {
            const auto f = OutputFormat::fromRawValue(QString::fromStdString(next()));
            // HEIC is a format the type knows, but this command does not offer it.
            if (!f || *f == OutputFormat::heic) return usage();
            format = *f;
        } else if (a == "--out") {
            out = QString::fromStdString(next());
        } else if (!a.empty() && a[0] == '-') {
            // A scan whose name begins with a dash has to be given with a path, as in ./-scan.tif.
            return usage();
        } else if (scan.isEmpty()) {
            scan = QString::fromLocal8Bit(argv[i]);
        } else {
            return usage();
        }
    }
    if (scan.isEmpty()) return usage();
    scan = absolutePathOf(scan);
    if (out.isEmpty()) {
        const QFileInfo info(scan);
        // Placed beside the scan. Only the last suffix is dropped, so roll.01.dng gives a name
        // starting with roll.01_developed.
        out = pathInFolder(info.path(), info.completeBaseName() + QStringLiteral("_developed.") + format.fileExtension());
    }
    out = absolutePathOf(out);
    // The result replaces only a plain file, and never the scan itself (by any name).
    struct stat outInfo {}, scanInfo {};
    // stat follows symbolic links, so a link is judged by the file it leads to. An output that
    // does not exist yet fails here and passes.
    if (::stat(QFile::encodeName(out).constData(), &outInfo) == 0) {
        if (!S_ISREG(outInfo.st_mode)) {
            std::fprintf(stderr, "refused: %s is not a regular file\n", qPrintable(out));
            return 1;
        }
        // Device and inode together identify a file, which also catches a hard link or another
        // spelling of the path; an inode number alone can recur on another file system.
        if (::stat(QFile::encodeName(scan).constData(), &scanInfo) == 0 && scanInfo.st_dev == outInfo.st_dev &&
            scanInfo.st_ino == outInfo.st_ino) {
            std::fprintf(stderr, "refused: %s is the scan itself\n", qPrintable(out));
            return 1;
        }
    }
    const QUrl url = QUrl::fromLocalFile(scan);
    const auto started = Clock::now();
    try {
        auto t = Clock::now();
        const P::Analysis analysis = P::analyze(url, film, {}, true, std::nullopt, false);
        std::printf("analyse      %7.3f s  crop l %.3f r %.3f t %.3f b %.3f, base %s\n", seconds(t),
                    analysis.frameCrop->left, analysis.frameCrop->right, analysis.frameCrop->top,
                    analysis.frameCrop->bottom, analysis.detectedBase ? "found" : "none");

        P::FrameSettings frame;
        // The render sees the analysis only through these settings, and the dust search below
        // reads the crop from them too, so they are filled in first.
        frame.profile = analysis.profile;
        frame.sampledBase = analysis.detectedBase;
        frame.frameCrop = analysis.frameCrop;
        frame.adjustments.densityInversion = film == FilmType::colorNegative;

        if (dust && film != FilmType::positive) {
            t = Clock::now();
            // The canvas is cut with the frame's own geometry, crop and film edge setting, the
            // same settings the render is given.
            const auto canvas = NegativeDust::frameCanvas(P::loadSource(url, 1400.0, film), frame.geometry,
                                                          frame.frameCrop, frame.adjustments.keepFilmEdge);
            const P::SuspectDustOutcome found = P::detectSuspectDust(canvas, {}, {}, film, 0.5);
            // Healing happens in the render, which gets the candidates through the adjustments, so
            // the search has to come before it.
            frame.adjustments.dust = found.candidates;
            std::printf("dust search  %7.3f s  %lld found, %zu to heal\n", seconds(t), (long long)found.found,
                        found.candidates.size());
        } else if (dust) {
            std::printf("dust search  skipped: slides are not searched\n");
        }

        // The clock restarts for each step; the total is counted from the separate start time.
        t = Clock::now();
        // JPEG stores 8 bits a sample here, while TIFF and PNG get 16. The same flag picks the
        // rendered depth and the depth declared on the image, which must agree for the writer.
        const bool deep = format != OutputFormat::jpeg;
        DecodedImage image;
        image.pixels = P::renderForExport(url, frame, film, deep);
        image.bitDepth = deep ? 16 : 8;
        std::printf("render       %7.3f s  %dx%d, %d-bit\n", seconds(t), image.width(), image.height(), image.bitDepth);

        t = Clock::now();
        const auto result = HEICConverter::write(image, {.encode = {.format = format, .quality = 0.92}, .store = {.to = out}});
        std::printf("write        %7.3f s  %lld bytes -> %s\n", seconds(t), (long long)result.outputSize,
                    qPrintable(result.outputURL));
    } catch (const LocalizedError& e) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(e.errorDescription()));
        return 1;
    } catch (const std::exception& e) {
        // Memory that ran out on the way (a buffer, a worker thread) is said as the render says it.
        if (isOutOfMemory(e)) std::fprintf(stderr, "failed: %s\n", qPrintable(P::FrameError::outOfMemory().errorDescription()));
        else std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    // The peak is the highest of the whole process, not of the last step.
    std::printf("total        %7.3f s  peak memory %ld MB\n", seconds(started), peakRssMB());
    return 0;
}

int synthCommand(int argc, char** argv) {
    if (argc < 1) return usage();
    const QString path = QString::fromLocal8Bit(argv[0]);
    FilmType film = FilmType::colorNegative;
    int width = 6000, height = 4000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option without all its values falls through to the usage text: with OUT.tif --size
        // 3000, i is 1 and argc 3, so i + 2 is not below argc.
        if (a == "--film" && i + 1 < argc) {
            const auto f = fromRawValue<FilmType>(argv[++i]);
            if (!f) return usage();
            film = *f;
        } else if (a == "--size" && i + 2 < argc) {
            width = std::stoi(argv[++i]);
            height = std::stoi(argv[++i]);
        } else {
            return usage();
        }
    }
    // Borders, dust and hairs scale with the width. At 6000 pixels u is 6, so the holder measures
    // 96, 120, 72 and 90 pixels.
    const double u = width / 1000.0;
    const int holder[4] = {int(16 * u), int(20 * u), int(12 * u), int(15 * u)};
    const int rebate[4] = {int(20 * u), int(17 * u), int(23 * u), int(19 * u)};
    test::SyntheticScan s = test::syntheticScan(film, width, height, holder, rebate);
    // Dust on the negative: small dark specks, and a few thin curved hairs.
    std::mt19937 rng(11);
    // Picks a point in the middle of the picture, clear of holder and rebate: at 6000 x 4000 with
    // no margin, x runs from 1200 to 4799 and y from 800 to 3199. The fixed seed makes the same
    // program repeat its dust for the same size.
    const auto inside = [&](int margin) {
        return cv::Point(int(width * 0.2) + int(rng() % unsigned(width * 0.6)) + margin,
                         int(height * 0.2) + int(rng() % unsigned(height * 0.6)));
    };
    const cv::Scalar dark(0.04, 0.04, 0.04, 1);
    // The radius is one to three times u, 6, 12 or 18 pixels at a width of 6000, and at least 2 so
    // that specks survive in small scans.
    for (int i = 0; i < 25; ++i) cv::circle(s.scan.pixels, inside(0), std::max(2, int(u * (1 + rng() % 3))), dark, cv::FILLED);
    for (int i = 0; i < 3; ++i) {
        const cv::Point a = inside(0);
        // Two straight strokes meeting at b make the bend; at 6000 wide the hair runs 240 pixels
        // right and 60 down, then 240 right and 90 up.
        const cv::Point b = a + cv::Point(int(u * 40), int(u * 10));
        const cv::Point c = a + cv::Point(int(u * 80), int(u * -5));
        cv::line(s.scan.pixels, a, b, dark, std::max(1, int(u)), cv::LINE_AA);
        cv::line(s.scan.pixels, b, c, dark, std::max(1, int(u)), cv::LINE_AA);
    }
    test::writeScanTiff(s.scan, path);
    std::printf("wrote %s (%dx%d, 16-bit %s scan)\n", argv[0], width, height, rawValue(film).data());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    applyProcessSettings();
    if (argc < 2) return usage();
    // Qt reads the platform when the application object is built, so this has to come first.
    // Offscreen needs no display, and a platform already set is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    exitOnThreadStartFailure("darkroom_cli");
    const TextRecognition recognition;
    installRawDecoderHooks();
    const std::string command = argv[1];
    // The program name and the command word are dropped; the check at the top ensures that both
    // are there.
    if (command == "develop") return developCommand(argc - 2, argv + 2);
    if (command == "synth") return synthCommand(argc - 2, argv + 2);
    return usage();
}
