// The exporter's live comparison of a frame of the roll: it writes the pair from the frame's two renders,
// and a failed, refused or cancelled run leaves no file in the folder.
#include "ExportTestSupport.hpp"

#include "export/LiveComparisonExport.hpp"
#include "imageio/ImageSource.hpp"
#include "negative/FrameError.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

namespace morv::test {
namespace {

namespace NCLW = NegativeCompareLiveWriter;

struct LiveComparisonExporter : ::testing::Test {
    QTemporaryDir dir;
    FakeViewModel vm;
    std::atomic<int> negatives{0}, positives{0};
    std::function<void()> duringNegative = [] {};
    std::stop_source* duringNegativeStop = nullptr;  // the stop of the attempt under way
    std::function<cv::Mat()> positive = [] { return cv::Mat(64, 96, CV_8UC4, cv::Scalar(220, 150, 60, 255)); };

    DarkroomExporter exporter() {
        DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();
        steps.renderNegative = [this](const QString& url, const NegativeBatchItem&, FilmType, double maxPixel) {
            EXPECT_EQ(url, vm.sources.front());
            EXPECT_EQ(maxPixel, LiveComparisonExport::kMaxRenderSize);
            ++negatives;
            duringNegative();
            return cv::Mat(64, 96, CV_8UC4, cv::Scalar(40, 90, 200, 255));
        };
        steps.render = [this](const QString&, const NegativeBatchItem&, FilmType, double) {
            ++positives;
            return positive();
        };
        return DarkroomExporter(vm, steps);
    }
    QString out() const { return dir.filePath("out"); }
    QStringList written() const { return QDir(out()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name); }
};

TEST_F(LiveComparisonExporter, WritesThePairNamedAfterTheSource) {
    const NegativeBatchItem item = vm.addFrame(dir.filePath("roll.07.tif"));
    QDir().mkpath(out());
    const NCLW::Output o = runTask(exporter().exportLiveComparison(item, OutputMode::custom(out()), true));
    EXPECT_EQ(o.still, QDir(out()).filePath("roll.07-live.HEIC"));
    EXPECT_EQ(o.video, QDir(out()).filePath("roll.07-live.MOV"));
    EXPECT_EQ(o.mp4, QDir(out()).filePath("roll.07-compare.mp4"));
    EXPECT_FALSE(o.identifier.isEmpty());
    EXPECT_EQ(written(), (QStringList{"roll.07-compare.mp4", "roll.07-live.HEIC", "roll.07-live.MOV"}));
    EXPECT_EQ(negatives, 1);
    EXPECT_EQ(positives, 1);
    // The photo decodes, at the size the composer gave it.
    const DecodedImage still = ImageSource::open(o.still).decode();
    EXPECT_GT(still.width(), 0);
    EXPECT_GT(still.height(), 0);

    // Without the MP4: the pair only.
    QDir(out()).removeRecursively();
    QDir().mkpath(out());
    const NCLW::Output pair = runTask(exporter().exportLiveComparison(item, OutputMode::custom(out()), false));
    EXPECT_FALSE(pair.mp4);
    EXPECT_EQ(written(), (QStringList{"roll.07-live.HEIC", "roll.07-live.MOV"}));
}

TEST_F(LiveComparisonExporter, FailuresAndCancelsLeaveNoFile) {
    const NegativeBatchItem item = vm.addFrame(dir.filePath("roll.07.tif"));
    QDir().mkpath(out());
    const auto attempt = [&](bool requestStopFirst = false) -> std::exception_ptr {
        std::stop_source stop;
        if (requestStopFirst) stop.request_stop();
        duringNegativeStop = &stop;
        try {
            runTask(exporter().exportLiveComparison(item, OutputMode::custom(out()), true, stop.get_token()));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    const auto isCancel = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
            return false;
        }
    };

    // A positive that cannot be rendered.
    positive = [] { return cv::Mat(); };
    std::exception_ptr e = attempt();
    ASSERT_TRUE(e);
    EXPECT_EQ(LiveComparisonExport::failureMessage(e), QStringLiteral("Couldn't export the Live comparison · ") +
                                                           NegativeFramePipeline::FrameError::renderFailed().errorDescription());
    EXPECT_TRUE(written().isEmpty());
    positive = [] { return cv::Mat(64, 96, CV_8UC4, cv::Scalar(220, 150, 60, 255)); };

    // Cancelled while the negative renders: the positive is never rendered.
    negatives = positives = 0;
    duringNegative = [this] { duringNegativeStop->request_stop(); };
    e = attempt();
    ASSERT_TRUE(e);
    EXPECT_TRUE(isCancel(e));
    EXPECT_EQ(positives, 0);
    EXPECT_TRUE(LiveComparisonExport::failureMessage(e).isEmpty());
    EXPECT_TRUE(written().isEmpty());
    duringNegative = [] {};

    // Cancelled before it starts: nothing is rendered.
    negatives = 0;
    e = attempt(true);
    ASSERT_TRUE(e);
    EXPECT_TRUE(isCancel(e));
    EXPECT_EQ(negatives, 0);

    // An output folder that is a file: the write fails, and nothing is left.
    const QString notAFolder = dir.filePath("notAFolder");
    QFile(notAFolder).open(QIODevice::WriteOnly);
    try {
        runTask(exporter().exportLiveComparison(item, OutputMode::custom(notAFolder), true));
        ADD_FAILURE() << "written into a file";
    } catch (...) {
        EXPECT_EQ(LiveComparisonExport::failureMessage(std::current_exception()),
                  QStringLiteral("Couldn't export the Live comparison · Write failed — check the save location and try again"));
    }
    EXPECT_EQ(QFileInfo(notAFolder).size(), 0);
    EXPECT_EQ(written(), QStringList());

    // A frame whose source is not in the roll's list is refused before anything is rendered.
    negatives = 0;
    NegativeBatchItem stray = item;
    stray.sourceIndex = 5;
    try {
        runTask(exporter().exportLiveComparison(stray, OutputMode::custom(out()), false));
        ADD_FAILURE() << "a frame without a source was exported";
    } catch (const NegativeFramePipeline::FrameError&) {
    }
    EXPECT_EQ(negatives, 0);
}

} // namespace
} // namespace morv::test
