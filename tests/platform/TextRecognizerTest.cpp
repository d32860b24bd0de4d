// Reading lines with the Tesseract stand-in: up to three readings per line, the engine's own first, and
// how the others are chosen from each symbol's alternatives.
#include "platform/TextRecognizer.hpp"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

using namespace morv;

namespace {

// Lines of dark bold print on light film, as a stretched rebate strip shows them, one band of 2 × the
// print's height per line.
GreyImage8 printedLines(const QStringList& lines, int pixelSize = 24) {
    qsizetype longest = 0;
    for (const QString& line : lines) longest = std::max(longest, line.size());
    const int band = 2 * pixelSize;
    QImage canvas(pixelSize * int(longest) + 2 * pixelSize, band * int(lines.size()), QImage::Format_Grayscale8);
    canvas.fill(230);
    QPainter p(&canvas);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(QColor(30, 30, 30));
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRect(pixelSize / 2, i * band, canvas.width(), band), Qt::AlignVCenter | Qt::AlignLeft, lines[i]);
    p.end();
    GreyImage8 image{std::vector<std::uint8_t>(std::size_t(canvas.width()) * std::size_t(canvas.height())),
                     canvas.width(), canvas.height()};
    for (int y = 0; y < canvas.height(); ++y)
        std::memcpy(image.pixels.data() + std::size_t(y) * std::size_t(canvas.width()), canvas.constScanLine(y),
                    std::size_t(canvas.width()));
    return image;
}

void expectDistinctReadingsOf(const std::string& plain, const std::vector<std::string>& readings) {
    ASSERT_FALSE(readings.empty()) << plain;
    EXPECT_EQ(readings.front(), plain);
    // A clean print still leaves the engine doubting some symbol: the other readings must come through.
    EXPECT_GE(readings.size(), 2u) << plain;
    EXPECT_LE(readings.size(), 3u) << plain;
    for (std::size_t i = 0; i < readings.size(); ++i)
        for (std::size_t j = i + 1; j < readings.size(); ++j) EXPECT_NE(readings[i], readings[j]) << plain;
}

} // namespace

TEST(TextRecognizer, ReadsEachPrintedLineWithUpToThreeDistinctReadingsTheEnginesOwnFirst) {
    TextRecognizer& recognizer = TextRecognizer::forCurrentThread();
    for (const char* text : {"KODAK 400TX 5063 24", "ILFORD HP5 PLUS 12", "KODAK SAFETY FILM 5063"})
        for (int pixelSize : {16, 24}) {
            SCOPED_TRACE(testing::Message() << text << " at " << pixelSize << " px");
            expectDistinctReadingsOf(text, recognizer.recognizeTextLines(
                                               printedLines({QString::fromLatin1(text)}, pixelSize), ImageOrientation::up));
        }

    // Two lines: each line's readings together, in reading order.
    const auto readings =
        recognizer.recognizeTextLines(printedLines({QStringLiteral("KODAK 400TX"), QStringLiteral("5063 24")}),
                                      ImageOrientation::up);
    const auto second = std::find(readings.begin(), readings.end(), "5063 24");
    ASSERT_NE(second, readings.end());
    expectDistinctReadingsOf("KODAK 400TX", {readings.begin(), second});
    expectDistinctReadingsOf("5063 24", {second, readings.end()});

    EXPECT_TRUE(recognizer.recognizeTextLines(printedLines({QString()}), ImageOrientation::up).empty());
}

