// A card seen before comes back holding the photos handed over from it, unchanged, with FAT's times (2-s steps),
// and, in the second row, ten new photos: what it brings is worked out (broughtBack) before the first new photo can
// be taken. A photo whose size and times are as they were is judged by its first blocks, so a return reads a small
// part of what the card holds. The photos are dropped from this computer's memory before each return, so that each
// read goes to the disk as it would to a card. Counters: "read_pct", the bytes the process read during the return
// (/proc/self/io rchar) as a percentage of what the card's old photos hold; "files_read_whole"; "return_ms" is the
// time itself. A card reads at some 20 to 90 MB/s: a 2,000-photo card of 6 MB photos is these figures times
// 2,000 / the row's count.
#include "converter/CardReturn.hpp"

#include "FatImage.hpp"
#include "platform/FileDigest.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace morv;

namespace cardReturnBench {

// Out of this computer's memory, so that the next read goes to the disk as it would to a card.
void dropFromMemory(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return;
    ::fdatasync(f.handle());
    ::posix_fadvise(f.handle(), 0, 0, POSIX_FADV_DONTNEED);
}

bool writePhoto(const QString& path, QByteArray& content, int index) {
    // Each photo of its own first blocks, as a camera's are.
    for (qsizetype at = 0; at < content.size(); at += 4096) content[at] = char(index + at / 4096);
    std::memcpy(content.data() + 16, &index, sizeof index);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

void BM_ACardBackWithItsHandedOverPhotos(benchmark::State& state) {
    const int count = int(state.range(0));
    const qsizetype bytes = qsizetype(state.range(1)) << 10;
    const int added = int(state.range(2));
    QTemporaryDir root;
    const QString card = root.path();
    CardMemory memory;
    memory.root = card;
    Listing now;
    QByteArray content(bytes, '\0');
    const auto name = [](int i) { return QStringLiteral("DCIM/100CANON/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')); };
    for (int i = 0; i < count + added; ++i) {
        const QString path = card + u'/' + name(i);
        if (!writePhoto(path, content, i)) {
            state.SkipWithError("no room for the card's photos");
            return;
        }
        // FAT's stamp: whole seconds, its change time its modification time.
        const std::int64_t ns = (1'734'000'000LL + 2 * i) * 1'000'000'000;
        const FileStamp stamp{0, 0, bytes, ns, ns};
        now.insert(name(i), stamp);
        if (i < count) memory.delivered.insert(path, {stamp, fileContentDigest(path), headDigest(path)});
    }
    memory.listing = now;
    for (int i = count; i < count + added; ++i) memory.listing->remove(name(i));
    std::int64_t read = 0, whole = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto it = now.cbegin(); it != now.cend(); ++it) dropFromMemory(card + u'/' + it.key());
        whole = 0;
        const std::int64_t before = bench::bytesReadBy("self");
        state.ResumeTiming();
        const QStringList brought = broughtBack(
            memory, now,
            [&](const QString& path) {
                ++whole;
                return fileContentDigest(path);
            },
            headDigest);
        state.PauseTiming();
        read = bench::bytesReadBy("self") - before;
        if (brought.size() != added) state.SkipWithError("what the card brought is not its new photos");
        state.ResumeTiming();
    }
    state.counters["files_read_whole"] = double(whole);
    state.counters["read_pct"] = 100.0 * double(read) / double(std::max<std::int64_t>(1, std::int64_t(count) * bytes));
}

// The same return from a FAT image through fusefat, each time a fresh mount of an image out of this computer's
// memory, as a card put in again: "card_read_pct" counts what the card's driver read (its /proc rchar), FAT's own
// tables and the kernel's reads included, as a percentage of what the old photos hold.
void BM_ACardBackFromAFatImage(benchmark::State& state) {
    const int count = int(state.range(0));
    const qsizetype bytes = qsizetype(state.range(1)) << 10;
    QTemporaryDir root;
    bench::FatImage fat(root.path() + "/card.img", root.path() + "/card");
    if (const auto why = fat.make(qint64(count) * bytes + (64 << 20))) {
        state.SkipWithError(why->toStdString().c_str());
        return;
    }
    const QString card = fat.mountPoint();
    CardMemory memory;
    memory.root = card;
    Listing held;
    QByteArray content(bytes, '\0');
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("DCIM/100CANON/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        if (!writePhoto(card + u'/' + name, content, i)) {
            state.SkipWithError("no room on the image");
            return;
        }
    }
    if (!fat.putInCold()) {
        state.SkipWithError("the image didn't mount again");
        return;
    }
    const std::optional<Listing> listed = listingOf(card);
    if (!listed) {
        state.SkipWithError("the card could not be listed");
        return;
    }
    memory.listing = *listed;
    for (auto it = listed->cbegin(); it != listed->cend(); ++it) {
        const QString path = card + u'/' + it.key();
        memory.delivered.insert(path, {*it, fileContentDigest(path), headDigest(path)});
    }
    std::int64_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!fat.putInCold()) {
            state.SkipWithError("the image didn't mount again");
            return;
        }
        const std::int64_t before = fat.driverRead();
        state.ResumeTiming();
        const std::optional<Listing> now = listingOf(card);
        const QStringList brought = now ? broughtBack(memory, *now, fileContentDigest, headDigest) : QStringList{"?"};
        state.PauseTiming();
        read = fat.driverRead() - before;
        if (!brought.isEmpty()) state.SkipWithError("an unchanged photo was taken as new");
        state.ResumeTiming();
    }
    state.counters["card_read_pct"] = 100.0 * double(read) / double(std::max<std::int64_t>(1, std::int64_t(count) * bytes));
}
BENCHMARK(BM_ACardBackFromAFatImage)->Args({100, 6144})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ACardBackWithItsHandedOverPhotos)
    ->Args({300, 6144, 0})
    ->Args({300, 6144, 10})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace cardReturnBench
