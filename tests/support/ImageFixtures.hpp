/*
 * Builds test inputs in memory or on disk from fixed formulas, so a test can work out the expected
 * pixels or properties itself. The pixel and metadata builders share no state and return fresh
 * values, and the larger ones start from the smaller: the 8-bit gradient is scaled down from the
 * 16-bit one, and the full metadata set extends the GPS one. The DNG is written straight through
 * libtiff, and the decibel comparison closes the loop by measuring how far a picture strayed from
 * its source.
 */
#pragma once
// Generated images for the image I/O and writer tests: gradients of known depth, a colour profile that is
// not sRGB (so carrying it through is visible), and small metadata sets.
#include "imageio/DecodedImage.hpp"
#include "imageio/ImageProperties.hpp"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <lcms2.h>
#include <tiffio.h>

#include <vector>

#include <cmath>

namespace morv::test {

// A 16-bit RGBA image: red rises left to right, green top to bottom, blue along the diagonal.
inline DecodedImage gradient16(int width, int height) {
    DecodedImage img;
    img.pixels.create(height, width, CV_16UC4);
    for (int y = 0; y < height; ++y) {
        auto* p = img.pixels.ptr<std::uint16_t>(y);
        for (int x = 0; x < width; ++x) {
            // The max keeps a one-pixel-wide image from dividing by zero. Width 3 gives 0, 32767
            // and 65535, as the cast cuts off the fraction.
            p[4 * x + 0] = std::uint16_t(65535.0 * x / std::max(1, width - 1));
            p[4 * x + 1] = std::uint16_t(65535.0 * y / std::max(1, height - 1));
            p[4 * x + 2] = std::uint16_t(65535.0 * (x + y) / std::max(1, width + height - 2));
            p[4 * x + 3] = 0xFFFF;
        }
    }
    img.bitDepth = 16;
    return img;
}

inline DecodedImage gradient8(int width, int height) {
    DecodedImage img = gradient16(width, height);
    // 65535 / 255 is 257, so full scale maps to 255 exactly; convertTo rounds, so 32767 becomes
    // 127.
    img.pixels.convertTo(img.pixels, CV_8UC4, 1.0 / 257.0);
    img.bitDepth = 8;
    return img;
}

// An RGB profile with Display P3 primaries and the sRGB curve, serialised.
inline QByteArray displayP3Profile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // In the order lcms type 4 takes them: gamma, a, b, c, d, meaning (aX + b)^gamma from d
    // upwards and cX below it.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copy of the curve, so this one can go before saving.
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    // Without a buffer, the call only reports the size needed; the second call fills the bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(int(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

inline ImageProperties gpsOnly() {
    ImageProperties p;
    p.gps["Exif.GPSInfo.GPSLatitudeRef"] = PropertyValue::ascii("N");
    p.gps["Exif.GPSInfo.GPSAltitude"] = PropertyValue::rational(123.5);
    return p;
}

inline ImageProperties allGroups() {
    ImageProperties p = gpsOnly();
    p.tiff["Exif.Image.Make"] = PropertyValue::ascii("Leica");
    p.tiff["Exif.Image.Model"] = PropertyValue::ascii("M6");
    p.exif["Exif.Photo.LensModel"] = PropertyValue::ascii("Summicron 50");
    p.exif["Exif.Photo.FocalLength"] = PropertyValue::rational(50);
    p.exif["Exif.Photo.UserComment"] = PropertyValue::comment("Kodak Portra 400 · Color negative");
    // IPTC lets Keywords repeat, so the same key is inserted twice.
    p.iptc.emplace("Iptc.Application2.Keywords", PropertyValue{0x10000, QByteArray("film")});
    p.iptc.emplace("Iptc.Application2.Keywords", PropertyValue{0x10000, QByteArray("portrait")});
    p.makerNote["Exif.Photo.MakerNote"] = PropertyValue{7, QByteArray("opaque maker data", 17)};
    return p;
}

// A file that cannot be opened gives the same empty array as an empty file.
inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// A small linear (demosaiced) DNG: red rises left to right, green top to bottom, blue constant.
inline bool writeLinearDng(const QString& path, int width, int height) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t) return false;
    static const unsigned char version[4] = {1, 4, 0, 0};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 34892);  // linear raw
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_MAKE, "Test");
    TIFFSetField(t, TIFFTAG_MODEL, "Linear");
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Test Linear");
    // The tag has a variable length, hence the count of 9 before the values.
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, identity);
    std::vector<std::uint16_t> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Divides by the width, not width - 1, so 60000 is never reached: width 4 gives 0,
            // 15000, 30000, 45000.
            row[3 * x] = std::uint16_t(60000.0 * x / width);
            row[3 * x + 1] = std::uint16_t(60000.0 * y / height);
            row[3 * x + 2] = 20000;
        }
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    // Closing flushes the data and writes the directory holding the tags; the file cannot be read
    // before that.
    TIFFClose(t);
    return true;
}

// Peak signal-to-noise ratio of two same-sized RGB(A) images over their colour channels, in dB at 8 bits.
inline double psnr8(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat fa, fb;
    // Brings 16-bit samples to the 0 to 255 scale, so images of different depths can be compared.
    // Channel counts must match for the subtraction.
    a.convertTo(fa, CV_64F, a.depth() == CV_16U ? 255.0 / 65535.0 : 1.0);
    b.convertTo(fb, CV_64F, b.depth() == CV_16U ? 255.0 / 65535.0 : 1.0);
    cv::Mat diff = fa - fb;
    diff = diff.mul(diff);
    const cv::Scalar s = cv::mean(diff);
    const double mse = (s[0] + s[1] + s[2]) / 3;
    // Identical images would give infinity, so 99 stands for them. An error of 1 in every colour
    // sample gives an mse of 1, about 48.1 dB.
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace morv::test
