// Three generated scans analysed and exported from the view model through the real exporter, as JPEG and as
// 16-bit TIFF: the files decode, the sidecars read back, the frames are marked exported; exporting again
// replaces the roll's own files.
#include "DarkroomTestFixture.hpp"

#include "imageio/ImageSource.hpp"
#include "platform/LanguageManager.hpp"
#include "support/SyntheticScan.hpp"

using namespace morv;
using namespace morv::test;

namespace {

using DarkroomExportEndToEndTest = DarkroomFixture;

// Runs the whole way from files on disk to exported files and back: scans are written, imported as
// a folder and analysed, one frame is edited, and the roll is exported once per format and then
// once more as JPEG. Import and export both work in the background, so each step waits for the one
// before to finish before its results are read. The frames list taken after analysis is both what
// is exported and what the sidecars are checked against.
TEST_F(DarkroomExportEndToEndTest, ThreeScansAsJpegAndSixteenBitTiff) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const int holder[4] = {20, 32, 16, 24};
    const int rebate[4] = {28, 20, 32, 16};
    const SyntheticScan scan = syntheticScan(FilmType::colorNegative, 900, 600, holder, rebate);
    QDir().mkpath(path("roll"));
    // One scan under three names; the numbering matters, as export result i is expected to be
    // named f(i+1).
    for (const char* name : {"roll/f1.tif", "roll/f2.tif", "roll/f3.tif"}) writeScanTiff(scan.scan, path(name));

    DarkroomServices services;
    services.memorySource = memory;
    services.settings = &defaults;
    // Replaces the fixture's view model, keeping only its memory source and settings; the other
    // services stay at their defaults.
    vm = std::make_unique<DarkroomViewModel>(presets, sessions, services);
    int saves = 0;
    DarkroomViewModel::LaterOperations ops;
    ops.saveSession = [&] { ++saves; };
    vm->setLaterOperations(ops);
    vm->setFilmStock({"kodak-portra-400", "Kodak Portra 400"});

    vm->importURLs({path("roll")});
    ASSERT_TRUE(waitUntil([&] { return !vm->isRunning() && !vm->pipelineTask(); }, 120000));
    std::vector<NegativeBatchItem> frames = vm->queue().items;
    ASSERT_EQ(frames.size(), 3u);
    // The same edit goes into the exported list and the view model's queue, so the two agree. It
    // also makes frame 1 differ from its neighbours, so a swapped sidecar would show.
    frames[1].adjustments.exposure = 0.3;
    NegativeBatchQueue q = vm->queue();
    q.items[1].adjustments.exposure = 0.3;
    vm->setQueue(q);

    struct Case {
        OutputFormat format;
        int depth;
    };
    for (const Case c : {Case{OutputFormat::jpeg, 8}, Case{OutputFormat::tiff, 16}}) {
        SCOPED_TRACE(c.format.rawValue().toStdString());
        DarkroomExportSettings settings;
        settings.format = c.format;
        const QString folder = QStringLiteral("out-") + c.format.fileExtension();
        settings.outputMode = OutputMode::custom(path(folder));
        settings.writeSidecar = true;
        vm->startExport(frames, settings, false);
        ASSERT_TRUE(waitUntil([&] { return !vm->exportActive(); }, 120000));
        ASSERT_TRUE(vm->exportDone());
        EXPECT_TRUE(vm->exportNotes().isEmpty()) << vm->exportNotes().join(" | ").toStdString();
        ASSERT_EQ(vm->exportDone()->count, 3);
        for (int i = 0; i < 3; ++i) {
            const QString file = vm->exportDone()->urls[std::size_t(i)];
            EXPECT_EQ(file.toStdString(), path(folder + QStringLiteral("/f%1.").arg(i + 1) + c.format.fileExtension()).toStdString());
            const DecodedImage image = ImageSource::open(file).decode();
            EXPECT_EQ(image.bitDepth, c.depth);
            // The scan is 900 wide; the looser bound leaves room for the crop to the frame.
            EXPECT_GT(image.width(), 600);
            QFile side(sidecarPath(file));
            ASSERT_TRUE(side.open(QIODevice::ReadOnly));
            const NegativeSidecar doc = NegativeSidecar::parse(side.readAll().toStdString());
            EXPECT_EQ(doc.makeAdjustments(), frames[std::size_t(i)].adjustments);
            EXPECT_EQ(doc.filmStock.id, "kodak-portra-400");
            // A SHA-256 digest is 32 bytes, hence 64 hex digits.
            EXPECT_EQ(doc.sourceSHA256.size(), 64u);
        }
        for (const NegativeBatchItem& frame : vm->queue().items) EXPECT_TRUE(frame.exported);
    }
    // Exported again: the same three JPEG files, replaced in place.
    DarkroomExportSettings again;
    again.format = OutputFormat::jpeg;
    again.outputMode = OutputMode::custom(path("out-jpg"));
    again.writeSidecar = true;
    vm->startExport(frames, again, false);
    ASSERT_TRUE(waitUntil([&] { return !vm->exportActive(); }, 120000));
    ASSERT_TRUE(vm->exportDone());
    EXPECT_EQ(vm->exportDone()->urls.front().toStdString(), path("out-jpg/f1.jpg").toStdString());
    // Three images and three sidecars. Files saved under new names instead of replaced would raise
    // the count.
    EXPECT_EQ(QDir(path("out-jpg")).entryList(QDir::Files).size(), 6);
    EXPECT_GE(saves, 4);
}

} // namespace
