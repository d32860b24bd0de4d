// PNG through libpng; as with libjpeg, its errors arrive by longjmp into frames that own nothing.
#include "imageio/ImageCodecs.hpp"
#include "imageio/WorkStop.hpp"

#include <QIODevice>
#include <QSysInfo>

#include <csetjmp>
#include <cstring>

#include <png.h>
#include <zlib.h>

namespace morv::codec {
namespace {

struct ReadState {
    QIODevice* input;
    char message[256];
};

void onPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    if (state) std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Straight from the file as libpng asks: the compressed file is never held whole beside the pixels.
void readFromDevice(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    std::size_t got = 0;
    while (got < length) {
        const qint64 n = state->input->read(reinterpret_cast<char*>(out) + got, qint64(length - got));
        if (n <= 0) png_error(png, "unexpected end of data");
        got += std::size_t(n);
    }
}

struct Header {
    png_uint_32 width, height;
    int bitDepth, colorType, interlace;
    bool hasAlpha;
    png_charp iccName;
    png_bytep icc;
    png_uint_32 iccLength;
};

bool readPngHeader(png_structp png, png_infop info, Header* h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, 1u << 20, 1u << 20);
    // libpng drops the widespread 1998 HP/Microsoft sRGB profile as "known incorrect"; it is still sRGB.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_read_info(png, info);
    int compression = 0;
    h->iccLength = 0;
    h->icc = nullptr;
    if (png_get_valid(png, info, PNG_INFO_iCCP)) png_get_iCCP(png, info, &h->iccName, &compression, &h->icc, &h->iccLength);
    png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlace, nullptr, nullptr);
    h->hasAlpha = (h->colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    // Everything becomes RGBA at 8 or 16 bits in host byte order.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    if (h->bitDepth == 16) {
        png_set_swap(png);
        png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    } else {
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == std::size_t(h->width) * (h->bitDepth == 16 ? 8 : 4);
}

bool readPngRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// Row by row into the sink (non-interlaced images only).
bool readPngSequential(png_structp png, RowSink* sink, png_uint_32 height) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_bytep row = sink->nextRow();
        png_read_rows(png, &row, nullptr, 1);
    }
    png_read_end(png, nullptr);
    return true;
}

} // namespace

DecodedImage decodePng(QIODevice& input, const DecodeOptions& options) {
    ReadState state{&input, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning);
    if (!png) failRead("PNG: out of memory");
    png_infop info = png_create_info_struct(png);
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_read_struct(png, info, nullptr); }
    } guard{&png, &info};
    if (!info) failRead("PNG: out of memory");
    png_set_read_fn(png, &state, readFromDevice);

    Header h{};
    if (!readPngHeader(png, info, &h)) failRead(std::string("PNG header: ") + state.message);
    checkDimensions(h.width, h.height);

    DecodedImage out;
    const int type = h.bitDepth == 16 ? CV_16UC4 : CV_8UC4;
    out.bitDepth = h.bitDepth == 16 ? 16 : 8;
    out.hasAlpha = h.hasAlpha;
    if (h.icc && h.iccLength) out.iccProfile = QByteArray(reinterpret_cast<const char*>(h.icc), int(h.iccLength));
    const cv::Size size(int(h.width), int(h.height));
    if (h.interlace == PNG_INTERLACE_NONE) {
        RowSink sink(size, type, options);
        if (!readPngSequential(png, &sink, h.height)) failRead(std::string("PNG data: ") + state.message);
        out.pixels = sink.finish();
        return out;
    }
    // Interlaced rows arrive in passes over the whole image: decode all of it, then reduce.
    out.pixels.create(size, type);
    std::vector<png_bytep> rows(h.height);
    for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = out.pixels.ptr(int(y));
    if (!readPngRows(png, rows.data())) failRead(std::string("PNG data: ") + state.message);
    if (options.minimumLongEdge) {
        const cv::Size target = fitLongEdge(size, *options.minimumLongEdge);
        if (target != size) out.pixels = AreaReducer::reduce(out.pixels, target);
    }
    return out;
}

namespace {

struct WriteState {
    std::vector<unsigned char>* out;
    char message[256];
};

void writeToMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), data, data + length);
}

void flushNothing(png_structp) {}

