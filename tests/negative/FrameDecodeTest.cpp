// Real files through the real decoders: scans, a JPEG with an orientation, HEIC, PNG and generated DNGs with
// the LibRaw decoder behind the hooks; the header probe, its refusals and the file fingerprint.
#include "negative/NegativeFramePipeline.hpp"
#include "negative/rawbridge/RawDecoder.hpp"
#include "imageio/ImageEncoder.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TestDng.hpp"
#include "support/TestSupport.hpp"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <system_error>

#include <sys/stat.h>

using namespace morv;
namespace Pipeline = morv::NegativeFramePipeline;
using Pipeline::FrameError;

namespace {

// The application's RAW decoder behind the hooks, for one test.
struct RealHooks {
    RealHooks() {
        Pipeline::rawDecodeHook = [](const QUrl& url, std::optional<double> maxSize) { return RawDecoder::decode(url, maxSize); };
        Pipeline::rawProbeHook = [](const QUrl& url) -> std::optional<std::pair<int, int>> {
            const auto p = RawDecoder::probe(url);
            if (p.kind != RawDecoder::ProbeOutcome::Kind::size) return std::nullopt;
            return std::pair{p.width, p.height};
        };
    }
    ~RealHooks() {
        Pipeline::rawDecodeHook = nullptr;
        Pipeline::rawProbeHook = nullptr;
    }
};

struct Files {
    QTemporaryDir dir;
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    QUrl image(const QString& name, ImageFileType type, const DecodedImage& pixels, const ImageProperties* meta = nullptr) {
        EncodeOptions options;
        options.metadata = meta;
        options.threads = 1;
        encodeImage(pixels, type, dir.filePath(name), options);
        return url(name);
    }
    QUrl bytes(const QString& name, const QByteArray& content) {
        test::writeBytes(dir.filePath(name), content);
        return url(name);
    }
    QUrl dng(const QString& name, int w, int h, const test::DngOptions& options = {}) {
        EXPECT_TRUE(test::writeDng(dir.filePath(name), test::testPicture(w, h), options));
        return url(name);
    }
};

quint32 crc32Of(const QByteArray& bytes) {
    quint32 c = 0xFFFFFFFFu;
    for (char ch : bytes) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// A PNG signature and IHDR chunk (with its checksum) announcing the given size, and nothing else.
QByteArray pngHeader(quint32 width, quint32 height, int depth = 8) {
    QByteArray ihdr("IHDR");
    for (quint32 v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.append(char((v >> s) & 0xFF));
    ihdr.append(char(depth)).append(char(6)).append(3, '\0');
    QByteArray out("\x89PNG\r\n\x1A\n", 8);
    out.append(QByteArray("\0\0\0\x0D", 4)).append(ihdr);
    const quint32 crc = crc32Of(ihdr);
    for (int s = 24; s >= 0; s -= 8) out.append(char((crc >> s) & 0xFF));
    return out;
}

std::optional<FrameError> probeError(const QUrl& url) {
    try {
        Pipeline::probe(url);
    } catch (const FrameError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST(FrameDecode, ScansAndPhotosLoadUprightAtTheAskedSize) {
    Files f;
    ImageProperties turned;
    turned.tiff["Exif.Image.Orientation"] = PropertyValue::unsignedShort(6);
    struct Case {
        QUrl url;
        int depth;        // CV depth of the loaded pixels
        cv::Size full;    // upright size
        cv::Size at100;   // upright size at maxPixel 100
    };
    const Case cases[] = {
        {f.image("scan16.tif", ImageFileType::tiff, test::gradient16(300, 200)), CV_16U, {300, 200}, {100, 67}},
        {f.image("scan8.tif", ImageFileType::tiff, test::gradient8(300, 200)), CV_8U, {300, 200}, {100, 67}},
        {f.image("turned.jpg", ImageFileType::jpeg, test::gradient8(300, 200), &turned), CV_8U, {200, 300}, {67, 100}},
        {f.image("photo.png", ImageFileType::png, test::gradient8(120, 240)), CV_8U, {120, 240}, {50, 100}},
        {f.image("photo.heic", ImageFileType::heif, test::gradient8(256, 128)), CV_16U,  // 10-bit HEIC
         {256, 128}, {100, 50}},
    };
    for (const Case& c : cases) {
        for (FilmType type : {FilmType::colorNegative, FilmType::positive}) {
            const Image full = Pipeline::loadSource(c.url, std::nullopt, type);
            EXPECT_EQ(full.pixels.size(), c.full) << c.url.fileName().toStdString();
            EXPECT_EQ(full.pixels.depth(), c.depth) << c.url.fileName().toStdString();
            EXPECT_EQ(full.extent, (RectD{0, 0, double(c.full.width), double(c.full.height)}));
            const Image small = Pipeline::loadSource(c.url, 100.0, type);
            EXPECT_EQ(small.pixels.size(), c.at100) << c.url.fileName().toStdString();
        }
    }
    // The turned JPEG's stored top-left corner (red 0, green 0) is now the top-right corner.
    const Image upright = Pipeline::loadSource(cases[2].url, std::nullopt, FilmType::positive);
    const cv::Vec4b topRight = upright.pixels.at<cv::Vec4b>(0, upright.pixels.cols - 1);
    EXPECT_LT(topRight[0], 8);
    EXPECT_LT(topRight[1], 8);
}

TEST(FrameDecode, DngGoesToTheRawDecoderNeverToTheTiffReader) {
    Files f;
    const QUrl dng = f.dng("roll-01.DNG", 96, 64);
    {
        // Without the decoder a negative DNG is unreadable rather than its embedded picture.
        EXPECT_EQ(probeError(dng), std::nullopt);
        try {
            Pipeline::loadSource(dng, 1400.0, FilmType::colorNegative);
            ADD_FAILURE() << "loaded without a decoder";
        } catch (const FrameError& e) {
            EXPECT_EQ(e, FrameError::unreadable(QStringLiteral("roll-01.DNG")));
        }
    }
    RealHooks hooks;
    const Image neg = Pipeline::loadSource(dng, std::nullopt, FilmType::colorNegative);
    EXPECT_EQ(neg.pixels.type(), CV_16UC4);
    EXPECT_EQ(neg.pixels.size(), cv::Size(96, 64));
    EXPECT_TRUE(Pipeline::cachedPositiveMatrix(dng, FilmType::colorNegative));
    const Image small = Pipeline::loadSource(dng, 40.0, FilmType::blackAndWhite);
    EXPECT_EQ(std::max(small.pixels.cols, small.pixels.rows), 40);

    // A slide DNG: the image decoder declines it, the hook decodes it and its matrix is applied.
    const Image slide = Pipeline::loadSource(dng, std::nullopt, FilmType::positive);
    EXPECT_EQ(slide.pixels.size(), cv::Size(96, 64));
    EXPECT_EQ(slide.pixels.depth(), CV_32F);

    // A turned DNG comes out upright.
    test::DngOptions turned;
    turned.orientation = 6;
    const Image portrait = Pipeline::loadSource(f.dng("turned.dng", 96, 64, turned), std::nullopt, FilmType::colorNegative);
    EXPECT_EQ(portrait.pixels.size(), cv::Size(64, 96));

    const Pipeline::Probe p = Pipeline::probe(dng);
    EXPECT_EQ(p, (Pipeline::Probe{96, 64, 16}));
}

TEST(FrameDecode, ProbeReadsTheHeader) {
    Files f;
    EXPECT_EQ(Pipeline::probe(f.image("a.tif", ImageFileType::tiff, test::gradient16(30, 20))), (Pipeline::Probe{30, 20, 16}));
    EXPECT_EQ(Pipeline::probe(f.image("b.tif", ImageFileType::tiff, test::gradient8(30, 20))), (Pipeline::Probe{30, 20, 8}));
    EXPECT_EQ(Pipeline::probe(f.image("c.jpg", ImageFileType::jpeg, test::gradient8(30, 20))), (Pipeline::Probe{30, 20, 8}));
    EXPECT_EQ(Pipeline::probe(f.image("d.png", ImageFileType::png, test::gradient8(30, 20))), (Pipeline::Probe{30, 20, 8}));
    EXPECT_EQ(Pipeline::probe(f.image("e.heic", ImageFileType::heif, test::gradient8(64, 32))).width, 64);
    // Stored size, before the orientation.
    ImageProperties turned;
    turned.tiff["Exif.Image.Orientation"] = PropertyValue::unsignedShort(6);
    EXPECT_EQ(Pipeline::probe(f.image("t.jpg", ImageFileType::jpeg, test::gradient8(30, 20), &turned)), (Pipeline::Probe{30, 20, 8}));

    // Headers of any size are probed without decoding a pixel: no pixel data follows them.
    EXPECT_EQ(Pipeline::probe(f.bytes("max.png", pngHeader(20000, 10000, 16))), (Pipeline::Probe{20000, 10000, 16}));
    EXPECT_EQ(probeError(f.bytes("over.png", pngHeader(20000, 10001))), FrameError::tooLarge(200'020'000));
    // A product beyond 64 bits never wraps into range.
    const auto huge = probeError(f.bytes("huge.png", pngHeader(0xFFFFFFFFu, 0xFFFFFFFFu)));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->errorCase(), FrameError::Case::tooLarge);
    EXPECT_GT(huge->first(), Pipeline::kMaxPixels);
}

TEST(FrameDecode, ProbeRefusesCorruptHeaders) {
    Files f;
    const QByteArray jpeg = test::fileBytes(f.image("ok.jpg", ImageFileType::jpeg, test::gradient8(30, 20)).toLocalFile());
    const QByteArray tiff = test::fileBytes(f.image("ok.tif", ImageFileType::tiff, test::gradient8(30, 20)).toLocalFile());
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty.jpg", QByteArray()},
        {"noise.bin", QByteArray(300, '\x33')},
        {"cut.jpg", jpeg.left(12)},
        {"soi-only.jpg", QByteArray("\xFF\xD8\xFF\xD9", 4)},
        {"bad-length.jpg", QByteArray("\xFF\xD8\xFF\xE0\x00\x01", 6)},
        {"runaway.jpg", QByteArray("\xFF\xD8\xFF\xE1\xFF\xF0", 6) + QByteArray(40, '\0')},
        {"zero.png", pngHeader(0, 100)},
        {"depth.png", pngHeader(10, 10, 7)},
        {"cut.png", pngHeader(10, 10).left(20)},
        {"cut.tif", tiff.left(10)},
        {"noise.heic", QByteArray("\0\0\0\x18" "ftypheic", 12) + QByteArray(64, '\x01')},
    };
    for (const auto& c : cases) {
        const auto e = probeError(f.bytes(QString::fromLatin1(c.name), c.bytes));
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(*e, FrameError::unreadable(QString::fromLatin1(c.name))) << c.name;
    }
    EXPECT_EQ(probeError(f.url("missing.tif")), FrameError::unreadable(QStringLiteral("missing.tif")));
}

TEST(FrameDecode, Fingerprint) {
    Files f;
    EXPECT_EQ(Pipeline::sourceSHA256(f.bytes("empty", QByteArray())),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // One byte past a whole read piece.
    EXPECT_EQ(Pipeline::sourceSHA256(f.bytes("a", QByteArray(1048577, 'a'))),
              "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a");
    try {
        Pipeline::sourceSHA256(f.url("gone"));
        ADD_FAILURE();
    } catch (const FrameError& e) {
        EXPECT_EQ(e, FrameError::unreadable(QStringLiteral("gone")));
    }
}

// Only regular files are read: a FIFO (which would block the export until a writer came), a folder or a
// device under the source's name is unreadable, without waiting.
TEST(FrameDecode, FingerprintAndProbeReadOnlyRegularFiles) {
    Files f;
    RealHooks hooks;
    const QString fifo = f.dir.filePath("scan.tif"), rawFifo = f.dir.filePath("frame.dng");
    for (const QString& path : {fifo, rawFifo}) ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    test::FifoWriter w1(fifo), w2(rawFifo);
    struct Case { QString path; QString name; };
    const Case cases[] = {{fifo, "scan.tif"}, {rawFifo, "frame.dng"}, {f.dir.path(), QFileInfo(f.dir.path()).fileName()},
                          {"/dev/null", "null"}};
    for (const Case& c : cases) {
        const QUrl url = QUrl::fromLocalFile(c.path);
        SCOPED_TRACE(c.path.toStdString());
        try {
            Pipeline::sourceSHA256(url);
            ADD_FAILURE() << "fingerprinted";
        } catch (const FrameError& e) {
            EXPECT_EQ(e, FrameError::unreadable(c.name));
        }
        EXPECT_EQ(probeError(url), FrameError::unreadable(c.name));
        try {
            Pipeline::loadSource(url, 100, FilmType::colorNegative);
            ADD_FAILURE() << "loaded";
        } catch (const FrameError& e) {
            EXPECT_EQ(e, FrameError::unreadable(c.name));
        }
    }
}

// A FIFO swapped in under the name once the probe has opened the file: the header still comes from the file
// that was opened, never from whatever the name now stands for.
TEST(FrameDecode, ProbeReadsTheFileItOpened) {
    Files f;
    const QUrl url = f.image("swapped.dng", ImageFileType::tiff, test::gradient8(30, 20));  // no RAW: a TIFF inside
    const QString fifo = f.dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    test::FifoWriter writer(url.toLocalFile());
    Pipeline::rawProbeHook = [&](const QUrl&) -> std::optional<std::pair<int, int>> {
        EXPECT_EQ(::rename(QFile::encodeName(fifo).constData(), QFile::encodeName(url.toLocalFile()).constData()), 0);
        return std::nullopt;
    };
    EXPECT_EQ(Pipeline::probe(url), (Pipeline::Probe{30, 20, 8}));
    Pipeline::rawProbeHook = nullptr;
}
