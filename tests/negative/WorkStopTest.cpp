// Work given up on request: each long step of an export, run on a thread whose bound stop token is
// cancelled, ends with WorkStopped instead of a result or an error; with a live token, and again once the
// scope has ended, it runs to its end.
#include "support/SyntheticScan.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "imageio/WorkStop.hpp"
#include "negative/DevelopChain.hpp"
#include "negative/FrameRender.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace morv::test {
namespace {

namespace P = NegativeFramePipeline;

TEST(WorkStop, EveryLongStepGivesUpWhenItsThreadsTokenIsStopped) {
    QTemporaryDir dir;
    const int holder[4] = {10, 12, 8, 10};
    const int rebate[4] = {12, 10, 14, 8};
    const SyntheticScan scan = syntheticScan(FilmType::colorNegative, 400, 300, holder, rebate);
    const QString tif = dir.filePath("scan.tif");
    writeScanTiff(scan.scan, tif);
    const QUrl url = QUrl::fromLocalFile(tif);
    const P::FrameSettings frame;
    DecodedImage picture;
    picture.pixels = cv::Mat(300, 400, CV_8UC4, cv::Scalar(40, 90, 160, 255));
    const Image developed(cv::Mat(300, 400, CV_32FC4, cv::Scalar(0.2, 0.4, 0.6, 1)));

    const std::pair<const char*, std::function<void()>> steps[] = {
        {"TIFF decode", [&] { (void)ImageSource::open(tif).decode(); }},
        {"source digest", [&] { (void)P::sourceSHA256(url); }},
        {"export render", [&] { (void)P::renderForExport(url, frame, FilmType::colorNegative, false); }},
        {"deep export render", [&] { (void)P::renderForExport(url, frame, FilmType::colorNegative, true); }},
        {"bounded render", [&] { (void)P::render(url, frame, FilmType::colorNegative, 200); }},
        {"HDR render", [&] { (void)P::renderHDR(url, frame, FilmType::colorNegative, false, 4); }},
        {"develop pass", [&] { (void)applySaturation(developed, 0.5); }},
        {"JPEG encode", [&] { encodeImage(picture, ImageFileType::jpeg, dir.filePath("out.jpg"), {}); }},
        {"PNG encode", [&] { encodeImage(picture, ImageFileType::png, dir.filePath("out.png"), {}); }},
        {"TIFF encode", [&] { encodeImage(picture, ImageFileType::tiff, dir.filePath("out.tif"), {}); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        std::stop_source live;
        {
            const WorkStopScope scope(live.get_token());
            EXPECT_NO_THROW(step());
        }
        std::stop_source stopped;
        stopped.request_stop();
        {
            const WorkStopScope scope(stopped.get_token());
            EXPECT_THROW(step(), WorkStopped);
            {
                // An inner scope with a live token governs until it ends.
                const WorkStopScope inner(live.get_token());
                EXPECT_NO_THROW(step());
            }
            EXPECT_THROW(step(), WorkStopped);
        }
        EXPECT_NO_THROW(step());
    }
}

// The quit stops every work at once, bound before it or after, whatever token it was bound with; the tokens
// themselves stay as they were. It is for good, so it runs in a process of its own.
TEST(WorkStop, TheQuitStopsEveryWorkBoundNowOrLater) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QTemporaryDir dir;
            DecodedImage picture;
            picture.pixels = cv::Mat(300, 400, CV_8UC4, cv::Scalar(40, 90, 160, 255));
            const auto encode = [&] { encodeImage(picture, ImageFileType::jpeg, dir.filePath("out.jpg"), {}); };
            std::stop_source live;
            int code = 0;
            {
                const WorkStopScope before(live.get_token());
                encode();
                stopAllWork();
                try {
                    encode();
                    code = 1;
                } catch (const WorkStopped&) {
                }
            }
            {
                const WorkStopScope after(live.get_token());
                if (!workStopToken().stop_requested()) code = 2;
            }
            if (live.stop_requested()) code = 3;
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace morv::test
