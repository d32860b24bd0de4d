// Camera colour matrices and the RAW gamut compression: the worked values, the statistics and their cache.
#include "negative/RawCameraMatrix.hpp"
#include "negative/RawGamutCompression.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace morv;
namespace Gamut = morv::RawGamutCompression;

namespace {

// Half a unit in the sixth decimal, as the expected matrices are written with six.
void expectRows(const RawCameraMatrix::Rows& m, const RawCameraMatrix::Rows& want) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], want[i][j], 5e-7) << i << "," << j;
}

// Builds an image one pixel high, so a test can address its pixels by column.
Image oneRow(const std::vector<cv::Vec4f>& pixels) {
    cv::Mat m(1, int(pixels.size()), CV_32FC4);
    for (int i = 0; i < int(pixels.size()); ++i) m.at<cv::Vec4f>(0, i) = pixels[i];
    return Image(m);
}

} // namespace

TEST(RawCameraMatrix, WorkedMatrices) {
    const RawCameraMatrix::Rows hasselblad{{{0.616481, 0.243430, 0.140090}, {0.073719, 0.694825, 0.231456}, {0.030380, 0.198880, 0.770740}}};
    // Relies on the Hasselblad entry being first in the table, as does the lookup test below.
    expectRows(RawCameraMatrix::rgbToCamera(RawCameraMatrix::table()[0].camXYZ), hasselblad);
    expectRows(RawCameraMatrix::generic(),
               {{{0.721338, 0.150830, 0.127832}, {0.075417, 0.708059, 0.216524}, {0.025783, 0.195872, 0.778345}}});
    // Each row is scaled to sum to 1, so white in RGB maps to white in the camera's space for
    // every source.
    for (const auto& e : RawCameraMatrix::genericSources())
        for (const auto& row : RawCameraMatrix::rgbToCamera(e.camXYZ)) EXPECT_NEAR(row[0] + row[1] + row[2], 1.0, 1e-12) << e.label;
}

