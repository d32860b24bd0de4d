// The border chosen in the export settings, exported through the darkroom's real export run: a grey 800 × 600
// frame with a 2 % border (even, and wide bottom with the details line), read back and measured.
#include "ExportSettingsTestSupport.hpp"
#include "export/ExportTestSupport.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "writer/FilmBorderRenderer.hpp"
#include "writer/HEICConverter.hpp"

#include <gtest/gtest.h>

namespace morv::test {
namespace {

cv::Vec4b at(const cv::Mat& rgba, int x, int y) { return rgba.at<cv::Vec4b>(y, x); }

TEST(BorderExportEndToEnd, GreyFrameWithATwoPercentBorderAndDetailsLine) {
    SettingsFixture f;
    QTemporaryDir dir;
    FakeViewModel vm;
    vm.stock = {"kodak-portra-400", "Kodak Portra 400"};
    vm.camera.body = "Nikon F3";
    vm.camera.lens = "Nikkor 50mm f/1.4";
    vm.camera.focalLength = "50mm";

    // The source on disk is read for its digest and probe; the developed frame is an even grey.
    const QString source = dir.filePath("grey.tif");
    DecodedImage scan;
    scan.pixels = cv::Mat(600, 800, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    encodeImage(scan, ImageFileType::tiff, source, {});
    const NegativeBatchItem item = vm.addFrame(source);
    DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();
    steps.renderForExport = [](const QString&, const NegativeBatchItem&, FilmType, bool deep) {
        return deep ? cv::Mat(600, 800, CV_16UC4, cv::Scalar(32896, 32896, 32896, 65535))
                    : cv::Mat(600, 800, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    };

    f->outputFormat.set(OutputFormat::png);
    f->borderEvenPct.set(2);
    f->borderBottomPct.set(9);
    f->borderMetaLine.set(true);
    for (const FilmBorderStyle style : {FilmBorderStyle(FilmBorderStyle::even), FilmBorderStyle(FilmBorderStyle::gallery)}) {
        SCOPED_TRACE(style.rawValue().toStdString());
        f->borderStyle.set(style);
        f->outputMode.set(OutputMode::custom(dir.filePath("out-" + style.rawValue())));
        DarkroomExporter exporter(vm, steps);
        const auto result = runTask(exporter.exportItems({item}, f->darkroomExportSettings(), [](int, int) {}));
        for (const auto& failure : result.failed) ADD_FAILURE() << failure.reason.toStdString();
        ASSERT_EQ(result.urls.size(), 1u);
        const DecodedImage out = ImageSource::open(result.urls[0]).decode();
        cv::Mat rgba = out.pixels;
        if (rgba.depth() != CV_8U) rgba.convertTo(rgba, CV_8U, 1.0 / 257);
        ASSERT_EQ(rgba.channels(), 4);

        // Side margin: 2 % of the shorter side; the bottom: the same, or 9 % for the wide bottom.
        const int side = 12;
        const int bottom = style == FilmBorderStyle::gallery ? 54 : 12;
        const int canvasWidth = 800 + 2 * side, canvasHeight = 600 + side + bottom;
        const int band = int(std::lround(HEICConverter::brandBandHeight(canvasWidth)));
        ASSERT_EQ(rgba.cols, canvasWidth);
        ASSERT_EQ(rgba.rows, canvasHeight + band);

        // Centre: the grey frame. Border: black on all four sides.
        EXPECT_NEAR(at(rgba, canvasWidth / 2, side + 300)[0], 128, 1);
        EXPECT_NEAR(at(rgba, side, side)[1], 128, 1);  // the photo's first pixel
        for (const auto& [x, y] : {std::pair{side / 2, side + 300}, {canvasWidth - side / 2, side + 300},
                                   {canvasWidth / 2, side / 2}, {canvasWidth - 3, canvasHeight - 3}}) {
            EXPECT_LT(at(rgba, x, y)[0], 20) << x << "," << y;
        }
        // The band: its dark version under a black border, with its printing in it.
        EXPECT_LT(at(rgba, canvasWidth / 2, canvasHeight + 2)[0], 60);
        double maxBand = 0;
        cv::minMaxLoc(rgba.rowRange(canvasHeight, rgba.rows).reshape(1), nullptr, &maxBand);
        EXPECT_GT(maxBand, 120);

        // The details line only on the wide bottom: light ink in the bottom border's left half.
        double maxBottom = 0;
        const cv::Mat bottomBorder = rgba(cv::Rect(side, side + 600, 400, bottom));
        std::vector<cv::Mat> channels;
        cv::split(bottomBorder, channels);
        cv::minMaxLoc(channels[0], nullptr, &maxBottom);
        if (style == FilmBorderStyle::gallery) EXPECT_GT(maxBottom, 80);
        else EXPECT_LT(maxBottom, 20);
    }
}

} // namespace
} // namespace morv::test
