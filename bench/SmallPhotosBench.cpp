// 200 small photos (camera JPEGs of 0.3 to 2 megapixels) to HEIC through the converter's list, as Convert runs
// them: photos per second and the cores kept busy (the process's CPU time over the run's wall time). Run it on the
// cores a user gives, beside libvips on the same cores (bench/small_photos_versus_vips.sh does both):
//   taskset -c 0-3 ./morv_bench --benchmark_filter=BM_SmallPhotosToHeic
// MORV_SMALL_PHOTOS=DIR converts the JPEGs in DIR instead of photos of its own.
#include "SyntheticPhoto.hpp"
#include "converter/ConverterViewModel.hpp"
#include "imageio/ImageEncoder.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UserDefaults.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QElapsedTimer>
#include "SilentNotifications.hpp"

#include "CliTiming.hpp"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>

using namespace morv;

namespace smallPhotosBench {

// 200 photos from 670 × 447 (0.3 MP) to 1730 × 1153 (2 MP), in an order that mixes the sizes.
QStringList writeSmallPhotos(const QString& folder) {
    QStringList paths;
    EncodeOptions options;
    options.quality = 0.92;
    for (int i = 0; i < 200; ++i) {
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
        UserDefaults defaults(root.filePath(QStringLiteral("defaults.conf")));
        bench::SilentCenter center;
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.notifications = &center;
        ConverterViewModel vm(env);
        vm.outputSettings().outputFormat.set(OutputFormat::heic);
        vm.outputSettings().outputMode.set(OutputMode::custom(out));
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

} // namespace smallPhotosBench
