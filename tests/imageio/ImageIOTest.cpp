#include "imageio/AreaReducer.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "support/ImageFixtures.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>

#include <sys/stat.h>

#include <jpeglib.h>

using namespace morv;
using namespace morv::test;

namespace {

struct Format {
    ImageFileType type;
    const char* name;
    int depthFrom16;  // decoded bit depth when a 16-bit image is written
    int depthFrom8;
    double minPsnr;   // colour fidelity of the round trip
};

const Format kFormats[] = {
    {ImageFileType::heif, "heic", 10, 10, 38},
    {ImageFileType::jpeg, "jpg", 8, 8, 36},
    {ImageFileType::png, "png", 8, 8, 50},
    {ImageFileType::tiff, "tif", 16, 8, 50},
};

double alphaAt(const cv::Mat& m, int row, int column) {
    return m.depth() == CV_16U ? m.at<cv::Vec4w>(row, column)[3] / 65535.0 : m.at<cv::Vec4b>(row, column)[3] / 255.0;
}

} // namespace

TEST(ImageIO, RoundTripKeepsSizeDepthProfileAndMetadata) {
    QTemporaryDir dir;
    const QByteArray icc = displayP3Profile();
    for (const auto& f : kFormats) {
        for (const bool sixteen : {true, false}) {
            SCOPED_TRACE(std::string(f.name) + (sixteen ? " from 16-bit" : " from 8-bit"));
            DecodedImage img = sixteen ? gradient16(96, 64) : gradient8(96, 64);
            img.iccProfile = icc;
            const ImageProperties meta = gpsOnly();
            EncodeOptions options;
            options.quality = 0.95;
            options.metadata = &meta;
            const QString path = dir.filePath(QString("out%1.%2").arg(sixteen).arg(f.name));
            encodeImage(img, f.type, path, options);

            const ImageSource source = ImageSource::open(path);
            EXPECT_EQ(source.type(), f.type);
            const DecodedImage back = source.decode();
            EXPECT_EQ(back.width(), 96);
            EXPECT_EQ(back.height(), 64);
            EXPECT_EQ(back.bitDepth, sixteen ? f.depthFrom16 : f.depthFrom8);
            EXPECT_EQ(back.iccProfile, icc);
            EXPECT_EQ(back.hasAlpha, f.type == ImageFileType::png);  // PNG is always written with alpha
            EXPECT_EQ(back.orientation, 1);
            EXPECT_GT(psnr8(back.pixels, img.pixels), f.minPsnr);

            const ImageProperties props = source.properties();
            EXPECT_EQ(props.gps, meta.gps);
            EXPECT_TRUE(props.exif.empty());
            EXPECT_TRUE(props.tiff.empty());
            EXPECT_TRUE(props.iptc.empty());
            EXPECT_TRUE(props.makerNote.empty());
        }
    }
}

TEST(ImageIO, EveryMetadataGroupSurvivesEachFormat) {
    QTemporaryDir dir;
    const ImageProperties meta = allGroups();
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.name);
        EncodeOptions options;
        options.metadata = &meta;
        const QString path = dir.filePath(QString("meta.%1").arg(f.name));
        encodeImage(gradient8(32, 24), f.type, path, options);
        const ImageProperties props = ImageSource::open(path).properties();
        EXPECT_EQ(props.tiff.at("Exif.Image.Model").toString(), "M6");
        EXPECT_EQ(props.exif.at("Exif.Photo.LensModel").toString(), "Summicron 50");
        EXPECT_EQ(props.exif.at("Exif.Photo.FocalLength").toString(), "50/1");
        EXPECT_EQ(props.exif.at("Exif.Photo.UserComment").toString(), "Kodak Portra 400 · Color negative");
        EXPECT_EQ(props.gps, meta.gps);
        EXPECT_EQ(props.iptc.count("Iptc.Application2.Keywords"), 2u);
        ASSERT_EQ(props.makerNote.count("Exif.Photo.MakerNote"), 1u);
        EXPECT_EQ(props.makerNote.at("Exif.Photo.MakerNote").data, QByteArray("opaque maker data", 17));
    }
}

TEST(ImageIO, TransparencySurvivesWhereTheFormatHasIt) {
    QTemporaryDir dir;
    DecodedImage img = gradient16(40, 30);
    img.hasAlpha = true;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) img.pixels.ptr<std::uint16_t>(y)[4 * x + 3] = x < 20 ? 0 : 0xFFFF;
    for (const auto& f : kFormats) {
        if (f.type == ImageFileType::jpeg) continue;
        SCOPED_TRACE(f.name);
        const QString path = dir.filePath(QString("alpha.%1").arg(f.name));
        encodeImage(img, f.type, path, {});
        const DecodedImage back = ImageSource::open(path).decode();
        EXPECT_TRUE(back.hasAlpha);
        EXPECT_LT(alphaAt(back.pixels, 15, 5), 0.05);
        EXPECT_GT(alphaAt(back.pixels, 15, 35), 0.95);
    }
}