void onPngWriteError(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    if (state) std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// The body of an iCCP chunk: the profile's name, the compression method and the deflated profile.
std::vector<unsigned char> iccChunk(const QByteArray& icc) {
    static const char name[] = "ICC Profile";
    uLongf deflated = compressBound(uLong(icc.size()));
    std::vector<unsigned char> chunk(sizeof name + 1 + deflated);
    std::memcpy(chunk.data(), name, sizeof name);  // with its terminating zero
    chunk[sizeof name] = 0;                         // deflate
    if (compress2(chunk.data() + sizeof name + 1, &deflated, reinterpret_cast<const Bytef*>(icc.constData()), uLong(icc.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return {};
    chunk.resize(sizeof name + 1 + deflated);
    return chunk;
}

bool writePng(png_structp png, png_infop info, const cv::Mat& pixels, const std::vector<unsigned char>& icc, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, png_uint_32(pixels.cols), png_uint_32(pixels.rows), 8,
                 pixels.channels() == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Speed without growing the file: one fixed filter (Average) instead of libpng's per-row trial of all
    // five, and run-length deflate instead of the full match search. On photographs the filtered rows are
    // small residuals that the Huffman stage codes well and long matches are rare, so this is several times
    // faster than level 6 with adaptive filtering and gives a file of about the same size, smaller than an
    // unfiltered level-6 file.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_AVG);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_level(png, 6);
    // The profile goes in as its own chunk, past libpng's profile checks: they refuse profiles that every
    // viewer reads (the 1998 HP/Microsoft sRGB profile among them), and a profile never fails a file.
    png_write_info_before_PLTE(png, info);
    if (!icc.empty()) png_write_chunk(png, reinterpret_cast<png_const_bytep>("iCCP"), icc.data(), icc.size());
    png_write_info(png, info);
    // In bands, so that a stopped export gives up within a band; the write structure goes with the guard.
    const std::stop_token& stop = workStopToken();
    for (int y = 0; y < pixels.rows; y += 64) {
        throwIfStopped(stop);
        png_write_rows(png, rows + y, png_uint_32(std::min(64, pixels.rows - y)));
    }
    png_write_end(png, info);
    return true;
}

bool writePng16(png_structp png, png_infop info, const std::uint16_t* samples, int width, int height, int channels, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 16, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (channels == 1) png_set_gAMA(png, info, 1.0 / 2.2);
    else png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_AVG);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    // PNG holds 16-bit samples big-endian.
    if (QSysInfo::ByteOrder == QSysInfo::LittleEndian) png_set_swap(png);
    for (int y = 0; y < height; ++y) rows[y] = reinterpret_cast<png_bytep>(const_cast<std::uint16_t*>(samples + std::size_t(y) * std::size_t(width) * std::size_t(channels)));
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

} // namespace

namespace {

// Runs `write` (false on a libpng error) on a fresh write structure that puts the file into memory.
template <typename Write>
std::vector<unsigned char> encodeToBytes(std::size_t expected, Write write) {
    std::vector<unsigned char> out;
    out.reserve(expected);
    WriteState state{&out, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onPngWriteError, onPngWarning);
    if (!png) failEncode("PNG: out of memory");
    png_infop info = png_create_info_struct(png);
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_write_struct(png, info); }
    } guard{&png, &info};
    if (!info) failEncode("PNG: out of memory");
    png_set_write_fn(png, &state, writeToMemory, flushNothing);
    if (!write(png, info)) failEncode(std::string("PNG: ") + state.message);
    return out;
}

} // namespace

std::vector<unsigned char> encodePng16(const std::uint16_t* samples, int width, int height, int channels) {
    if (!samples || width <= 0 || height <= 0 || (channels != 1 && channels != 3)) failEncode("PNG: no 16-bit picture to write");
    checkDimensions(width, height);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    return encodeToBytes(std::size_t(width) * std::size_t(height) * std::size_t(channels), [&](png_structp png, png_infop info) {
        return writePng16(png, info, samples, width, height, channels, rows.data());
    });
}

std::vector<unsigned char> encodePng(const DecodedImage& image) {
    // Opaque pictures are written as RGB: a quarter less data to filter and compress.
    const cv::Mat rgba = toEightBit(image.pixels, image.hasAlpha);
    std::vector<png_bytep> rows(std::size_t(rgba.rows));
    for (int y = 0; y < rgba.rows; ++y) rows[std::size_t(y)] = const_cast<png_bytep>(rgba.ptr(y));
    const std::vector<unsigned char> icc = image.iccProfile.isEmpty() ? std::vector<unsigned char>() : iccChunk(image.iccProfile);
    return encodeToBytes(std::size_t(rgba.total()) * 2,
                         [&](png_structp png, png_infop info) { return writePng(png, info, rgba, icc, rows.data()); });
}

} // namespace morv::codec
