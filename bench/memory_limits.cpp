// Every decoder, the writer and the darkroom render under address-space limits: each case runs in a child
// process limited with RLIMIT_AS, and ends as ok or a clean error (a message and a nonzero exit), each with
// its time and peak resident memory, as a crash (a signal) or as a hang (still running after 60 s; 180 s for
// the 196-MP render). A writer case that fails must leave the earlier file at its target as it was and nothing else in
// the folder, or it reads LOST.
//
//   memory_limits [--limits 600,800,1000,1200,1500,2000] [--keep DIR] [--only TEXT]
//                                       --only runs the cases whose name holds TEXT
//   memory_limits --peak-inputs DIR     writes the large inputs of the peak-memory figures into DIR
//
// Inputs are generated in a temporary folder (a few minutes): a 108-MP JPEG, 48-MP 16-bit PNG and TIFF, a
// 100-MP HEIC grid of 512-pixel tiles, a HEIC grid of 39 × 39 tiles (400 MP from a file of a few hundred
// kilobytes) and a 196-MP 16-bit PNG.
#include "converter/FileConversion.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "negative/FrameRender.hpp"
#include "platform/IdleHeapRelease.hpp"
#include "platform/LocalizedError.hpp"
#include "support/HeifGrid.hpp"
#include "writer/HEICConverter.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace morv;
namespace P = morv::NegativeFramePipeline;

namespace {

constexpr int kExitError = 3;
QStringList messages;  // the clean errors' texts, numbered in the table
const QByteArray kEarlier = "earlier file, to stay as it is";

cv::Mat photo(cv::Size size, int depth) {
    cv::Mat m(size, CV_MAKETYPE(depth, 4));
    const double top = depth == CV_16U ? 65535 : 255;
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const double u = double(x) / size.width, v = double(y) / size.height;
                const double c[4] = {top * u, top * v, top * (0.5 + 0.5 * std::sin(40 * u * v)), top};
                for (int k = 0; k < 4; ++k) {
                    if (depth == CV_16U) m.ptr<std::uint16_t>(y)[4 * x + k] = std::uint16_t(c[k]);
                    else m.ptr<std::uint8_t>(y)[4 * x + k] = std::uint8_t(c[k]);
                }
            }
        }
    });
    return m;
}

// A 196-MP 16-bit PNG (14000 × 14000), from Qt's writer: ours writes 8 bits.
void writeDeepPng(const QString& path) {
    const DecodedImage deep{photo({14000, 14000}, CV_16U), 16};
    const QImage png(deep.pixels.data, deep.width(), deep.height(), qsizetype(deep.pixels.step), QImage::Format_RGBA64);
    if (!png.save(path, "PNG", 90)) throw std::runtime_error("png");
}

void generate(const QDir& dir) {
    DecodedImage eight{photo({12000, 9000}, CV_8U)};
    encodeImage(eight, ImageFileType::jpeg, dir.filePath("photo.jpg"), {});
    eight = {};
    DecodedImage deep{photo({8000, 6000}, CV_16U), 16};
    encodeImage(deep, ImageFileType::tiff, dir.filePath("scan16.tif"), {});
    // The PNG encoder writes 8 bits; a 16-bit PNG comes from Qt's writer.
    const QImage png(deep.pixels.data, deep.width(), deep.height(), qsizetype(deep.pixels.step), QImage::Format_RGBA64);
    if (!png.save(dir.filePath("scan16.png"), "PNG", 90)) throw std::runtime_error("png");
    deep = {};
    // A 24 × 16 grid of 512-pixel tiles; four different tiles, each used again and again.
    std::vector<QByteArray> distinct;
    for (int i = 0; i < 4; ++i) {
        DecodedImage tile{photo({512, 512}, CV_8U)};
        tile.pixels += cv::Scalar(i * 30, 0, 0, 0);
        const std::vector<unsigned char> heic = encodeToMemory(tile, ImageFileType::heif, {});
        distinct.emplace_back(reinterpret_cast<const char*>(heic.data()), qsizetype(heic.size()));
    }
    std::vector<QByteArray> tiles;
    for (int i = 0; i < 16 * 24; ++i) tiles.push_back(distinct[std::size_t(i % 4)]);
    QFile grid(dir.filePath("grid.heic"));
    if (!grid.open(QIODevice::WriteOnly) || grid.write(test::heifGrid(tiles, 16, 24, {12288, 8192})) < 0) throw std::runtime_error("grid");
    // 39 × 39 copies of one flat tile: a small file whose picture is 19968 × 19968.
    {
        const DecodedImage flat{cv::Mat(512, 512, CV_8UC4, cv::Scalar(90, 120, 150, 255))};
        const std::vector<unsigned char> heic = encodeToMemory(flat, ImageFileType::heif, {});
        const QByteArray tile(reinterpret_cast<const char*>(heic.data()), qsizetype(heic.size()));
        QFile wide(dir.filePath("grid39.heic"));
        if (!wide.open(QIODevice::WriteOnly) || wide.write(test::heifGrid(std::vector<QByteArray>(39 * 39, tile), 39, 39, {19968, 19968})) < 0)
            throw std::runtime_error("grid39");
    }
    writeDeepPng(dir.filePath("scan196.png"));
}