TEST(ImageIO, ReducedDecodeMatchesFullDecodeThenReduce) {
    // Reading JPEG, PNG and TIFF straight to a smaller size (JPEG also through DCT scaling) gives the picture
    // a full decode and an area reduction give.
    QTemporaryDir dir;
    const DecodedImage img = gradient16(800, 600);
    for (const auto& f : kFormats) {
        if (f.type == ImageFileType::heif) continue;
        const QString path = dir.filePath(QString("big.") + f.name);
        encodeImage(img, f.type, path, {});
        const ImageSource source = ImageSource::open(path);
        const DecodedImage full = source.decode();
        for (const int limit : {800, 500, 300, 160}) {
            SCOPED_TRACE(std::string(f.name) + " to " + std::to_string(limit));
            DecodeOptions o;
            o.minimumLongEdge = limit;
            const DecodedImage reduced = source.decode(o);
            ASSERT_EQ(reduced.width(), limit);
            ASSERT_EQ(reduced.height(), limit * 3 / 4);
            const cv::Mat expected = limit == 800 ? full.pixels : AreaReducer::reduce(full.pixels, reduced.pixels.size());
            EXPECT_GT(psnr8(reduced.pixels, expected), f.type == ImageFileType::jpeg ? 40 : 70);
        }
    }
}

TEST(AreaReducer, AveragesTheCoveredArea) {
    cv::Mat noise(97, 131, CV_8UC4);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    for (const cv::Size target : {cv::Size(131, 97), cv::Size(100, 74), cv::Size(65, 48), cv::Size(7, 5), cv::Size(1, 1)}) {
        SCOPED_TRACE(std::to_string(target.width) + "x" + std::to_string(target.height));
        const cv::Mat whole = AreaReducer::reduce(noise, target);
        cv::Mat reference;
        cv::resize(noise, reference, target, 0, 0, cv::INTER_AREA);
        EXPECT_LE(cv::norm(whole, reference, cv::NORM_INF), 1.0);
        // Fed in uneven bands, the result is the same.
        AreaReducer banded(noise.size(), target, CV_8UC4);
        for (int y = 0, step = 1; y < noise.rows; y += step, step = step % 13 + 2)
            banded.push(noise.rowRange(y, std::min(noise.rows, y + step)));
        EXPECT_EQ(cv::norm(banded.result(), whole, cv::NORM_INF), 0.0);
    }
    EXPECT_EQ(fitLongEdge({6000, 4000}, 3840), cv::Size(3840, 2560));
    EXPECT_EQ(fitLongEdge({4000, 6000}, 3840), cv::Size(2560, 3840));
    EXPECT_EQ(fitLongEdge({3000, 2000}, 3840), cv::Size(3000, 2000));
    EXPECT_EQ(fitLongEdge({5000, 3}, 100), cv::Size(100, 1));
}

TEST(ImageIO, OrientationFromExifAndItsApplication) {
    // A 3 × 2 image with distinct pixels, turned by each orientation.
    cv::Mat m(2, 3, CV_8UC4);
    for (int i = 0; i < 6; ++i) m.at<cv::Vec4b>(i / 3, i % 3) = cv::Vec4b(uchar(i), 0, 0, 255);
    auto at = [](const cv::Mat& x, int r, int c) { return int(x.at<cv::Vec4b>(r, c)[0]); };
    // Expected size and top-left pixel of the upright image.
    struct Case { int orientation; int rows; int cols; int topLeft; int topRight; };
    const Case cases[] = {{1, 2, 3, 0, 2}, {2, 2, 3, 2, 0}, {3, 2, 3, 5, 3}, {4, 2, 3, 3, 5},
                          {5, 3, 2, 0, 3}, {6, 3, 2, 3, 0}, {7, 3, 2, 5, 2}, {8, 3, 2, 2, 5}};
    for (const auto& c : cases) {
        const cv::Mat r = applyOrientation(m, c.orientation);
        EXPECT_EQ(r.rows, c.rows) << c.orientation;
        EXPECT_EQ(at(r, 0, 0), c.topLeft) << c.orientation;
        EXPECT_EQ(at(r, 0, r.cols - 1), c.topRight) << c.orientation;
    }

    QTemporaryDir dir;
    ImageProperties meta;
    meta.tiff["Exif.Image.Orientation"] = PropertyValue::unsignedShort(6);
    EncodeOptions options;
    options.metadata = &meta;
    for (const char* ext : {"jpg", "png", "tif"}) {
        const QString path = dir.filePath(QString("turned.") + ext);
        const ImageFileType type = ext[0] == 'j' ? ImageFileType::jpeg : ext[0] == 'p' ? ImageFileType::png : ImageFileType::tiff;
        encodeImage(gradient8(30, 20), type, path, options);
        EXPECT_EQ(ImageSource::open(path).decode().orientation, 6) << ext;
    }
}

