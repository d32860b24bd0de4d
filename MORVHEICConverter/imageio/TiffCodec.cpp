// TIFF through libtiff. 8- and 16-bit (and float) RGB/grey images are read at their own depth; every other
// layout libtiff understands (palette, YCbCr, CMYK, odd depths) goes through its RGBA reader at 8 bits.
#include "imageio/ImageCodecs.hpp"

#include <QFile>

#include <cmath>
#include <cstdarg>
#include <cstring>

#include <tiffio.h>

namespace morv::codec {
namespace {

struct Messages {
    std::string firstError;
};

int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    if (m && m->firstError.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        m->firstError = std::string(module ? module : "TIFF") + ": " + buf;
    }
    return 1;
}

int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffHandle {
    TIFF* tif = nullptr;
    Messages messages;
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
    [[noreturn]] void fail(const std::string& what) const {
        if (messages.firstError.empty()) failRead("TIFF: " + what);
        failRead("TIFF: " + what + " (" + messages.firstError + ")");
    }
};

void openTiff(TiffHandle& h, const QString& path, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &h.messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &h.messages);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(1) << 31);
    h.tif = TIFFOpenExt(QFile::encodeName(path).constData(), mode, options);
    TIFFOpenOptionsFree(options);
}

template <class T>
T maxOf() {
    return T(~T(0));
}

// One row of `samples`-channel data into RGBA of the same depth; grey is spread to RGB, a missing alpha is opaque.
template <class T>
void expandRow(const T* src, T* dst, int width, int samples, bool minIsWhite) {
    const T full = maxOf<T>();
    for (int x = 0; x < width; ++x, src += samples, dst += 4) {
        if (samples >= 3) {
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
            dst[3] = samples >= 4 ? src[3] : full;
        } else {
            const T g = minIsWhite ? T(full - src[0]) : src[0];
            dst[0] = dst[1] = dst[2] = g;
            dst[3] = samples == 2 ? src[1] : full;
        }
    }
}

// Float samples (0…1) as 16-bit.
void floatRowTo16(const float* src, std::uint16_t* dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float v = std::isfinite(src[i]) ? std::clamp(src[i], 0.0f, 1.0f) : 0.0f;
        dst[i] = std::uint16_t(std::lround(v * 65535.0f));
    }
}

DecodedImage readWithRgbaReader(TiffHandle& h, std::uint32_t width, std::uint32_t height, std::uint16_t orientation) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(h.tif, message)) h.fail(message);
    DecodedImage out;
    out.pixels.create(int(height), int(width), CV_8UC4);
    static_assert(sizeof(std::uint32_t) == 4);
    if (!TIFFReadRGBAImageOriented(h.tif, width, height, reinterpret_cast<std::uint32_t*>(out.pixels.data), ORIENTATION_TOPLEFT, 0))
        h.fail("unreadable image data");
    if (!h.messages.firstError.empty()) h.fail("damaged image data");
    // The RGBA reader hands out ABGR words, which on a little-endian machine are R, G, B, A bytes.
    std::uint16_t extra = 0, *extraTypes = nullptr;
    if (TIFFGetField(h.tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes) && extra > 0) out.hasAlpha = true;
    out.bitDepth = 8;
    // The reader turns orientations 1-4 fully upright. Of 5-8 it applies only the flip of the matching
    // 1-4 case; undo that flip and leave the whole orientation to be applied later.
    if (orientation >= 5 && orientation <= 8) {
        // cv::flip codes: 1 mirrors left-right, 0 top-bottom, -1 both.
        if (orientation == 6) cv::flip(out.pixels, out.pixels, 1);
        if (orientation == 7) cv::flip(out.pixels, out.pixels, -1);
        if (orientation == 8) cv::flip(out.pixels, out.pixels, 0);
        out.orientation = orientation;
    }
    return out;
}

} // namespace

