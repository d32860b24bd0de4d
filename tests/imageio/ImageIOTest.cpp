#include "imageio/AreaReducer.hpp"
#include "imageio/ImageCodecs.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageHeader.hpp"
#include "imageio/ImageSource.hpp"
#include "support/AddressLimit.hpp"
#include "support/HeifGrid.hpp"
#include "support/ImageFixtures.hpp"
#include "support/reference/LanczosReference.hpp"
#include "support/TestDng.hpp"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>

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
            EXPECT_FALSE(back.hasAlpha);  // an opaque image is written without alpha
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

TEST(ImageIO, DecodersReduceToTheFinalSizeLikeTheWriter) {
    // Told the writer's final size, JPEG, PNG and TIFF decoders hand out exactly what the writer's own
    // reduction makes of the picture they would otherwise hand out: Lanczos alone, area then Lanczos, with
    // and without transparency, at 8 and 16 bits.
    QTemporaryDir dir;
    DecodedImage img = gradient16(803, 601);
    cv::Mat grain(img.pixels.size(), CV_16UC4);
    cv::randu(grain, cv::Scalar::all(0), cv::Scalar::all(9000));
    img.pixels += grain;
    for (const auto& f : kFormats) {
        if (f.type == ImageFileType::heif) continue;
        for (const bool alpha : {false, true}) {
            if (alpha && f.type == ImageFileType::jpeg) continue;
            DecodedImage written = img;
            written.hasAlpha = alpha;
            if (!alpha) written.pixels.forEach<cv::Vec4w>([](cv::Vec4w& p, const int*) { p[3] = 65535; });
            const QString path = dir.filePath(QString("sharp%1.%2").arg(alpha).arg(f.name));
            encodeImage(written, f.type, path, {});
            const ImageSource source = ImageSource::open(path);
            const cv::Mat full = source.decode().pixels;
            for (const int limit : {700, 400, 150}) {
                SCOPED_TRACE(std::string(f.name) + (alpha ? " with alpha" : "") + " to " + std::to_string(limit));
                DecodeOptions options;
                options.sharpLongEdge = limit;
                const DecodedImage reduced = source.decode(options);
                ASSERT_EQ(reduced.pixels.size(), fitLongEdge(img.pixels.size(), limit));
                EXPECT_EQ(reduced.hasAlpha, alpha);
                EXPECT_EQ(cv::norm(reduced.pixels, reduceSharp(full, reduced.pixels.size()), cv::NORM_INF), 0.0);
            }
        }
    }
}

TEST(ImageIO, TheHeaderForetellsThePictureEachDecodeHandsOut) {
    // What the header says a decode will hand out, in bytes and depth, is what the decoder then hands out:
    // every format and layout, at full size, reduced, and reduced as the writer asks (sharp to its size).
    QTemporaryDir dir;
    const auto written = [&](const char* name, const DecodedImage& image, ImageFileType type, EncodeOptions options = {}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        encodeImage(image, type, path, options);
        return path;
    };
    // JPEG decodes at 1/2, 1/4 or 1/8 scale, rounded up, before any reduction: sizes where that rounding shows.
    std::vector<QString> files{written("a.jpg", gradient8(800, 601), ImageFileType::jpeg),
                               written("b.jpg", gradient8(800, 599), ImageFileType::jpeg),
                               written("a.png", gradient8(601, 803), ImageFileType::png),
                               written("a8.tif", gradient8(803, 601), ImageFileType::tiff),
                               written("a16.tif", gradient16(803, 601), ImageFileType::tiff),
                               written("a.heic", gradient16(701, 523), ImageFileType::heif)};
    EncodeOptions eight;
    eight.heifBitDepth = 8;
    files.push_back(written("a8.heic", gradient16(523, 701), ImageFileType::heif, eight));
    // A 16-bit PNG, and a TIFF with its samples in planes, which libtiff's RGBA reader takes whole at 8 bits.
    const cv::Mat rgb16 = testPicture(640, 480);
    const std::vector<unsigned char> png16 =
        encodePng16(reinterpret_cast<const std::uint16_t*>(rgb16.data), rgb16.cols, rgb16.rows, 3);
    files.push_back(dir.filePath("a16.png"));
    writeBytes(files.back(), QByteArray(reinterpret_cast<const char*>(png16.data()), qsizetype(png16.size())));
    files.push_back(dir.filePath("planes.tif"));
    {
        TIFF* t = TIFFOpen(QFile::encodeName(files.back()).constData(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 300);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 200);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 200);
        std::vector<std::uint16_t> plane(300 * 200, 30000);
        for (int s = 0; s < 3; ++s) TIFFWriteEncodedStrip(t, std::uint32_t(s), plane.data(), tmsize_t(plane.size() * 2));
        TIFFClose(t);
    }
    files.push_back(dir.filePath("a.dng"));
    ASSERT_TRUE(writeDng(files.back(), testPicture(640, 480)));

    std::vector<DecodeOptions> asked(3);
    asked[1].minimumLongEdge = 300;
    asked[2].minimumLongEdge = 300;
    asked[2].sharpLongEdge = 150;
    for (const QString& path : files) {
        const ImageSource source = ImageSource::open(path);
        for (const DecodeOptions& options : asked) {
            SCOPED_TRACE(QFileInfo(path).fileName().toStdString() + " at least " + std::to_string(options.minimumLongEdge.value_or(0)) +
                         ", sharp " + std::to_string(options.sharpLongEdge.value_or(0)));
            const std::optional<ImageHeader> header = readImageHeader(source.readPath(), source.type(), options);
            ASSERT_TRUE(header);
            const cv::Mat picture = source.decode(options).pixels;
            EXPECT_EQ(header->pictureBytes, picture.total() * picture.elemSize());
            EXPECT_EQ(header->deepPicture, picture.depth() == CV_16U);
        }
    }
}

