// Generated scans exported for real in every format and colour space, and read back by our decoder and by
// exiftool: size, depth, profile, metadata, sidecar.
#include "ExportTestSupport.hpp"

#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "platform/LanguageManager.hpp"
#include "support/ExifTool.hpp"
#include "support/SyntheticScan.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace morv::test {
namespace {

// A scan of film written as a 16-bit TIFF.
QString writeScan(const QString& path, FilmType film, int width, int height) {
    const int holder[4] = {6, 6, 5, 5}, rebate[4] = {10, 10, 8, 8};
    const SyntheticScan scan = syntheticScan(film, width, height, holder, rebate);
    DecodedImage image;
    scan.scan.pixels.convertTo(image.pixels, CV_16UC4, 65535);
    image.bitDepth = 16;
    encodeImage(image, ImageFileType::tiff, path, {});
    return path;
}

// Each format once and each colour space once (the conversions themselves are checked pair by pair in the
// writer's colour space tests).
TEST(ExportEndToEnd, ThreeScansInEveryFormatAndEveryColourSpace) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir dir;
    FakeViewModel vm;
    vm.stock = {"kodak-portra-400", "Kodak Portra 400"};
    vm.camera.body = "Nikon F3";
    vm.camera.lens = "Nikkor 50mm f/1.4";
    vm.camera.focalLength = "50mm";

    std::vector<NegativeBatchItem> items;
    const int sizes[3][2] = {{420, 300}, {300, 420}, {360, 360}};
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("scan-%1.tif").arg(i));
        writeScan(path, FilmType::colorNegative, sizes[i][0], sizes[i][1]);
        NegativeBatchItem item = vm.addFrame(path);
        item.adjustments.exposure = 0.1 * i;
        if (i == 1) item.orientation = NegativeOrientation::rotate90;
        if (i == 2) item.adjustments.saturation = 0.2;
        items.push_back(item);
    }

    const DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();

    struct Expect {
        OutputFormat format;
        int depth;
        DarkroomColorSpace::Value space;
    };
    for (const Expect e : {Expect{OutputFormat::jpeg, 8, DarkroomColorSpace::sRGB}, Expect{OutputFormat::heic, 10, DarkroomColorSpace::displayP3},
                           Expect{OutputFormat::png, 8, DarkroomColorSpace::adobeRGB}, Expect{OutputFormat::tiff, 16, DarkroomColorSpace::rec2020}}) {
        const DarkroomColorSpace cs(e.space);
        SCOPED_TRACE((e.format.rawValue() + " " + cs.rawValue()).toStdString());
        const QString out = dir.filePath("out/" + e.format.rawValue() + "-" + cs.rawValue());
        DarkroomExporter::Settings settings;
        settings.format = e.format;
        settings.quality = 0.9;
        settings.outputMode = OutputMode::custom(out);
        settings.colorSpace = cs;
        settings.writeSidecar = true;

        std::vector<std::pair<int, int>> progress;
        DarkroomExporter exporter(vm, steps);
        const auto result =
            runTask(exporter.exportItems(items, settings, [&](int a, int b) { progress.emplace_back(a, b); }));
        for (const auto& f : result.failed) ADD_FAILURE() << f.reason.toStdString();
        ASSERT_EQ(result.exported.size(), 3u);
        EXPECT_EQ(progress.back(), std::make_pair(3, 3));
        EXPECT_TRUE(result.sidecarFailed.empty());

        for (int i = 0; i < 3; ++i) {
            const QString file = result.urls[i];
            EXPECT_EQ(file, out + QStringLiteral("/scan-%1.").arg(i) + e.format.fileExtension());
            const DecodedImage image = ImageSource::open(file).decode();
            // The frame as developed (default inset, rotation swaps the sides) with the brand band below.
            const int w = sizes[i][0], h = sizes[i][1];
            const int developedWidth = i == 1 ? h : w, developedHeight = i == 1 ? w : h;
            EXPECT_NEAR(image.width(), developedWidth * 0.89, 1.0);
            const double band = std::lround(std::clamp(image.width() * 0.095, 80.0, 260.0));
            EXPECT_NEAR(image.height() - band, developedHeight * 0.89, 1.0);
            EXPECT_EQ(image.bitDepth, e.depth);
            EXPECT_EQ(image.iccProfile, cs.iccProfile());

            const QJsonObject tags = exifToolTags(file);
            ASSERT_FALSE(tags.isEmpty()) << "exiftool read nothing";
            EXPECT_EQ(tags.value("IFD0:Software").toString(), "Quorine Lab");
            EXPECT_EQ(tags.value("IFD0:Make").toString(), "Nikon");
            EXPECT_EQ(tags.value("IFD0:Model").toString(), "F3");
            EXPECT_EQ(tags.value("ExifIFD:LensModel").toString(), "Nikkor 50mm f/1.4");
            EXPECT_EQ(tags.value("ExifIFD:FocalLength").toDouble(), 50);
            EXPECT_EQ(tags.value("ExifIFD:UserComment").toString(), "Kodak Portra 400 · Color negative · Kelvarn");

            QFile sidecar(out + QStringLiteral("/scan-%1.quorine-neg.json").arg(i));
            ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
            const NegativeSidecar doc = NegativeSidecar::parse(sidecar.readAll().toStdString());
            EXPECT_EQ(doc.makeAdjustments(), items[i].adjustments);
            EXPECT_EQ(doc.filmStock.id, "kodak-portra-400");
            EXPECT_EQ(doc.sourceSHA256.size(), 64u);
        }
        // Nothing of ours keeps a file the export wrote open: its drive can be ejected.
        EXPECT_EQ(descriptorsInto(out), QStringList());
    }
}

