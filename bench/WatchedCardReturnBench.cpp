// A watched card's return, the whole way: the converter watches a FAT card (an image mounted by fusefat, known by its
// volume serial as a card reader's card is, of 32 KB clusters as a card of some GB is formatted), its photos are
// copied onto it and converted once; it is taken out, a camera writes a few new photos onto it, and it is put back,
// out of this computer's memory, as a card put in again. Counters:
//   "first_output_ms"     from the mount to the first new photo's output written (goal: 10 s for 2,000 photos of
//                         6 MB);
//   "card_read_pct"       what the card's driver read in that return, besides the new photos, as a percentage of
//                         what the card holds (goal: 5 %); the new photos are counted as many times as the converter
//                         reads a photo it takes ("reads_per_photo", from the photos copied on at first);
//   "unchanged_read_pct"  the same for the card put back once more, with nothing new (goal: 1 %).
// The photos are a small real JPEG each, made 6 MB long by bytes after its end (which decoders leave), no two alike
// in their first blocks, so converting 2,000 of them takes minutes. A return ends once the driver has read next to
// nothing for two seconds. Rows with fewer photos scale to 2,000 by what a photo adds.
#include "converter/ConverterViewModel.hpp"

#include "FatImage.hpp"
#include "QuietConverter.hpp"
#include "SyntheticPhoto.hpp"
#include "imageio/ImageEncoder.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace morv;

namespace watchedCardReturnBench {

// The converter's data (its owed record, what the watched card holds) in `home` for as long as this lives, not in
// the user's: two runs at once would write over each other's.
class OwnDataFolders {
public:
    explicit OwnDataFolders(const QString& home) {
        for (const char* name : kNames) {
            saved_.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            const QString folder = home + u'/' + QString::fromLatin1(name).toLower();
            QDir().mkpath(folder);
            qputenv(name, folder.toLocal8Bit());
        }
    }
    ~OwnDataFolders() {
        for (qsizetype i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) qputenv(kNames[i], *saved_[i]);
            else qunsetenv(kNames[i]);
        }
    }
    OwnDataFolders(const OwnDataFolders&) = delete;
    OwnDataFolders& operator=(const OwnDataFolders&) = delete;

private:
    static constexpr const char* kNames[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};
    QList<std::optional<QByteArray>> saved_;
};

// Photos of `bytes` each, no two alike.
class Photos {
public:
    explicit Photos(qsizetype bytes) : content_(jpeg()) { content_.resize(std::max(bytes, content_.size()), '\0'); }
    qsizetype bytes() const { return content_.size(); }
    // Photo `index` written at `path`; false when the card has no room.
    bool write(const QString& path, int index) {
        const qsizetype end = jpeg().size();
        for (qsizetype at = end; at < content_.size(); at += 4096) content_[at] = char(index + at / 4096);
        std::memcpy(content_.data() + end, &index, sizeof index);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(content_) == content_.size();
    }

private:
    static const QByteArray& jpeg() {
        static const QByteArray bytes = [] {
            DecodedImage eight;
            bench::syntheticPhoto(64, 48).pixels.convertTo(eight.pixels, CV_8UC4, 1.0 / 257);
            const std::vector<unsigned char> encoded = encodeToMemory(eight, ImageFileType::jpeg, EncodeOptions{});
            return QByteArray(reinterpret_cast<const char*>(encoded.data()), qsizetype(encoded.size()));
        }();
        return bytes;
    }
    QByteArray content_;
};

// A camera's name for its photo `index`, in folders of 500.
QString photoName(int index) {
    return QStringLiteral("DCIM/%1MORV/IMG_%2.JPG").arg(100 + index / 500).arg(index, 4, 10, QLatin1Char('0'));
}

int failedCount(const ConverterViewModel& vm) {
    return int(std::count_if(vm.tasks().cbegin(), vm.tasks().cend(), [](const ConversionTask& t) { return t.status == ConversionTask::Status::failed; }));
}

// `why`, with the first failure's entry where one failed.
void skip(benchmark::State& state, const ConverterViewModel& vm, const QString& why) {
    QString said = why;
    for (const ConversionTask& t : vm.tasks()) {
        if (t.status != ConversionTask::Status::failed) continue;
        said += QStringLiteral(" (%1: %2)").arg(t.sourceURL, t.errorMessage.value_or(QString()));
        break;
    }
    state.SkipWithError(said.toStdString().c_str());
}

// Waits, pumping the converter's events, until the card's driver has read less than 64 KB in two seconds: the
// watch still looks at the card every second, which costs the driver a few FUSE requests.
void untilTheCardIsQuiet(const bench::FatImage& card) {
    std::int64_t since = -1;
    QElapsedTimer still;
    test::waitUntil([&] {
        const std::int64_t now = card.driverRead();
        if (since < 0 || now - since >= (64 << 10)) {
            since = now;
            still.start();
        }
        return still.elapsed() >= 2000;
    }, 300000);
}

