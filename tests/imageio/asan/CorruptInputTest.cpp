// Damaged, cut-off and mislabelled files of every readable format. Built with AddressSanitizer and UBSan:
// a decoder that reads past a buffer or trips undefined behaviour fails here even when it returns an error.
#include "imageio/AreaReducer.hpp"
#include "imageio/BytePipe.hpp"
#include "imageio/GainMapImage.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageHeader.hpp"
#include "imageio/ImageSource.hpp"
#include "support/HeifGrid.hpp"
#include "support/ImageFixtures.hpp"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace morv;
using namespace morv::test;
using Kind = ImageReadError::Kind;

namespace {

struct Sample {
    const char* name;
    ImageFileType type;
    QByteArray bytes;
};

std::vector<Sample> validSamples(const QTemporaryDir& dir) {
    std::vector<Sample> out;
    const struct { const char* name; ImageFileType type; } formats[] = {
        {"jpg", ImageFileType::jpeg}, {"png", ImageFileType::png}, {"tif", ImageFileType::tiff}, {"heic", ImageFileType::heif}};
    DecodedImage img = gradient16(120, 80);
    img.iccProfile = displayP3Profile();
    const ImageProperties meta = allGroups();
    EncodeOptions options;
    options.metadata = &meta;
    for (const auto& f : formats) {
        const QString path = dir.filePath(QString("valid.") + f.name);
        encodeImage(img, f.type, path, options);
        out.push_back({f.name, f.type, fileBytes(path)});
    }
    const QString dng = dir.filePath("valid.dng");
    writeLinearDng(dng, 64, 48);
    out.push_back({"dng", ImageFileType::raw, fileBytes(dng)});
    return out;
}

// The four 64 × 64 tiles of a 2 × 2 HEIC grid.
std::vector<QByteArray> heicTiles(const QTemporaryDir& dir) {
    std::vector<QByteArray> tiles;
    for (int i = 0; i < 4; ++i) {
        const QString path = dir.filePath(QString("tile%1.heic").arg(i));
        encodeImage(gradient8(64, 64), ImageFileType::heif, path, {});
        tiles.push_back(fileBytes(path));
    }
    return tiles;
}

// Opens, decodes and reads the metadata of a file; returns the kind of failure, or nothing when it decoded.
std::optional<Kind> readAll(const QString& path) {
    try {
        const ImageSource source = ImageSource::open(path);
        (void)source.properties();
        const DecodedImage img = source.decode();
        EXPECT_FALSE(img.empty());
        return std::nullopt;
    } catch (const ImageReadError& e) {
        return e.kind();
    }
}

} // namespace

TEST(CorruptInput, CutOffFilesFailToDecode) {
    QTemporaryDir dir;
    for (const Sample& s : validSamples(dir)) {
        for (const double keep : {0.5, 0.9}) {
            SCOPED_TRACE(std::string(s.name) + " cut to " + std::to_string(keep));
            const QString path = dir.filePath(QString("cut.") + s.name);
            writeBytes(path, s.bytes.left(int(s.bytes.size() * keep)));
            EXPECT_EQ(readAll(path), Kind::cannotReadImage);
        }
        const QString headerOnly = dir.filePath(QString("head.") + s.name);
        writeBytes(headerOnly, s.bytes.left(24));
        EXPECT_EQ(readAll(headerOnly), Kind::cannotReadImage) << s.name;
    }
}

TEST(CorruptInput, RightSignatureWrongContentFailsToDecode) {
    QTemporaryDir dir;
    std::mt19937 rng(7);
    for (const Sample& s : validSamples(dir)) {
        QByteArray bytes = s.bytes;
        for (int i = 16; i < bytes.size(); ++i) bytes[i] = char(rng());
        const QString path = dir.filePath(QString("garbage.") + s.name);
        writeBytes(path, bytes);
        EXPECT_EQ(readAll(path), Kind::cannotReadImage) << s.name;
    }
}

