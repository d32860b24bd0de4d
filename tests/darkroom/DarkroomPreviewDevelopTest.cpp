// The preview's develop step on a real scan, checked against the engine's own bounded render of the same frame:
// the framed or the whole canvas by the film-edge choice, the profile measured when the frame has none, and
// the uncut canvas turned by the crop draft's angle.
#include "darkroom/DarkroomFramePipeline.hpp"
#include "darkroom/DarkroomPreviewRender.hpp"
#include "negative/FrameRender.hpp"
#include "support/SyntheticScan.hpp"

#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace morv::test {
namespace {

cv::Mat pixelsOf(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    return cv::Mat(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()), rgba.bytesPerLine()).clone();
}

// Largest difference of any channel of any pixel, and the mean; sizes must match.
std::pair<double, double> difference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    double largest = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &largest);
    const cv::Scalar mean = cv::mean(d);
    return {largest, (mean[0] + mean[1] + mean[2]) / 3};
}

class DarkroomPreviewDevelop : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path;
    NegativeBatchItem frame;

    void SetUp() override {
        const int holder[4] = {10, 10, 8, 8}, rebate[4] = {24, 24, 18, 18};
        const SyntheticScan s = syntheticScan(FilmType::colorNegative, 480, 320, holder, rebate);
        path = dir.filePath("scan.tif");
        writeScanTiff(s.scan, path);
        frame.orientation = NegativeOrientation::rotate90;
        frame.frameCrop = NegativeCrop{0.08, 0.07, 0.09, 0.06};
        frame.profile = NegativeAutoProfile{};
        frame.profile->lo = s.lo;
        frame.profile->hi = s.hi;
        frame.sampledBase = s.hi;
        frame.adjustments.crop = {0.1, 0.15, 0.7, 0.6};
        frame.adjustments.exposure = 0.3;
    }

    NegativeFramePipeline::FrameSettings settings(const NegativeBatchItem& f) const {
        return {f.profile, f.adjustments, f.sampledBase, f.geometry(), f.frameCrop};
    }
    DarkroomPreviewRendered preview(const NegativeBatchItem& f, std::optional<double> angle = std::nullopt) const {
        const auto source = decodePreviewSource({path, f.geometry(), f.frameCrop, FilmType::colorNegative, 1400});
        return developPreview({source, nullptr, false, f, FilmType::colorNegative, angle});
    }
    cv::Mat engine(const NegativeBatchItem& f) const {
        return NegativeFramePipeline::render(QUrl::fromLocalFile(path), settings(f), FilmType::colorNegative, 1400);
    }
};

TEST_F(DarkroomPreviewDevelop, MatchesTheEnginesRenderOfTheFrame) {
    struct Case {
        const char* name;
        std::function<void(NegativeBatchItem&)> change;
    };
    const Case cases[] = {
        {"framed canvas", [](NegativeBatchItem&) {}},
        {"film edge kept: the whole canvas", [](NegativeBatchItem& f) { f.adjustments.keepFilmEdge = true; }},
        {"no profile: measured on the framed picture", [](NegativeBatchItem& f) { f.profile = std::nullopt; }},
        {"film edge kept, no profile",
         [](NegativeBatchItem& f) {
             f.adjustments.keepFilmEdge = true;
             f.profile = std::nullopt;
         }},
    };
    std::optional<cv::Size> framedSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NegativeBatchItem f = frame;
        c.change(f);
        const cv::Mat shown = pixelsOf(preview(f).image);
        const cv::Mat expected = engine(f);
        ASSERT_EQ(shown.size(), expected.size());
        const auto [largest, mean] = difference(shown, expected);
        EXPECT_LE(largest, 1) << "mean " << mean;
        if (!framedSize) framedSize = shown.size();
        else if (f.adjustments.keepFilmEdge) { EXPECT_GT(shown.size().area(), framedSize->area()) << "the film edge is in the picture"; }
    }
}

// While the crop is being edited the canvas is uncut and turned by the draft's angle about its centre, keeping
// its own size: the engine's render without the manual crop, turned the same way.
TEST_F(DarkroomPreviewDevelop, CropDraftAngleTurnsTheUncutCanvas) {
    NegativeBatchItem uncut = frame;
    uncut.adjustments.crop = NegativeManualCrop::identity();
    const cv::Mat straight = engine(uncut);
    const cv::Mat atZero = pixelsOf(preview(frame, 0.0).image);
    ASSERT_EQ(atZero.size(), straight.size()) << "the manual crop is not applied on the canvas";
    EXPECT_LE(difference(atZero, straight).first, 1);

    const double angle = 8;
    const cv::Mat turned = pixelsOf(preview(frame, angle).image);
    ASSERT_EQ(turned.size(), straight.size());
    NegativeManualCrop turn = NegativeManualCrop::identity();
    turn.angle = angle;
    cv::Mat asFloat;
    straight.convertTo(asFloat, CV_32F, 1 / 255.0);
    const cv::Mat expected = NegativeFramePipeline::rasterize(turn.apply(Image(asFloat), true), false);
    ASSERT_EQ(expected.size(), turned.size());
    // Turned before or after the 8-bit step: a level or two apart at most, far from the straight picture.
    const auto [largest, mean] = difference(turned, expected);
    EXPECT_LE(mean, 1.0) << "largest " << largest;
    EXPECT_GT(difference(turned, straight).second, 4 * std::max(mean, 0.25));
}

} // namespace
} // namespace morv::test
