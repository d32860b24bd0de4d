// Develops a scan or camera RAW file headless, the way the darkroom does for one frame: analyse (frame crop,
// profile, film base), optionally find and heal suspect dust, render at full size with default adjustments
// and write through the shared writer. Prints the time of each step, so that it can be timed beside other
// tools on the same file.
//
//   darkroom_cli develop SCAN [--film colorNegative|blackAndWhite|positive] [--dust]
//                             [--format tiff|jpeg|png] [--out FILE]
#include "app/startup/RawDecoderHooks.hpp"
#include "negative/FrameRender.hpp"
#include "writer/HEICConverter.hpp"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <string>

#include <sys/resource.h>

using namespace morv;
namespace P = morv::NegativeFramePipeline;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long peakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int usage() {
    std::fprintf(stderr, "usage: darkroom_cli develop SCAN [--film colorNegative|blackAndWhite|positive] [--dust]\n"
                         "                                 [--format tiff|jpeg|png] [--out FILE]\n");
    return 2;
}

int develop(int argc, char** argv) {
    FilmType film = FilmType::colorNegative;
    bool dust = false;
    OutputFormat format = OutputFormat::tiff;
    QString scan, out;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--film") {
            const auto f = fromRawValue<FilmType>(next());
            if (!f) return usage();
            film = *f;
        } else if (a == "--dust") {
            dust = true;
        } else if (a == "--format") {
            const auto f = OutputFormat::fromRawValue(QString::fromStdString(next()));
            if (!f || *f == OutputFormat::heic) return usage();
            format = *f;
        } else if (a == "--out") {
            out = QString::fromStdString(next());
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (scan.isEmpty()) {
            scan = QString::fromLocal8Bit(argv[i]);
        } else {
            return usage();
        }
    }
    if (scan.isEmpty()) return usage();
    if (out.isEmpty()) {
        const QFileInfo info(scan);
        out = info.dir().filePath(info.completeBaseName() + QStringLiteral("_developed.") +
                                  format.fileExtension());
    }
    const QUrl url = QUrl::fromLocalFile(QFileInfo(scan).absoluteFilePath());
    const auto started = Clock::now();
    try {
        auto t = Clock::now();
        const P::Analysis analysis = P::analyze(url, film, {}, true, std::nullopt, false);
        std::printf("analyse      %7.3f s  crop l %.3f r %.3f t %.3f b %.3f, base %s\n", seconds(t),
                    analysis.frameCrop->left, analysis.frameCrop->right, analysis.frameCrop->top,
                    analysis.frameCrop->bottom, analysis.detectedBase ? "found" : "none");

        P::FrameSettings frame;
        frame.profile = analysis.profile;
        frame.sampledBase = analysis.detectedBase;
        frame.frameCrop = analysis.frameCrop;
        frame.adjustments.densityInversion = film == FilmType::colorNegative;

        if (dust && film != FilmType::positive) {
            t = Clock::now();
            const Image shown = P::framedImage(P::loadSource(url, 1400.0, film), frame.geometry, frame.frameCrop);
            const auto view = NegativeViewGeometry::forFrame(frame.geometry, frame.frameCrop, false);
            const P::SuspectDustOutcome found = P::detectSuspectDust(shown, {}, {}, view, film, 0.5);
            frame.adjustments.dust = found.candidates;
            std::printf("dust search  %7.3f s  %lld found, %zu to heal\n", seconds(t), (long long)found.found,
                        found.candidates.size());
        } else if (dust) {
            std::printf("dust search  skipped: slides are not searched\n");
        }

        t = Clock::now();
        const bool deep = format != OutputFormat::jpeg;
        DecodedImage image;
        image.pixels = P::renderForExport(url, frame, film, deep);
        image.bitDepth = deep ? 16 : 8;
        std::printf("render       %7.3f s  %dx%d, %d-bit\n", seconds(t), image.width(), image.height(), image.bitDepth);

        t = Clock::now();
        const auto result = HEICConverter::write(image, std::nullopt, out, format, 0.92, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        std::printf("write        %7.3f s  %lld bytes -> %s\n", seconds(t), (long long)result.outputSize,
                    qPrintable(result.outputURL));
    } catch (const LocalizedError& e) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(e.errorDescription()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    std::printf("total        %7.3f s  peak memory %ld MB\n", seconds(started), peakRssMB());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    installRawDecoderHooks();
    const std::string command = argv[1];
    if (command == "develop") return develop(argc - 2, argv + 2);
    return usage();
}