TEST(CorruptInput, DamagedBytesNeverCrash) {
    // Damage inside compressed data may go unnoticed (the picture is then merely wrong), so only a clean
    // outcome is required: an image or the decode error.
    QTemporaryDir dir;
    std::mt19937 rng(11);
    for (const Sample& s : validSamples(dir)) {
        for (int round = 0; round < 12; ++round) {
            QByteArray bytes = s.bytes;
            const int at = 8 + int(rng() % unsigned(bytes.size() - 8));
            const int length = 1 + int(rng() % 48u);
            for (int i = at; i < std::min<int>(bytes.size(), at + length); ++i) bytes[i] = char(rng());
            const QString path = dir.filePath(QString("damaged.") + s.name);
            writeBytes(path, bytes);
            const auto result = readAll(path);
            EXPECT_TRUE(!result || *result == Kind::cannotReadImage) << s.name << " round " << round;
        }
    }
}

TEST(CorruptInput, HeaderReaderTakesOnlyWhatTheHeaderSays) {
    QTemporaryDir dir;
    std::mt19937 rng(13);
    for (const Sample& s : validSamples(dir)) {
        const QString path = dir.filePath(QString("header.") + s.name);
        writeBytes(path, s.bytes);
        const auto header = readImageHeader(path, s.type);
        ASSERT_TRUE(header) << s.name;
        EXPECT_EQ(header->width, s.type == ImageFileType::raw ? 64 : 120) << s.name;
        EXPECT_EQ(header->height, s.type == ImageFileType::raw ? 48 : 80) << s.name;
        // A file cut inside its header gives nothing; damaged headers give nothing or some size, never a crash
        // or an overread (this program runs under AddressSanitizer and UBSan).
        for (int round = 0; round < 24; ++round) {
            QByteArray bytes = s.bytes.left(round < 8 ? round * 6 : s.bytes.size());
            if (round >= 8) {
                const int at = 2 + int(rng() % 200u);
                for (int i = at; i < std::min<int>(bytes.size(), at + 1 + int(rng() % 16u)); ++i) bytes[i] = char(rng());
            }
            writeBytes(path, bytes);
            const auto damaged = readImageHeader(path, s.type);
            // Foretelling a reduced decode's memory from the damaged fields is no riskier.
            const auto reduced = readImageHeader(path, s.type, DecodeOptions{.minimumLongEdge = 40, .sharpLongEdge = 20});
            EXPECT_EQ(bool(reduced), bool(damaged)) << s.name;
            if (round < 4) {
                EXPECT_FALSE(damaged) << s.name << " cut to " << bytes.size();
            }
        }
    }
}

TEST(CorruptInput, ContentDecidesNotTheName) {
    QTemporaryDir dir;
    const std::vector<Sample> samples = validSamples(dir);
    // Each valid file stored under the next format's extension still decodes as what it is.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        const QString path = dir.filePath(QString("mislabelled.") + samples[(i + 1) % samples.size()].name);
        writeBytes(path, s.bytes);
        EXPECT_EQ(ImageSource::open(path).type(), s.type) << s.name;
        EXPECT_EQ(readAll(path), std::nullopt) << s.name;
    }
    struct Case { const char* name; QByteArray bytes; };
    const Case notImages[] = {
        {"empty.jpg", QByteArray()},
        {"text.heic", QByteArray("this is not a picture, only some text\n")},
        {"zeros.png", QByteArray(4096, '\0')},
        {"pdf.tif", QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n")},
    };
    for (const auto& c : notImages) {
        const QString path = dir.filePath(c.name);
        writeBytes(path, c.bytes);
        EXPECT_EQ(readAll(path), Kind::cannotReadImage) << c.name;
    }
    EXPECT_EQ(readAll(dir.filePath("missing.jpg")), Kind::cannotCreateSource);
    QDir(dir.path()).mkdir("folder.png");
    EXPECT_EQ(readAll(dir.filePath("folder.png")), Kind::cannotCreateSource);
}

TEST(CorruptInput, CutOffFilesFailWhileReducedToTheFinalSize) {
    // Rows reach the reducer on a thread of its own: a file that ends early, after several bands or within
    // the first, still fails with the read error, and a whole one arrives at the final size.
    QTemporaryDir dir;
    const DecodedImage img = gradient16(300, 220);
    DecodeOptions options;
    options.minimumLongEdge = 140;
    options.sharpLongEdge = 70;
    for (const auto& [name, type] : {std::pair("jpg", ImageFileType::jpeg), {"png", ImageFileType::png}, {"tif", ImageFileType::tiff}}) {
        const QString whole = dir.filePath(QString("whole.") + name);
        encodeImage(img, type, whole, {});
        EXPECT_EQ(ImageSource::open(whole).decode(options).pixels.size(), cv::Size(70, 51)) << name;
        const QByteArray bytes = fileBytes(whole);
        for (const double keep : {0.1, 0.6, 0.95}) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(keep));
            const QString path = dir.filePath(QString("cut.") + name);
            writeBytes(path, bytes.left(int(bytes.size() * keep)));
            try {
                ImageSource::open(path).decode(options);
                ADD_FAILURE() << "decoded";
            } catch (const ImageReadError& e) {
                EXPECT_EQ(e.kind(), Kind::cannotReadImage);
            }
        }
    }
}

