// TIFF through libtiff. 8- and 16-bit (and float) RGB/grey images are read at their own depth; every other
// layout libtiff understands (palette, YCbCr, CMYK, odd depths) goes through its RGBA reader at 8 bits.
#include "imageio/CheckedFile.hpp"
#include "platform/PathCodec.hpp"
#include "imageio/ImageCodecs.hpp"
#include "imageio/WorkStop.hpp"

#include <QFile>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
    h.tif = TIFFOpenExt(encodePath(path).constData(), mode, options);
    TIFFOpenOptionsFree(options);
}

// A file read as it arrives: each read waits for its bytes, and its size is what it will hold.
struct ArrivingRead {
    int fd = -1;
    const ArrivingFile* arriving = nullptr;
    std::uint64_t position = 0;
    ArrivingRead() = default;
    ArrivingRead(const ArrivingRead&) = delete;
    ArrivingRead& operator=(const ArrivingRead&) = delete;
    ~ArrivingRead() {
        if (fd >= 0) ::close(fd);
    }
};

tmsize_t arrivingRead(thandle_t h, void* data, tmsize_t size) {
    auto* r = static_cast<ArrivingRead*>(h);
    if (size <= 0 || r->position >= r->arriving->size) return 0;
    const std::size_t want = std::size_t(std::min<std::uint64_t>(std::uint64_t(size), r->arriving->size - r->position));
    if (!r->arriving->waitFor(r->position, r->position + want)) return -1;
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(r->fd, static_cast<char*>(data) + got, want - got, off_t(r->position + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += std::size_t(n);
    }
    r->position += got;
    return tmsize_t(got);
}
tmsize_t arrivingWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t arrivingSeek(thandle_t h, toff_t offset, int whence) {
    auto* r = static_cast<ArrivingRead*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? r->position : whence == SEEK_END ? r->arriving->size : 0;
    r->position = base + std::uint64_t(offset);
    return toff_t(r->position);
}
int arrivingClose(thandle_t) { return 0; }
toff_t arrivingSize(thandle_t h) { return toff_t(static_cast<ArrivingRead*>(h)->arriving->size); }
int arrivingMap(thandle_t, void**, toff_t*) { return 0; }
void arrivingUnmap(thandle_t, void*, toff_t) {}

void openArrivingTiff(TiffHandle& h, ArrivingRead& read, const QString& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &h.messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &h.messages);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(1) << 31);
    h.tif = TIFFClientOpenExt(encodePath(path).constData(), "rm", &read, arrivingRead, arrivingWrite, arrivingSeek,
                              arrivingClose, arrivingSize, arrivingMap, arrivingUnmap, options);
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
    if (samples == 3) {  // plain RGB, by far the most common: OpenCV's vector code, alpha set to full
        const int depth = sizeof(T) == 1 ? CV_8U : CV_16U;
        const cv::Mat from(1, width, CV_MAKETYPE(depth, 3), const_cast<T*>(src));
        cv::Mat to(1, width, CV_MAKETYPE(depth, 4), dst);
        cv::cvtColor(from, to, cv::COLOR_RGB2RGBA);
        return;
    }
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

// Float samples (0…1) as 16-bit. Returns whether a colour sample (the first `colours` of every `samples`) was
// usable: finite and not negative.
bool floatRowTo16(const float* src, std::uint16_t* dst, std::size_t count, int samples, int colours) {
    bool usable = false;
    for (std::size_t i = 0; i < count; ++i) {
        const bool finite = std::isfinite(src[i]);
        usable |= finite && src[i] >= 0 && int(i % std::size_t(samples)) < colours;
        const float v = finite ? std::clamp(src[i], 0.0f, 1.0f) : 0.0f;
        dst[i] = std::uint16_t(std::lround(v * 65535.0f));
    }
    return usable;
}

