// The image side of edge-print reading: stretching, windows, stacking, the two passes over the four
// orientations, and real recognition of rendered rebate text.
#include "roll/EdgePrint.hpp"

#include "support/EdgePrintFixtures.hpp"

#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <functional>
#include <latch>
#include <random>

#include <unistd.h>

using namespace morv;

TEST(EdgePrintImage, StretchesBetweenTheTwoAndNinetyEightPercentValues) {
    std::vector<std::uint16_t> values;
    for (int i = 0; i <= 100; ++i) values.push_back(std::uint16_t(i * 600));  // lo = 1200, hi = 58800
    const auto out = stretchEdgePrintStrip(values);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), values.size());
    EXPECT_EQ((*out)[0], 0);  // below lo: clamped
    EXPECT_EQ((*out)[2], 0);
    EXPECT_EQ((*out)[25], 61);   // (15000 − 1200) / 57600 × 255 = 61.09
    EXPECT_EQ((*out)[50], 128);  // (30000 − 1200) / 57600 × 255 = 127.5, half away from zero
    EXPECT_EQ((*out)[98], 255);
    EXPECT_EQ((*out)[100], 255);  // above hi: clamped

    // Too flat to hold print: the 2 % and 98 % values differ by less than 1600.
    std::vector<std::uint16_t> flat(1000, 30000);
    for (std::size_t i = 0; i < flat.size(); i += 2) flat[i] = 31599;
    EXPECT_FALSE(stretchEdgePrintStrip(flat));
    for (std::size_t i = 0; i < flat.size(); i += 2) flat[i] = 31600;
    EXPECT_TRUE(stretchEdgePrintStrip(flat));
    // Outliers beyond 2 % do not count as contrast.
    std::vector<std::uint16_t> speck(1000, 20000);
    speck[3] = 65535;
    EXPECT_FALSE(stretchEdgePrintStrip(speck));
    EXPECT_FALSE(stretchEdgePrintStrip({}));
}

TEST(EdgePrintImage, WindowsOfAtMostTenToOne) {
    using W = std::vector<ColumnRange>;
    struct Case {
        int width, height;
        W windows;
    };
    const Case cases[] = {
        {100, 5, {{0, 50}, {35, 85}, {50, 100}}},
        {50, 5, {{0, 50}}},
        {30, 5, {{0, 30}}},
        {51, 5, {{0, 50}, {1, 51}}},
        {120, 5, {{0, 50}, {35, 85}, {70, 120}}},  // the third window ends exactly at the width
        {1400, 77, {{0, 770}, {539, 1309}, {630, 1400}}},
        {0, 5, {}},
        {100, 0, {}},
        {-3, 5, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(edgePrintWindows(c.width, c.height), c.windows) << c.width << "x" << c.height;
}

TEST(EdgePrintImage, StacksPiecesWithBandsOfTheirOwnMedian) {
    const auto piece = [](int w, int h, std::uint8_t base) {
        EdgePrintPiece p{{}, w, h};
        for (int i = 0; i < w * h; ++i) p.pixels.push_back(std::uint8_t(base + i));
        return p;
    };
    for (auto [tallest, gap] : {std::pair{7, 4}, {8, 4}, {12, 6}, {1, 4}})
        EXPECT_EQ(edgePrintStackGap({piece(3, 2, 0), piece(3, tallest, 0)}), gap) << tallest;

    // A 3 × 2 piece (values 10…15, median 13) over a 2 × 1 piece (values 50, 51, median 51), gap 2.
    const GreyImage8 img = stackEdgePrintPieces({piece(3, 2, 10), piece(2, 1, 50)}, 2);
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.height, 5);
    EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{10, 11, 12, 13, 14, 15,  // first piece
                                                     13, 13, 13, 13, 13, 13,  // band in its median
                                                     50, 51, 51}));           // padded with its own median
    EXPECT_EQ(invertGrey({0, 10, 255}), (std::vector<std::uint8_t>{255, 245, 0}));
}

namespace {

// A recogniser that replays scripted answers and records what it was shown.
class ScriptedRecognizer final : public TextRecognizer {
public:
    std::vector<std::vector<std::string>> answers;  // one per call; missing calls answer nothing
    std::vector<ImageOrientation> orientations;
    std::vector<std::uint8_t> firstPixels;

    std::vector<std::string> recognizeTextLines(const GreyImage8& image, ImageOrientation orientation) override {
        orientations.push_back(orientation);
        firstPixels.push_back(image.pixels.empty() ? 0 : image.pixels.front());
        const std::size_t call = orientations.size() - 1;
        return call < answers.size() ? answers[call] : std::vector<std::string>{};
    }
};

// A strip dark at its first pixel, with enough contrast to survive stretching.
EdgePrintStrip printedStrip() {
    EdgePrintStrip s{EdgePrintStrip::Side::bottom, 40, 8, std::vector<std::uint16_t>(320, 5000)};
    for (std::size_t i = 40; i < s.pixels.size(); i += 3) s.pixels[i] = 50000;
    return s;
}

const std::vector<EdgePrintRow> tableRows{{"KODAK 400TX", "kodak-tri-x-400", EdgePrintRow::Verified::photo, false}};

} // namespace