// HDR in Display P3 through the real gain render and gain-map writer; a slide on the same roll has no
// headroom to give and is listed.
TEST(ExportEndToEnd, HDRFramesCarryTheirGainMap) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir dir;
    FakeViewModel vm;
    NegativeBatchItem item = vm.addFrame(writeScan(dir.filePath("hdr.tif"), FilmType::colorNegative, 420, 300));
    item.adjustments.exposure = 0.6;
    DarkroomExporter::Settings settings;
    settings.outputMode = OutputMode::custom(dir.filePath("out"));
    settings.colorSpace = DarkroomColorSpace::displayP3;
    settings.hdrHeadroom = 4.0;
    for (const OutputFormat format : {OutputFormat::jpeg, OutputFormat::heic}) {
        SCOPED_TRACE(format.rawValue().toStdString());
        settings.format = format;
        vm.film = FilmType::colorNegative;
        auto result = runTask(DarkroomExporter(vm).exportItems({item}, settings, {}));
        for (const auto& f : result.failed) ADD_FAILURE() << f.reason.toStdString();
        ASSERT_EQ(result.urls.size(), 1u);
        // The scan's white block gives highlights to expand.
        EXPECT_TRUE(hdrFileHasGainMap(result.urls[0], false));
        EXPECT_TRUE(result.noHeadroom.empty());
        EXPECT_EQ(ImageSource::open(result.urls[0]).decode().iccProfile, DarkroomColorSpace(DarkroomColorSpace::displayP3).iccProfile());

        vm.film = FilmType::positive;
        result = runTask(DarkroomExporter(vm).exportItems({item}, settings, {}));
        ASSERT_EQ(result.urls.size(), 1u);
        EXPECT_FALSE(hdrFileHasGainMap(result.urls[0], false));
        EXPECT_EQ(result.noHeadroom, std::vector<QUuid>{item.id});
    }
}

// The comparison through the real renders: a portrait frame gives a 1080-wide file with the band below.
TEST(ExportEndToEnd, ComparisonOfAGeneratedScan) {
    QTemporaryDir dir;
    FakeViewModel vm;
    const NegativeBatchItem item = vm.addFrame(writeScan(dir.filePath("roll.07.tif"), FilmType::colorNegative, 300, 450));
    const QString out = runTask(DarkroomExporter(vm).exportComparison(item, OutputMode::custom(dir.filePath("cmp"))));
    EXPECT_EQ(out, dir.filePath("cmp/roll.07-compare.png"));
    const DecodedImage png = ImageSource::open(out).decode();
    EXPECT_EQ(png.width(), 1080);
    // Both halves hold the framed 89 % of the scan: 267 × 400 scaled to 540 wide.
    EXPECT_NEAR(png.height(), std::ceil(540.0 * 400.5 / 267) + 103, 2.0);
    // The negative (left) is the orange-based scan, the positive (right) its inversion: different colours.
    const cv::Vec4b left = png.pixels.at<cv::Vec4b>(png.height() / 3, 270), right = png.pixels.at<cv::Vec4b>(png.height() / 3, 810);
    EXPECT_GT(cv::norm(cv::Vec3d(left[0], left[1], left[2]) - cv::Vec3d(right[0], right[1], right[2])), 30.0);
}

} // namespace
} // namespace morv::test
