// A card seen before comes back holding the photos handed over from it, unchanged, with FAT's times (2-s steps):
// what it brings is worked out (broughtBack). Its times can't tell an unchanged photo from one rewritten with its
// old times, so each photo of the size it was handed over at is read for its content. The case reports how long one
// return takes on this disk (the photos out of memory, as a card's would be) and how many bytes it reads, as a
// multiple of what the photos hold ("read_x"); a card reads at some 20 to 90 MB/s, so multiply out for a real one.
#include "converter/CardReturn.hpp"

#include "platform/FileDigest.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

using namespace morv;

namespace cardReturnBench {

// Out of this computer's memory, so that the next read goes to the disk as it would to a card.
void dropFromMemory(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return;
    ::posix_fadvise(f.handle(), 0, 0, POSIX_FADV_DONTNEED);
}

void BM_ACardBackWithItsHandedOverPhotos(benchmark::State& state) {
    const int count = int(state.range(0));
    const qsizetype bytes = qsizetype(state.range(1)) << 10;
    QTemporaryDir root;
    const QString card = root.path();
    CardMemory memory;
    memory.root = card;
    Listing now;
    QByteArray content(bytes, '\0');
    for (int i = 0; i < count; ++i) {
        for (qsizetype at = 0; at < content.size(); at += 4096) content[at] = char(i + at / 4096);
        const QString name = QStringLiteral("DCIM/100CANON/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        const QString path = card + u'/' + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
            state.SkipWithError("no room for the card's photos");
            return;
        }
        f.close();
        // FAT's stamp: whole seconds, its change time its modification time.
        const std::int64_t ns = (1'734'000'000LL + 2 * i) * 1'000'000'000;
        const FileStamp stamp{0, 0, bytes, ns, ns};
        now.insert(name, stamp);
        memory.delivered.insert(path, {stamp, fileContentDigest(path)});
    }
    memory.listing = now;
    std::int64_t read = 0, files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto it = now.cbegin(); it != now.cend(); ++it) dropFromMemory(card + u'/' + it.key());
        read = files = 0;
        state.ResumeTiming();
        const QStringList brought = broughtBack(memory, now, [&](const QString& path) {
            ++files;
            read += QFileInfo(path).size();
            return fileContentDigest(path);
        });
        if (!brought.isEmpty()) state.SkipWithError("an unchanged photo was taken as new");
    }
    state.counters["files_read"] = double(files);
    state.counters["read_x"] = double(read) / double(std::max<std::int64_t>(1, std::int64_t(count) * bytes));
}
BENCHMARK(BM_ACardBackWithItsHandedOverPhotos)->Args({2000, 256})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace cardReturnBench