// How many decoded bytes one byte of compressed data can at most stand for. A header announcing more than
// the file could hold is refused before anything is allocated.
double maxExpansion(std::uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return 1.0;
    case COMPRESSION_PACKBITS: return 64.0;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return 4096.0;  // 1-bit data, expanded to bytes by the RGBA reader
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1100.0;  // deflate's own limit is 1032:1
    case COMPRESSION_LZW: return 4100.0;      // one 9…12-bit code stands for at most 4094 bytes
    default: return 1 << 16;                   // JPEG, ZSTD, LZMA, WebP: only the memory budget holds
    }
}

// Every strip (or tile) must have its data inside the file: a zero offset or byte count (a damaged or
// enlarged header) would otherwise be read from the file's first bytes, or not at all.
void checkStrips(TiffHandle& h, std::uint64_t fileSize) {
    const std::uint32_t count = TIFFNumberOfStrips(h.tif);
    if (count == 0) h.fail("no image data");
    for (std::uint32_t i = 0; i < count; ++i) {
        int missing = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(h.tif, i, &missing);
        const std::uint64_t bytes = missing ? 0 : TIFFGetStrileByteCountWithErr(h.tif, i, &missing);
        if (missing || offset == 0 || bytes == 0 || offset >= fileSize || bytes > fileSize - offset)
            h.fail("image data missing or outside the file");
    }
}

DecodedImage readWithRgbaReader(TiffHandle& h, std::uint32_t width, std::uint32_t height, std::uint16_t orientation) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(h.tif, message)) h.fail(message);
    DecodedImage out;
    out.pixels.create(int(height), int(width), CV_8UC4);
    static_assert(sizeof(std::uint32_t) == 4);
    // Stop at the first damaged strip rather than filling the rest of the raster.
    if (!TIFFReadRGBAImageOriented(h.tif, width, height, reinterpret_cast<std::uint32_t*>(out.pixels.data), ORIENTATION_TOPLEFT, 1))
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

bool tiffReadsRows(std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits, std::uint16_t sampleFormat,
                   std::uint16_t planar) {
    const bool rgb = photometric == PHOTOMETRIC_RGB && samples >= 3;
    const bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && samples <= 2;
    const bool uintSamples = sampleFormat == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16);
    const bool floatSamples = sampleFormat == SAMPLEFORMAT_IEEEFP && bits == 32;
    return (rgb || grey) && (uintSamples || floatSamples) && planar == PLANARCONFIG_CONTIG;
}