TEST(ImageIO, HeicIsReducedWhileReadingLikeAFullDecodeThenReduce) {
    // HEIC pictures are reduced straight from the decoder's picture (8-bit and 10-bit, with and without
    // alpha, odd sizes): exactly what a full decode and an area reduction give.
    QTemporaryDir dir;
    for (const int bits : {8, 10}) {
        for (const bool alpha : {false, true}) {
            DecodedImage img = gradient16(701, 523);
            img.hasAlpha = alpha;
            const QString path = dir.filePath(QString("r%1%2.heic").arg(bits).arg(alpha));
            EncodeOptions e;
            e.heifBitDepth = bits;
            encodeImage(img, ImageFileType::heif, path, e);
            const ImageSource source = ImageSource::open(path);
            const DecodedImage full = source.decode();
            for (const int limit : {701, 500, 97}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, alpha " + std::to_string(alpha) + " to " + std::to_string(limit));
                DecodeOptions o;
                o.minimumLongEdge = limit;
                const DecodedImage reduced = source.decode(o);
                ASSERT_EQ(reduced.pixels.size(), fitLongEdge(full.pixels.size(), limit));
                EXPECT_EQ(reduced.pixels.type(), full.pixels.type());
                EXPECT_EQ(reduced.bitDepth, full.bitDepth);
                EXPECT_EQ(reduced.hasAlpha, alpha);
                const cv::Mat expected = limit == 701 ? full.pixels : AreaReducer::reduce(full.pixels, reduced.pixels.size());
                EXPECT_EQ(cv::norm(reduced.pixels, expected, cv::NORM_INF), 0.0);
            }
        }
    }
}

