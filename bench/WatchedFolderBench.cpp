// A watched folder given a batch of photos at once, as a card put in again brings them: how long until the first
// photo is handed over and until the last, and how many bytes the process read per photo, as a multiple of the
// photo's size ("read_x": the rchar of /proc/self/io, every read of every thread, so nothing read escapes it).
// Three cases: the watcher alone, for a batch that lands and for owed photos whose card comes back (goal: 1.0×, one
// read a photo, and the first hand-over one read after the batch has settled, not after all of them are read), and the watched folder into the converter's list and a real run that
// writes JPEGs (goal: at most 2.2×: the decode and one digest; "first_handover_ms" there is the first entry listed).
// On a plain folder: a card's coarse times can only add the reads that tell two photos apart where they can't.
#include "converter/ConverterViewModel.hpp"
#include "converter/FolderWatcher.hpp"

#include "SyntheticPhoto.hpp"
#include "imageio/ImageEncoder.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UserDefaults.hpp"
#include "support/ProcessReads.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include "QuietConverter.hpp"
#include "SilentNotifications.hpp"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

using namespace morv;

namespace watchedFolderBench {

// Written to the disk and dropped from memory, so that the watch reads it from the disk as it would from a card.
void outOfMemory(QFile& f) {
    if (!f.isOpen()) return;
    ::fdatasync(f.handle());
    ::posix_fadvise(f.handle(), 0, 0, POSIX_FADV_DONTNEED);
}

// A folder of `count` files of `megabytes` each, no two alike, to be moved into the watched folder at once; on the
// disk only, unless `inMemory`.
QString stagedBatch(const QTemporaryDir& root, int count, int megabytes, int serial, bool inMemory = false) {
    const QString batch = root.filePath(QStringLiteral("staged-%1").arg(serial));
    QDir().mkpath(batch);
    QByteArray bytes(megabytes << 20, '\0');
    for (int i = 0; i < count; ++i) {
        for (qsizetype at = 0; at < bytes.size(); at += 4096) bytes[at] = char(i + serial + at / 4096);
        QFile f(QStringLiteral("%1/IMG_%2.JPG").arg(batch).arg(i, 4, 10, QLatin1Char('0')));
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        f.flush();
        if (!inMemory) outOfMemory(f);
    }
    return batch;
}

// The same of photos a camera could have taken: one generated JPEG of some 3 MB, each copy made another file by
// bytes after its end, which decoders leave.
QString stagedPhotos(const QTemporaryDir& root, int count, int serial) {
    static const QByteArray photo = [&] {
        DecodedImage eight;
        bench::syntheticPhoto(3400, 2300).pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
        EncodeOptions options;
        options.quality = 0.92;
        const std::vector<unsigned char> bytes = encodeToMemory(eight, ImageFileType::jpeg, options);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }();
    const QString batch = root.filePath(QStringLiteral("staged-%1").arg(serial));
    QDir().mkpath(batch);
    for (int i = 0; i < count; ++i) {
        QFile f(QStringLiteral("%1/IMG_%2.JPG").arg(batch).arg(i, 4, 10, QLatin1Char('0')));
        if (f.open(QIODevice::WriteOnly)) f.write(photo + QByteArray::number(serial * 10000 + i));
        f.flush();
        outOfMemory(f);
    }
    return batch;
}

struct Measure {
    double firstMs = 0, lastMs = 0, readX = 0;
    int runs = 0;
    // One run: from `since`, what the process read from `before` on, against the bytes of the photos.
    void add(const QElapsedTimer& since, std::optional<double> first, std::int64_t before, double photoBytes) {
        lastMs += since.nsecsElapsed() / 1e6;
        firstMs += first.value_or(0);
        readX += double(test::processBytesRead() - before) / photoBytes;
        ++runs;
    }
    void report(benchmark::State& state) const {
        state.counters["first_handover_ms"] = firstMs / runs;
        state.counters["all_handed_over_ms"] = lastMs / runs;
        state.counters["read_x"] = readX / runs;
    }
};

// A watcher's hand-overs as they come, from the moment of `since`.
struct HandOvers {
    int handed = 0;
    std::optional<double> first;
    QElapsedTimer since;
    void heard(const QList<FolderWatcher::Handed>& files) {
        if (!first) first = since.nsecsElapsed() / 1e6;
        handed += int(files.size());
    }
    // Moves `from` to `to` (into the watched folder) and measures into `m` until `count` photos of `photoBytes` in
    // all are handed over; false, the case skipped, when they aren't.
    bool measure(benchmark::State& state, Measure& m, const QString& from, const QString& to, int count, double photoBytes) {
        state.ResumeTiming();
        const std::int64_t before = test::processBytesRead();
        since.start();
        QDir().rename(from, to);
        if (!test::waitUntil([&] { return handed == count; }, 600000)) {
            state.SkipWithError("not every photo was handed over");
            return false;
        }
        m.add(since, first, before, photoBytes);
        state.PauseTiming();
        return true;
    }
};

void BM_WatcherHandsOverABatch(benchmark::State& state) {
    const int photos = int(state.range(0)), megabytes = int(state.range(1));
    QTemporaryDir root;
    const QString watched = root.filePath(QStringLiteral("watched"));
    QDir().mkpath(watched);
    Measure m;
    int serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString batch = stagedBatch(root, photos, megabytes, ++serial);
        HandOvers h;
        FolderWatcher watcher(std::make_shared<PhotoRecords>(), [](const QString& path) { return path.endsWith(QLatin1String(".JPG")); },
                              [&](const QList<FolderWatcher::Handed>& files) { h.heard(files); });
        if (watcher.start(watched)) {
            state.SkipWithError("the folder can't be watched");
            return;
        }
        const QString landed = QStringLiteral("%1/batch-%2").arg(watched).arg(serial);
        if (!h.measure(state, m, batch, landed, photos, double(photos) * (std::int64_t(megabytes) << 20))) return;
        watcher.stop();
        QDir(landed).removeRecursively();
        state.ResumeTiming();
    }
    m.report(state);
}
BENCHMARK(BM_WatcherHandsOverABatch)->Args({150, 4})->Args({40, 4})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A card pulled while its photos settled, and put in again: they are owed by what they held, and on its return
// each is known by its content again, read where it is read for the hand-over.
void BM_WatcherHandsOverOwedPhotosOnReturn(benchmark::State& state) {
    const int photos = int(state.range(0)), megabytes = int(state.range(1));
    QTemporaryDir root;
    const QString watched = root.filePath(QStringLiteral("watched")), away = root.filePath(QStringLiteral("away"));
    QDir().mkpath(watched);
    FolderWatcher::Options options;
    options.folderCheckInterval = std::chrono::milliseconds(100);
    Measure m;
    int serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Read at once as they land; the card is out of memory by the time it is back.
        const QString batch = stagedBatch(root, photos, megabytes, ++serial, true);
        HandOvers h;
        const auto book = std::make_shared<PhotoRecords>();
        FolderWatcher watcher(book, [](const QString& path) { return path.endsWith(QLatin1String(".JPG")); },
                              [&](const QList<FolderWatcher::Handed>& files) { h.heard(files); }, {}, options);
        const auto owed = [&] {
            const QList<PhotoRecord> waiting = book->waitingForTheirCard(absolutePathOf(watched));
            return std::count_if(waiting.cbegin(), waiting.cend(), [](const PhotoRecord& p) { return p.known.seen(); });
        };
        if (watcher.start(watched)) {
            state.SkipWithError("the folder can't be watched");
            return;
        }
        const QString landed = QStringLiteral("%1/batch-%2").arg(watched).arg(serial);
        QDir().rename(batch, landed);
        test::pumpFor(400);  // heard and read, not settled
        QDir().rename(watched, away);
        if (!test::waitUntil([&] { return owed() == photos; }, 60000)) {
            state.SkipWithError("the photos were not owed by what they held");
            return;
        }
        for (const QFileInfo& f : QDir(QStringLiteral("%1/batch-%2").arg(away).arg(serial)).entryInfoList(QDir::Files)) {
            QFile file(f.filePath());
            if (file.open(QIODevice::ReadOnly)) outOfMemory(file);
        }
        if (!h.measure(state, m, away, watched, photos, double(photos) * (std::int64_t(megabytes) << 20))) return;
        watcher.stop();
        QDir(landed).removeRecursively();
        state.ResumeTiming();
    }
    m.report(state);
}
BENCHMARK(BM_WatcherHandsOverOwedPhotosOnReturn)->Args({150, 4})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WatchedFolderIntoTheConverter(benchmark::State& state) {
    const int photos = int(state.range(0));
    QTemporaryDir root;
    const QString watched = root.filePath(QStringLiteral("watched")), outputs = root.filePath(QStringLiteral("outputs"));
    QDir().mkpath(watched);
    QDir().mkpath(outputs);
    Measure m;
    int serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString batch = stagedPhotos(root, photos, ++serial);
        const std::int64_t photoBytes = QFileInfo(batch + "/IMG_0000.JPG").size();
        bench::QuietConverter converter(root.filePath(QStringLiteral("defaults-%1.conf").arg(serial)), OutputFormat::jpeg, outputs);
        ConverterViewModel& vm = converter.vm;
        vm.startWatching(watched, false);
        std::optional<double> first;
        QElapsedTimer since;
        state.ResumeTiming();
        const std::int64_t before = test::processBytesRead();
        since.start();
        QDir().rename(batch, QStringLiteral("%1/batch-%2").arg(watched).arg(serial));
        const bool done = test::waitUntil([&] {
            if (!first && !vm.tasks().isEmpty()) first = since.nsecsElapsed() / 1e6;
            return vm.completedCount() == photos;
        }, 600000);
        if (!done) {
            state.SkipWithError("not every photo was converted");
            return;
        }
        m.add(since, first, before, double(photos) * double(photoBytes));
        state.PauseTiming();
        vm.stopWatching();
        QDir(QStringLiteral("%1/batch-%2").arg(watched).arg(serial)).removeRecursively();
        QDir(outputs).removeRecursively();
        QDir().mkpath(outputs);
        state.ResumeTiming();
    }
    m.report(state);
}
BENCHMARK(BM_WatchedFolderIntoTheConverter)->Arg(40)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's resident memory now, in MB.
double residentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// `count` small photos, no two alike, written into `folder` in folders of 100 as a camera files them.
void writeSmallPhotos(const QString& folder, int count) {
    static const QByteArray photo = [] {
        DecodedImage eight;
        bench::syntheticPhoto(64, 48).pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
        const std::vector<unsigned char> bytes = encodeToMemory(eight, ImageFileType::jpeg, EncodeOptions{});
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }();
    for (int i = 0; i < count; ++i) {
        const QString sub = QStringLiteral("%1/DCIM/%2CANON").arg(folder).arg(100 + i / 100);
        if (i % 100 == 0) QDir().mkpath(sub);
        QFile f(QStringLiteral("%1/IMG_%2.JPG").arg(sub).arg(i, 4, 10, QLatin1Char('0')));
        if (f.open(QIODevice::WriteOnly)) f.write(photo + QByteArray::number(i));
        if (i % 100 == 99) test::pumpFor(50);
    }
}

