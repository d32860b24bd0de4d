// The negative/positive comparison image: its layout, its composition and the file it writes.
#include "ExportTestSupport.hpp"

#include "imageio/ImageSource.hpp"
#include "platform/LanguageManager.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace morv::test {
namespace {

TEST(ComparisonLayout, CanvasHeightAndPlacement) {
    struct Case {
        double wN, hN, wP, hP;
        double H;
        RectD negative, positive;
    };
    const double s = 540.0 / 1400;
    const Case cases[] = {
        // Same landscape size: both fill their halves.
        {1400, 933, 1400, 933, 540 * 933 / 1400.0, {0, 0, 540, 933 * s}, {540, 0, 540, 933 * s}},
        // A narrower positive sits at the left of its half with black to its right.
        {1400, 933, 1200, 933, 540 * 933 / 1400.0, {0, 0, 540, 933 * s},
         {540, 0, 1200 * (540 * 933 / 1400.0 / 933), 540 * 933 / 1400.0}},
        // A taller positive sets the height; the negative keeps to the bottom edge with room above it.
        {1400, 933, 1400, 1000, 540 * 1000 / 1400.0, {0, 0, 540, 933 * s}, {540, 0, 540, 1000 * s}},
        // Portrait.
        {933, 1400, 933, 1400, 540 * 1400 / 933.0, {0, 0, 540, 540 * 1400 / 933.0}, {540, 0, 540, 540 * 1400 / 933.0}},
    };
    for (const Case& c : cases) {
        const ComparisonLayout l = comparisonLayout(c.wN, c.hN, c.wP, c.hP);
        EXPECT_NEAR(l.canvasHeight, c.H, 1e-9);
        for (const auto& [got, want] : {std::pair{l.negative, c.negative}, std::pair{l.positive, c.positive}}) {
            EXPECT_NEAR(got.x, want.x, 1e-9);
            EXPECT_EQ(got.y, 0);
            EXPECT_NEAR(got.width, want.width, 1e-9);
            EXPECT_NEAR(got.height, want.height, 1e-9);
        }
    }
    // The figures the layout is known by.
    EXPECT_NEAR(comparisonLayout(933, 1400, 933, 1400).canvasHeight, 810.29, 0.005);
    EXPECT_NEAR(comparisonLayout(1400, 933, 1200, 933).positive.width, 462.9, 0.05);
    EXPECT_NEAR(comparisonLayout(1400, 933, 1400, 1000).canvasHeight - 933 * s, 25.84, 0.005);
}

TEST(ComparisonLayout, PicturesRestOnTheBottomEdgeOfTheFile) {
    const cv::Mat negative(933, 1400, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    const cv::Mat positive(1000, 1400, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    const cv::Mat canvas = composeComparison(negative, positive);
    ASSERT_EQ(canvas.cols, 1080);
    ASSERT_EQ(canvas.rows, 386);  // 385.71 rounded up
    // Left half: about 26 black rows on top, then the negative down to the last row.
    EXPECT_EQ(canvas.at<cv::Vec4b>(0, 270), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(canvas.at<cv::Vec4b>(24, 270), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(canvas.at<cv::Vec4b>(28, 270), cv::Vec4b(255, 255, 255, 255));
    EXPECT_EQ(canvas.at<cv::Vec4b>(385, 270), cv::Vec4b(255, 255, 255, 255));
    // Right half: the positive from top to bottom.
    EXPECT_EQ(canvas.at<cv::Vec4b>(0, 810), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(canvas.at<cv::Vec4b>(385, 1079), cv::Vec4b(128, 128, 128, 255));

    // A narrower positive leaves black at the right of its half.
    const cv::Mat narrow = composeComparison(negative, cv::Mat(933, 1200, CV_8UC4, cv::Scalar(128, 128, 128, 255)));
    EXPECT_EQ(narrow.at<cv::Vec4b>(200, 540 + 460), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(narrow.at<cv::Vec4b>(200, 540 + 466), cv::Vec4b(0, 0, 0, 255));
}

struct ComparisonFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeViewModel vm;
    cv::Size negativeSize{933, 1400}, positiveSize{933, 1400};
    int renders = 0;

    DarkroomExporter exporter() {
        DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();
        steps.renderNegative = [this](const QString&, const NegativeBatchItem&, FilmType, double maxPixel) {
            EXPECT_EQ(maxPixel, 1400);
            ++renders;
            return cv::Mat(negativeSize, CV_8UC4, cv::Scalar(30, 60, 90, 255));
        };
        steps.render = [this](const QString&, const NegativeBatchItem&, FilmType, double maxPixel) {
            EXPECT_EQ(maxPixel, 1400);
            ++renders;
            return cv::Mat(positiveSize, CV_8UC4, cv::Scalar(200, 180, 160, 255));
        };
        return DarkroomExporter(vm, steps);
    }
    QString source(const QString& name, const QByteArray& bytes = "scan") {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
};

TEST_F(ComparisonFixture, WritesThePNGNamedAfterTheSourceIntoARecreatedFolder) {
    const NegativeBatchItem item = vm.addFrame(source("roll.07.tif"));
    const QString folder = dir.filePath("gone/deeper/out");
    const QString out = runTask(exporter().exportComparison(item, OutputMode::custom(folder)));
    EXPECT_EQ(out, folder + "/roll.07-compare.png");
    const DecodedImage png = ImageSource::open(out).decode();
    EXPECT_EQ(png.width(), 1080);
    // Canvas 810.29 rounded up, plus the band (102.6 rounded).
    EXPECT_EQ(png.height(), 811 + 103);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.iccProfile, DarkroomColorSpace(DarkroomColorSpace::sRGB).iccProfile());
    // Negative on the left, positive on the right.
    const cv::Vec4b left = png.pixels.at<cv::Vec4b>(400, 100), right = png.pixels.at<cv::Vec4b>(400, 900);
    EXPECT_EQ(left, cv::Vec4b(30, 60, 90, 255));
    EXPECT_EQ(right, cv::Vec4b(200, 180, 160, 255));
    EXPECT_TRUE(QDir(folder).entryList(QStringList{".*"}, QDir::Files | QDir::Hidden).isEmpty());

    // A copy of the scan elsewhere is another file, whatever its bytes: its comparison is numbered beside this
    // one, which stays; this frame exported again updates its own.
    positiveSize = negativeSize = {1400, 933};
    const NegativeBatchItem copy = vm.addFrame(source("copy/roll.07.dng"));
    EXPECT_EQ(runTask(exporter().exportComparison(copy, OutputMode::custom(folder))), folder + "/roll.07-compare-2.png");
    EXPECT_EQ(ImageSource::open(out).decode().height(), 811 + 103);
    EXPECT_EQ(ImageSource::open(folder + "/roll.07-compare-2.png").decode().height(), 360 + 103);
    EXPECT_EQ(runTask(exporter().exportComparison(item, OutputMode::custom(folder))), out);
    EXPECT_EQ(ImageSource::open(out).decode().height(), 360 + 103);
}

// Another roll's comparison of a frame of the same name stays byte for byte, and so does a file of the user's:
// this one is numbered, and replaced when exported again.
TEST_F(ComparisonFixture, AnotherRollsComparisonOfTheNameIsKept) {
    const QString folder = dir.filePath("out");
    const NegativeBatchItem theirs = vm.addFrame(source("roll2/roll.07.tif", "roll 2, frame 7"));
    const QString taken = runTask(exporter().exportComparison(theirs, OutputMode::custom(folder)));
    ASSERT_EQ(taken, folder + "/roll.07-compare.png");
    const QString usersFile = folder + "/roll.07-compare-2.png";
    QFile user(usersFile);
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("the user's own");
    user.close();
    const auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray theirBytes = bytes(taken);

    const NegativeBatchItem ours = vm.addFrame(source("roll1/roll.07.tif", "roll 1, frame 7"));
    const QString written = runTask(exporter().exportComparison(ours, OutputMode::custom(folder)));
    EXPECT_EQ(written, folder + "/roll.07-compare-3.png");
    positiveSize = negativeSize = {1400, 933};
    EXPECT_EQ(runTask(exporter().exportComparison(ours, OutputMode::custom(folder))), written);
    EXPECT_EQ(ImageSource::open(written).decode().height(), 360 + 103);
    EXPECT_EQ(bytes(taken), theirBytes);
    EXPECT_EQ(bytes(usersFile), "the user's own");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// The output folder was a drive's and the drive is out: its mount point is a bare folder of the disk below, or
// gone with it. The comparison says so; nothing is written there and no folder made.
TEST_F(ComparisonFixture, AFolderOfADriveThatIsOutIsNotWrittenIntoNorMade) {
    const NegativeBatchItem item = vm.addFrame(source("roll.07.tif"));
    const QString card = dir.filePath("card");
    for (const QString& folder : {card, card + "/compare"}) {
        SCOPED_TRACE(folder.toStdString());
        QDir().mkpath(card);
        try {
            runTask(exporter().exportComparison(item, OutputMode::custom(folder).onDrive(card)));
            ADD_FAILURE() << "written into " << folder.toStdString();
        } catch (const HEICConverter::ConversionError& e) {
            EXPECT_EQ(e.kind(), HEICConverter::ConversionError::Kind::driveGone);
        }
        EXPECT_EQ(QDir(card).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST_F(ComparisonFixture, SourceIndexOutsideTheListThrowsUnreadableAndWritesNothing) {
    NegativeBatchItem item = vm.addFrame(source("a.tif"));
    for (std::int64_t index : {std::int64_t(-1), std::int64_t(1)}) {
        item.sourceIndex = index;
        try {
            runTask(exporter().exportComparison(item, OutputMode::custom(dir.filePath("out"))));
            ADD_FAILURE() << "no error";
        } catch (const NegativeFramePipeline::FrameError& e) {
            EXPECT_EQ(e.errorCase(), NegativeFramePipeline::FrameError::Case::unreadable);
            EXPECT_EQ(e.fileName(), QStringLiteral("—"));
        }
    }
    EXPECT_EQ(renders, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));
}

TEST_F(ComparisonFixture, RenderErrorsPassThroughAndAnEarlierFileSurvives) {
    const NegativeBatchItem item = vm.addFrame(source("x.tif"));
    const QString folder = dir.filePath("out");
    const QString out = runTask(exporter().exportComparison(item, OutputMode::custom(folder)));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();
    steps.renderNegative = [](const QString&, const NegativeBatchItem&, FilmType, double) -> cv::Mat {
        throw NegativeFramePipeline::FrameError::dustFailed(3);
    };
    try {
        runTask(DarkroomExporter(vm, steps).exportComparison(item, OutputMode::custom(folder)));
        ADD_FAILURE() << "no error";
    } catch (const NegativeFramePipeline::FrameError& e) {
        EXPECT_EQ(e.errorCase(), NegativeFramePipeline::FrameError::Case::dustFailed);
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

} // namespace
} // namespace morv::test