TEST(EdgePrintPasses, InvertedPassRunsOnlyWhenTheFirstPassFoundNoLine) {
    using O = ImageOrientation;
    const std::vector<O> fourOrientations{O::up, O::down, O::upMirrored, O::downMirrored};
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<Lines> answers;
        std::size_t calls;
        std::optional<EdgePrintResult> expected;
    };
    const FilmStock triX = FilmStock::catalog()[17];
    ASSERT_EQ(triX.id, "kodak-tri-x-400");
    const Case cases[] = {
        {"nothing anywhere: both passes", {}, 8, std::nullopt},
        {"a useless line keeps the inverted pass away", {{"---"}}, 4, std::nullopt},
        {"any line in a later orientation also does", {{}, {}, {}, {"zz"}}, 4, EdgePrintResult{"ZZ", std::nullopt}},
        {"a match ends the work at once", {{"noise"}, {"KODAK 4OOTX 5063"}}, 2,
         EdgePrintResult{"KODAK 4OOTX 5063", EdgePrintMatch{EdgePrintMatch::Case::autoFill, triX}}},
        // One printed line read three ways, best first: only the second reading names the stock.
        {"every reading of a line is matched", {{"KODAK 4OOTK 5063", "KODAK 4OOTX 5063", "K0DAK 4OOTK 5063"}}, 1,
         EdgePrintResult{"KODAK 4OOTX 5063", EdgePrintMatch{EdgePrintMatch::Case::autoFill, triX}}},
        {"read only inverted", {{}, {}, {}, {}, {}, {}, {"kodak 400tx"}}, 7,
         EdgePrintResult{"KODAK 400TX", EdgePrintMatch{EdgePrintMatch::Case::autoFill, triX}}},
        {"lines of all orientations are matched together at the end", {{"abc"}, {"kodak 12345"}}, 4,
         EdgePrintResult{"KODAK 12345", std::nullopt}},
    };
    for (const Case& c : cases) {
        ScriptedRecognizer fake;
        fake.answers = c.answers;
        EXPECT_EQ(recognizeEdgePrint({printedStrip()}, tableRows, fake), c.expected) << c.name;
        ASSERT_EQ(fake.orientations.size(), c.calls) << c.name;
        for (std::size_t i = 0; i < c.calls; ++i) {
            EXPECT_EQ(fake.orientations[i], fourOrientations[i % 4]) << c.name << " call " << i;
            // The first pass sees the stretched strip (dark = 0), the second its inverse.
            EXPECT_EQ(fake.firstPixels[i], i < 4 ? 0 : 255) << c.name << " call " << i;
        }
    }
}

TEST(EdgePrintPasses, StripsTooFlatOrMalformedNeverReachTheRecognizer) {
    ScriptedRecognizer fake;
    fake.answers = {{"KODAK 400TX"}};
    const EdgePrintStrip flat{EdgePrintStrip::Side::top, 40, 8, std::vector<std::uint16_t>(320, 20000)};
    const EdgePrintStrip mismatched{EdgePrintStrip::Side::top, 40, 9, printedStrip().pixels};
    const EdgePrintStrip empty{EdgePrintStrip::Side::left, 0, 0, {}};
    EXPECT_EQ(recognizeEdgePrint({flat, mismatched, empty}, tableRows, fake), std::nullopt);
    EXPECT_EQ(recognizeEdgePrint({}, tableRows, fake), std::nullopt);
    EXPECT_TRUE(fake.orientations.empty());
}