DecodedImage decodeTiff(const QString& path, const DecodeOptions& options, const ArrivingFile* arriving) {
    ArrivingRead read;  // outlives the handle, whose close reads nothing more
    TiffHandle h;
    if (arriving) {
        read.arriving = arriving;
        read.fd = ::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (read.fd < 0) failRead("cannot open " + path.toStdString());
        openArrivingTiff(h, read, path);
    } else {
        openTiff(h, path, "rm");  // plain reads: a file truncated while mapped would fault
    }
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
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_COMPRESSION, &compression);
    if (bps == 0 || spp == 0) h.fail("no samples");

    struct stat st {};
    if (!arriving && fstat(TIFFFileno(h.tif), &st) != 0) h.fail("cannot read the file size");
    const std::uint64_t fileSize = arriving ? arriving->size : std::uint64_t(st.st_size);
    checkStrips(h, fileSize);
    // What the header says the data decodes to must fit in the file at the best ratio its compression allows.
    const double decodedBytes = double(width) * double(height) * double(spp) * double(bps) / 8.0;
    if (decodedBytes > double(fileSize) * maxExpansion(compression) + 65536.0) h.fail("image data larger than the file can hold");

    QByteArray icc;
    std::uint32_t iccLength = 0;
    void* iccData = nullptr;
    if (TIFFGetField(h.tif, TIFFTAG_ICCPROFILE, &iccLength, &iccData) && iccData && iccLength)
        icc = QByteArray(static_cast<const char*>(iccData), int(iccLength));

    const bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
    const bool floatSamples = sampleFormat == SAMPLEFORMAT_IEEEFP && bps == 32;
    if (!tiffReadsRows(photometric, spp, bps, sampleFormat, planar)) {
        checkDecodeBudget(std::uint64_t(width) * height * 4);
        DecodedImage out = readWithRgbaReader(h, width, height, orientation);
        out.iccProfile = icc;
        return out;
    }

    const int samples = std::min<int>(spp, rgb ? 4 : 2);
    const bool sixteen = bps != 8;
    DecodedImage out;
    RowSink sink(cv::Size(int(width), int(height)), sixteen ? CV_16UC4 : CV_8UC4, options);
    out.bitDepth = sixteen ? 16 : 8;
    out.hasAlpha = samples == 4 || samples == 2;
    out.iccProfile = icc;
    out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;

    // Rows arrive in bands: one strip, or one row of tiles. A strip larger than the scratch limit is read row
    // by row instead, so the scratch memory stays small whatever the header says.
    const std::size_t pixelBytes = std::size_t(spp) * (bps / 8);
    const std::size_t rowBytes = std::size_t(width) * pixelBytes;
    const bool tiled = TIFFIsTiled(h.tif);
    std::uint32_t tileWidth = 0, tileLength = 0, bandRows = height;
    if (tiled) {
        TIFFGetField(h.tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(h.tif, TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0 || tileWidth > (1u << 16) || tileLength > (1u << 16)) h.fail("bad tile size");
        bandRows = tileLength;
    } else {
        TIFFGetFieldDefaulted(h.tif, TIFFTAG_ROWSPERSTRIP, &bandRows);
    }
    bandRows = std::clamp<std::uint32_t>(bandRows, 1, height);
    // A tile is always read whole, even where the image ends inside it.
    const std::size_t tileBytes = tiled ? std::size_t(tileWidth) * tileLength * pixelBytes : 0;
    const bool byRow = !tiled && rowBytes * bandRows > kScratchLimit;
    if (tiled && tileBytes > kScratchLimit) h.fail("tiles too large");
    const std::size_t scratch = (byRow ? rowBytes : rowBytes * bandRows) + tileBytes;
    const std::size_t outputBytes = options.minimumLongEdge ? std::size_t(width) * 64 * 8 : std::size_t(width) * height * (bps == 8 ? 4 : 8);
    checkDecodeBudget(scratch + outputBytes);
    if (!tiled && TIFFScanlineSize64(h.tif) != std::uint64_t(rowBytes)) h.fail("unexpected row size");
    std::vector<unsigned char> band(byRow ? rowBytes : rowBytes * bandRows);
    std::vector<unsigned char> tile(tileBytes);
    std::vector<std::uint16_t> converted(floatSamples ? std::size_t(width) * spp : 0);
    const bool minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    bool usableSample = false;  // float scans: one finite, non-negative colour sample at least
    const std::stop_token& stop = workStopToken();
    for (std::uint32_t row = 0; row < height; row += (byRow ? 1 : bandRows)) {
        const std::uint32_t rows = byRow ? 1 : std::min(bandRows, height - row);
        if (row % 64 < rows) throwIfStopped(stop);
        if (tiled) {
            if (tileBytes > std::size_t(std::numeric_limits<tmsize_t>::max())) h.fail("tiles too large");
            for (std::uint32_t x0 = 0; x0 < width; x0 += tileWidth) {
                if (TIFFReadTile(h.tif, tile.data(), x0, row, 0, 0) < tmsize_t(tileBytes) || !h.messages.firstError.empty())
                    h.fail("truncated or damaged image data");
                const std::size_t columns = std::min<std::size_t>(tileWidth, width - x0);
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(&band[r * rowBytes + x0 * pixelBytes], &tile[r * tileWidth * pixelBytes], columns * pixelBytes);
            }
        } else if (byRow) {
            if (TIFFReadScanline(h.tif, band.data(), row, 0) != 1 || !h.messages.firstError.empty())
                h.fail("truncated or damaged image data");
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
                usableSample |= floatRowTo16(reinterpret_cast<const float*>(src), converted.data(), converted.size(), spp,
                                             rgb ? 3 : 1);
                expandRow(converted.data(), reinterpret_cast<std::uint16_t*>(dst), int(width), spp, minIsWhite);
            } else if (sixteen) {
                expandRow(reinterpret_cast<const std::uint16_t*>(src), reinterpret_cast<std::uint16_t*>(dst), int(width), spp, minIsWhite);
            } else {
                expandRow(src, dst, int(width), spp, minIsWhite);
            }
        }
    }
    // All NaN, infinite or negative: nothing of the scan survived, and it would develop to one flat colour.
    if (floatSamples && !usableSample) h.fail("damaged image data: no sample is finite and non-negative");
    out.pixels = sink.finish();
    return out;
}