DecodedImage decodeTiff(const QString& path, const DecodeOptions& options) {
    TiffHandle h;
    openTiff(h, path, "rm");  // plain reads: a file truncated while mapped would fault
    if (!h.tif) h.fail("not a readable TIFF file");

    std::uint32_t width = 0, height = 0;
    std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG,
                  sampleFormat = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
    if (!TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &height)) h.fail("no size");
    checkDimensions(width, height);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(h.tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_ORIENTATION, &orientation);

    QByteArray icc;
    std::uint32_t iccLength = 0;
    void* iccData = nullptr;
    if (TIFFGetField(h.tif, TIFFTAG_ICCPROFILE, &iccLength, &iccData) && iccData && iccLength)
        icc = QByteArray(static_cast<const char*>(iccData), int(iccLength));

    const bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
    const bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && spp <= 2;
    const bool uintSamples = sampleFormat == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16);
    const bool floatSamples = sampleFormat == SAMPLEFORMAT_IEEEFP && bps == 32;
    const bool direct = (rgb || grey) && (uintSamples || floatSamples) && planar == PLANARCONFIG_CONTIG;
    if (!direct) {
        DecodedImage out = readWithRgbaReader(h, width, height, orientation);
        out.iccProfile = icc;
        return out;
    }

    const int samples = std::min<int>(spp, rgb ? 4 : 2);
    const bool sixteen = bps != 8;
    DecodedImage out;
    RowSink sink(cv::Size(int(width), int(height)), sixteen ? CV_16UC4 : CV_8UC4, options.minimumLongEdge);
    out.bitDepth = sixteen ? 16 : 8;
    out.hasAlpha = samples == 4 || samples == 2;
    out.iccProfile = icc;
    out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;

    // Rows arrive in bands: one strip, or one row of tiles.
    const std::size_t pixelBytes = std::size_t(spp) * (bps / 8);
    const std::size_t rowBytes = std::size_t(width) * pixelBytes;
    const bool tiled = TIFFIsTiled(h.tif);
    std::uint32_t tileWidth = 0, bandRows = height;
    if (tiled) {
        TIFFGetField(h.tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(h.tif, TIFFTAG_TILELENGTH, &bandRows);
        if (tileWidth == 0 || bandRows == 0 || tileWidth > (1u << 16) || bandRows > (1u << 16)) h.fail("bad tile size");
    } else {
        TIFFGetFieldDefaulted(h.tif, TIFFTAG_ROWSPERSTRIP, &bandRows);
    }
    bandRows = std::clamp<std::uint32_t>(bandRows, 1, height);
    std::vector<unsigned char> band(rowBytes * bandRows);
    std::vector<unsigned char> tile(tiled ? std::size_t(tileWidth) * bandRows * pixelBytes : 0);
    std::vector<std::uint16_t> converted(floatSamples ? std::size_t(width) * spp : 0);
    const bool minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    for (std::uint32_t row = 0; row < height; row += bandRows) {
        const std::uint32_t rows = std::min(bandRows, height - row);
        if (tiled) {
            for (std::uint32_t x0 = 0; x0 < width; x0 += tileWidth) {
                const tmsize_t want = tmsize_t(tile.size());
                if (TIFFReadTile(h.tif, tile.data(), x0, row, 0, 0) < want || !h.messages.firstError.empty())
                    h.fail("truncated or damaged image data");
                const std::size_t columns = std::min<std::size_t>(tileWidth, width - x0);
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(&band[r * rowBytes + x0 * pixelBytes], &tile[r * tileWidth * pixelBytes], columns * pixelBytes);
            }
        } else {
            const tmsize_t want = tmsize_t(rowBytes * rows);
            if (TIFFReadEncodedStrip(h.tif, TIFFComputeStrip(h.tif, row, 0), band.data(), want) < want ||
                !h.messages.firstError.empty())
                h.fail("truncated or damaged image data");
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            const unsigned char* src = band.data() + r * rowBytes;
            unsigned char* dst = sink.nextRow();
            if (floatSamples) {
                floatRowTo16(reinterpret_cast<const float*>(src), converted.data(), converted.size());
                expandRow(converted.data(), reinterpret_cast<std::uint16_t*>(dst), int(width), spp, minIsWhite);
            } else if (sixteen) {
                expandRow(reinterpret_cast<const std::uint16_t*>(src), reinterpret_cast<std::uint16_t*>(dst), int(width), spp, minIsWhite);
            } else {
                expandRow(src, dst, int(width), spp, minIsWhite);
            }
        }
    }
    out.pixels = sink.finish();
    return out;
}

void encodeTiff(const DecodedImage& image, const QString& path) {
    TiffHandle h;
    openTiff(h, path, "w");
    if (!h.tif) failEncode("TIFF: cannot create " + path.toStdString() + " " + h.messages.firstError);
    const bool sixteen = image.pixels.depth() == CV_16U;
    const cv::Mat pixels = sixteen ? image.pixels : toEightBit(image.pixels, true);
    const int samples = image.hasAlpha ? 4 : 3;
    const int width = pixels.cols, height = pixels.rows;
    TIFFSetField(h.tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(h.tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(h.tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(sixteen ? 16 : 8));
    TIFFSetField(h.tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(samples));
    TIFFSetField(h.tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(h.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(h.tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (image.hasAlpha) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(h.tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    }
    TIFFSetField(h.tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(h.tif, 0));
    if (!image.iccProfile.isEmpty())
        TIFFSetField(h.tif, TIFFTAG_ICCPROFILE, std::uint32_t(image.iccProfile.size()), image.iccProfile.constData());

    const std::size_t bytes = sixteen ? 2 : 1;
    std::vector<unsigned char> row(std::size_t(width) * samples * bytes);
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = pixels.ptr(y);
        if (samples == 4) {
            std::memcpy(row.data(), src, row.size());
        } else {
            for (int x = 0; x < width; ++x) std::memcpy(&row[std::size_t(x) * 3 * bytes], src + std::size_t(x) * 4 * bytes, 3 * bytes);
        }
        if (TIFFWriteScanline(h.tif, row.data(), std::uint32_t(y), 0) < 0) failEncode("TIFF: " + h.messages.firstError);
    }
    if (!TIFFWriteDirectory(h.tif) || !h.messages.firstError.empty()) failEncode("TIFF: " + h.messages.firstError);
    TIFFClose(h.tif);
    h.tif = nullptr;
    if (!h.messages.firstError.empty()) failEncode("TIFF: " + h.messages.firstError);
}

} // namespace morv::codec