// What the process holds after 2,000 small photos came to a watched folder, against what it held as the watch
// began ("rss_start_mb", "rss_after_mb"): the watcher alone, which also says how many entries it keeps of files
// and cards once they are handed over, and once they are removed ("kept_entries", "kept_after_removal"; goal:
// bounded by what is in the folder, nothing of files once it is empty), and what the process grew by for each
// entry kept ("bytes_per_kept_entry", at most what an entry costs: what the watcher's budget of cards is weighed
// by); and through the converter's list into JPEGs.
void BM_MemoryAfterPhotos(benchmark::State& state) {
    const int photos = int(state.range(0));
    const bool converted = state.range(1) != 0;
    for (auto _ : state) {
        QTemporaryDir root;
        const QString watched = root.filePath(QStringLiteral("watched")), outputs = root.filePath(QStringLiteral("outputs"));
        QDir().mkpath(watched);
        QDir().mkpath(outputs);
        UserDefaults defaults(root.filePath(QStringLiteral("defaults.conf")));
        bench::SilentCenter center;
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.notifications = &center;
        std::optional<ConverterViewModel> vm;
        std::optional<FolderWatcher> watcher;
        int handed = 0;
        if (converted) {
            vm.emplace(env);
            vm->outputSettings().outputFormat.set(OutputFormat::jpeg);
            vm->outputSettings().outputMode.set(OutputMode::custom(outputs));
            vm->startWatching(watched, false);
        } else {
            watcher.emplace(std::make_shared<PhotoRecords>(), [](const QString& path) { return path.endsWith(QLatin1String(".JPG")); },
                            [&](const QList<FolderWatcher::Handed>& files) { handed += int(files.size()); });
            if (watcher->start(watched)) {
                state.SkipWithError("the folder can't be watched");
                return;
            }
        }
        test::pumpFor(500);
        state.counters["rss_start_mb"] = residentMB();
        writeSmallPhotos(watched, photos);
        const bool done = test::waitUntil([&] { return converted ? vm->completedCount() == photos && !vm->isConverting() : handed == photos; }, 600000);
        if (!done) {
            state.SkipWithError("not every photo came through");
            return;
        }
        test::pumpFor(1000);
        state.counters["rss_after_mb"] = residentMB();
        if (watcher) {
            const auto kept = [&] {
                std::optional<FolderWatcher::Remembered> told;
                watcher->askRemembered([&](FolderWatcher::Remembered r) { told = r; });
                test::waitUntil([&] { return told.has_value(); }, 10000);
                return told.value_or(FolderWatcher::Remembered{});
            };
            const FolderWatcher::Remembered after = kept();
            state.counters["kept_entries"] = double(after.files);
            state.counters["kept_cards"] = double(after.cards);
            if (after.files > 0)
                state.counters["bytes_per_kept_entry"] = (state.counters["rss_after_mb"].value - state.counters["rss_start_mb"].value) * 1048576.0 / double(after.files);
            QDir(watched + QStringLiteral("/DCIM")).removeRecursively();
            test::waitUntil([&] { return kept().files == 0; }, 10000);
            state.counters["kept_after_removal"] = double(kept().files);
            watcher->stop();
        } else {
            vm->stopWatching();
        }
    }
}
BENCHMARK(BM_MemoryAfterPhotos)->Args({2000, 0})->Args({2000, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A watch started over a folder of many files (100,000 small ones in 100 folders), with what it holds kept for a
// start after a cut (1) and without (0): how long the start its owner waits for takes (goal: no longer with it kept),
// when the listing is kept after it, on the watcher's thread, and how large it is (goal: 8 bytes a file).
void BM_StartOverAFolderOfManyFiles(benchmark::State& state) {
    const int files = int(state.range(0));
    const bool kept = state.range(1) != 0;
    QTemporaryDir root;
    const QString watched = root.filePath(QStringLiteral("watched"));
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("%1/%2").arg(watched).arg(i % 100);
        if (i < 100) QDir().mkpath(folder);
        QFile file(QStringLiteral("%1/IMG_%2.JPG").arg(folder).arg(i));
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("the folder can't be made");
            return;
        }
    }
    const QString heldFile = root.filePath(QStringLiteral("watched-held"));
    double startMs = 0, heldMs = 0, heldBytes = 0;
    for (auto _ : state) {
        FolderWatcherOptions options;
        if (kept) options.held = std::make_shared<HeldListing>(heldFile);
        FolderWatcher watcher(std::make_shared<PhotoRecords>(), [](const QString&) { return true; }, [](const QList<FolderWatcher::Handed>&) {},
                              {}, options);
        QElapsedTimer timer;
        timer.start();
        if (watcher.start(watched)) {
            state.SkipWithError("the folder can't be watched");
            return;
        }
        startMs += double(timer.nsecsElapsed()) / 1e6;
        if (kept) {
            if (!test::waitUntil([&] { return QFileInfo::exists(heldFile); }, 60000)) {
                state.SkipWithError("what the folder holds was never kept");
                return;
            }
            heldMs += double(timer.nsecsElapsed()) / 1e6;
            heldBytes = double(QFileInfo(heldFile).size());
        }
        watcher.stop();
        QFile::remove(heldFile);
    }
    state.counters["start_ms"] = startMs / double(state.iterations());
    state.counters["kept_after_ms"] = heldMs / double(state.iterations());
    state.counters["held_bytes"] = heldBytes;
}
BENCHMARK(BM_StartOverAFolderOfManyFiles)->Args({100000, 0})->Args({100000, 1})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace watchedFolderBench