TEST(CorruptInput, BrokenHeicGridsFailCleanly) {
    // Grid pictures are read tile by tile when reduced: a grid missing a tile, a tile whose data lies
    // outside the file, or a grid larger than its tiles fail with a read error. At full size libheif
    // reads the grid; it accepts a grid its tiles don't fill, so that case may decode there.
    QTemporaryDir dir;
    const std::vector<QByteArray> tiles = heicTiles(dir);
    enum Expect { decodes, fails, failsReduced };
    const struct {
        const char* name;
        cv::Size size;
        GridFault fault;
        Expect expect;
    } cases[] = {
        {"valid", {120, 100}, GridFault::none, decodes},
        {"tile missing", {120, 100}, GridFault::missingTile, fails},
        {"tile outside the file", {120, 100}, GridFault::tileOutsideFile, fails},
        {"grid larger than its tiles", {129, 100}, GridFault::none, failsReduced},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath("grid.heic");
        writeBytes(path, heifGrid(tiles, 2, 2, c.size, c.fault));
        for (const std::optional<int> limit : {std::optional<int>(), std::optional<int>(50)}) {
            SCOPED_TRACE(std::string(c.name) + (limit ? " reduced" : " full size"));
            DecodeOptions o;
            o.minimumLongEdge = limit;
            try {
                const DecodedImage img = ImageSource::open(path).decode(o);
                EXPECT_TRUE(c.expect == decodes || (c.expect == failsReduced && !limit));
                EXPECT_EQ(img.pixels.size(), limit ? fitLongEdge(c.size, *limit) : c.size);
            } catch (const ImageReadError& e) {
                EXPECT_NE(c.expect, decodes) << e.what();
                EXPECT_EQ(e.kind(), Kind::cannotReadImage);
            }
        }
    }
}

TEST(CorruptInput, ASizeNoPictureCanHaveIsUnreadableNotOutOfMemory) {
    // Sizes past what any decoder here takes are the file's fault: the decode says it can't read the image,
    // never that memory ran out, whatever the machine has.
    QTemporaryDir dir;
    const std::vector<QByteArray> tiles = heicTiles(dir);
    const QString plainPath = dir.filePath("plain.heic");
    encodeImage(gradient8(120, 80), ImageFileType::heif, plainPath, {});
    // Every image spatial extent ("ispe": four bytes of version and flags, then width and height) made w × h.
    const auto extent = [](QByteArray bytes, quint32 w, quint32 h) {
        for (qsizetype at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4)) {
            for (int i = 0; i < 4; ++i) {
                bytes[at + 8 + i] = char(w >> (24 - 8 * i));
                bytes[at + 12 + i] = char(h >> (24 - 8 * i));
            }
        }
        return bytes;
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"a grid of 65535 × 65535", heifGrid(tiles, 2, 2, {65535, 65535})},
        {"a size box of 2^31−1 × 1", extent(fileBytes(plainPath), 0x7fffffffu, 1)},
        {"a size box of 65535 × 65535", extent(fileBytes(plainPath), 65535, 65535)},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath("impossible.heic");
        writeBytes(path, c.bytes);
        for (const std::optional<int> limit : {std::optional<int>(), std::optional<int>(50)}) {
            SCOPED_TRACE(std::string(c.name) + (limit ? " reduced" : " full size"));
            DecodeOptions o;
            o.minimumLongEdge = limit;
            try {
                (void)ImageSource::open(path).decode(o);
                ADD_FAILURE() << "decoded";
            } catch (const ImageReadError& e) {
                EXPECT_EQ(e.kind(), Kind::cannotReadImage) << e.what();
            }
        }
    }
}

