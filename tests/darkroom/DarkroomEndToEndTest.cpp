// Real files through the real pipeline: three scanned colour negatives dropped as a folder are analysed to
// the end, each cut near its rebate and with its three thumbnails; and exported through the real exporter.
#include "DarkroomTestFixture.hpp"

#include "imageio/ImageSource.hpp"
#include "platform/LanguageManager.hpp"
#include "support/SyntheticScan.hpp"

using namespace morv;
using namespace morv::test;

namespace {

class DarkroomEndToEndTest : public DarkroomFixture {
protected:
    // Three copies of one generated colour negative in "roll".
    SyntheticScan writeRoll(int width, int height) {
        const int holder[4] = {20, 32, 16, 24};
        const int rebate[4] = {28, 20, 32, 16};
        SyntheticScan scan = syntheticScan(FilmType::colorNegative, width, height, holder, rebate);
        QDir().mkpath(path("roll"));
        for (const char* name : {"roll/f1.tif", "roll/f2.tif", "roll/f3.tif"}) writeScanTiff(scan.scan, path(name));
        return scan;
    }
    // The system's own pipeline and exporter; session saves counted.
    void useRealServices(int& saves) {
        DarkroomServices services;
        services.memorySource = memory;
        services.settings = &defaults;
        vm = std::make_unique<DarkroomViewModel>(presets, sessions, services);
        QObject::connect(vm.get(), &DarkroomViewModel::sessionSaved, [&saves] { ++saves; });
    }
};

TEST_F(DarkroomEndToEndTest, ThreeScansImportedAndAnalysed) {
    const SyntheticScan scan = writeRoll(1024, 768);
    int saves = 0;
    useRealServices(saves);

    vm->importURLs({path("roll")});
    ASSERT_EQ(vm->queue().items.size(), 3u);
    ASSERT_TRUE(waitUntil([&] { return !vm->isRunning() && !vm->pipelineTask(); }, 120000));
    EXPECT_EQ(saves, 2);  // as the frames joined the roll, and at the run's end
    for (const NegativeBatchItem& frame : vm->queue().items) {
        SCOPED_TRACE(frame.sourceIndex);
        ASSERT_EQ(frame.state.kind, NegativeBatchItem::State::Kind::done) << frame.state.reason;
        ASSERT_TRUE(frame.profile.has_value());
        ASSERT_TRUE(frame.frameCrop.has_value());
        EXPECT_NEAR(frame.frameCrop->left, scan.left, 0.03);
        EXPECT_NEAR(frame.frameCrop->right, scan.right, 0.03);
        EXPECT_NEAR(frame.frameCrop->top, scan.top, 0.03);
        EXPECT_NEAR(frame.frameCrop->bottom, scan.bottom, 0.03);
        for (const QImage& thumb : {vm->thumbnails().value(frame.id), vm->negativeThumbnails().value(frame.id),
                                    vm->orientedThumbs().value(frame.id)}) {
            ASSERT_FALSE(thumb.isNull());
            EXPECT_LE(std::max(thumb.width(), thumb.height()), 200);
        }
        // The negative thumbnail shows the whole scan, the oriented one only the frame.
        EXPECT_EQ(vm->negativeThumbnails().value(frame.id).size(), QSize(200, 150));
        EXPECT_NE(vm->orientedThumbs().value(frame.id).size(), QSize(200, 150));
        EXPECT_EQ(vm->history().histories().value(frame.id).entries.size(), 1u);
    }
    EXPECT_EQ(vm->selectedID(), vm->queue().items.front().id);

    // The selected frame's preview comes from the real decode and develop, bounded to the preview size.
    ASSERT_TRUE(waitUntil([&] { return !vm->preview().previewImage().isNull() && !vm->preview().previewIsStale(); }, 60000));
    EXPECT_EQ(vm->preview().previewError(), std::nullopt);
    EXPECT_LE(std::max(vm->preview().previewImage().width(), vm->preview().previewImage().height()), 1400);
    EXPECT_FALSE(vm->preview().negativePreviewImage().isNull());
}

// Exported from the view model through the real exporter as JPEG and as 16-bit TIFF: the files decode, the
// sidecars read back, the frames are marked exported; exporting again replaces the roll's own files.
TEST_F(DarkroomEndToEndTest, ThreeScansExportedAsJpegAndSixteenBitTiff) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    writeRoll(900, 600);
    int saves = 0;
    useRealServices(saves);
    vm->setFilmStock({"kodak-portra-400", "Kodak Portra 400"});

    vm->importURLs({path("roll")});
    ASSERT_TRUE(waitUntil([&] { return !vm->isRunning() && !vm->pipelineTask(); }, 120000));
    std::vector<NegativeBatchItem> frames = vm->queue().items;
    ASSERT_EQ(frames.size(), 3u);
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
        vm->exportRuns().startExport(frames, settings, false);
        ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }, 120000));
        ASSERT_TRUE(vm->exportRuns().exportDone());
        EXPECT_TRUE(vm->exportRuns().exportNotes().isEmpty()) << vm->exportRuns().exportNotes().join(" | ").toStdString();
        ASSERT_EQ(vm->exportRuns().exportDone()->count, 3);
        for (int i = 0; i < 3; ++i) {
            const QString file = vm->exportRuns().exportDone()->urls[std::size_t(i)];
            EXPECT_EQ(file.toStdString(), path(folder + QStringLiteral("/f%1.").arg(i + 1) + c.format.fileExtension()).toStdString());
            const DecodedImage image = ImageSource::open(file).decode();
            EXPECT_EQ(image.bitDepth, c.depth);
            EXPECT_GT(image.width(), 600);
            QFile side(sidecarPath(file));
            ASSERT_TRUE(side.open(QIODevice::ReadOnly));
            const NegativeSidecar doc = NegativeSidecar::parse(side.readAll().toStdString());
            EXPECT_EQ(doc.makeAdjustments(), frames[std::size_t(i)].adjustments);
            EXPECT_EQ(doc.filmStock.id, "kodak-portra-400");
            EXPECT_EQ(doc.sourceSHA256.size(), 64u);
        }
        for (const NegativeBatchItem& frame : vm->queue().items) EXPECT_TRUE(frame.exported);
    }
    // Exported again: the same three JPEG files, replaced in place.
    DarkroomExportSettings again;
    again.format = OutputFormat::jpeg;
    again.outputMode = OutputMode::custom(path("out-jpg"));
    again.writeSidecar = true;
    vm->exportRuns().startExport(frames, again, false);
    ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }, 120000));
    ASSERT_TRUE(vm->exportRuns().exportDone());
    EXPECT_EQ(vm->exportRuns().exportDone()->urls.front().toStdString(), path("out-jpg/f1.jpg").toStdString());
    EXPECT_EQ(QDir(path("out-jpg")).entryList(QDir::Files).size(), 6);
    EXPECT_GE(saves, 4);
}

} // namespace
