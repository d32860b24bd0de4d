/*
 * Exercises the signature's whole life on disk and in memory: saving, loading and deleting the
 * mark and its strokes, trimming a mark to its ink, and importing pictures as marks. The store
 * works on one fixed folder, so the fixture empties it before each of its tests, while pictures to
 * import go to a separate temporary folder. Failures are told apart by the kind a StoreError
 * carries, and in places by its English text.
 */
#include "settings/SignatureStore.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "platform/LanguageManager.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace morv;

namespace {

using Kind = SignatureStore::StoreError::Kind;

QString file(const char* name) { return SignatureStore::directory() + "/" + name; }

// A mark is white everywhere and only alpha tells ink from background: the default size has opaque
// ink at x 10, y 5, 30 wide and 10 high.
cv::Mat inkMark(int w = 60, int h = 30) {
    cv::Mat m(h, w, CV_8UC4, cv::Scalar(255, 255, 255, 0));
    m(cv::Rect(w / 6, h / 6, w / 2, h / 3)).setTo(cv::Scalar(255, 255, 255, 255));
    return m;
}

void writeImage(const cv::Mat& rgba, const QString& path, ImageFileType type, bool hasAlpha,
                const ImageProperties* metadata = nullptr) {
    DecodedImage img;
    img.pixels = rgba;
    img.hasAlpha = hasAlpha;
    EncodeOptions options;
    // Full quality keeps JPEG losses small enough for the exact sizes and near-exact alphas
    // expected of imported pictures.
    options.quality = 1.0;
    options.metadata = metadata;
    encodeImage(img, type, path, options);
}

// Returns the kind of error an import ends with. Only StoreError is caught; another exception
// leaves the helper and fails the test.
Kind importError(const QString& path) {
    try {
        SignatureStore::importImage(path);
    } catch (const SignatureStore::StoreError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "imported " << path.toStdString();
    // No caller expects this kind from an import, so its own comparison fails as well.
    return Kind::writeFailed;
}

// A PNG whose header declares the given size and that holds no image data at all.
QByteArray pngHeaderOnly(quint32 w, quint32 h) {
    QByteArray d("\x89PNG\r\n\x1A\n", 8);
    // The chunk length 13 is four bytes of width, four of height and the five bytes appended after
    // them.
    const char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    d.append(ihdr, 8);
    // PNG numbers are big-endian: 30000 is 0x7530 and is written as 00 00 75 30.
    for (quint32 v : {w, h}) d.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    // Bit depth 8, colour type 6 (RGBA). The explicit length is needed because the bytes contain
    // zeros, which would end a C string.
    d.append("\x08\x06\x00\x00\x00", 5);
    d.append("\x00\x00\x00\x00", 4);  // CRC
    return d;
}

class SignatureStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder outlives a test, so a mark left by an earlier one would break the checks that
        // start from no signature.
        QDir(SignatureStore::directory()).removeRecursively();
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    }
    QTemporaryDir scratch;
};

} // namespace

