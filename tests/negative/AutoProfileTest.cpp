// The automatic profile's steps against their defining values, and the measurement on small generated
// frames of each film type, including images with nothing to measure.
#include "negative/AnalysisBitmap.hpp"
#include "negative/DensityMath.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "platform/Image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morv;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Image solid(int w, int h, cv::Vec4f colour) { return Image(cv::Mat(h, w, CV_32FC4, colour)); }

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool finite(const NegativeAutoProfile& p) {
    return finite(p.lo) && finite(p.hi) && finite(p.gamma) && finite(p.densityGamma) && finite(p.neutralGamma) &&
           (!p.sMin || finite(*p.sMin)) && (!p.sMax || finite(*p.sMax));
}

} // namespace

TEST(AutoProfile, PercentileTakesTheTruncatedIndexAndSortsNaNLast) {
    using P = NegativeAutoProfile;
    const std::vector<double> ten{9, 0, 8, 1, 7, 2, 6, 3, 5, 4};
    struct Case { double percent, want; };
    for (const Case c : {Case{0, 0}, Case{50, 4}, Case{55.5, 4}, Case{56, 5}, Case{99.9, 8}, Case{100, 9}})
        EXPECT_EQ(P::percentile(ten, c.percent), c.want) << c.percent;
    // NaN values sort after every number, whatever their position in the input.
    const std::vector<double> withNaN{kNaN, 3, kNaN, 1, 2};
    EXPECT_EQ(P::percentile(withNaN, 0), 1);
    EXPECT_EQ(P::percentile(withNaN, 50), 3);
    EXPECT_TRUE(std::isnan(P::percentile(withNaN, 100)));
    EXPECT_EQ(P::percentile({}, 50), 0);

    std::vector<double> values{kNaN, 2, -kInf, kNaN, 1, kInf};
    sortNaNLast(values);
    EXPECT_EQ(values[0], -kInf);
    EXPECT_EQ(values[1], 1);
    EXPECT_EQ(values[3], kInf);
    EXPECT_TRUE(std::isnan(values[4]) && std::isnan(values[5]));
}

TEST(AutoProfile, DenseEndEstimate) {
    using P = NegativeAutoProfile;
    EXPECT_EQ(P::denseEndEstimate({}), (Vec3{0, 0, 0}));
    EXPECT_EQ(P::denseEndEstimate({{0.3, 0.2, 0.1}}), (Vec3{0.3, 0.2, 0.1}));

    // 50 samples: k = 1 (the single densest sample), q = 4 (index 4 of each sorted channel).
    std::vector<Vec3> s;
    for (int i = 0; i < 50; ++i) s.push_back({0.5 + 0.005 * i, 0.4 + 0.004 * i, 0.3 + 0.003 * i});
    s[17] = {0.05, 0.6, 0.6};  // densest by summed log density, yet bright in green and blue
    const Vec3 lo = P::denseEndEstimate(s);
    EXPECT_EQ(lo[0], 0.05);                 // the densest sample's red beats index 4 of red
    EXPECT_DOUBLE_EQ(lo[1], 0.4 + 0.004 * 4);  // green: index 4 of the sorted values is smaller
    EXPECT_DOUBLE_EQ(lo[2], 0.3 + 0.003 * 4);

    // 300 samples: k = 3, lower median of the three densest (equal scores keep sample order).
    std::vector<Vec3> many(300, Vec3{0.8, 0.8, 0.8});
    many[10] = {0.1, 0.1, 0.1};
    many[20] = {0.1, 0.1, 0.1};
    many[30] = {0.1, 0.1, 0.1};
    many[40] = {0.1, 0.1, 0.1};
    many[5] = {0.02, 0.02, 0.02};
    EXPECT_EQ(P::denseEndEstimate(many), (Vec3{0.1, 0.1, 0.1}));
}