namespace {

// libheif's decode of the whole primary picture as RGBA, 10 bits stretched to 16 as the decoder does.
cv::Mat libheifPicture(const QString& path, int bits) {
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    cv::Mat out;
    if (heif_context_read_from_file(ctx, QFile::encodeName(path).constData(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, bits > 8 ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA,
                          nullptr).code == heif_error_Ok) {
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const int w = heif_image_get_width(image, heif_channel_interleaved), h = heif_image_get_height(image, heif_channel_interleaved);
        out = cv::Mat(h, w, bits > 8 ? CV_16UC4 : CV_8UC4, const_cast<uint8_t*>(plane), std::size_t(stride)).clone();
        if (bits > 8) {
            out.forEach<cv::Vec<std::uint16_t, 4>>([](cv::Vec<std::uint16_t, 4>& p, const int*) {
                for (int k = 0; k < 4; ++k) p[k] = std::uint16_t((p[k] << 6) | (p[k] >> 4));
            });
        }
    }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

} // namespace

TEST(ImageIO, HeicGridIsReducedTileByTileLikeAFullDecodeThenReduce) {
    // A grid picture read to a smaller size is decoded one row of tiles at a time: the result is exactly
    // what libheif's whole-grid decode followed by an area reduction gives, with the grid cropping the last
    // row and column of tiles, 8 and 10 bits, with and without the grid's own colour properties.
    QTemporaryDir dir;
    const int rows = 2, columns = 3;
    const cv::Size tile(64, 64);  // libheif writes other sizes as a cropped one-tile grid
    struct Case {
        int bits;
        cv::Size size;
        bool gridColour;
    };
    const Case cases[] = {{8, {192, 128}, true}, {8, {171, 101}, true}, {10, {171, 101}, true}, {8, {150, 90}, false}};
    for (const Case& c : cases) {
        // Each tile its own gradient, so a misplaced or mirrored tile shows.
        std::vector<QByteArray> tiles;
        for (int i = 0; i < rows * columns; ++i) {
            DecodedImage t = gradient16(tile.width, tile.height);
            if (i % 2) cv::flip(t.pixels.clone(), t.pixels, i % 3 ? 0 : 1);
            t.pixels += cv::Scalar::all(4000.0 * i);
            const QString path = dir.filePath(QString("tile%1.heic").arg(i));
            EncodeOptions e;
            e.heifBitDepth = c.bits;
            encodeImage(t, ImageFileType::heif, path, e);
            tiles.push_back(fileBytes(path));
        }
        const QString path = dir.filePath("grid.heic");
        writeBytes(path, heifGrid(tiles, rows, columns, c.size, GridFault::none, c.gridColour));
        const ImageSource source = ImageSource::open(path);
        const DecodedImage full = source.decode();
        ASSERT_EQ(full.pixels.size(), c.size);
        // The full size is decoded tile by tile too: it is libheif's own picture of the whole grid.
        EXPECT_EQ(cv::norm(full.pixels, libheifPicture(path, c.bits), cv::NORM_INF), 0.0);
        for (const int limit : {150, 97, 20}) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.size.width) + "x" + std::to_string(c.size.height) +
                         ", grid colour " + std::to_string(c.gridColour) + " to " + std::to_string(limit));
            DecodeOptions o;
            o.minimumLongEdge = limit;
            const DecodedImage reduced = source.decode(o);
            ASSERT_EQ(reduced.pixels.size(), fitLongEdge(c.size, limit));
            EXPECT_EQ(reduced.pixels.type(), full.pixels.type());
            EXPECT_EQ(reduced.bitDepth, full.bitDepth);
            EXPECT_EQ(cv::norm(reduced.pixels, AreaReducer::reduce(full.pixels, reduced.pixels.size()), cv::NORM_INF), 0.0);
        }
    }
}