struct Case {
    const char* name;
    const char* input;
    const char* output;  // the writer's target in the case's folder, or nothing
};

const Case kCases[] = {
    {"decode JPEG 108 MP", "photo.jpg", nullptr},
    {"decode PNG 48 MP 16-bit", "scan16.png", nullptr},
    {"decode TIFF 48 MP 16-bit", "scan16.tif", nullptr},
    {"decode HEIC grid 100 MP, 4K", "grid.heic", nullptr},
    {"decode HEIC grid 100 MP, full", "grid.heic", nullptr},
    {"write JPEG -> 4K HEIC", "photo.jpg", "out.heic"},
    {"write TIFF -> full JPEG", "scan16.tif", "out.jpg"},
    {"write HEIC grid -> 4K JPEG", "grid.heic", "out.jpg"},
    {"darkroom render TIFF 16-bit", "scan16.tif", nullptr},
    {"darkroom render HEIC grid", "grid.heic", nullptr},
    {"write HEIC grid 39x39 -> full HEIC", "grid39.heic", "out.heic"},
    {"write HEIC grid 39x39 -> full PNG", "grid39.heic", "out.png"},
    {"darkroom 196 MP PNG 16-bit -> TIFF", "scan196.png", "out.tif"},
};

// The child's work for one case; throws on failure.
void runCase(int index, const QString& input, const QString& folder) {
    const Case& c = kCases[index];
    const std::string name = c.name;
    if (name.rfind("decode", 0) == 0) {
        DecodeOptions options;
        if (name.find("4K") != std::string::npos) options.minimumLongEdge = 7680;
        const DecodedImage image = ImageSource::open(input).decode(options);
        std::printf("%dx%d\n", image.width(), image.height());
    } else if (name.rfind("darkroom 196", 0) == 0) {
        // The full-size render of an export and its write, as the darkroom exports a TIFF.
        const QUrl url = QUrl::fromLocalFile(input);
        DecodedImage image{P::renderForExport(url, P::FrameSettings(), FilmType::colorNegative, true), 16};
        HEICConverter::write(image, {.encode = {.format = OutputFormat::tiff, .quality = 0.9},
                                     .store = {.to = QDir(folder).filePath(QString::fromLatin1(c.output))}});
        std::printf("%dx%d\n", image.width(), image.height());
    } else if (name.rfind("write", 0) == 0) {
        const QString to = QDir(folder).filePath(QString::fromLatin1(c.output));
        const OutputFormat format = to.endsWith(".heic") ? OutputFormat::heic : to.endsWith(".png") ? OutputFormat::png : OutputFormat::jpeg;
        const std::optional<int> limit = name.find("4K") != std::string::npos ? std::optional(3840) : std::nullopt;
        // As the converter does it, with its errors.
        convertFileWithImageWriter({input, false, {.decorate = {.maxLongEdge = limit},
                                                   .encode = {.format = format, .quality = 0.9},
                                                   .store = {.to = to}}});
    } else {
        const QUrl url = QUrl::fromLocalFile(input);
        P::FrameSettings frame;
        const cv::Mat out = P::renderForExport(url, frame, FilmType::colorNegative, name.find("16-bit") != std::string::npos);
        std::printf("%dx%d\n", out.cols, out.rows);
    }
}

