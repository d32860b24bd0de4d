// The darkroom's live preview on the real pipeline and a generated 24-megapixel 16-bit scan: a slider move to
// the new preview assigned (median, 95th percentile, the main thread's longest busy stretch), a selection to
// its first preview, and the session of a 120-frame roll saved and restored (without images).
// Run pinned to two cores:
//   taskset -c 0,1 ./morv_bench --benchmark_filter='BM_SliderMoveToPreview|BM_SelectToFirstPreview|BM_SessionSave120|BM_SessionRestore120'
#include "CliTiming.hpp"
#include "DarkroomBenchSupport.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "support/SyntheticScan.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace morv;
using morv::bench::MainThreadWatch;
using morv::bench::Model;

namespace darkroomPreviewBench {

// The vector comes by value, so sorting leaves the caller's order alone. The rank is rounded to
// the nearest element and not interpolated: 60 values at q = 0.95 give 0.95 * 59 + 0.5 = 56.55, so
// index 56; q = 1.0 gives the last element, and an empty vector gives 0. Keep q within 0 to 1, or
// the index leaves the vector.
double percentile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::size_t(q * double(values.size() - 1) + 0.5)];
}

// Two analysed 6000 × 4000 negatives, the first selected and shown.
Model& analysedRoll() {
    // Static like the model below, because the imported paths point into this folder and the scans
    // must stay on disk between benchmarks.
    static QTemporaryDir files;
    // Built on the first call and then shared, so a later benchmark starts from the selection and
    // exposure the previous one left behind.
    static Model* model = [] {
        const QString root = files.filePath("roll");
        QDir().mkpath(root);
        for (int k = 0; k < 2; ++k) {
            // The top holder width differs (120 and 130), so the two scans are not the same
            // picture.
            const int holder[4] = {120 + 10 * k, 160, 100, 140};
            const int rebate[4] = {180, 140, 200, 120};
            const test::SyntheticScan scan = test::syntheticScan(FilmType::colorNegative, 6000, 4000, holder, rebate);
            test::writeScanTiff(scan.scan, root + QStringLiteral("/frame_%1.tif").arg(k));
        }
        auto* m = new Model;
        m->vm->importURLs({root});
        m->waitForRun();
        m->vm->select(m->vm->queue().items.front().id);
        // Without this wait the first timed slider move would also pay for loading the frame and
        // its first preview.
        m->waitFor([m] { return m->previewShown(); });
        return m;
    }();
    return *model;
}

// Times each move by hand, from just before the update call until a current preview is there. The
// median and 95th percentile come from the collected times, and the call itself is tracked apart
// because it blocks the main thread.
void BM_SliderMoveToPreview(benchmark::State& state) {
    Model& m = analysedRoll();
    std::vector<double> times;
    double longestCall = 0;
    MainThreadWatch watch;
    int step = 0;
    for (auto _ : state) {
        NegativeAdjustments a = m.vm->selectedItem()->adjustments;
        // The exposure runs from 0.01 to 0.49, then 0, and round again, so two consecutive moves
        // never ask for the same value.
        a.exposure = 0.01 * (++step % 50);
        int assigned = 0;
        // The slot counts into a local of this iteration, so it must be disconnected before the
        // iteration ends; a later signal would otherwise write to a dead variable.
        const QMetaObject::Connection c =
            QObject::connect(&m.vm->preview(), &DarkroomPreview::previewImageChanged, [&] { ++assigned; });
        const auto start = bench::Clock::now();
        m.vm->updateSelectedFrame(a);
        longestCall = std::max(longestCall, bench::seconds(start) * 1e3);
        // Both conditions matter: the count shows that an image was assigned since the connection
        // was made, the flag that it is not an outdated one.
        m.waitFor([&] { return assigned > 0 && !m.vm->preview().previewIsStale(); });
        const double seconds = bench::seconds(start);
        QObject::disconnect(c);
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p95_ms"] = percentile(times, 0.95);
    state.counters["update_call_ms"] = longestCall;
    state.counters["main_busy_ms"] = watch.busiestMs();
    // Wall time between two turns of the event loop, waits for a core included, whereas
    // main_busy_ms counts just the thread's own processor time.
    state.counters["main_stretch_ms"] = double(watch.longestMs());
    state.counters["preview_px"] = double(std::max(m.vm->preview().previewImage().width(), m.vm->preview().previewImage().height()));
}
BENCHMARK(BM_SliderMoveToPreview)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);