namespace {

// libtiff writes through a checked file, so that a failed write is never lost in its own error paths.
struct ClientFile {
    CheckedFile file;
    std::int64_t position = 0;
    explicit ClientFile(const QString& path) : file(path) {}
};

tmsize_t clientRead(thandle_t h, void* data, tmsize_t size) {
    auto* c = static_cast<ClientFile*>(h);
    const std::int64_t n = c->file.readAt(c->position, data, std::size_t(size));
    if (n > 0) c->position += n;
    return tmsize_t(n);
}

tmsize_t clientWrite(thandle_t h, void* data, tmsize_t size) {
    auto* c = static_cast<ClientFile*>(h);
    if (c->file.writeAt(c->position, data, std::size_t(size)) < 0) return -1;
    c->position += size;
    return size;
}

toff_t clientSeek(thandle_t h, toff_t offset, int whence) {
    auto* c = static_cast<ClientFile*>(h);
    const std::int64_t base = whence == SEEK_CUR ? c->position : whence == SEEK_END ? c->file.end() : 0;
    c->position = base + std::int64_t(offset);
    return toff_t(c->position);
}

int clientClose(thandle_t) { return 0; }
toff_t clientSize(thandle_t h) { return toff_t(static_cast<ClientFile*>(h)->file.end()); }
int clientMap(thandle_t, void**, toff_t*) { return 0; }
void clientUnmap(thandle_t, void*, toff_t) {}

} // namespace

void encodeTiff(const DecodedImage& image, const QString& path) {
    ClientFile client(path);
    TiffHandle h;
    {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &h.messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &h.messages);
        h.tif = TIFFClientOpenExt(encodePath(path).constData(), "wm", &client, clientRead, clientWrite, clientSeek,
                                  clientClose, clientSize, clientMap, clientUnmap, options);
        TIFFOpenOptionsFree(options);
    }
    if (!h.tif) {
        client.file.commit();  // throws the failed write's reason, when that was the cause
        failEncode("TIFF: cannot create " + path.toStdString() + " " + h.messages.firstError);
    }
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
    const std::stop_token& stop = workStopToken();
    for (int y = 0; y < height; ++y) {
        // Given up: the partial file is the caller's temporary, removed on the way out.
        if (y % 64 == 0) throwIfStopped(stop);
        const unsigned char* src = pixels.ptr(y);
        if (samples == 4) {
            std::memcpy(row.data(), src, row.size());
        } else {
            for (int x = 0; x < width; ++x) std::memcpy(&row[std::size_t(x) * 3 * bytes], src + std::size_t(x) * 4 * bytes, 3 * bytes);
        }
        if (TIFFWriteScanline(h.tif, row.data(), std::uint32_t(y), 0) < 0) break;
    }
    if (h.messages.firstError.empty()) TIFFWriteDirectory(h.tif);
    TIFFClose(h.tif);
    h.tif = nullptr;
    client.file.commit();  // a failed write throws its own reason here, before libtiff's echo of it
    if (!h.messages.firstError.empty()) failEncode("TIFF: " + h.messages.firstError);
}

} // namespace morv::codec
