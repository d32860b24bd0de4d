// 200 small photos (camera JPEGs of 0.3 to 2 megapixels) to HEIC through the converter's list, as Convert runs
// them: photos per second and the cores kept busy (the process's CPU time over the run's wall time). Run it on the
// cores a user gives, beside libvips on the same cores (bench/small_photos_versus_vips.sh does both):
//   taskset -c 0-3 ./morv_bench --benchmark_filter=BM_SmallPhotosToHeic
// MORV_SMALL_PHOTOS=DIR converts the JPEGs in DIR instead of photos of its own.
//
// BM_MixedBatchPeak: the most the process holds while a drop is converted to HEIC: /0 six camera photos of
// 6000 × 4000 alone, /1 the same after 24 small ones (0.3 to 2 MP) in one drop. "peak_MB" is the high-water mark of
// its resident memory over the run, "before_MB" what it held as the run began. Goal: /1's peak no more than /0's.
// Run each in a process of its own (a run's freed heap stays with the process), on the cores a user gives:
//   taskset -c 0-3 ./morv_bench --benchmark_filter=BM_MixedBatchPeak/0
//   taskset -c 0-3 ./morv_bench --benchmark_filter=BM_MixedBatchPeak/1
#include "SyntheticPhoto.hpp"
#include "converter/ConverterViewModel.hpp"
#include "imageio/ImageEncoder.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include "QuietConverter.hpp"

#include "CliTiming.hpp"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

using namespace morv;

namespace smallPhotosBench {

// `count` photos from 670 × 447 (0.3 MP) to 1730 × 1153 (2 MP), in an order that mixes the sizes.
QStringList writeSmallPhotos(const QString& folder, int count = 200) {
    QStringList paths;
    EncodeOptions options;
    options.quality = 0.92;
    for (int i = 0; i < count; ++i) {
        const int width = 670 + (i * 53) % 1061;
        DecodedImage eight;
        bench::syntheticPhoto(width, width * 2 / 3, unsigned(i)).pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
        const QString path = QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
        encodeImage(eight, ImageFileType::jpeg, path, options);
        paths << path;
    }
    return paths;
}

void BM_SmallPhotosToHeic(benchmark::State& state) {
    QTemporaryDir root;
    QStringList photos;
    if (const QString given = qEnvironmentVariable("MORV_SMALL_PHOTOS"); !given.isEmpty()) {
        for (const QString& name : QDir(given).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) photos << given + "/" + name;
    } else {
        QDir().mkpath(root.filePath(QStringLiteral("in")));
        photos = writeSmallPhotos(root.filePath(QStringLiteral("in")));
    }
    cpu_set_t given;
    ::sched_getaffinity(0, sizeof given, &given);
    for (auto _ : state) {
        const QString out = root.filePath(QStringLiteral("out"));
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        bench::QuietConverter converter(root.filePath(QStringLiteral("defaults.conf")), OutputFormat::heic, out);
        ConverterViewModel& vm = converter.vm;
        vm.addFiles(photos);
        if (!test::waitUntil([&] { return !vm.isAddingFiles(); }, 60000)) {
            state.SkipWithError("the photos were not listed");
            return;
        }
        const double cpuBefore = bench::processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        vm.startConversion();
        const bool done = test::waitUntil([&] { return !vm.isConverting(); }, 1800 * 1000);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const double cpu = bench::processCpuSeconds() - cpuBefore;
        if (!done || vm.completedCount() != photos.size()) {
            state.SkipWithError("not every photo was converted");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["photos_per_s"] = double(photos.size()) / seconds;
        state.counters["cores_busy"] = cpu / seconds;
        state.counters["cores_given"] = double(CPU_COUNT(&given));
    }
}
BENCHMARK(BM_SmallPhotosToHeic)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_MixedBatchPeak(benchmark::State& state) {
    QTemporaryDir root;
    const QString in = root.filePath(QStringLiteral("in"));
    QDir().mkpath(in);
    QStringList photos;
    if (state.range(0) == 1) photos = writeSmallPhotos(in, 24);
    {
        // One camera photo, copied: its content is what an encoder meets in any of them.
        DecodedImage eight;
        bench::syntheticPhoto(6000, 4000).pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
        EncodeOptions options;
        options.quality = 0.92;
        encodeImage(eight, ImageFileType::jpeg, in + QStringLiteral("/DSC_0.jpg"), options);
    }
    for (int i = 0; i < 6; ++i) {
        const QString path = QStringLiteral("%1/DSC_%2.jpg").arg(in).arg(i);
        if (i > 0) QFile::copy(in + QStringLiteral("/DSC_0.jpg"), path);
        photos << path;
    }
    ::malloc_trim(0);
    for (auto _ : state) {
        const QString out = root.filePath(QStringLiteral("out"));
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        bench::QuietConverter converter(root.filePath(QStringLiteral("defaults.conf")), OutputFormat::heic, out);
        ConverterViewModel& vm = converter.vm;
        vm.addFiles(photos);
        if (!test::waitUntil([&] { return !vm.isAddingFiles(); }, 60000)) {
            state.SkipWithError("the photos were not listed");
            return;
        }
        const long before = bench::currentRssMB();
        if (!bench::resetPeakRss()) {
            state.SkipWithError("the kernel keeps no peak that can be set back");
            return;
        }
        QElapsedTimer wall;
        wall.start();
        vm.startConversion();
        const bool done = test::waitUntil([&] { return !vm.isConverting(); }, 1800 * 1000);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        if (!done || vm.completedCount() != photos.size()) {
            state.SkipWithError("not every photo was converted");
            return;
        }
        state.counters["peak_MB"] = double(bench::windowPeakRssMB());
        state.counters["before_MB"] = double(before);
    }
}
BENCHMARK(BM_MixedBatchPeak)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace smallPhotosBench
