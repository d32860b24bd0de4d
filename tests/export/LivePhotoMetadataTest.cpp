// The pairing bytes: the key photo's maker note, the HEIC Exif item and the movie's boxes, read back from good
// and from damaged files.
#include "export/LiveComparisonExport.hpp"
#include "export/LivePhotoMetadata.hpp"
#include "imageio/Isobmff.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace morv {
namespace {

namespace LPM = LivePhotoMetadata;
namespace NCLW = NegativeCompareLiveWriter;
using Bytes = std::vector<std::uint8_t>;

const std::string kId = "0F8E3C2A-9B41-4D7E-A5C6-1E2D3F405162";

Bytes readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray b = f.readAll();
    return Bytes(b.begin(), b.end());
}

void writeAll(const QString& path, const Bytes& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

// A tiny real pair, written once for the whole program.
struct Pair {
    QTemporaryDir dir;
    QString heic, mov;
    Pair() {
        const NCLW::Composer c = LiveComparisonExport::makeComposer(cv::Mat(32, 48, CV_8UC4, cv::Scalar(10, 20, 30, 255)),
                                                                    cv::Mat(32, 48, CV_8UC4, cv::Scalar(200, 100, 50, 255)), {});
        heic = dir.filePath("p.HEIC");
        mov = dir.filePath("p.MOV");
        NCLW::write(c, NCLW::LiveTarget{mov, QString::fromStdString(kId)}, std::nullopt);
        NCLW::writeStill(c, QString::fromStdString(kId), heic);
    }
};
const Pair& pair() {
    static Pair p;
    return p;
}

TEST(LivePhotoMetadata, MakerNoteRoundTripAndDamage) {
    const Bytes exif = LPM::buildKeyPhotoExif(kId, 1);
    EXPECT_EQ(LPM::readMakerNoteContentIdentifier(exif), kId);

    // Every truncation reads as absent (or, past the identifier's end, still whole), never out of bounds.
    for (std::size_t n = 0; n < exif.size(); ++n) {
        const auto got = LPM::readMakerNoteContentIdentifier(std::span(exif).first(n));
        EXPECT_TRUE(!got || *got == kId) << n;
    }
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const auto u32At = [](Bytes& b, std::size_t at, std::uint32_t v) { isobmff::patchUint(b, at, v, 4); };
    const Case cases[] = {
        {"unknown byte order", [](Bytes& b) { b[0] = 'X'; }},
        {"wrong magic", [](Bytes& b) { b[3] = 43; }},
        {"IFD0 outside", [&](Bytes& b) { u32At(b, 4, 0xFFFFFFF0u); }},
        {"Exif IFD outside", [&](Bytes& b) { u32At(b, 8 + 2 + 12 + 8, 0x7FFFFFFFu); }},
        {"maker note outside", [&](Bytes& b) { u32At(b, 38 + 2 + 8, 0xFFFFFF00u); }},
        {"maker note huge", [&](Bytes& b) { u32At(b, 38 + 2 + 4, 0xFFFFFFFFu); }},
        {"not an Apple note", [](Bytes& b) { b[56] = 'B'; }},
        {"note byte order", [](Bytes& b) { b[56 + 12] = 'Q'; }},
        {"identifier not text", [](Bytes& b) { b[56 + 14 + 2 + 3] = 3; }},
        {"identifier outside the note", [&](Bytes& b) { u32At(b, 56 + 14 + 2 + 8, 0x10000u); }},
        {"identifier entry missing", [](Bytes& b) { b[56 + 14 + 3] = 0x12; }},
        {"entry count overruns", [](Bytes& b) {
             b[56 + 14] = 0xFF;
             b[56 + 14 + 3] = 0x12;
         }},
    };
    for (const Case& c : cases) {
        Bytes damaged = exif;
        c.damage(damaged);
        EXPECT_FALSE(LPM::readMakerNoteContentIdentifier(damaged)) << c.name;
    }
}

TEST(LivePhotoMetadata, HeifExifItemAndDamage) {
    const Bytes file = readAll(pair().heic);
    const auto exif = LPM::heifExifBlock(file);
    ASSERT_TRUE(exif);
    EXPECT_EQ(LPM::readMakerNoteContentIdentifier(*exif), kId);
    for (std::size_t n : {std::size_t(0), std::size_t(7), std::size_t(40), file.size() / 3, file.size() - 1})
        EXPECT_FALSE(LPM::heifExifBlock(std::span(file).first(n))) << n;
    Bytes garbage(600, 0xA5);
    EXPECT_FALSE(LPM::heifExifBlock(garbage));
    // A movie has no Exif item.
    EXPECT_FALSE(LPM::heifExifBlock(readAll(pair().mov)));
}

TEST(LivePhotoMetadata, MovieBoxesAndDamage) {
    const Bytes file = readAll(pair().mov);
    const LPM::MovieInfo info = LPM::readMovieInfo(file);
    EXPECT_EQ(info.contentIdentifier, kId);
    EXPECT_EQ(info.metadataTrackIdentifiers, (std::vector<std::string>{LPM::kStillImageTimeIdentifier}));
    EXPECT_TRUE(info.hasStillImageTime());

    // The old moov is kept as free space; exactly one moov follows the new mdat.
    const auto top = isobmff::scanTopLevel(file);
    std::vector<std::string> types;
    for (const auto& e : top) types.push_back(isobmff::fourccString(e.type));
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(types.end() - 3, types.end()), (std::vector<std::string>{"free", "mdat", "moov"}));

    // Truncated or scrambled movies: a parse error or absent values, never a crash or a false pair.
    for (std::size_t n : {std::size_t(3), std::size_t(30), file.size() / 2, file.size() - 5}) {
        try {
            const LPM::MovieInfo got = LPM::readMovieInfo(std::span(file).first(n));
            EXPECT_FALSE(got.contentIdentifier && got.hasStillImageTime()) << n;
        } catch (const isobmff::ParseError&) {
        }
    }
    // Damage inside the new moov: its keys, its ilst and its mebx.
    const std::size_t moovAt = top.back().offset;
    const auto findIn = [&](const std::string& needle) {
        const auto it = std::search(file.begin() + std::ptrdiff_t(moovAt), file.end(), needle.begin(), needle.end());
        return std::size_t(it - file.begin());
    };
    // The movie-level keys (a full box with one entry), not the keys of the sample description.
    const std::string movieKeys("keys\0\0\0\0\0\0\0\1", 12);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"key count overruns", [&](Bytes& b) { isobmff::patchUint(b, findIn(movieKeys) + 8, 1000, 4); }},
        {"key shorter than its header", [&](Bytes& b) { isobmff::patchUint(b, findIn(movieKeys) + 12, 3, 4); }},
        {"value of another type", [&](Bytes& b) { isobmff::patchUint(b, findIn("data") + 4, 23, 4); }},
        {"mebx key declaration cut", [&](Bytes& b) { isobmff::patchUint(b, findIn("keyd") - 4, 6, 4); }},
        {"moov size past the end", [&](Bytes& b) { isobmff::patchUint(b, moovAt, 0x7FFFFFFF, 4); }},
    };
    for (const Case& c : cases) {
        Bytes damaged = file;
        c.damage(damaged);
        try {
            const LPM::MovieInfo got = LPM::readMovieInfo(damaged);
            EXPECT_FALSE(got.contentIdentifier == kId && got.hasStillImageTime()) << c.name;
        } catch (const isobmff::ParseError&) {
        }
        // Through the pair check the same files give absent values, not an error.
        QTemporaryDir dir;
        writeAll(dir.filePath("m.MOV"), damaged);
        const NCLW::PairReport report = NCLW::verifyPair(pair().heic, dir.filePath("m.MOV"));
        EXPECT_EQ(report.stillIdentifier, QString::fromStdString(kId));
        EXPECT_FALSE(report.movieIdentifier == QString::fromStdString(kId) && report.hasStillImageTime) << c.name;
    }
    // Missing files.
    EXPECT_EQ(NCLW::verifyPair("/nonexistent/a.HEIC", "/nonexistent/a.MOV"), NCLW::PairReport{});
}

TEST(LivePhotoMetadata, PostPassRefusesWhatItCantExtend) {
    QTemporaryDir dir;
    // No movie box: refused, file untouched.
    const QString plain = dir.filePath("plain.MOV");
    Bytes noMoov = isobmff::serialize(isobmff::Box::leaf(isobmff::fourcc("ftyp"), {'q', 't', ' ', ' ', 0, 0, 0, 0}));
    writeAll(plain, noMoov);
    EXPECT_THROW(LPM::addLivePhotoMetadata(plain, kId, 2.5, 1.0 / 30), std::runtime_error);
    EXPECT_EQ(readAll(plain), noMoov);
    // Already paired: a second pass would give two identifiers, so it is refused and the file kept.
    const QString twice = dir.filePath("twice.MOV");
    const Bytes paired = readAll(pair().mov);
    writeAll(twice, paired);
    EXPECT_THROW(LPM::addLivePhotoMetadata(twice, "OTHER", 2.5, 1.0 / 30), std::runtime_error);
    EXPECT_EQ(readAll(twice), paired);
    EXPECT_THROW(LPM::addLivePhotoMetadata(dir.filePath("missing.MOV"), kId, 2.5, 1.0 / 30), std::runtime_error);
}

} // namespace
} // namespace morv