TEST_F(SignatureStoreTest, FolderStatesFollowSaveAndDelete) {
    EXPECT_TRUE(SignatureStore::directory().endsWith("/com.tenvark.morv.heic-converter/Signature"));
    EXPECT_FALSE(SignatureStore::hasSignature());
    EXPECT_FALSE(QFileInfo::exists(SignatureStore::directory()));  // nothing is created before a save
    try {
        SignatureStore::loadImage();
        ADD_FAILURE();
    } catch (const SignatureStore::StoreError& e) {
        EXPECT_EQ(e.kind(), Kind::missing);
        EXPECT_EQ(e.errorDescription(), "No handwritten signature yet — write one or import an image");
    }
    // Deleting when there is nothing to delete is no error.
    EXPECT_NO_THROW(SignatureStore::deleteSignature());

    // Drawn: both files.
    SignatureStore::save(inkMark(), QByteArray(R"([[{"t":0,"x":1,"y":2}]])"));
    EXPECT_TRUE(SignatureStore::hasSignature());
    EXPECT_TRUE(QFileInfo::exists(file("strokes.json")));
    const cv::Mat back = SignatureStore::loadImage();
    ASSERT_EQ(back.type(), CV_8UC4);
    // A largest difference of 0 means that every channel matches, including the colour under fully
    // transparent pixels.
    EXPECT_EQ(cv::norm(back, inkMark(), cv::NORM_INF), 0.0);

    // Imported (saved without strokes): the old strokes go.
    SignatureStore::save(inkMark(20, 20), std::nullopt);
    EXPECT_TRUE(SignatureStore::hasSignature());
    EXPECT_FALSE(QFileInfo::exists(file("strokes.json")));
    EXPECT_EQ(SignatureStore::loadImage().size(), cv::Size(20, 20));
    // Hidden files are listed too, so a leftover with a leading dot would also raise the count
    // above signature.png alone.
    EXPECT_TRUE(QDir(SignatureStore::directory()).entryList(QDir::Files | QDir::Hidden).size() == 1);  // no temporaries

    SignatureStore::save(inkMark(), QByteArray("[]"));
    SignatureStore::deleteSignature();
    EXPECT_FALSE(SignatureStore::hasSignature());
    EXPECT_FALSE(QFileInfo::exists(file("strokes.json")));
    EXPECT_TRUE(QFileInfo::exists(SignatureStore::directory()));  // the folder stays

    // A lone strokes file is no signature; a damaged PNG is unreadable.
    QFile lone(file("strokes.json"));
    // Opening for writing doesn't create folders: this relies on the delete above having kept the
    // signature's folder.
    ASSERT_TRUE(lone.open(QIODevice::WriteOnly));
    lone.close();
    EXPECT_FALSE(SignatureStore::hasSignature());
    QFile damaged(file("signature.png"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The PNG signature is intact but no valid chunk follows, so the file is present and fails
    // only when it is decoded.
    damaged.write(QByteArray("\x89PNG\r\n\x1A\n garbage", 17));
    damaged.close();
    try {
        SignatureStore::loadImage();
        ADD_FAILURE();
    } catch (const SignatureStore::StoreError& e) {
        EXPECT_EQ(e.kind(), Kind::unreadable);
    }
}

TEST_F(SignatureStoreTest, FailedSaveReportsAndKeepsThePreviousMark) {
    SignatureStore::save(inkMark(), std::nullopt);
    try {
        // An empty matrix can't be encoded as a PNG; the failure must come before the stored mark
        // is touched.
        SignatureStore::save(cv::Mat(), std::nullopt);
        ADD_FAILURE();
    } catch (const SignatureStore::StoreError& e) {
        EXPECT_EQ(e.kind(), Kind::writeFailed);
        EXPECT_EQ(e.errorDescription(), "Couldn't save the signature: PNG");
    }
    EXPECT_EQ(SignatureStore::loadImage().size(), inkMark().size());
    // A strokes file that can't be written: a folder stands in its place.
    ASSERT_TRUE(QDir().mkpath(file("strokes.json")));
    // The mark itself is valid here, so the error can only come from the strokes. The first save
    // wrote none, which left the name free for the folder.
    try {
        SignatureStore::save(inkMark(20, 20), QByteArray("[]"));
        ADD_FAILURE();
    } catch (const SignatureStore::StoreError& e) {
        EXPECT_EQ(e.kind(), Kind::writeFailed);
        EXPECT_TRUE(e.errorDescription().startsWith("Couldn't save the signature: "));
    }
}

// The kept area is the box around pixels whose alpha exceeds the threshold, grown by two on each
// side and clipped to the 60×30 image. Ink at (55, 25) sized 5×5 would reach x 62 and y 32 with
// its margin, so it is cut to 7×7 from (53, 23).
TEST(SignatureTrim, KeepsTwoPixelsAroundTheInkWithinTheImage) {
    struct Case {
        cv::Rect ink;
        int alpha;
        std::optional<cv::Rect> expected;
    };
    const Case cases[] = {
        {{10, 5, 30, 10}, 255, cv::Rect(8, 3, 34, 14)},
        {{0, 0, 5, 5}, 255, cv::Rect(0, 0, 7, 7)},        // touching the top-left edge: no margin there
        {{55, 25, 5, 5}, 255, cv::Rect(53, 23, 7, 7)},    // and the bottom-right
        {{10, 5, 30, 10}, 9, cv::Rect(8, 3, 34, 14)},
        {{10, 5, 30, 10}, 8, std::nullopt},               // alpha must exceed the threshold
    };
    for (const Case& c : cases) {
        cv::Mat m(30, 60, CV_8UC4, cv::Scalar(255, 255, 255, 0));
        m(c.ink).setTo(cv::Scalar(255, 255, 255, c.alpha));
        const auto trimmed = SignatureStore::trimToInk(m, 8);
        // ASSERT, because the next line reads the expected rectangle whenever there is a result.
        ASSERT_EQ(trimmed.has_value(), c.expected.has_value());
        if (trimmed) { EXPECT_EQ(cv::norm(*trimmed, m(*c.expected), cv::NORM_INF), 0.0); }
    }
    EXPECT_FALSE(SignatureStore::trimToInk(cv::Mat(), 8));
}

TEST_F(SignatureStoreTest, ImportKeysPaperByBrightnessAndKeepsRealAlpha) {
    // Dark ink on white paper, as a JPEG: a white mark whose alpha follows the darkness.
    cv::Mat paper(200, 300, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    paper(cv::Rect(50, 80, 200, 20)).setTo(cv::Scalar(10, 10, 10, 255));
    paper(cv::Rect(50, 120, 200, 20)).setTo(cv::Scalar(128, 128, 128, 255));
    const QString jpeg = scratch.filePath("ink.jpg");
    writeImage(paper, jpeg, ImageFileType::jpeg, false);
    const auto keyed = SignatureStore::importImage(jpeg);
    EXPECT_TRUE(keyed.keyedByBrightness);
    // The two strokes span x 50 to 249 and y 80 to 139, a box of 200×60; two pixels on each side
    // make 204×64.
    ASSERT_EQ(keyed.image.size(), cv::Size(204, 64));
    // The crop starts at y 78, so row 12 is source row 90 inside the dark stroke, row 52 is 130
    // inside the grey one, and row 32 is 110 between them.
    const cv::Vec4b dark = keyed.image.at<cv::Vec4b>(12, 100), grey = keyed.image.at<cv::Vec4b>(52, 100);
    EXPECT_EQ(cv::Vec3b(dark[0], dark[1], dark[2]), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(dark[3], 255);
    // Alpha is 1.1 − 1.3 × brightness, held to 0 to 1: grey 128 gives about 114, dark 10 gives
    // 1.05 and so 255, and white gives −0.2 and so 0. The tolerance of 3 allows for JPEG loss.
    EXPECT_NEAR(grey[3], (1.1 - 1.3 * 128 / 255.0) * 255, 3);
    EXPECT_EQ(keyed.image.at<cv::Vec4b>(32, 100)[3], 0);  // the paper between the strokes

    // A PNG with real transparency keeps its alpha, whatever its colours.
    cv::Mat cut(100, 100, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    // White ink would vanish if keyed by brightness, so its survival with alpha 200 shows that the
    // file's own alpha was used.
    cut(cv::Rect(20, 20, 40, 10)).setTo(cv::Scalar(255, 255, 255, 200));
    const QString png = scratch.filePath("cut.png");
    writeImage(cut, png, ImageFileType::png, true);
    const auto kept = SignatureStore::importImage(png);
    EXPECT_FALSE(kept.keyedByBrightness);
    ASSERT_EQ(kept.image.size(), cv::Size(44, 14));
    EXPECT_EQ(kept.image.at<cv::Vec4b>(5, 5), cv::Vec4b(255, 255, 255, 200));

    // Alpha nowhere below 250 counts as none: keyed by brightness.
    cv::Mat nearlyOpaque(100, 100, CV_8UC4, cv::Scalar(255, 255, 255, 252));
    nearlyOpaque(cv::Rect(30, 30, 10, 10)).setTo(cv::Scalar(0, 0, 0, 255));
    writeImage(nearlyOpaque, png, ImageFileType::png, true);
    const auto opaque = SignatureStore::importImage(png);
    EXPECT_TRUE(opaque.keyedByBrightness);
    // Had the alpha of 252 been taken as real, the whole 100×100 picture would count as ink; 14×14
    // is the black square of 10 with its margin.
    EXPECT_EQ(opaque.image.size(), cv::Size(14, 14));
}

TEST_F(SignatureStoreTest, ImportTurnsUprightAndLimitsTheSide) {
    cv::Mat sideways(100, 200, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    sideways(cv::Rect(0, 0, 40, 10)).setTo(cv::Scalar(0, 0, 0, 255));
    ImageProperties props;
    // Orientation 6 means the picture is shown turned 90° clockwise. The 40×10 stroke in the
    // stored top-left corner moves to the top right as 10×40, where only the left and lower
    // margins fit: 12×42.
    props.tiff["Exif.Image.Orientation"] = PropertyValue::unsignedShort(6);
    const QString path = scratch.filePath("portrait.jpg");
    writeImage(sideways, path, ImageFileType::jpeg, false, &props);
    const auto upright = SignatureStore::importImage(path);
    EXPECT_EQ(upright.image.size(), cv::Size(12, 42));  // the stroke now stands vertically

    cv::Mat big(1500, 5000, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    // The stroke runs the full width, so trimming can't narrow the picture and the 2048 columns
    // come from the side limit alone.
    big(cv::Rect(0, 700, 5000, 100)).setTo(cv::Scalar(0, 0, 0, 255));
    writeImage(big, scratch.filePath("big.png"), ImageFileType::png, false);
    const auto reduced = SignatureStore::importImage(scratch.filePath("big.png"));
    EXPECT_EQ(reduced.image.cols, 2048);
}

TEST_F(SignatureStoreTest, ImportRefusesLargeBlankAndCorruptFiles) {
    // The byte limit is inclusive; the size is checked before reading.
    cv::Mat ink(40, 40, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    const QString exact = scratch.filePath("exact.png");
    writeImage(ink, exact, ImageFileType::png, false);
    QFile f(exact);
    // Growing the file appends bytes after the PNG's end chunk, so it reaches the limit exactly
    // and still decodes.
    ASSERT_TRUE(f.resize(SignatureStore::kImportMaxBytes));
    EXPECT_NO_THROW(SignatureStore::importImage(exact));
    ASSERT_TRUE(f.resize(SignatureStore::kImportMaxBytes + 1));
    EXPECT_EQ(importError(exact), Kind::importTooLarge);

    // A header that declares a huge image is refused without decoding.
    const QString huge = scratch.filePath("huge.png");
    QFile h(huge);
    ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    // There is no image data to decode, so an attempt would end as unreadable; importTooLarge
    // shows that the declared 900 million pixels were judged first.
    h.write(pngHeaderOnly(30000, 30000));
    h.close();
    EXPECT_EQ(importError(huge), Kind::importTooLarge);

    const QString blank = scratch.filePath("blank.jpg");
    writeImage(cv::Mat(50, 50, CV_8UC4, cv::Scalar::all(255)), blank, ImageFileType::jpeg, false);
    EXPECT_EQ(importError(blank), Kind::importBlank);
    const QString clear = scratch.filePath("clear.png");
    writeImage(cv::Mat(50, 50, CV_8UC4, cv::Scalar(0, 0, 0, 0)), clear, ImageFileType::png, true);
    // The transparent pixels are black: keyed by brightness they would all be ink, so a blank
    // result shows that alpha decided.
    EXPECT_EQ(importError(clear), Kind::importBlank);
    cv::Mat faint(50, 50, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    // Alpha 8 sits on the threshold used in the trim test, not above it, so this patch isn't ink
    // either.
    faint(cv::Rect(10, 10, 5, 5)).setTo(cv::Scalar(0, 0, 0, 8));
    writeImage(faint, clear, ImageFileType::png, true);
    EXPECT_EQ(importError(clear), Kind::importBlank);

    struct Corrupt {
        const char* name;
        QByteArray bytes;
    };
    QByteArray goodPng;
    {
        QFile g(exact);
        // The file was padded past the byte limit above. It is written afresh so that half of its
        // bytes really cuts into the picture.
        g.resize(0);
        writeImage(ink, exact, ImageFileType::png, false);
        ASSERT_TRUE(g.open(QIODevice::ReadOnly));
        goodPng = g.readAll();
    }
    // Each entry fails at another point: no bytes, no known signature, data cut off, a JPEG that
    // ends inside its first segment, a width of zero, and a TIFF whose directory has no entries.
    // Lengths are explicit where the bytes contain zeros.
    const Corrupt corrupt[] = {
        {"empty.png", QByteArray()},
        {"text.png", QByteArray("not an image at all, just words")},
        {"truncated.png", goodPng.left(goodPng.size() / 2)},
        {"headless.jpg", QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)},
        {"zero.png", pngHeaderOnly(0, 10)},
        {"tiff.tif", QByteArray("II*\0\x08\0\0\0\0\0", 10)},
    };
    for (const Corrupt& c : corrupt) {
        SCOPED_TRACE(c.name);
        const QString path = scratch.filePath(c.name);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();
        EXPECT_EQ(importError(path), Kind::importUnreadable);
    }
    // A path that doesn't exist counts as unreadable on import; the kind `missing` is what loading
    // gives when no signature is stored.
    EXPECT_EQ(importError(scratch.filePath("missing.png")), Kind::importUnreadable);

    // Only a regular file is read: a FIFO or a folder is refused without waiting for a writer.
    const QString fifo = scratch.filePath("fifo.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The writer is a named object, so it lives until the test ends and spans both imports below.
    const test::FifoWriter writer(fifo);
    EXPECT_EQ(importError(fifo), Kind::importUnreadable);
    EXPECT_EQ(importError(scratch.path()), Kind::importUnreadable);
}
