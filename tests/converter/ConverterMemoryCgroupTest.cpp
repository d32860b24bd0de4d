// Conversions in a memory cgroup of their own. Under a cgroup's limit an allocation doesn't fail: the kernel
// takes back what it can (file pages) and kills the process when that isn't enough. What a conversion holds beside
// its picture must then be memory the kernel can take back, and a photo that doesn't fit is refused, not killed.
#include "ConverterTestSupport.hpp"

#include "converter/FileConversion.hpp"
#include "negative/FrameError.hpp"
#include "negative/NegativeFramePipeline.hpp"
#include "support/MemoryCgroup.hpp"
#include "writer/HEICConverter.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace morv;

namespace {

constexpr char kChildVariable[] = "MORV_CGROUP_CONVERSION";

// A 16-bit RGB TIFF, uncompressed, of width × height pixels of a gradient: as large on the card as in memory.
void writeLargeTiff(const QString& path, int width, int height) {
    constexpr int rows = 64;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    std::vector<std::uint16_t> strip(std::size_t(width) * rows * 3);
    for (int s = 0; s * rows < height; ++s) {
        const int n = std::min(rows, height - s * rows);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint16_t* p = &strip[(std::size_t(y) * width + x) * 3];
                p[0] = std::uint16_t(x * 65535 / width);
                p[1] = std::uint16_t((s * rows + y) * 65535 / height);
                p[2] = std::uint16_t((x ^ y) * 97);
            }
        const tmsize_t bytes = tmsize_t(n) * width * 6;
        ASSERT_EQ(TIFFWriteEncodedStrip(t, std::uint32_t(s), strip.data(), bytes), bytes);
    }
    TIFFClose(t);
}

// The file written out and dropped from the page cache, as a photo on a card that was just put in.
void dropFromCache(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The child's part: this program run again with kChildVariable set to "<cgroup.procs>\n<source>\n<output>\n<how>",
// how being "plain" or "watched" (converted to JPEG as added, or as the watcher hands it over) or "frame" (loaded
// whole as a darkroom frame). It joins the cgroup first. Exit status 0: converted or loaded; 3: refused for want of
// memory; 4: failed otherwise.
[[noreturn]] void workAsTheChild(const std::string& orders) {
    std::istringstream lines(orders);
    std::string procs, source, output, how;
    std::getline(lines, procs);
    std::getline(lines, source);
    std::getline(lines, output);
    std::getline(lines, how);
    if (!test::writeText(procs, std::to_string(::getpid()))) std::_Exit(5);
    int code = 0;
    try {
        if (how == "frame") {
            const QUrl url = QUrl::fromLocalFile(QString::fromStdString(source));
            if (NegativeFramePipeline::loadSource(url, std::nullopt, FilmType::colorNegative).pixels.empty()) code = 4;
        } else {
            ConversionJob job{QString::fromStdString(source), false, {}};
            job.request.encode.format = OutputFormat::jpeg;
            job.request.store.to = QString::fromStdString(output);
            if (how == "watched") job.watched = test::handedOver(job.sourceURL);
            convertFileWithImageWriter(job, nullptr);
        }
    } catch (const HEICConverter::ConversionError& e) {
        code = e.kind() == HEICConverter::ConversionError::Kind::outOfMemory ? 3 : 4;
        std::fprintf(stderr, "%s\n", e.errorDescription().toUtf8().constData());
    } catch (const NegativeFramePipeline::FrameError& e) {
        code = e.errorCase() == NegativeFramePipeline::FrameError::Case::outOfMemory ? 3 : 4;
        std::fprintf(stderr, "%s\n", e.errorDescription().toUtf8().constData());
    } catch (const std::exception& e) {
        code = 4;
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::fflush(stderr);
    std::_Exit(code);
}

// This program run again as the child, with `orders`; its wait status.
int runChild(const std::string& orders, const char* testName) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=" + orders);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = std::string("--gtest_filter=") + testName;
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
        case 0: return "converted";  // or loaded, for a frame
        case 3: return "refused for want of memory";
        case 5: return "could not join the cgroup";
        default: return "failed (" + std::to_string(WEXITSTATUS(status)) + ")";
        }
    }
    return "ended oddly";
}

} // namespace

// A 346 MB 16-bit TIFF in cgroups of 650 MB and 400 MB, as a desktop session's slice or a container may be. In
// 650 MB it converts added plainly, and so it does as a watched photo, whose copy is no memory the kernel can't take
// back. In 400 MB, where its decoded picture alone doesn't fit, it is refused for want of memory, added plainly,
// watched or opened as a darkroom frame. None is killed, and no cgroup's kill count moves.
TEST(ConverterMemoryCgroup, ALargeWatchedPhotoFitsWhereAPlainAddDoesAndWhatDoesntFitIsRefusedNotKilled) {
    if (const char* orders = std::getenv(kChildVariable)) workAsTheChild(orders);
    constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
    if (!test::MemoryCgroup::make(650 * MiB))
        GTEST_SKIP() << "no memory cgroup can be made here: it needs a writable cgroup (v2 with the memory controller "
                        "given to its children, or v1's memory hierarchy), as root or in a delegated cgroup";
    QTemporaryDir dir;
    const QString source = dir.filePath("SCAN_0001.TIF");
    writeLargeTiff(source, 9600, 6000);
    ASSERT_GT(QFileInfo(source).size(), qint64(340) * 1000 * 1000);
    struct Row {
        const char* how;
        std::uint64_t limit;
        const char* outcome;
    };
    const Row rows[] = {
        {"plain", 650 * MiB, "converted"},
        {"watched", 650 * MiB, "converted"},
        {"plain", 400 * MiB, "refused for want of memory"},
        {"watched", 400 * MiB, "refused for want of memory"},
        {"frame", 400 * MiB, "refused for want of memory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.how) + " in " + std::to_string(row.limit / MiB) + " MB");
        const std::optional<test::MemoryCgroup> cgroup = test::MemoryCgroup::make(row.limit);
        ASSERT_TRUE(cgroup);
        const QString output = dir.filePath(QStringLiteral("%1-%2.jpg").arg(row.how).arg(row.limit));
        dropFromCache(source);
        const std::string orders = cgroup->procs() + "\n" + source.toStdString() + "\n" + output.toStdString() + "\n" + row.how;
        const int status = runChild(orders, "ConverterMemoryCgroup.ALargeWatchedPhotoFitsWhereAPlainAddDoesAndWhatDoesntFitIsRefusedNotKilled");
        EXPECT_EQ(describe(status), row.outcome);
        EXPECT_EQ(QFileInfo(output).size() > 0, std::string(row.outcome) == "converted");
        EXPECT_EQ(cgroup->oomKills(), 0);
    }
}
