// A card seen before comes back holding the photos handed over from it, unchanged, with FAT's times (2-s steps),
// and, in the second row, ten new photos: what it brings is worked out (broughtBack) before the first new photo can
// be taken. A photo whose size and times are as they were is judged by its first blocks, so a return reads a small
// part of what the card holds. The photos are dropped from this computer's memory before each return, so that each
// read goes to the disk as it would to a card. Counters: "read_pct", the bytes the process read during the return
// (/proc/self/io rchar) as a percentage of what the card's old photos hold; "files_read_whole"; "return_ms" is the
// time itself. A card reads at some 20 to 90 MB/s: a 2,000-photo card of 6 MB photos is these figures times
// 2,000 / the row's count.
#include "converter/CardReturn.hpp"

#include "platform/FileDigest.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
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

// What this process has read so far, through any call that reads (rchar).
std::int64_t bytesReadSoFar() {
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    }
    return 0;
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
        const std::int64_t before = bytesReadSoFar();
        state.ResumeTiming();
        const QStringList brought = broughtBack(
            memory, now,
            [&](const QString& path) {
                ++whole;
                return fileContentDigest(path);
            },
            headDigest);
        state.PauseTiming();
        read = bytesReadSoFar() - before;
        if (brought.size() != added) state.SkipWithError("what the card brought is not its new photos");
        state.ResumeTiming();
    }
    state.counters["files_read_whole"] = double(whole);
    state.counters["read_pct"] = 100.0 * double(read) / double(std::max<std::int64_t>(1, std::int64_t(count) * bytes));
}
BENCHMARK(BM_ACardBackWithItsHandedOverPhotos)
    ->Args({300, 6144, 0})
    ->Args({300, 6144, 10})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace cardReturnBench