void BM_SelectToFirstPreview(benchmark::State& state) {
    Model& m = analysedRoll();
    MainThreadWatch watch;
    // Frame 0 is the one selected at the start, so the first switch must go to frame 1 to be a
    // real change. Ten switches end on frame 0 again.
    std::size_t next = 1;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        m.vm->select(m.vm->queue().items[next].id);
        m.waitFor([&] { return m.previewShown(); });
        const double seconds = bench::seconds(start);
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        next = 1 - next;
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = percentile(times, 1.0);
    state.counters["main_busy_ms"] = watch.busiestMs();
}
BENCHMARK(BM_SelectToFirstPreview)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// 120 frames with edits and a few dust marks each, their (small) files on disk.
Model& sessionRoll() {
    // The frames get their finished state by hand, since the session benchmarks need a full queue
    // and no images.
    static Model* model = [] {
        auto* m = new Model;
        const QString root = m->dir.filePath("files");
        QDir().mkpath(root);
        QStringList paths;
        for (int i = 0; i < 120; ++i) {
            paths.append(root + QStringLiteral("/frame_%1.tif").arg(i, 3, 10, QChar(u'0')));
            QFile f(paths.back());
            if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(64, 'x'));
        }
        m->vm->importURLs(paths);
        // Must come before waitForRun(), which turns the event loop and would let an analysis of
        // these 64-byte files proceed.
        m->vm->pauseForMemoryPressure();  // the files are not scans: no analysis
        m->waitForRun();
        // An old banner would make BM_SessionSave120 report a failed save.
        m->vm->setErrorBanner(std::nullopt);
        // Edits go into a copy of the queue, which setQueue() then hands back in one piece.
        NegativeBatchQueue q = m->vm->queue();
        for (NegativeBatchItem& item : q.items) {
            item.state = NegativeBatchItem::State::done();
            item.sampledBase = Vec3{0.7, 0.5, 0.3};
            item.adjustments.exposure = 0.2;
            item.adjustments.curve.points = {{0, 0}, {0.4, 0.5}, {1, 1}};
            item.adjustments.crop = {0.05, 0.05, 0.9, 0.9, 1.0, NegativeCropAspect::r3x2, false};
            // Eight two-point strokes per frame, from x = 0 to x = 0.7, make 960 marks in the
            // session.
            for (int k = 0; k < 8; ++k) {
                NegativeDustMark mark;
                mark.points = {{0.1 * k, 0.5}, {0.1 * k + 0.01, 0.52}};
                mark.radius = 0.01;
                item.adjustments.dust.push_back(mark);
            }
        }
        m->vm->setQueue(q);
        return m;
    }();
    return *model;
}

void BM_SessionSave120(benchmark::State& state) {
    Model& m = sessionRoll();
    for (auto _ : state) m.vm->saveSession();
    state.counters["file_kB"] = double(QFileInfo(m.sessions.url()).size()) / 1024.0;
    // Checked once after the loop, so the check adds nothing to the measured saves.
    if (m.vm->errorBanner()) state.SkipWithError(m.vm->errorBanner()->toStdString().c_str());
}
BENCHMARK(BM_SessionSave120)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SessionRestore120(benchmark::State& state) {
    Model& m = sessionRoll();
    // Writes the session file here, so this benchmark also works when the filter leaves out the
    // save benchmark.
    m.vm->saveSession();
    for (auto _ : state) {
        state.PauseTiming();
        // The new model has its own folder for presets and settings but reads the shared session
        // file. Building it is not timed.
        auto fresh = std::make_unique<Model>(m.sessions.url());
        fresh->vm->pauseForMemoryPressure();  // the restored roll is not analysed here
        state.ResumeTiming();
        fresh->vm->restoreSession();
        state.PauseTiming();
        if (fresh->vm->queue().items.size() != 120) state.SkipWithError("wrong frame count");
        // Work begun by the restore must end before the model is destroyed, and leftover events
        // are handled here so they don't run into the next timed restore.
        fresh->waitForRun();
        fresh.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SessionRestore120)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace darkroomPreviewBench