void BM_AWatchedCardBackWithNewPhotos(benchmark::State& state) {
    const int count = int(state.range(0)), added = int(state.range(2));
    Photos photos(qsizetype(state.range(1)) << 20);
    const qint64 bytes = photos.bytes();
    QTemporaryDir root;
    const OwnDataFolders data(root.filePath(QStringLiteral("home")));
    const QString outputs = root.filePath(QStringLiteral("outputs"));
    QDir().mkpath(outputs);
    bench::FatImage card(root.filePath(QStringLiteral("card.img")), root.filePath(QStringLiteral("card")), bench::FatImage::Source::named);
    // The camera writes onto the card while it is out of the watched path, with no identity to be found by.
    bench::FatImage camera(root.filePath(QStringLiteral("card.img")), root.filePath(QStringLiteral("camera")));
    const qint64 held = qint64(count + added * (state.max_iterations + 1)) * bytes;
    if (const auto why = card.make(held + held / 20 + (256 << 20), 64)) {
        state.SkipWithError(why->toStdString().c_str());
        return;
    }
    bench::QuietConverter converter(root.filePath(QStringLiteral("defaults.conf")), OutputFormat::jpeg, outputs);
    ConverterViewModel& vm = converter.vm;
    vm.startWatching(card.mountPoint(), false);
    if (!test::waitUntil([&] { return vm.watchedFolderURL() == card.mountPoint(); }, 60000)) {
        state.SkipWithError("the card can't be watched");
        return;
    }
    // Copied onto the card while it is watched, each taken and converted as it lands.
    const std::int64_t readBefore = bench::bytesReadBy("self");
    for (int i = 0; i < count; ++i) {
        if (!photos.write(card.mountPoint() + u'/' + photoName(i), i)) {
            state.SkipWithError("no room on the card");
            return;
        }
        test::pumpFor(1);
    }
    // One caught half-written on a loaded machine fails and is taken again once it has settled: given up on only
    // when none is converted for two minutes.
    int converted = -1;
    QElapsedTimer stalled;
    test::waitUntil([&] {
        if (vm.completedCount() != converted) {
            converted = vm.completedCount();
            stalled.start();
        }
        return converted == count || stalled.elapsed() > 120000;
    }, 3600000);
    if (converted != count) {
        skip(state, vm, "the card's photos were not converted");
        return;
    }
    const double readsPerPhoto = double(bench::bytesReadBy("self") - readBefore) / double(qint64(count) * bytes);
    untilTheCardIsQuiet(card);

    int onCard = count;
    double firstMs = 0, readPct = 0, unchangedPct = 0;
    for (auto _ : state) {
        const auto out = [&] {
            card.takeOut();
            return test::waitUntil([&] { return vm.awaitedWatchFolder() == card.mountPoint(); }, 60000);
        };
        if (!out()) {
            state.SkipWithError("the card was not seen going");
            return;
        }
        if (!camera.putIn()) {
            state.SkipWithError("the camera couldn't mount the card");
            return;
        }
        QStringList newNames;
        for (int i = onCard; i < onCard + added; ++i) {
            if (!photos.write(camera.mountPoint() + u'/' + photoName(i), i)) {
                state.SkipWithError("no room on the card");
                return;
            }
            newNames << QFileInfo(photoName(i)).completeBaseName();
        }
        camera.takeOut();
        onCard += added;
        const int done = vm.completedCount();

        card.dropFromMemory();
        QElapsedTimer sinceTheMount;
        sinceTheMount.start();
        if (!card.startDriver() || !test::waitUntil([&] { return vm.completedCount() > done || failedCount(vm) > 0; }, 600000)) {
            skip(state, vm, "no new photo was converted");
            return;
        }
        firstMs += double(sinceTheMount.nsecsElapsed()) / 1e6;
        const QStringList written = QDir(outputs).entryList(QDir::Files);
        if (std::none_of(written.cbegin(), written.cend(), [&](const QString& f) { return newNames.contains(QFileInfo(f).completeBaseName()); })) {
            state.SkipWithError("what was converted first is no new photo");
            return;
        }
        if (!test::waitUntil([&] { return vm.completedCount() >= done + added || failedCount(vm) > 0; }, 600000)) {
            skip(state, vm, "not every new photo was converted");
            return;
        }
        untilTheCardIsQuiet(card);
        if (vm.completedCount() != done + added || failedCount(vm) > 0) {
            skip(state, vm, "the card's old photos were taken again");
            return;
        }
        const double beside = double(card.driverRead()) - readsPerPhoto * double(qint64(added) * bytes);
        readPct += 100.0 * beside / double(qint64(onCard) * bytes);

        // Once more, with nothing new.
        if (!out()) {
            state.SkipWithError("the card was not seen going");
            return;
        }
        card.dropFromMemory();
        if (!card.startDriver() || !test::waitUntil([&] { return vm.watchedFolderURL() == card.mountPoint(); }, 60000)) {
            state.SkipWithError("the card was not watched again");
            return;
        }
        untilTheCardIsQuiet(card);
        if (vm.completedCount() != done + added) {
            skip(state, vm, "an unchanged photo was taken again");
            return;
        }
        unchangedPct += 100.0 * double(card.driverRead()) / double(qint64(onCard) * bytes);
    }
    const double runs = double(state.iterations());
    state.counters["first_output_ms"] = firstMs / runs;
    state.counters["card_read_pct"] = readPct / runs;
    state.counters["unchanged_read_pct"] = unchangedPct / runs;
    state.counters["reads_per_photo"] = readsPerPhoto;
}
// Photos on the card, their size in MB, new photos each return. A card of 1,000 photos of 6 MB couldn't be filled
// through fusefat here (a write onto its 6.6 GB image failed; 1.8 GB of 300 fill): 2,000 photos of 1 MB are read
// the same way on a return (a head and lookups each), so their percentages are a sixth of what 6 MB photos give.
BENCHMARK(BM_AWatchedCardBackWithNewPhotos)
    ->Args({300, 6, 5})
    ->Args({2000, 1, 5})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace watchedCardReturnBench