TEST(AutoProfile, ThinNegativeWeight) {
    using P = NegativeAutoProfile;
    const Vec3 lo{0.1, 0.1, 0.1}, hi{0.8, 0.8, 0.8};
    EXPECT_EQ(P::thinNegativeWeight({}, lo, hi), 0.0);
    // Thin samples sit at the base (normalised density 0); the others at the dense end.
    struct Case { int thin; double want; };
    for (const Case c : {Case{0, 0}, Case{12, 0}, Case{20, 0.5}, Case{28, 1}, Case{60, 1}}) {
        std::vector<Vec3> s(100, lo);
        for (int i = 0; i < c.thin; ++i) s[std::size_t(i)] = hi;
        EXPECT_NEAR(P::thinNegativeWeight(s, lo, hi), c.want, 1e-12) << c.thin;
    }
    // No channel with a range: every sample has Y = 0, all thin.
    EXPECT_EQ(P::thinNegativeWeight({hi, lo}, hi, hi), 1.0);
}

TEST(AutoProfile, StretchDenseEnd) {
    using P = NegativeAutoProfile;
    // The log-density range of one channel, as the stretch measures it.
    const auto range = [](double lo, double hi) {
        const DensityNormalization n = densityNormalization(lo, hi);
        return n.logBase - std::log(std::max(1e-6, srgbDecode(lo) + n.flare));
    };
    // Dense ends whose log range from the base is exactly r.
    const auto loFor = [](double r, double hi) {
        const DensityNormalization n = densityNormalization(0, hi);
        return srgbEncode(std::exp(n.logBase - r) - n.flare);
    };
    const Vec3 hi{0.8, 0.7, 0.6};
    const Vec3 lo{loFor(0.4, 0.8), loFor(0.5, 0.7), loFor(0.7, 0.6)};
    EXPECT_EQ(P::stretchDenseEnd(lo, hi, 0), lo);
    EXPECT_EQ(P::stretchDenseEnd(lo, hi, -1), lo);
    EXPECT_EQ(P::stretchDenseEnd(lo, hi, kNaN), lo);
    // Median range 0.5, weight 0.5: k = 1.5, every range grows by it.
    const Vec3 half = P::stretchDenseEnd(lo, hi, 0.5);
    EXPECT_NEAR(range(half[0], hi[0]), 0.6, 1e-9);
    EXPECT_NEAR(range(half[1], hi[1]), 0.75, 1e-9);
    EXPECT_NEAR(range(half[2], hi[2]), 1.05, 1e-9);
    // Full weight: the median channel's range becomes 1.
    EXPECT_NEAR(range(P::stretchDenseEnd(lo, hi, 3)[1], hi[1]), 1.0, 1e-9);
    // A median range of 1 or more is left alone.
    const Vec3 deep{loFor(1.2, 0.8), loFor(1.05, 0.7), loFor(0.3, 0.6)};
    EXPECT_EQ(P::stretchDenseEnd(deep, hi, 1), deep);
    // A channel without range keeps its value while the others stretch.
    const Vec3 flat{0.8, loFor(0.5, 0.7), loFor(0.6, 0.6)};
    const Vec3 out = P::stretchDenseEnd(flat, hi, 1);
    EXPECT_EQ(out[0], 0.8);
    EXPECT_NEAR(range(out[1], hi[1]), 1.0, 1e-9);
}

TEST(AutoProfile, SampleExtremes) {
    using P = NegativeAutoProfile;
    const auto none = P::sampleExtremes({});
    EXPECT_FALSE(none.first || none.second);
    const auto one = P::sampleExtremes({{0.1, 0.2, 0.3}});
    EXPECT_EQ(*one.first, (Vec3{0.1, 0.2, 0.3}));
    EXPECT_EQ(*one.second, (Vec3{0.1, 0.2, 0.3}));
    // 65,536 samples: sorted indices 32 and 65,502.
    std::vector<Vec3> s(65536);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double v = double((i * 7919) % 65536);  // a permutation of 0…65535
        s[i] = {v, 65535 - v, v / 2};
    }
    const auto [lo, hi] = P::sampleExtremes(s);
    EXPECT_EQ(*lo, (Vec3{32, 32, 16}));
    EXPECT_EQ(*hi, (Vec3{65502, 65502, 32751}));
}

