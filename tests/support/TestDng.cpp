/*
 * Writes a 16-bit RGB picture through libtiff as an uncompressed single-image DNG, and makes a
 * picture whose pixel values can be worked out from their position. The tags go in first, since
 * they fix the layout of the rows that follow, and the directory is written last. Orientation,
 * white level and exposure are only recorded as tags: the samples are stored unturned and
 * unscaled.
 */
#include "support/TestDng.hpp"

#include <QFile>
#include <tiffio.h>

#include <memory>
#include <vector>

namespace morv::test {

// A picture of another type throws from CV_Assert instead of returning false. A failure after the
// file is opened can leave a partial file at the path.
bool writeDng(const QString& path, const cv::Mat& rgb, const DngOptions& options) {
    CV_Assert(rgb.type() == CV_16UC3);
    // The deleter closes the file on every return path.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(QFile::encodeName(path).constData(), "w"), TIFFClose);
    if (!tif) return false;
    TIFF* t = tif.get();
    const int w = rgb.cols, h = rgb.rows, spp = options.cfa ? 1 : 3;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, options.cfa ? PHOTOMETRIC_CFA : 34892 /* LinearRaw */);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_ORIENTATION, options.orientation);
    TIFFSetField(t, TIFFTAG_MAKE, options.make.c_str());
    TIFFSetField(t, TIFFTAG_MODEL, options.model.c_str());
    const std::string unique = options.make + " " + options.model;
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, unique.c_str());
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    if (options.cfa) {
        const uint16_t dim[2] = {2, 2};
        TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
        const uint8_t pattern[4] = {0, 1, 1, 2};  // RGGB
        TIFFSetField(t, TIFFTAG_CFAPATTERN, uint16_t(4), pattern);
    }
    // Black and white levels carry one value per sample, so their counts follow spp: 1 for a
    // mosaic, 3 for linear data.
    std::vector<float> black(spp, 0.0f);
    TIFFSetField(t, TIFFTAG_BLACKLEVEL, uint16_t(spp), black.data());
    std::vector<uint32_t> white(spp, options.whiteLevel);
    TIFFSetField(t, TIFFTAG_WHITELEVEL, uint16_t(spp), white.data());
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, uint16_t(9), options.colorMatrix.data());
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));  // D65
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, uint16_t(3), options.asShotNeutral.data());
    if (options.baselineExposure != 0) TIFFSetField(t, TIFFTAG_BASELINEEXPOSURE, double(options.baselineExposure));

    std::vector<uint16_t> row(size_t(w) * spp);
    for (int y = 0; y < h; ++y) {
        const auto* src = rgb.ptr<cv::Vec3w>(y);
        for (int x = 0; x < w; ++x) {
            if (options.cfa) {
                // Must agree with the CFAPATTERN tag above: x=2, y=0 keeps red, x=3, y=1 keeps
                // blue, and mixed parity keeps green.
                const int c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
                row[x] = src[x][c];
            } else {
                for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = src[x][c];
            }
        }
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
    }
    // Written explicitly because TIFFClose returns nothing and could not report a failure.
    return TIFFWriteDirectory(t) == 1;
}

cv::Mat testPicture(int width, int height) {
    cv::Mat m(height, width, CV_16UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Integer division leaves no marker when either side is under 4 pixels.
            const bool marker = x < width / 4 && y < height / 4;
            // With width 400, x=200 gives red 4000 + 20000 * 200 / 400 = 14000; the ramps stay
            // below 24000.
            m.at<cv::Vec3w>(y, x) = marker ? cv::Vec3w(45000, 45000, 45000)
                                           : cv::Vec3w(uint16_t(4000 + 20000 * x / width),
                                                       uint16_t(4000 + 20000 * y / height), 12000);
        }
    return m;
}

} // namespace morv::test