TEST(AreaReducer, AveragesTheCoveredArea) {
    cv::Mat noise(97, 131, CV_8UC4);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    for (const cv::Size target : {cv::Size(131, 97), cv::Size(100, 74), cv::Size(65, 48), cv::Size(7, 5), cv::Size(1, 1)}) {
        SCOPED_TRACE(std::to_string(target.width) + "x" + std::to_string(target.height));
        const cv::Mat whole = AreaReducer::reduce(noise, target);
        // The reference averages premultiplied colour, then divides by the averaged alpha.
        cv::Mat premultiplied(noise.size(), CV_32FC4), averaged, reference(target, CV_8UC4);
        noise.forEach<cv::Vec4b>([&](const cv::Vec4b& p, const int* at) {
            const float a = p[3] / 255.0f;
            premultiplied.at<cv::Vec4f>(at[0], at[1]) = cv::Vec4f(p[0] * a, p[1] * a, p[2] * a, p[3]);
        });
        cv::resize(premultiplied, averaged, target, 0, 0, cv::INTER_AREA);
        averaged.forEach<cv::Vec4f>([&](const cv::Vec4f& p, const int* at) {
            const float k = p[3] > 0 ? 255.0f / p[3] : 0.0f;
            reference.at<cv::Vec4b>(at[0], at[1]) = cv::Vec4b(cv::saturate_cast<std::uint8_t>(p[0] * k), cv::saturate_cast<std::uint8_t>(p[1] * k),
                                                              cv::saturate_cast<std::uint8_t>(p[2] * k), cv::saturate_cast<std::uint8_t>(p[3]));
        });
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
            if (f.type != ImageFileType::heif) {
                EXPECT_EQ(img.orientation, 6);
            }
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

namespace {

// Writes CMYK the way Adobe software does (inverted, with the Adobe marker): the first half of each row
// full cyan ink, the second half black ink alone, with the given profile when not empty.
void writeCmykJpeg(const QString& path, const QByteArray& icc) {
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
    if (!icc.isEmpty()) jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.constData()), unsigned(icc.size()));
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
}

// A CMYK printer profile of our own: the plain ink formula printed on bluish paper, so that a file tagged
// with it looks visibly different from the formula alone (cyan ink gives sRGB 0, 0.8, 1 instead of 0, 1, 1).
QByteArray bluishPaperCmykProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* aToB = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) -> cmsInt32Number {
            const double k = 1 - in[3] / 65535.0;
            const double rgb[3] = {0.7 * (1 - in[0] / 65535.0) * k, 0.8 * (1 - in[1] / 65535.0) * k, (1 - in[2] / 65535.0) * k};
            cmsCIELab l;
            cmsDoTransform(transform, rgb, &l, 1);
            cmsFloat2LabEncoded(out, &l);
            return TRUE;
        },
        toLab, 0);
    // Stored as A curves, grid, B curves (identity curves around the grid).
    cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(aToB, cmsAT_END, clut);
    cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, aToB);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(int(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsPipelineFree(aToB);
    cmsCloseProfile(profile);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

} // namespace

TEST(ImageIO, CmykJpegBecomesRgb) {
    // Without a profile: full cyan ink and no black is (0, 255, 255) on screen; black ink alone is black.
    // With one, the colours are the profile's, and the result is tagged sRGB.
    QTemporaryDir dir;
    struct Case { const char* name; QByteArray icc; cv::Vec3i cyan; };
    for (const Case& c : {Case{"plain", {}, {0, 255, 255}}, Case{"profiled", bluishPaperCmykProfile(), {0, 204, 255}}}) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString(c.name) + ".jpg");
        writeCmykJpeg(path, c.icc);
        const DecodedImage img = ImageSource::open(path).decode();
        const cv::Vec4b cyan = img.pixels.at<cv::Vec4b>(4, 2), black = img.pixels.at<cv::Vec4b>(4, 13);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(cyan[ch], c.cyan[ch], 8) << ch;
        EXPECT_EQ(cyan[3], 255);
        EXPECT_LT(black[0] + black[1] + black[2], 30);
        if (c.icc.isEmpty()) EXPECT_TRUE(img.iccProfile.isEmpty());
        else EXPECT_EQ(QByteArray(img.iccProfile.constData() + 16, 4), "RGB ");
    }
}