TEST(EdgePrintPasses, OrientationsTurnTheImage) {
    const GreyImage8 img{{1, 2, 3, 4, 5, 6}, 3, 2};  // rows (1 2 3), (4 5 6)
    using O = ImageOrientation;
    EXPECT_EQ(orientedGreyImage(img, O::up), img);
    EXPECT_EQ(orientedGreyImage(img, O::down).pixels, (std::vector<std::uint8_t>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(orientedGreyImage(img, O::upMirrored).pixels, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(orientedGreyImage(img, O::downMirrored).pixels, (std::vector<std::uint8_t>{4, 5, 6, 1, 2, 3}));
    EXPECT_TRUE(orientedGreyImage({{1, 2, 3}, 2, 2}, O::up).pixels.empty());
}

namespace {

using test::rebateFrame;

constexpr NegativeCrop analysisMargins{0.055, 0.055, 0.055, 0.055};

} // namespace

TEST(EdgePrintRecognition, ReadsRenderedRebateTextAndNamesTheStock) {
    const FilmStock triX = FilmStock::catalog()[17];
    for (auto [bright, upsideDown] : {std::pair{true, false}, {false, true}, {true, true}, {false, false}}) {
        const Image frame = rebateFrame(QStringLiteral("KODAK 400TX  5063  24"), bright, upsideDown);
        const auto strips = extractEdgePrintStrips(frame, analysisMargins);
        ASSERT_EQ(strips.size(), 4u);
        const auto result = recognizeEdgePrint(strips, tableRows);
        ASSERT_TRUE(result) << "bright " << bright << " upside down " << upsideDown;
        EXPECT_EQ(result->match, (EdgePrintMatch{EdgePrintMatch::Case::autoFill, triX}))
            << "bright " << bright << " upside down " << upsideDown << ": read " << result->ocrText;
        EXPECT_NE(result->ocrText.find("400TX"), std::string::npos) << result->ocrText;

        // The shipped table names no stock: the text is still returned.
        const auto unmatched = recognizeEdgePrint(strips, edgePrintRows());
        ASSERT_TRUE(unmatched);
        EXPECT_FALSE(unmatched->match);
    }
}

TEST(EdgePrintRecognition, BlankRebateGivesNoResult) {
    const Image frame = rebateFrame(QString(), true, false);
    EXPECT_EQ(recognizeEdgePrint(extractEdgePrintStrips(frame, analysisMargins), tableRows), std::nullopt);
    // A rebate with a smooth density ramp but no print.
    cv::Mat ramp(933, 1400, CV_32FC4);
    for (int c = 0; c < ramp.cols; ++c) ramp.col(c).setTo(cv::Scalar::all(0.1 + 0.6 * c / ramp.cols));
    EXPECT_EQ(recognizeEdgePrint(extractEdgePrintStrips(Image(ramp), analysisMargins), tableRows), std::nullopt);
}

TEST(EdgePrintRecognition, ThreadsReadAtTheSameTimeWithTheirOwnRecognizers) {
    const FilmStock triX = FilmStock::catalog()[17];
    const auto strips = extractEdgePrintStrips(rebateFrame(QStringLiteral("KODAK 400TX  5063  24"), true, false),
                                               analysisMargins);
    std::latch bothStarted(2);  // so that the two reads really overlap on two threads
    const auto read = [&] {
        bothStarted.arrive_and_wait();
        std::vector<std::optional<EdgePrintResult>> results;
        for (int i = 0; i < 3; ++i) results.push_back(recognizeEdgePrint(strips, tableRows));
        return std::pair{results, &TextRecognizer::forCurrentThread()};
    };
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    auto a = QtConcurrent::run(&pool, read);
    auto b = QtConcurrent::run(&pool, read);
    const auto [resultsA, recognizerA] = a.result();
    const auto [resultsB, recognizerB] = b.result();
    EXPECT_NE(recognizerA, recognizerB);
    for (const auto& results : {resultsA, resultsB})
        for (const auto& r : results) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->match, (EdgePrintMatch{EdgePrintMatch::Case::autoFill, triX}));
        }
}

namespace {

// The rebate strips of a roll of grainy black-and-white film with no print on it: clear film with dark grain
// specks, eight strips, as many as four frames give. Tesseract's layout analysis trips over some of them.
std::vector<EdgePrintStrip> grainyRebates(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<EdgePrintStrip> strips;
    for (int k = 0; k < 8; ++k) {
        EdgePrintStrip strip{EdgePrintStrip::Side(k % 4), 120, 60, std::vector<std::uint16_t>(120 * 60, 60000)};
        for (std::uint16_t& v : strip.pixels)
            if (random() % 100 < 10) v = std::uint16_t(random() % 30000);
        strips.push_back(std::move(strip));
    }
    return strips;
}

// What the process writes on its standard error while `run` runs: Leptonica writes there itself.
std::string standardErrorDuring(const std::function<void()>& run) {
    QTemporaryFile file;
    if (!file.open()) {
        ADD_FAILURE() << "no file for standard error";
        return {};
    }
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    file.seek(0);
    return file.readAll().toStdString();
}

} // namespace

// Reading the rebates of a grainy roll says nothing on standard error: Leptonica's messages about what
// Tesseract tripped over are not the user's business. At Leptonica's own level, they would be there.
TEST(EdgePrintRecognition, AGrainyRollIsReadWithoutLeptonicasMessages) {
    const unsigned rolls[] = {1, 2, 3, 4};
    for (const unsigned roll : rolls) {
        const std::string said = standardErrorDuring([&] { recognizeEdgePrint(grainyRebates(roll), tableRows); });
        EXPECT_EQ(said, "") << "roll " << roll;
    }

    const l_int32 ours = setMsgSeverity(DEFAULT_SEVERITY);
    const auto leptonicaSpeaks = [&] {
        for (const unsigned roll : rolls)
            if (standardErrorDuring([&] { recognizeEdgePrint(grainyRebates(roll), tableRows); }).find("Error in ") != std::string::npos)
                return true;
        return false;
    };
    const bool spoke = leptonicaSpeaks();
    setMsgSeverity(ours);
    EXPECT_TRUE(spoke) << "none of the rolls trips Tesseract any more: the case shows nothing";
}