TEST(CorruptInput, DamagedGainMapFilesNeverCrashTheFinder) {
    // Gain-map files of both kinds, cut, overwritten and damaged: the finder gives a map or nothing, and a
    // map it gives either decodes or fails with the decode error.
    QTemporaryDir dir;
    DecodedImage primary = gradient8(96, 64);
    cv::Mat map(16, 24, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    gainmap::Metadata metadata;
    metadata.gainMapMax.fill(2);
    metadata.alternateHdrHeadroom = 2;
    const QString jpeg = dir.filePath("valid.jpg"), heic = dir.filePath("valid.heic");
    gainmap::writeFile(jpeg, gainmap::encodeJpeg(primary, [&] { return map; }, metadata, {}));
    gainmap::writeFile(heic, gainmap::encodeHeic(primary, [&] { return map; }, metadata, {}));
    std::mt19937 rng(5);
    for (const QString& valid : {jpeg, heic}) {
        const QByteArray bytes = fileBytes(valid);
        ASSERT_TRUE(gainmap::findGainMap(valid).has_value());
        std::vector<QByteArray> variants;
        for (const double keep : {0.02, 0.1, 0.3, 0.5, 0.8, 0.99}) variants.push_back(bytes.left(int(bytes.size() * keep)));
        for (int round = 0; round < 40; ++round) {
            QByteArray damaged = bytes;
            // Most structure sits in the first few hundred bytes (markers, boxes) and at the map's start.
            const int span = round % 2 ? damaged.size() : std::min<int>(damaged.size(), 800);
            const int at = 2 + int(rng() % unsigned(span - 2));
            const int length = 1 + int(rng() % 6u);
            for (int i = at; i < std::min<int>(damaged.size(), at + length); ++i) damaged[i] = char(rng());
            variants.push_back(damaged);
        }
        for (const QByteArray& v : variants) {
            const auto found = gainmap::findGainMap(std::span(reinterpret_cast<const std::uint8_t*>(v.constData()), std::size_t(v.size())));
            if (!found) continue;
            try {
                EXPECT_FALSE(gainmap::decodeGainMap(*found).empty());
            } catch (const ImageReadError&) {
            }
        }
    }
}

TEST(CorruptInput, StreamedJpegJudgesDamageAsTheWholeFile) {
    // The JPEG read from a pipe while it arrives must fail, or give the same picture, exactly where the
    // whole buffer does; and a damaged file passes as the same picture only when it decodes alike.
    QTemporaryDir dir;
    const QByteArray good = validSamples(dir).front().bytes;
    const auto asSpan = [](const QByteArray& b) { return std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())); };
    const cv::Mat goodPixels = gainmap::decodePrimary(asSpan(good), {}).pixels;
    std::vector<QByteArray> variants;
    for (const double keep : {0.02, 0.5, 0.9}) variants.push_back(good.left(int(good.size() * keep)));
    std::mt19937 rng(13);
    for (int round = 0; round < 24; ++round) {
        QByteArray damaged = good;
        const int at = 2 + int(rng() % unsigned(damaged.size() - 2));
        for (int i = at; i < std::min<int>(damaged.size(), at + 1 + int(rng() % 16u)); ++i) damaged[i] = char(rng());
        variants.push_back(damaged);
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const auto bytes = asSpan(variants[i]);
        std::optional<cv::Mat> whole, streamed;
        try {
            whole = gainmap::decodePrimary(bytes, {}).pixels;
        } catch (const ImageReadError&) {
        }
        BytePipe pipe;
        std::jthread producer([&] {
            for (std::size_t at = 0; at < bytes.size(); at += 333) pipe.write(bytes.subspan(at, std::min<std::size_t>(333, bytes.size() - at)));
            pipe.close();
        });
        try {
            streamed = gainmap::decodePrimary(pipe, {}).pixels;
        } catch (const ImageReadError&) {
        }
        ASSERT_EQ(streamed.has_value(), whole.has_value()) << "variant " << i;
        if (whole) {
            EXPECT_EQ(cv::norm(*streamed, *whole, cv::NORM_INF), 0) << "variant " << i;
        }
        // Damage in metadata segments leaves the picture; anywhere else it must not pass as the same picture.
        if (gainmap::samePicture(bytes, asSpan(good))) {
            ASSERT_TRUE(whole.has_value()) << "variant " << i;
            EXPECT_EQ(cv::norm(*whole, goodPixels, cv::NORM_INF), 0) << "variant " << i;
        }
    }
}