namespace {

// The bytes of an embedded profile as exiftool extracts them (an independent reader).
QByteArray exiftoolProfile(const QString& path) {
    QProcess p;
    p.start("exiftool", {"-b", "-ICC_Profile", path});
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

} // namespace

TEST(ImageIO, PngKeepsAProfileLibpngRefuses) {
    // libpng refuses some profiles that every viewer reads: the widespread 1998 sRGB profile (by checksum)
    // and, as here, a profile whose header names a PCS illuminant other than D50. Neither may fail a file,
    // with or without metadata, and the profile's bytes are kept.
    QByteArray icc = displayP3Profile();
    const unsigned char d65[12] = {0x00, 0x00, 0xF3, 0x51, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x16, 0xCC};
    std::memcpy(icc.data() + 68, d65, sizeof d65);
    QTemporaryDir dir;
    const ImageProperties meta = gpsOnly();
    for (const bool withMetadata : {false, true}) {
        SCOPED_TRACE(withMetadata ? "with metadata" : "without metadata");
        DecodedImage img = gradient8(48, 32);
        img.iccProfile = icc;
        EncodeOptions options;
        if (withMetadata) options.metadata = &meta;
        const QString path = dir.filePath(QString("profile%1.png").arg(withMetadata));
        ASSERT_NO_THROW(encodeImage(img, ImageFileType::png, path, options));
        EXPECT_EQ(exiftoolProfile(path), icc);
        EXPECT_GT(psnr8(ImageSource::open(path).decode().pixels, img.pixels), 50);
    }
}

namespace {

// Grey where opaque; transparent over a vertical strip that stores magenta, with soft alpha at its edges.
DecodedImage greyWithMagentaHole(int depth) {
    DecodedImage img;
    const double full = depth == CV_16U ? 65535 : 255;
    cv::Mat m(60, 90, CV_64FC4);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const double a = std::clamp(std::abs(x - 45.0) / 4.0 - 3.0, 0.0, 1.0);  // 0 in the middle strip
            m.at<cv::Vec4d>(y, x) = a == 0 ? cv::Vec4d(full, 0, full, 0) : cv::Vec4d(0.5 * full, 0.5 * full, 0.5 * full, a * full);
        }
    m.convertTo(img.pixels, CV_MAKETYPE(depth, 4));
    img.bitDepth = depth == CV_16U ? 16 : 8;
    img.hasAlpha = true;
    return img;
}

// The largest difference between a pixel's colour channels among pixels that are not fully transparent:
// 0 for pure grey, large where magenta shows.
double worstTint(const cv::Mat& rgba) {
    cv::Mat f;
    rgba.convertTo(f, CV_64FC4, rgba.depth() == CV_16U ? 1.0 / 65535 : 1.0 / 255);
    double worst = 0;
    for (int y = 0; y < f.rows; ++y)
        for (int x = 0; x < f.cols; ++x) {
            const cv::Vec4d p = f.at<cv::Vec4d>(y, x);
            if (p[3] > 0.5 / 255) worst = std::max({worst, std::abs(p[0] - p[1]), std::abs(p[2] - p[1])});
        }
    return worst;
}

} // namespace

TEST(ImageIO, TransparentColourNeverShows) {
    QTemporaryDir dir;
    for (const int depth : {CV_8U, CV_16U}) {
        SCOPED_TRACE(depth == CV_8U ? "8-bit" : "16-bit");
        const DecodedImage img = greyWithMagentaHole(depth);
        const cv::Scalar stored = cv::mean(img.pixels(cv::Rect(45, 30, 1, 1)));
        ASSERT_TRUE(stored[0] > 0 && stored[1] == 0 && stored[3] == 0);  // magenta under full transparency

        // Reduction weights colour by alpha: the edges of the hole stay grey.
        EXPECT_LT(worstTint(AreaReducer::reduce(img.pixels, {31, 20})), 0.01);
        // So does reduction while reading.
        const QString png = dir.filePath(QString("hole%1.png").arg(depth));
        encodeImage(img, ImageFileType::png, png, {});
        DecodeOptions reduced;
        reduced.minimumLongEdge = 31;
        const DecodedImage small = ImageSource::open(png).decode(reduced);
        ASSERT_EQ(small.width(), 31);
        EXPECT_LT(worstTint(small.pixels), 0.01);

        // JPEG flattens onto white, as a photo's viewer shows transparency: transparent becomes white (never the
        // magenta stored, nor black), opaque keeps its grey, half-covered lies between.
        const QString jpg = dir.filePath(QString("hole%1.jpg").arg(depth));
        encodeImage(img, ImageFileType::jpeg, jpg, {});
        const cv::Mat back = ImageSource::open(jpg).decode().pixels;
        const cv::Vec4b hole = back.at<cv::Vec4b>(30, 45), grey = back.at<cv::Vec4b>(30, 10), soft = back.at<cv::Vec4b>(30, 59);
        for (int c = 0; c < 3; ++c) EXPECT_GT(hole[c], 248) << cv::Mat(hole);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey[c], 128, 3);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(soft[c], 191, 6) << "half-covered grey, half the white";
    }
}

namespace {

// Mean linear light of a decoded sRGB picture, per colour channel summed.
double meanLinear(const cv::Mat& rgba16) {
    double sum = 0;
    for (int y = 0; y < rgba16.rows; ++y)
        for (int x = 0; x < rgba16.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                const double v = rgba16.at<cv::Vec4w>(y, x)[c] / 65535.0;
                sum += v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            }
    return sum / rgba16.total();
}

} // namespace

