// The live comparison's timeline, size rules and frame composition.
#include "export/LiveComparisonExport.hpp"
#include "export/NegativeCompareLiveWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morv {
namespace {

namespace NCLW = NegativeCompareLiveWriter;

TEST(LiveComparisonComposer, PhasesFollowTheTimeline) {
    // Values of smooth((t - start) / span) worked out by hand for the frames at the edges of each stretch.
    struct Case {
        int frame;
        double fade;
        double wipe;
    };
    const Case cases[] = {
        {0, 0, 0},           {7, 0, 0},                     // positive alone
        {8, 0.0089163237, 0}, {12, 0.5, 0},                  // the negative fades in
        {16, 0.9910836763, 0}, {17, 1, 0}, {28, 1, 0},      // negative alone
        {29, 1, 0.0005733453}, {64, 1, 0.9994266547}, {65, 1, 1},  // the wipe
        {75, 1, 1},          {89, 1, 1},
    };
    for (const Case& c : cases) {
        const NCLW::Phases p = NCLW::phases(c.frame);
        EXPECT_NEAR(p.fade, c.fade, 1e-10) << "frame " << c.frame;
        EXPECT_NEAR(p.wipe, c.wipe, 1e-10) << "frame " << c.frame;
    }
    EXPECT_EQ(NCLW::phases(12).fade, 0.5);
    EXPECT_EQ(NCLW::phases(75), (NCLW::Phases{1, 1}));
}

TEST(LiveComparisonComposer, SizeRules) {
    struct Case {
        double w, h;
        cv::Size photo;
    };
    const Case cases[] = {
        {6000, 4000, {3556, 2370}},
        {4000, 6000, {2370, 3556}},
        {3000, 2000, {3000, 2000}},
        {0, 4000, {2, 2}},
        {std::numeric_limits<double>::quiet_NaN(), 10, {2, 2}},
        {std::numeric_limits<double>::infinity(), 10, {2, 2}},
        {1, 1, {2, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(NCLW::outputSize(c.w, c.h), c.photo) << c.w << "x" << c.h;

    EXPECT_EQ(NCLW::evenPixels(1.9), 2);
    EXPECT_EQ(NCLW::evenPixels(3557.9), 3556);
    EXPECT_EQ(NCLW::evenPixels(3556.0), 3556);
    EXPECT_EQ(NCLW::evenPixels(7.0), 6);
    EXPECT_EQ(NCLW::evenPixels(std::numeric_limits<double>::quiet_NaN()), 2);
    EXPECT_EQ(NCLW::evenPixels(-5), 2);
    EXPECT_EQ(NCLW::matWidth({3556, 2370}), 142);
    EXPECT_EQ(NCLW::matWidth({25, 25}), 2);  // 1.5 rounds away from zero
}

TEST(LiveComparisonComposer, ExportLayoutWithTheBrandBand) {
    const HEICConverter::BrandBand band{QStringLiteral("Portra 400"), QStringLiteral("Color negative"), false};
    // Landscape: the band only adds height, the long side stays 3840, no scaling.
    const cv::Mat landscape(4000, 6000, CV_8UC4, cv::Scalar(90, 120, 150, 255));
    const NCLW::Composer c = LiveComparisonExport::makeComposer(landscape, landscape, band);
    EXPECT_EQ(c.photo, cv::Size(3556, 2370));
    EXPECT_EQ(c.mat, 142);
    EXPECT_EQ(c.outputScale, 1);
    EXPECT_EQ(c.width, 3840);
    const int bandRows = int(std::lround(HEICConverter::brandBandHeight(3840)));
    EXPECT_EQ(c.height, NCLW::evenPixels(2654 + bandRows));
    EXPECT_EQ(c.before.size(), c.photo);
    EXPECT_EQ(c.before.type(), CV_8UC4);

    // Portrait: the band makes the canvas taller than 3840, so the frame is scaled back into it.
    const cv::Mat portrait(6000, 4000, CV_8UC4, cv::Scalar(90, 120, 150, 255));
    const NCLW::Composer p = LiveComparisonExport::makeComposer(portrait, portrait, band);
    EXPECT_EQ(p.photo, cv::Size(2370, 3556));
    EXPECT_LT(p.outputScale, 1);
    EXPECT_LE(std::max(p.width, p.height), 3840);
    EXPECT_EQ(p.width % 2, 0);
    EXPECT_EQ(p.height % 2, 0);
    const cv::Mat frame = p.compose(1, 1);
    EXPECT_EQ(frame.size(), cv::Size(p.width, p.height));
}

// A small composer: red positive, blue negative, 10-pixel mat, no decoration.
NCLW::Composer smallComposer() {
    NCLW::Composer c;
    c.photo = {200, 100};
    c.before = cv::Mat(100, 200, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    c.after = cv::Mat(100, 200, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    c.mat = 10;
    c.matColor = NCLW::paperMatColor();
    c.width = 220;
    c.height = 120;
    return c;
}

cv::Vec4b at(const cv::Mat& m, int x, int y) { return m.at<cv::Vec4b>(y, x); }

TEST(LiveComparisonComposer, FramesShowTheRightPicture) {
    const NCLW::Composer c = smallComposer();
    const cv::Vec4b red(255, 0, 0, 255), blue(0, 0, 255, 255), paper = NCLW::paperMatColor();
    const auto frame = [&](int i) {
        const NCLW::Phases p = NCLW::phases(i);
        return c.compose(p.fade, p.wipe);
    };
    // Positive alone before the fade and after the wipe, the negative alone between; the mat all round.
    for (int i : {0, 7, 65, 75, 89}) {
        const cv::Mat f = frame(i);
        ASSERT_EQ(f.size(), cv::Size(220, 120));
        EXPECT_EQ(cv::countNonZero(cv::Mat(f(cv::Rect(10, 10, 200, 100)).reshape(1) != cv::Mat(100, 200, CV_8UC4, cv::Scalar(red)).reshape(1))), 0)
            << "frame " << i;
    }
    for (int i : {17, 28}) {
        const cv::Mat f = frame(i);
        EXPECT_EQ(at(f, 15, 15), blue);
        EXPECT_EQ(at(f, 205, 105), blue);
    }
    for (const cv::Mat& f : {frame(0), frame(20), frame(40)}) {
        EXPECT_EQ(at(f, 0, 0), paper);
        EXPECT_EQ(at(f, 219, 119), paper);
        EXPECT_EQ(at(f, 9, 60), paper);
        EXPECT_EQ(at(f, 110, 110), paper);
    }
    // Half way through the fade, an even mix.
    const cv::Vec4b mid = at(frame(12), 100, 50);
    EXPECT_NEAR(mid[0], 128, 1);
    EXPECT_NEAR(mid[2], 128, 1);

    // Mid-wipe: positive on the left, negative on the right, the warm line at the split.
    const cv::Mat w = c.compose(1, 0.5);
    EXPECT_EQ(at(w, 20, 50), red);
    EXPECT_EQ(at(w, 200, 50), blue);
    const cv::Vec4b line = at(w, 110, 50);  // split at photo x 100
    EXPECT_EQ(line[0], 255);
    EXPECT_GT(line[1], 200);
    EXPECT_GT(line[2], 200);
    // The glow fades out: two bar widths (b = 2) beyond the bar the picture is untouched.
    EXPECT_EQ(at(w, 110 + 6, 50), blue);
    EXPECT_EQ(at(w, 110 - 6, 50), red);
    // A faint line at the very start of the wipe, full strength from 1/12 on.
    EXPECT_LT(c.compose(1, 0.02).at<cv::Vec4b>(50, 10 + 4)[1], at(c.compose(1, 0.2), 10 + 40, 50)[1]);
    EXPECT_GT(at(c.compose(1, 0.2), 10 + 40, 50)[1], 240);

    // When the split reaches the photo width the negative is gone, whatever the fade.
    const cv::Mat done = c.compose(0.7, 0.999);
    EXPECT_EQ(at(done, 150, 50), red);
    // Pure: the same phases give the same pixels.
    EXPECT_EQ(cv::norm(c.compose(0.3, 0.4), c.compose(0.3, 0.4), cv::NORM_INF), 0);
}

TEST(LiveComparisonComposer, DecorationAndScaling) {
    NCLW::Composer c = smallComposer();
    const cv::Vec4b strip(10, 200, 10, 255);
    c.decorate = [strip](const cv::Mat& m) {
        cv::Mat out(m.rows + 30, m.cols, CV_8UC4, cv::Scalar(strip));
        m.copyTo(out(cv::Rect(0, 0, m.cols, m.rows)));
        return out;
    };
    c.height = 150;
    const cv::Mat f = c.compose(0, 0);
    ASSERT_EQ(f.size(), cv::Size(220, 150));
    EXPECT_EQ(at(f, 5, 2), NCLW::paperMatColor());
    EXPECT_EQ(at(f, 100, 60), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(at(f, 100, 140), strip);

    // An odd decorated height loses its top row: the frame is cut from the lower-left corner.
    c.height = 148;
    const cv::Mat cut = c.compose(0, 0);
    EXPECT_EQ(at(cut, 100, 147), strip);
    EXPECT_EQ(at(cut, 100, 58), cv::Vec4b(255, 0, 0, 255));

    // Half scale: the whole decorated frame shrinks into 110 × 74 (the top half-row cut).
    c.outputScale = 0.5;
    c.width = 110;
    c.height = 74;
    const cv::Mat half = c.compose(0, 0);
    ASSERT_EQ(half.size(), cv::Size(110, 74));
    EXPECT_EQ(at(half, 55, 70), strip);
    EXPECT_EQ(at(half, 55, 30), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(at(half, 1, 30), NCLW::paperMatColor());
    // A scale of exactly 1 applies none.
    c.outputScale = 1;
    c.width = 220;
    c.height = 150;
    EXPECT_EQ(cv::norm(c.compose(0, 0), f, cv::NORM_INF), 0);
}

TEST(LiveComparisonComposer, PrepareStretchesToTheSize) {
    cv::Mat src(40, 80, CV_16UC4, cv::Scalar(65535, 0, 0, 65535));
    src(cv::Rect(40, 0, 40, 40)).setTo(cv::Scalar(0, 0, 65535, 65535));
    const auto out = NCLW::prepare(src, {30, 30});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), cv::Size(30, 30));
    EXPECT_EQ(out->type(), CV_8UC4);
    EXPECT_EQ(out->at<cv::Vec4b>(15, 2), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(out->at<cv::Vec4b>(15, 27), cv::Vec4b(0, 0, 255, 255));
    EXPECT_FALSE(NCLW::prepare(cv::Mat(), {30, 30}));
    EXPECT_FALSE(NCLW::prepare(cv::Mat(4, 4, CV_8UC1), {30, 30}));
}

TEST(LiveComparisonComposer, WriteErrorsCompareByCaseAndText) {
    using E = NCLW::WriteError;
    EXPECT_EQ(E::writerFailed("append 3"), E::writerFailed("append 3"));
    EXPECT_FALSE(E::writerFailed("append 3") == E::writerFailed("append 4"));
    EXPECT_FALSE(E::encoderUnavailable() == E::stillFailed());
    EXPECT_EQ(E::pairingBroken(), E::pairingBroken());
    EXPECT_EQ(NCLW::averageBitRate(3840, 2160), 24'883'200);
    EXPECT_EQ(NCLW::averageBitRate(96, 64), 4'000'000);
}

} // namespace
} // namespace morv