TEST(AutoProfile, SlideProfileBalancesTheMedians) {
    using P = NegativeAutoProfile;
    EXPECT_EQ(P::slideProfile({}, {}, {}), P::neutral());
    EXPECT_EQ(P::slideProfile({0.5}, {0.5, 0.4}, {0.5}), P::neutral());

    // One value: lo = hi, every m is 0.001, gamma 1.
    const NegativeAutoProfile single = P::slideProfile({0.3}, {0.4}, {0.5});
    EXPECT_EQ(single.lo, (Vec3{0.3, 0.4, 0.5}));
    EXPECT_EQ(single.hi, (Vec3{0.3, 0.4, 0.5}));
    EXPECT_EQ(single.gamma, (Vec3{1, 1, 1}));
    EXPECT_FALSE(single.sMin || single.sMax || single.positiveMatrix);

    std::vector<double> ramp(201);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = double(i) / 200;
    for (const double g : P::slideProfile(ramp, ramp, ramp).gamma) EXPECT_NEAR(g, 1.0, 1e-12);

    // A channel whose median sits far lower gets a gamma below 1, never below √0.5; one far higher gets one
    // above 1, never above √2.
    std::vector<double> dark(ramp), bright(ramp);
    for (auto& v : dark) v = v * v * v * v;
    for (auto& v : bright) v = std::pow(v, 0.1);
    const Vec3 g = P::slideProfile(ramp, dark, bright).gamma;
    EXPECT_LT(g[1], 1.0);
    EXPECT_GE(g[1], std::sqrt(0.5));
    EXPECT_GT(g[2], 1.0);
    EXPECT_LE(g[2], std::sqrt(2.0));
    const Vec3 extreme = P::slideProfile(ramp, std::vector<double>(201, 0.0), ramp).gamma;  // m = 0.001
    EXPECT_DOUBLE_EQ(extreme[1], std::sqrt(0.5));
}

TEST(AutoProfile, BlackAndWhiteTakesPercentilesAndNoGamma) {
    // 256 × 256: every pixel a distinct grey step in red, so the percentile indices are visible.
    cv::Mat px(256, 256, CV_8UC4);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) px.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(y), uchar(x), uchar(255 - y), 255);
    const NegativeAutoProfile p = NegativeAutoProfile::analyze(Image(px), FilmType::blackAndWhite);
    // Sorted indices 327 and 65,207 of 65,536 values, each value repeated 256 times.
    EXPECT_EQ(p.lo, (Vec3{1 / 255.0, 1 / 255.0, 1 / 255.0}));
    EXPECT_EQ(p.hi, (Vec3{254 / 255.0, 254 / 255.0, 254 / 255.0}));
    EXPECT_EQ(p.gamma, (Vec3{1, 1, 1}));
    EXPECT_EQ(p.densityGamma, (Vec3{1, 1, 1}));
    EXPECT_EQ(p.neutralGamma, (Vec3{1, 1, 1}));
    EXPECT_EQ(*p.sMin, (Vec3{0, 0, 0}));
    EXPECT_EQ(*p.sMax, (Vec3{1, 1, 1}));
    EXPECT_FALSE(p.positiveMatrix);
}

TEST(AutoProfile, ColourNegativeMediansGiveTheGammas) {
    // Left half at the dense end, right half at the base, one column of mid values: the inverted median
    // is the mid value's position.
    const Vec3 lo{0.2, 0.15, 0.1}, hi{0.8, 0.6, 0.45};
    cv::Mat px(100, 201, CV_32FC4);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 201; ++x) {
            const Vec3& v = x < 100 ? lo : x > 100 ? hi : Vec3{0.5, 0.35, 0.25};
            px.at<cv::Vec4f>(y, x) = cv::Vec4f(float(v[0]), float(v[1]), float(v[2]), 1);
        }
    const NegativeAutoProfile p = NegativeAutoProfile::analyze(Image(px), FilmType::colorNegative);
    EXPECT_NEAR(p.hi[0], 0.8, 0.5 / 255);
    EXPECT_NEAR(p.lo[1], 0.15, 0.5 / 255);
    EXPECT_TRUE(p.sMin && p.sMax);
    EXPECT_FALSE(p.positiveMatrix);
    for (int c = 0; c < 3; ++c) {
        const double mid = std::round(Vec3{0.5, 0.35, 0.25}[c] * 255) / 255;
        const double m = 0.95 * (p.hi[c] - mid) / (p.hi[c] - p.lo[c]);
        EXPECT_NEAR(p.gamma[c], std::log(0.45) / std::log(m), 1e-12) << c;
        const DensityNormalization n = densityNormalization(p.lo[c], p.hi[c]);
        EXPECT_NEAR(p.densityGamma[c], std::log(0.45) / std::log(0.95 * n.density(mid)), 1e-12) << c;
    }

    // The cached camera matrix is carried through as given; the measurement itself never sets one.
    const std::vector<double> matrix{1.1, -0.1, 0, 0, 1, 0, 0, -0.05, 1.05};
    EXPECT_EQ(NegativeAutoProfile::analyze(Image(px), FilmType::colorNegative, matrix).positiveMatrix, matrix);
}

