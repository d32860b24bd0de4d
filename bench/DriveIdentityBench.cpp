// What a write to an output folder on a card asks of the card's identity before each of its steps (the writer's
// requireDrive), and what a claim's placeOnDrive asks: on a card mounted from an image, whose identity is read from
// the image's first blocks. Goal: well under a millisecond a call, the image read once per mount and not per call.
// Needs FUSE and fusefat (scripts/setup); skipped without them.
#include "platform/FileSystemIdentity.hpp"
#include "support/FatCard.hpp"
#include "writer/HEICConverter.hpp"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/stat.h>

using namespace morv;

namespace driveIdentityBench {

void BM_RequireDriveOnACard(benchmark::State& state) {
    QTemporaryDir root;
    test::FatCard card(root.path(), "card", "0C0FFEE0");
    if (const auto why = card.make()) {
        state.SkipWithError(why->toStdString().c_str());
        return;
    }
    const QString place = card.mountPoint(), out = place + "/Converted";
    QDir().mkpath(out);
    const QString identity = driveIdentity(place);
    for (auto _ : state) HEICConverter::requireDrive(out, place, identity);
    card.takeOut();
}
BENCHMARK(BM_RequireDriveOnACard)->Unit(benchmark::kMicrosecond);

void BM_PlaceOnDriveOnACard(benchmark::State& state) {
    QTemporaryDir root;
    test::FatCard card(root.path(), "card", "0C0FFEE1");
    if (const auto why = card.make()) {
        state.SkipWithError(why->toStdString().c_str());
        return;
    }
    const QString out = card.mountPoint() + "/Converted";
    QDir().mkpath(out);
    struct stat st {};
    ::stat(QFile::encodeName(out).constData(), &st);
    for (auto _ : state) benchmark::DoNotOptimize(placeOnDrive(st.st_dev, out));
    card.takeOut();
}
BENCHMARK(BM_PlaceOnDriveOnACard)->Unit(benchmark::kMicrosecond);

} // namespace driveIdentityBench
