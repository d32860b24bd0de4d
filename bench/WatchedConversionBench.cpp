// A photo converted from a watched folder against the same file added by hand: wall time and peak memory of the
// conversion, each run in a child process of its own with its peak reset at its start, the file dropped from the
// page cache before each run as a card's would be. A 4 MB JPEG and a ~150 MB 16-bit TIFF, written to JPEG.
// Goal: the watched conversion takes at most 1.05 times the plain one's time and peak. "peak_MB" is the most the
// child held at once, sampled every 2 ms: its resident pages, and its memory files whole (a photo's copy in memory
// is charged to it whether it is mapped or not); "base_MB" what it held when it started (the parent's pages it
// shares). "cgroup_peak_MB", where a memory cgroup can be made for the child, is the kernel's own count of the most
// it was charged, its page cache included (the card's file, a spooled copy), from the moment it joined; "cpu_ms"
// the processor time the child took, all its threads (the conversion and its start).
#include "converter/FileConversion.hpp"

#include "SyntheticPhoto.hpp"
#include "imageio/ImageEncoder.hpp"
#include "converter/ConverterTestSupport.hpp"
#include "support/MemoryCgroup.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace morv;

namespace watchedConversionBench {

// What the process holds now, in kB: its resident pages other than shared memory, and the memory files it has
// open, whole (mapped or not).
long heldKb() {
    long held = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long value = 0;
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "VmRSS: %ld", &value) == 1) held += value;
            if (std::sscanf(line, "RssShmem: %ld", &value) == 1) held -= value;
        }
        std::fclose(status);
    }
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        std::set<ino_t> counted;  // a memory file open more than once is counted once
        while (const dirent* entry = ::readdir(fds)) {
            char link[320], target[256];
            std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
            const ssize_t n = ::readlink(link, target, sizeof target - 1);
            struct stat st {};
            if (n > 0 && std::strncmp(target, "/memfd:", 7) == 0 && ::stat(link, &st) == 0 && counted.insert(st.st_ino).second) held += long(st.st_blocks / 2);
        }
        ::closedir(fds);
    }
    return held;
}

// The most the process holds while it lives: sampled every 2 ms on a thread of its own.
class PeakSampler {
public:
    PeakSampler() : thread_([this] {
        while (!done_) {
            peak_ = std::max(peak_.load(), heldKb());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    long stop() {
        done_ = true;
        thread_.join();
        return std::max(peak_.load(), heldKb());
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

void dropFromCache(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The inputs, made once: a 4 MB JPEG and a 16-bit RGB TIFF of some 150 MB.
struct Inputs {
    QTemporaryDir dir;
    QString jpeg, tiff;
    Inputs() {
        jpeg = dir.filePath(QStringLiteral("IMG_0001.JPG"));
        tiff = dir.filePath(QStringLiteral("SCAN_0001.TIF"));
        DecodedImage eight;
        bench::syntheticPhoto(4400, 3000).pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
        EncodeOptions options;
        options.quality = 0.97;
        encodeImage(eight, ImageFileType::jpeg, jpeg, options);
        encodeImage(bench::syntheticPhoto(6100, 4100), ImageFileType::tiff, tiff, {});
    }
};

Inputs& inputs() {
    static Inputs made;
    return made;
}

struct ChildFigures {
    double ms = 0;
    long peakKb = 0, baseKb = 0;
    bool ok = false;
    std::optional<std::uint64_t> cgroupPeak;  // filled in by the parent
    double cpuMs = 0;                         // the child's processor time, all its threads, filled in by the parent
};

// One conversion of `path` in a child: watched (as the watcher handed it over) or plain.
ChildFigures convertInChild(const QString& path, bool watched, const QString& to) {
    ConversionJob job{path, false, {}};
    job.request.encode.format = OutputFormat::jpeg;
    job.request.store.to = to;
    if (watched) job.watched = test::handedOver(path);
    QFile::remove(to);
    dropFromCache(path);
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const std::optional<test::MemoryCgroup> cgroup = test::MemoryCgroup::make(std::nullopt);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        if (cgroup) cgroup->join();
        ChildFigures f;
        f.baseKb = heldKb();
        PeakSampler sampler;
        QElapsedTimer timer;
        timer.start();
        try {
            convertFileWithImageWriter(job, nullptr);
            f.ok = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        f.ms = timer.nsecsElapsed() / 1e6;
        f.peakKb = sampler.stop();
        [[maybe_unused]] const ssize_t n = ::write(pipe[1], &f, sizeof f);
        ::_exit(0);
    }
    ::close(pipe[1]);
    ChildFigures f;
    if (pid < 0 || ::read(pipe[0], &f, sizeof f) != ssize_t(sizeof f)) f.ok = false;
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    if (pid > 0) ::wait4(pid, &status, 0, &usage);
    f.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    if (cgroup) f.cgroupPeak = cgroup->peakBytes();
    return f;
}

// Arguments: the input (0: the JPEG, 1: the TIFF), and whether it is converted as a watched photo.
void BM_WatchedAgainstPlainConversion(benchmark::State& state) {
    Inputs& in = inputs();
    const QString path = state.range(0) == 0 ? in.jpeg : in.tiff;
    const bool watched = state.range(1) != 0;
    const QString to = in.dir.filePath(QStringLiteral("out.jpg"));
    double ms = 0, peak = 0, base = 0, cgroupPeak = 0, cpuMs = 0;
    int runs = 0;
    for (auto _ : state) {
        const ChildFigures f = convertInChild(path, watched, to);
        if (!f.ok) {
            state.SkipWithError("the conversion failed");
            return;
        }
        state.SetIterationTime(f.ms / 1000);
        ms += f.ms;
        cpuMs += f.cpuMs;
        peak = std::max(peak, f.peakKb / 1024.0);
        if (f.cgroupPeak) cgroupPeak = std::max(cgroupPeak, double(*f.cgroupPeak) / (1 << 20));
        base += f.baseKb / 1024.0;
        ++runs;
    }
    state.counters["source_MB"] = double(QFileInfo(path).size()) / (1 << 20);
    state.counters["conversion_ms"] = ms / runs;
    state.counters["cpu_ms"] = cpuMs / runs;
    state.counters["peak_MB"] = peak;
    state.counters["base_MB"] = base / runs;
    if (cgroupPeak > 0) state.counters["cgroup_peak_MB"] = cgroupPeak;
}
BENCHMARK(BM_WatchedAgainstPlainConversion)
    ->ArgNames({"tiff", "watched"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace watchedConversionBench