TEST(AutoProfile, MostlyBaseFloorsTheMedian) {
    // Mostly film base: the inverted median is 0, floored at 0.001 before its logarithm.
    cv::Mat px(64, 64, CV_32FC4, cv::Scalar(0.2, 0.15, 0.1, 1));
    px(cv::Rect(0, 0, 64, 40)).setTo(cv::Scalar(0.8, 0.6, 0.45, 1));
    const NegativeAutoProfile thin = NegativeAutoProfile::analyze(Image(px), FilmType::colorNegative);
    EXPECT_TRUE(finite(thin));
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(thin.gamma[c], std::log(0.45) / std::log(0.001), 1e-12);
        EXPECT_NEAR(thin.densityGamma[c], std::log(0.45) / std::log(0.001), 1e-12);
    }
}

TEST(AutoProfile, NothingToMeasureGivesTheNeutralProfileAndOddInputsStayFinite) {
    const std::vector<double> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const FilmType film : {FilmType::colorNegative, FilmType::blackAndWhite, FilmType::positive}) {
        SCOPED_TRACE(int(film));
        EXPECT_EQ(NegativeAutoProfile::analyze(Image(), film), NegativeAutoProfile::neutral());
        EXPECT_EQ(NegativeAutoProfile::analyze(Image(cv::Mat(10, 10, CV_32FC4), RectD{0, 0, 0, 10}), film),
                  NegativeAutoProfile::neutral());
        NegativeAutoProfile withMatrix = NegativeAutoProfile::neutral();
        withMatrix.positiveMatrix = matrix;
        EXPECT_EQ(NegativeAutoProfile::analyze(Image(), film, matrix), withMatrix);

        // A flat grey frame, a frame of film base only, 1 × 1, 2 × 300, and NaN/kInf pixels.
        cv::Mat odd(40, 40, CV_32FC4, cv::Scalar(0.5, 0.5, 0.5, 1));
        for (int i = 0; i < 40; ++i) {
            odd.at<cv::Vec4f>(i, i) = cv::Vec4f(float(kNaN), float(kInf), -float(kInf), 1);
            odd.at<cv::Vec4f>(i, 39 - i) = cv::Vec4f(float(kInf), float(kNaN), 0.3f, float(kNaN));
        }
        for (const Image& image : {solid(50, 40, {0.5f, 0.5f, 0.5f, 1}), solid(64, 48, {0.85f, 0.6f, 0.42f, 1}),
                                   solid(1, 1, {0.3f, 0.4f, 0.5f, 1}), solid(2, 300, {0.6f, 0.3f, 0.2f, 1}),
                                   Image(odd)}) {
            const NegativeAutoProfile p = NegativeAutoProfile::analyze(image, film);
            EXPECT_TRUE(finite(p)) << image.pixels.cols << "x" << image.pixels.rows;
            for (int c = 0; c < 3; ++c) EXPECT_LE(p.lo[c], p.hi[c]);
        }
    }
    // A single pixel slide: lo = hi and gamma 1.
    const NegativeAutoProfile slide = NegativeAutoProfile::analyze(solid(1, 1, {0.2f, 0.4f, 0.6f, 1}), FilmType::positive);
    EXPECT_EQ(slide.lo, slide.hi);
    EXPECT_EQ(slide.gamma, (Vec3{1, 1, 1}));
    EXPECT_FALSE(slide.sMin || slide.sMax || slide.positiveMatrix);
    // A flat frame has no near-neutral mid-tones to balance.
    EXPECT_EQ(NegativeAutoProfile::analyze(solid(50, 40, {0.5f, 0.5f, 0.5f, 1}), FilmType::colorNegative).neutralGamma,
              (Vec3{1, 1, 1}));
}