TEST(ImageIO, DngBrightnessIsTheFilesOwn) {
    // A DNG four times darker renders four times darker in linear light (no brightening from the
    // histogram), and one that says "lift by 2 EV" in its baseline exposure renders like the bright one.
    QTemporaryDir dir;
    const cv::Mat bright = testPicture(64, 48) / 2;  // nothing clips once white balance is applied
    const cv::Mat dark = bright / 4;
    DngOptions linear;
    linear.cfa = false;
    DngOptions lifted = linear;
    lifted.baselineExposure = 2;
    ASSERT_TRUE(writeDng(dir.filePath("bright.dng"), bright, linear));
    ASSERT_TRUE(writeDng(dir.filePath("dark.dng"), dark, linear));
    ASSERT_TRUE(writeDng(dir.filePath("lifted.dng"), dark, lifted));
    const double b = meanLinear(ImageSource::open(dir.filePath("bright.dng")).decode().pixels);
    const double d = meanLinear(ImageSource::open(dir.filePath("dark.dng")).decode().pixels);
    const double l = meanLinear(ImageSource::open(dir.filePath("lifted.dng")).decode().pixels);
    EXPECT_NEAR(b / d, 4.0, 0.2);
    EXPECT_NEAR(l / b, 1.0, 0.05);
}

namespace {

// Fine detail: rings whose frequency rises outwards (a zone plate) plus a hard-edged block.
cv::Mat zonePlate(int width, int height) {
    cv::Mat m(height, width, CV_16UC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double r2 = (x - width / 2.0) * (x - width / 2.0) + (y - height / 2.0) * (y - height / 2.0);
            const double v = 0.5 + 0.4 * std::cos(r2 * 0.0025);
            const bool block = x > width / 8 && x < width / 4 && y > height / 8 && y < height / 3;
            const auto level = std::uint16_t(65535 * (block ? 0.95 : v));
            m.at<cv::Vec4w>(y, x) = cv::Vec4w(level, std::uint16_t(65535 - level), std::uint16_t(level / 2), 65535);
        }
    return m;
}

// Lanczos 3 straight from the source in double precision, one axis after the other (opaque input).
cv::Mat referenceLanczos(const cv::Mat& rgba16, cv::Size to) {
    cv::Mat result;
    reference::lanczos3(rgba16, to).convertTo(result, CV_16UC4);
    return result;
}

} // namespace

TEST(AreaReducer, SharpReductionFollowsLanczos) {
    // Against a pure Lanczos-3 reduction, the writer's reduction (area to twice the size, Lanczos the rest)
    // is close and far closer than the plain area average, at small and large factors.
    const cv::Mat source = zonePlate(480, 320);
    for (const cv::Size to : {cv::Size(300, 200), cv::Size(120, 80), cv::Size(48, 32)}) {
        SCOPED_TRACE(std::to_string(to.width));
        const cv::Mat reference = referenceLanczos(source, to);
        const double sharp = psnr8(reduceSharp(source, to), reference);
        const double box = psnr8(AreaReducer::reduce(source, to), reference);
        EXPECT_GT(sharp, 36);
        EXPECT_GT(sharp, box + 4) << "box " << box;
    }
    // Opaque in, opaque out; transparency keeps its colour out of the result (as for the area average).
    const DecodedImage hole = greyWithMagentaHole(CV_16U);
    EXPECT_LT(worstTint(reduceSharp(hole.pixels, {31, 20})), 0.02);
    EXPECT_LT(worstTint(lanczos3(hole.pixels, {60, 40})), 0.02);
}