TEST(ImageIO, PixelsAndMetadataComeFromTheFileThatWasOpened) {
    // The source is deleted, or replaced by another picture, between opening and reading: what is read is
    // still the opened file, orientation and metadata included.
    QTemporaryDir dir;
    ImageProperties meta = gpsOnly();
    meta.tiff["Exif.Image.Orientation"] = PropertyValue::unsignedShort(6);
    EncodeOptions options;
    options.metadata = &meta;
    const struct { const char* ext; ImageFileType type; } formats[] = {
        {"jpg", ImageFileType::jpeg}, {"png", ImageFileType::png}, {"tif", ImageFileType::tiff}, {"heic", ImageFileType::heif}};
    for (const auto& f : formats) {
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(std::string(f.ext) + (replace ? " replaced" : " deleted"));
            const QString path = dir.filePath(QString("source.") + f.ext);
            encodeImage(gradient8(30, 20), f.type, path, options);
            const ImageSource source = ImageSource::open(path);
            if (replace) {
                const QString other = dir.filePath(QString("other.") + f.ext);
                encodeImage(gradient8(12, 10), f.type, other, {});
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(QFile::rename(other, path));
            } else {
                ASSERT_TRUE(QFile::remove(path));
            }
            const DecodedImage img = source.decode();
            EXPECT_EQ(img.width(), 30);
            // HEIC keeps its turn in the container, not in Exif.
            if (f.type != ImageFileType::heif) EXPECT_EQ(img.orientation, 6);
            EXPECT_EQ(source.properties().gps.size(), 2u);
        }
    }
    // Only a regular file opens; a FIFO is refused at once.
    const QString fifo = dir.filePath("fifo.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(ImageSource::open(fifo), ImageReadError);
}

TEST(ImageIO, DngRendersAsSixteenBitSRGB) {
    QTemporaryDir dir;
    const QString path = dir.filePath("frame.dng");
    ASSERT_TRUE(writeLinearDng(path, 64, 48));
    const ImageSource source = ImageSource::open(path);
    EXPECT_EQ(source.type(), ImageFileType::raw);
    const DecodedImage img = source.decode();
    EXPECT_EQ(img.width(), 64);
    EXPECT_EQ(img.height(), 48);
    EXPECT_EQ(img.pixels.type(), CV_16UC4);
    EXPECT_EQ(img.bitDepth, 16);
    EXPECT_EQ(QByteArray(img.iccProfile.constData() + 16, 4), "RGB ");
    // Red follows the columns, green the rows.
    EXPECT_LT(img.pixels.at<cv::Vec4w>(24, 2)[0], img.pixels.at<cv::Vec4w>(24, 60)[0]);
    EXPECT_LT(img.pixels.at<cv::Vec4w>(2, 32)[1], img.pixels.at<cv::Vec4w>(45, 32)[1]);
    EXPECT_EQ(source.properties().tiff.at("Exif.Image.Make").toString(), "Test");
}

TEST(ImageIO, CmykJpegBecomesRgb) {
    // libjpeg writes CMYK the way Adobe does: inverted, with the Adobe marker. Full cyan ink and no black
    // is (0, 255, 255) on screen; black ink alone is black.
    QTemporaryDir dir;
    const QString path = dir.filePath("cmyk.jpg");
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_TRUE(file);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    unsigned char row[16 * 4];
    for (int x = 0; x < 16; ++x) {
        const bool cyan = x < 8;  // stored inverted: 0 means full ink
        row[4 * x + 0] = cyan ? 0 : 255, row[4 * x + 1] = 255, row[4 * x + 2] = 255, row[4 * x + 3] = cyan ? 255 : 0;
    }
    for (int y = 0; y < 8; ++y) {
        JSAMPROW r = row;
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);

    const DecodedImage img = ImageSource::open(path).decode();
    const cv::Vec4b cyan = img.pixels.at<cv::Vec4b>(4, 2), black = img.pixels.at<cv::Vec4b>(4, 13);
    EXPECT_LT(cyan[0], 10);
    EXPECT_GT(cyan[1], 245);
    EXPECT_GT(cyan[2], 245);
    EXPECT_LT(black[0] + black[1] + black[2], 30);
    EXPECT_TRUE(img.iccProfile.isEmpty());
}

TEST(ImageIO, AFullDiskIsReportedByEveryEncoder) {
    // /dev/full takes no byte: every write fails as on a full disk.
    for (const ImageFileType type : {ImageFileType::heif, ImageFileType::jpeg, ImageFileType::png, ImageFileType::tiff}) {
        SCOPED_TRACE(int(type));
        try {
            encodeImage(gradient8(64, 48), type, "/dev/full", {});
            ADD_FAILURE() << "the write was reported as done";
        } catch (const ImageEncodeError& e) {
            EXPECT_STREQ(e.what(), "No space left on device");
            EXPECT_EQ(e.systemError(), ENOSPC);
        }
    }
}