// Make and model must both be present and both match. Case is ignored and extra words such as "AB"
// or "II" do no harm, but "907X" alone is not enough without the back's name. A miss returns the
// generic matrix under its own label rather than nothing.
TEST(RawCameraMatrix, LookupByMakeAndModel) {
    const struct {
        std::optional<QString> make, model;
        bool found;
    } cases[] = {
        {"Hasselblad", "X2D 100C", true},
        {"HASSELBLAD AB", "x2d 100c II", true},
        {"Hasselblad", "907X CFV 100C", true},
        {"Hasselblad", "907X", false},
        {"Canon", "X2D 100C", false},
        {std::nullopt, "X2D 100C", false},
        {"Hasselblad", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto m = RawCameraMatrix::lookup(c.make, c.model);
        EXPECT_EQ(m.label, c.found ? "Hasselblad 100C (X2D 100C / 907X CFV 100C)" : "generic")
            << c.make.value_or("-").toStdString() << " " << c.model.value_or("-").toStdString();
        expectRows(m.matrix, c.found ? RawCameraMatrix::rgbToCamera(RawCameraMatrix::table()[0].camXYZ) : RawCameraMatrix::generic());
    }
}

TEST(RawCameraMatrix, InvertAndApply) {
    // The second row is twice the first, so the determinant is zero and there is no inverse. The
    // next two inputs are refused for their shape.
    EXPECT_FALSE(RawCameraMatrix::invert(std::vector<std::vector<double>>{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}));
    EXPECT_FALSE(RawCameraMatrix::invert(std::vector<std::vector<double>>{{1, 0}, {0, 1}}));
    EXPECT_FALSE(RawCameraMatrix::invert(std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}}));
    const auto& g = RawCameraMatrix::generic();
    const auto inv = RawCameraMatrix::invert(g);
    ASSERT_TRUE(inv);
    // Matrix times its inverse is the identity.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            // The inverse comes back as nine values row by row, while the matrix itself is nested,
            // hence the two ways of indexing.
            for (int k = 0; k < 3; ++k) s += g[i][k] * (*inv)[3 * k + j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }

    const Image in = oneRow({{0.2f, -0.5f, 1.7f, 0.5f}, {1, 1, 1, 1}});
    // The identity must return −0.5 and 1.7 exactly, which shows that out-of-range values are not
    // clamped on the way.
    const Image same = RawCameraMatrix::apply({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, in);
    EXPECT_EQ(cv::norm(same.pixels, in.pixels, cv::NORM_INF), 0);
    const Image turned = RawCameraMatrix::apply(g, in);
    const cv::Vec4f white = turned.pixels.at<cv::Vec4f>(0, 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(white[c], 1.0f, 1e-6);  // rows sum to 1: white stays white
    // Red is the first row times the pixel: 0.1443 − 0.0754 + 0.2173 ≈ 0.2862.
    EXPECT_NEAR(turned.pixels.at<cv::Vec4f>(0, 0)[0], g[0][0] * 0.2 - g[0][1] * 0.5 + g[0][2] * 1.7, 1e-6);
    // The matrix covers the three colours, and alpha is passed through.
    EXPECT_EQ(turned.pixels.at<cv::Vec4f>(0, 0)[3], 0.5f);
}

TEST(RawGamut, WorkedPixelAndCurve) {
    // The scale is solved from a limit and a threshold, so that the curve takes that limit to 1.
    // These two pairs are the ones the worked pixel below uses.
    EXPECT_NEAR(Gamut::scaleFor(1.5, 0.9), 0.110871, 1e-6);
    EXPECT_NEAR(Gamut::scaleFor(1.2, 0.8), 0.321983, 1e-6);
    // A limit maps to exactly 1; values up to the threshold pass.
    for (double L : {1.01, 1.5, 4.0}) EXPECT_NEAR(Gamut::compress(L, 0.9, Gamut::scaleFor(L, 0.9)), 1.0, 1e-12) << L;
    EXPECT_EQ(Gamut::compress(0.9, 0.9, 0.2), 0.9);

    // Highlights and blue alone get a limit. The other limits stay empty, and an empty limit means
    // no compression there.
    Gamut::Limits limits;
    limits.highlight = 1.5;
    limits.gamut[2] = 1.2;
    const Image out = Gamut::apply(oneRow({{1.2f, 0.5f, -0.1f, 0.25f}}), limits);
    const cv::Vec4f p = out.pixels.at<cv::Vec4f>(0, 0);
    // Highlights come first: red 1.2 is above 0.9 and is pulled down to 0.98893.
    EXPECT_NEAR(p[0], 0.98893, 2e-5);
    EXPECT_NEAR(p[1], 0.5, 1e-6);
    // Blue is measured by its distance from the largest channel, after the highlight step:
    // (0.98893 + 0.1) / 0.98893 ≈ 1.101. The curve brings that to about 0.975, leaving 0.98893 ×
    // 0.025 ≈ 0.025. Measured against the old 1.2 it would end near 0.037, so the order of the
    // steps matters.
    EXPECT_NEAR(p[2], 0.02508, 2e-5);
    EXPECT_EQ(p[3], 0.25f);

    // Nothing to do: the very input comes back.
    const Image in = oneRow({{0.1f, 0.5f, 0.9f, 1}});
    // The same data pointer means the result shares the input's buffer, so writing into one would
    // change the other.
    EXPECT_EQ(Gamut::apply(in, {}).pixels.data, in.pixels.data);
}

TEST(RawGamut, Statistics) {
    // Entirely in range: both fractions 0, no limits.
    std::vector<Gamut::Sample> inside(100, {0.2, 0.5, 0.9});
    EXPECT_EQ(Gamut::analyze(inside), Gamut::Stats{});
    // No samples give the empty statistics, not a division by zero.
    EXPECT_EQ(Gamut::analyze({}), Gamut::Stats{});

    // 25,000 samples need 3 values per limit: two negative blue samples give none, three give one.
    std::vector<Gamut::Sample> many(25000, {0.5, 0.5, 0.5});
    many[0] = many[1] = {0.5, 0.5, -0.5};
    EXPECT_FALSE(Gamut::analyze(many).limits.gamut[2]);
    many[2] = {0.5, 0.5, -0.5};
    const auto three = Gamut::analyze(many);
    ASSERT_TRUE(three.limits.gamut[2]);
    // The distance of blue from the largest channel, relative to that channel: (0.5 − (−0.5)) /
    // 0.5 = 2.
    EXPECT_DOUBLE_EQ(*three.limits.gamut[2], 2.0);
    EXPECT_DOUBLE_EQ(three.outOfGamutFraction, 3.0 / 25000);

    // The 99th percentile must lie above 1.0001: exactly 1.0001 gives no highlight, 1.0002 does.
    for (const auto& [value, limited] : {std::pair{1.0001, false}, std::pair{1.0002, true}}) {
        // All 100 samples are equal, so any percentile is the value itself and the comparison with
        // the bound is tested directly.
        std::vector<Gamut::Sample> s(100, {value, 0.5, 0.5});
        const auto stats = Gamut::analyze(s);
        EXPECT_EQ(stats.limits.highlight.has_value(), limited) << value;
        // Samples are counted from 1 upwards, not from the limit's bound, so 1.0001 counts in full
        // although it sets no limit.
        EXPECT_DOUBLE_EQ(stats.overOneFraction, 1.0);
    }
    // Non-finite samples count in N but nowhere else.
    std::vector<Gamut::Sample> odd(4, {0.5, 0.5, 0.5});
    odd[0] = {std::nan(""), 2.0, 0.5};
    odd[1] = {2.0, 0.5, 0.5};
    // The first sample holds a 2.0 but is skipped for its NaN, and the second counts. One of four
    // gives 0.25, where leaving the skipped sample out of N would give 1/3.
    EXPECT_DOUBLE_EQ(Gamut::analyze(odd).overOneFraction, 0.25);
}

// The cache is reached through free functions and outlives the test, so the keys are built on the
// temporary folder to keep them from meeting others.
TEST(RawGamut, CacheKeyAndOneMeasurementAtATime) {
    QTemporaryDir dir;
    const QString path = dir.filePath("f.nef");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    {
        QFile file(path);
        // Opened a second time because Qt sets the time through an open file. The first block has
        // closed the file by then, so creating it cannot change the time afterwards.
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000), QFileDevice::FileModificationTime);
    }
    // The key joins the path and the modification time in seconds, so a file changed on disk gets
    // a new key. A missing file gets time 0.0 instead of an error.
    EXPECT_EQ(Gamut::cacheKey(QUrl::fromLocalFile(path)), path + "|1700000000.0");
    EXPECT_EQ(Gamut::cacheKey(QUrl::fromLocalFile(dir.filePath("gone.nef"))), dir.filePath("gone.nef") + "|0.0");

    // Two files missing from the cache are measured one after the other, each once.
    std::atomic<int> running{0}, overlap{0}, measured{0};
    // The counter is above 1 only if another thread is inside the sampler at the same moment. The
    // 30 ms pause keeps each call there long enough for an overlap to show.
    auto sampler = [&] {
        if (++running > 1) ++overlap;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++measured;
        --running;
        return std::vector<Gamut::Sample>(10, {1.5, 0.5, -0.2});
    };
    const QString a = dir.filePath("a") + "|1.0", b = dir.filePath("b") + "|1.0";
    std::vector<std::thread> threads;
    // Each key is requested twice, so a count of 2 means the second request took the first one's
    // result. The key is captured by value because the list it comes from ends with the loop.
    for (const QString& key : {a, b, a, b}) threads.emplace_back([&, key] { EXPECT_TRUE(Gamut::statsFor(key, sampler)); });
    // The counters and the cache are read after every thread has finished. The sampler and the
    // counters are captured by reference and must outlive the threads.
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlap, 0);
    EXPECT_EQ(measured, 2);
    EXPECT_TRUE(Gamut::cachedStats(a));
    // The window's note finds the newest measurement by the path alone, with no look at the file.
    EXPECT_TRUE(Gamut::latestStats(dir.filePath("a")));
    EXPECT_FALSE(Gamut::latestStats(dir.filePath("c")));

    // A file without samples stores nothing and is sampled again next time.
    int empties = 0;
    const QString c = dir.filePath("c") + "|1.0";
    // Both calls return nothing and both run the sampler. Had the empty result been cached, the
    // second call would not have sampled and the count would stay at 1.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(Gamut::statsFor(c, [&] { ++empties; return std::vector<Gamut::Sample>{}; }));
    EXPECT_EQ(empties, 2);
    EXPECT_FALSE(Gamut::cachedStats(c));
    EXPECT_FALSE(Gamut::latestStats(dir.filePath("c")));
}