TEST(AreaReducer, PortableAndAvx2BuildsAgree) {
    // A machine runs one build of the resampler; the other only runs elsewhere. Both on one translucent picture
    // (clear, partly and fully opaque areas), at sizes that leave tails after every vector step, in 16 and 8 bits.
    // Fused multiply-adds round differently, so a sample may be one step of the scale apart...
    cv::Mat source16 = zonePlate(483, 321);
    for (int y = 0; y < source16.rows; ++y)
        for (int x = 0; x < source16.cols; ++x)
            source16.at<cv::Vec4w>(y, x)[3] = x < 40 ? 0 : std::uint16_t(std::min(65535, 65535 * (y + 7) / 200));
    cv::Mat source8;
    source16.convertTo(source8, CV_8UC4, 1.0 / 257);
    struct Restore {
        ~Restore() { allowAvx2Resampling(true); }
    } restore;
    for (const cv::Mat& source : {source16, source8})
        for (const cv::Size to : {cv::Size(301, 200), cv::Size(121, 79), cv::Size(483, 157), cv::Size(7, 5)}) {
            SCOPED_TRACE(std::to_string(source.depth()) + " " + std::to_string(to.width) + "x" + std::to_string(to.height));
            allowAvx2Resampling(true);
            const cv::Mat machine = lanczos3(source, to);
            allowAvx2Resampling(false);
            const cv::Mat portable = lanczos3(source, to);
            ASSERT_EQ(portable.size(), to);
            EXPECT_LE(cv::norm(machine, portable, cv::NORM_INF), 1.0);
            // ... and only rarely: a rounding bias in one build would move a large share of the samples.
            cv::Mat differs;
            cv::compare(machine.reshape(1), portable.reshape(1), differs, cv::CMP_NE);
            EXPECT_LT(cv::countNonZero(differs), int(differs.total() / 100));
        }
}