TEST(TextRecognizer, LineReadingsChangeOneSymbolEachTheLeastRiseInRatingFirst) {
    using P = SymbolChoices;
    const P gap{{" ", 0}};
    struct Case {
        const char* name;
        std::vector<P> places;
        std::vector<std::string> readings;
    };
    const Case cases[] = {
        {"no places", {}, {}},
        {"nothing but blanks", {gap, {{" ", 1}, {"A", 2}}}, {}},
        {"one place without doubt", {{{"K", 1}}}, {"K"}},
        {"the least rise first, whichever place it is in",
         {{{"H", 1}, {"N", 40}}, {{"P", 1}}, {{"5", 2}, {"S", 10}, {"6", 30}}},
         {"HP5", "HPS", "HP6"}},
        {"never more than three", {{{"A", 0}, {"B", 1}, {"C", 2}}, {{"D", 0}, {"E", 1}, {"F", 2}}}, {"AD", "BD", "AE"}},
        {"ties keep the earlier place first", {{{"A", 0}, {"B", 5}}, {{"C", 0}, {"D", 5}}}, {"AC", "BC", "AD"}},
        {"the engine's reading stays first though another rates better", {{{"O", 9}, {"0", 1}}}, {"O", "0"}},
        {"words keep their gap; blank and repeated alternatives are passed over",
         {{{"A", 0}, {" ", 1}, {"A", 2}}, gap, {{"B", 0}, {"8", 3}}},
         {"A B", "A 8"}},
        {"a change that spells an earlier reading again is dropped",
         {{{"a", 0}, {"ab", 1}}, {{"c", 0}, {"bc", 2}, {"d", 3}}},
         {"ac", "abc", "ad"}},
        {"a place without readings adds nothing", {{{"X", 0}, {"Y", 1}}, {}, {{"Z", 0}}}, {"XZ", "YZ"}},
        {"a rating that is no number ranks last",
         {{{"A", 0}, {"B", std::numeric_limits<float>::quiet_NaN()}}, {{"C", 0}, {"D", 80}}},
         {"AC", "AD", "BC"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lineReadings(c.places), c.readings) << c.name;
}

TEST(TextRecognizer, QuittingWhileAReadingRunsStopsItAndEndsEveryEngineFirst) {
    // A separate process: its own engines, its own statics, ended as the application ends.
    QProcess quit;
    quit.start(QStringLiteral(MORV_PROBE_DIR "/TextRecognitionQuitProbe"), {});
    ASSERT_TRUE(quit.waitForFinished(120000));
    const QByteArray out = quit.readAllStandardOutput(), err = quit.readAllStandardError();
    EXPECT_EQ(quit.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(quit.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(out, "quit while 1 reading(s) ran; after: 0 engine(s), 0 reading(s)\n") << err.toStdString();
    EXPECT_FALSE(err.contains("LEAK")) << err.toStdString();
    EXPECT_FALSE(err.contains("corrupted")) << err.toStdString();
}

TEST(TextRecognizer, EnginesAreKeptForTheNextReadingWhileTheirOwnerIsOpen) {
    // The test program's owner is open: a reading borrows an engine and gives it back for the next one.
    const GreyImage8 blank{std::vector<std::uint8_t>(64 * 32, 255), 64, 32};
    TextRecognizer::forCurrentThread().recognizeTextLines(blank, ImageOrientation::up);
    const int engines = TextRecognition::engineCount();
    EXPECT_GE(engines, 1);
    EXPECT_EQ(TextRecognition::readingCount(), 0);
    std::thread([&] { TextRecognizer::forCurrentThread().recognizeTextLines(blank, ImageOrientation::up); }).join();
    EXPECT_EQ(TextRecognition::engineCount(), engines) << "another thread reads with the engine given back";
}

// Readings run on many background threads at once. An engine handed on to another thread must not bring the
// engine's own thread team there: the team's threads outlive the reading and spin for work, which made
// readings on a busy machine many times slower.
TEST(TextRecognizer, AReadingOnAThreadThatBorrowsAnEngineStartsNoThreadsOfItsOwn) {
    const auto threadCount = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    const GreyImage8 print = printedLines({QStringLiteral("KODAK 400TX 5063 24")});
    // An engine made and given back on the test's thread, then borrowed by a thread of its own.
    ASSERT_FALSE(TextRecognizer::forCurrentThread().recognizeTextLines(print, ImageOrientation::up).empty());
    const qsizetype before = threadCount();
    qsizetype during = 0;
    std::thread([&] {
        const auto lines = TextRecognizer::forCurrentThread().recognizeTextLines(print, ImageOrientation::up);
        EXPECT_FALSE(lines.empty());
        during = threadCount();
    }).join();
    EXPECT_LE(during, before + 1) << "only the reading thread itself";
}