int child(int index, const QString& input, const QString& folder) {
    try {
        runCase(index, input, folder);
        return 0;
    } catch (const LocalizedError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.errorDescription()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return kExitError;
}

// Whether a failed writer case left the folder as it was: the earlier file unchanged and nothing beside it.
bool intact(const QString& folder, const char* output) {
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    if (names != QStringList{QString::fromLatin1(output)}) return false;
    QFile f(QDir(folder).filePath(QString::fromLatin1(output)));
    return f.open(QIODevice::ReadOnly) && f.readAll() == kEarlier;
}

std::string runLimited(int index, std::uint64_t limitMB, const QDir& inputs, const QString& folder) {
    const int hangSeconds = std::string(kCases[index].name).find("196") != std::string::npos ? 180 : 60;
    const Case& c = kCases[index];
    QDir().mkpath(folder);
    for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) QFile::remove(QDir(folder).filePath(n));
    if (c.output) {
        QFile earlier(QDir(folder).filePath(QString::fromLatin1(c.output)));
        if (!earlier.open(QIODevice::WriteOnly) || earlier.write(kEarlier) != kEarlier.size()) return "setup failed";
    }
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string input = inputs.filePath(QString::fromLatin1(c.input)).toStdString();
    const std::string out = folder.toStdString();
    const std::string number = std::to_string(index);
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit limit{limitMB << 20, limitMB << 20};
        setrlimit(RLIMIT_AS, &limit);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, 1);
        const int log = ::open((out + "/../message.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) ::dup2(log, 2);
        execl(self.c_str(), self.c_str(), "case", number.c_str(), input.c_str(), out.c_str(), nullptr);
        _exit(127);
    }
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    rusage usage {};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(hangSeconds)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "HANG";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char text[64];
    if (WIFSIGNALED(status)) {
        std::snprintf(text, sizeof text, "CRASH (%s)", strsignal(WTERMSIG(status)));
        return text;
    }
    const int code = WEXITSTATUS(status);
    // Time and peak resident memory of the run, whatever its end: a refusal shows how early it came.
    std::snprintf(text, sizeof text, " %.0fs %ldM", s, usage.ru_maxrss / 1024);
    const std::string cost = text;
    if (code == 0) return "ok" + cost;
    if (code != kExitError) return "exit " + std::to_string(code);
    if (c.output && !intact(folder, c.output)) return "LOST";
    QFile log(QDir(folder).filePath("../message.txt"));
    if (log.open(QIODevice::ReadOnly)) {
        const QString message = QString::fromUtf8(log.readAll()).trimmed().section('\n', -1);
        if (!messages.contains(message)) messages.append(message);
        return "error " + std::to_string(messages.indexOf(message) + 1) + cost;
    }
    return "error" + cost;
}

} // namespace

// The large inputs of the peak-memory figures: a 154-MP HEIC grid, a 196-MP 16-bit PNG and a 196-MP JPEG.
void generatePeakInputs(const QDir& dir) {
    const QByteArray tile = [] {
        const std::vector<unsigned char> heic = encodeToMemory(DecodedImage{photo({512, 512}, CV_8U)}, ImageFileType::heif, {});
        return QByteArray(reinterpret_cast<const char*>(heic.data()), qsizetype(heic.size()));
    }();
    QFile grid(dir.filePath("grid154.heic"));
    if (!grid.open(QIODevice::WriteOnly) || grid.write(test::heifGrid(std::vector<QByteArray>(21 * 28, tile), 21, 28, {14336, 10752})) < 0)
        throw std::runtime_error("grid");
    {
        const DecodedImage eight{photo({14000, 14000}, CV_8U)};
        encodeImage(eight, ImageFileType::jpeg, dir.filePath("photo196.jpg"), {});
    }
    writeDeepPng(dir.filePath("scan196.png"));
}

int main(int argc, char** argv) {
    applyProcessSettings();
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--peak-inputs") == 0) {
        generatePeakInputs(QDir(QString::fromLocal8Bit(argv[2])));
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "case") == 0)
        return child(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    std::vector<std::uint64_t> limits{600, 800, 1000, 1200, 1500, 2000};
    QString keep;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--limits") == 0) {
            limits.clear();
            for (const QString& v : QString::fromLatin1(argv[i + 1]).split(',')) limits.push_back(v.toULongLong());
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = QString::fromLocal8Bit(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--only") == 0) {
            only = argv[i + 1];
        }
    }
    QTemporaryDir temporary;
    const QDir dir(keep.isEmpty() ? temporary.path() : keep);
    if (!QFile::exists(dir.filePath("scan196.png"))) {
        std::printf("generating inputs in %s\n", qPrintable(dir.path()));
        std::fflush(stdout);
        generate(dir);
    }
    std::printf("%-36s", "case \\ limit (MB)");
    for (auto l : limits) std::printf(" | %-18llu", (unsigned long long)l);
    std::printf("\n");
    for (int i = 0; i < int(std::size(kCases)); ++i) {
        if (!only.empty() && std::string(kCases[i].name).find(only) == std::string::npos) continue;
        std::printf("%-36s", kCases[i].name);
        std::fflush(stdout);
        for (auto l : limits) {
            std::printf(" | %-18s", runLimited(i, l, dir, dir.filePath("out")).c_str());
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    for (int i = 0; i < messages.size(); ++i) std::printf("error %d: %s\n", i + 1, qPrintable(messages[i]));
    return 0;
}