TEST(ImageIO, SixteenBitSamplesRoundToEightBitsExactly) {
    // Every 16-bit value, on a row whose width leaves samples past the last whole vector step; with alpha
    // kept and dropped.
    cv::Mat rgba(1, 16387, CV_16UC4);
    auto* samples = rgba.ptr<std::uint16_t>(0);
    for (int i = 0; i < rgba.cols * 4; ++i) samples[i] = std::uint16_t((i * 7919) % 65536);
    for (const bool keepAlpha : {true, false}) {
        SCOPED_TRACE(keepAlpha ? "RGBA" : "RGB");
        const cv::Mat out = codec::toEightBit(rgba, keepAlpha);
        const int channels = keepAlpha ? 4 : 3;
        int wrong = 0;
        for (int x = 0; x < rgba.cols; ++x)
            for (int c = 0; c < channels; ++c)
                wrong += out.ptr<std::uint8_t>(0)[channels * x + c] != std::lround(samples[4 * x + c] * 255.0 / 65535.0);
        EXPECT_EQ(wrong, 0);
    }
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

TEST(ImageIO, HeicWithoutMemoryFailsAsOutOfMemoryAndNeverHangs) {
    // libde265 starts a worker thread per decoder and waits for it even when it never started. Under every
    // amount of memory left, a grid decode (tile by tile, or whole by libheif) either gives the picture or
    // fails as out of memory, within the child's minute.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString tilePath = dir.filePath("tile.heic");
    encodeImage(gradient16(512, 512), ImageFileType::heif, tilePath, {});
    const QString path = dir.filePath("grid.heic");
    writeBytes(path, heifGrid(std::vector<QByteArray>(16, fileBytes(tilePath)), 4, 4, {2048, 2048}));
    for (const std::optional<int> limit : {std::optional(1024), std::optional<int>()}) {
        for (const int headroomMB : {8, 24, 48, 96, 160, 256}) {
            SCOPED_TRACE(std::to_string(headroomMB) + " MB left, " + (limit ? "reduced" : "full size"));
            EXPECT_EXIT(
                {
                    const ImageSource source = ImageSource::open(path);
                    limitAddressSpace(std::uint64_t(headroomMB) << 20);
                    int code = 0;
                    try {
                        code = source.decode(DecodeOptions{.minimumLongEdge = limit, .sharpLongEdge = std::nullopt}).pixels.cols == (limit ? 1024 : 2048) ? 0 : 1;
                    } catch (const ImageReadError& e) {
                        code = e.kind() == ImageReadError::Kind::outOfMemory ? 0 : 2;
                    }
                    test::endChild(code, dir);
                },
                testing::ExitedWithCode(0), "");
        }
    }
}

namespace {

// A private file written a part at a time, in a given order, by a thread of its own, and how far it has come.
class ArrivingParts {
public:
    static constexpr qsizetype kPart = 16 << 10;
    enum class Order { inOrder, lastPartFirst, backwards };

    ArrivingParts(const QByteArray& bytes, Order order, qsizetype stopAt)
        : fd_(::open(QDir::tempPath().toLocal8Bit().constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)),
          arrived_(std::size_t((bytes.size() + kPart - 1) / kPart), false) {
        if (fd_ < 0 || ::ftruncate(fd_, bytes.size()) != 0) return;
        std::vector<qsizetype> parts;
        for (qsizetype i = 0; i < qsizetype(arrived_.size()); ++i) parts.push_back(i);
        if (order == Order::backwards) std::reverse(parts.begin(), parts.end());
        if (order == Order::lastPartFirst) std::rotate(parts.begin(), parts.end() - 1, parts.end());
        writer_ = std::thread([this, bytes, parts, stopAt] {
            for (const qsizetype i : parts) {
                if (i * kPart >= stopAt) break;
                const qsizetype n = std::min(kPart, bytes.size() - i * kPart);
                if (::pwrite(fd_, bytes.constData() + i * kPart, std::size_t(n), off_t(i * kPart)) != n) break;
                {
                    const std::lock_guard lock(mutex_);
                    arrived_[std::size_t(i)] = true;
                }
                changed_.notify_all();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            const std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
        arriving_ = std::make_shared<ArrivingFile>();
        arriving_->size = std::uint64_t(bytes.size());
        arriving_->waitFor = [this](std::uint64_t begin, std::uint64_t end) {
            std::unique_lock lock(mutex_);
            const auto there = [&] {
                for (std::uint64_t i = begin / kPart; i * kPart < end && i < arrived_.size(); ++i)
                    if (!arrived_[i]) return false;
                return true;
            };
            changed_.wait(lock, [&] { return ended_ || there(); });
            return there();
        };
    }
    ~ArrivingParts() {
        if (writer_.joinable()) writer_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    ImageSource open(ImageFileType type) const { return ImageSource::openArriving(QString("/proc/self/fd/%1").arg(fd_), type, arriving_); }
    bool made() const { return fd_ >= 0 && arriving_; }

private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> arrived_;
    bool ended_ = false;
    std::shared_ptr<ArrivingFile> arriving_;
    std::thread writer_;
};

} // namespace

// A file still being written is decoded as it arrives, whatever the order of its parts: a TIFF's every read waits
// for its bytes (its directory at its end, as libtiff writes it), another image waits for the whole file; what is
// decoded is what the whole file gives. A file whose writing ends short fails to decode, never decoded from what
// was not written.
TEST(ImageSourceArriving, AnImageIsDecodedFromItsBytesAsTheyArrive) {
    QTemporaryDir dir;
    const QString tiff = dir.filePath("scan.tif"), jpeg = dir.filePath("photo.jpg");
    encodeImage(gradient16(700, 500), ImageFileType::tiff, tiff, {});
    DecodedImage noise;  // large enough to come in many parts
    noise.pixels = cv::Mat(500, 700, CV_8UC4);
    cv::randu(noise.pixels, cv::Scalar::all(0), cv::Scalar::all(256));
    encodeImage(noise, ImageFileType::jpeg, jpeg, {});
    for (const auto& [path, type] : {std::pair{tiff, ImageFileType::tiff}, std::pair{jpeg, ImageFileType::jpeg}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_GT(bytes.size(), 8 * ArrivingParts::kPart);
        const cv::Mat whole = ImageSource::open(path).decode().pixels;
        for (const auto order : {ArrivingParts::Order::inOrder, ArrivingParts::Order::lastPartFirst, ArrivingParts::Order::backwards}) {
            SCOPED_TRACE(path.toStdString() + ", order " + std::to_string(int(order)));
            {
                ArrivingParts arriving(bytes, order, bytes.size());
                ASSERT_TRUE(arriving.made());
                const cv::Mat decoded = arriving.open(type).decode().pixels;
                ASSERT_EQ(decoded.size(), whole.size());
                EXPECT_EQ(cv::norm(decoded, whole, cv::NORM_INF), 0);
            }
            ArrivingParts cut(bytes, order, bytes.size() / 2);
            EXPECT_THROW(cut.open(type).decode(), ImageReadError);
        }
    }
}
