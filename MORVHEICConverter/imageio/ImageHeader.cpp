#include "imageio/ImageHeader.hpp"

#include "imageio/ImageCodecs.hpp"
#include "imageio/MemoryHeadroom.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdarg>
#include <memory>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace morv {
namespace {

std::uint32_t bigEndian(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

std::uint64_t area(cv::Size size) { return std::uint64_t(size.width) * std::uint64_t(size.height); }

// Whether the decoders would take memory for the picture at all: a larger one they refuse before any.
bool allocatable(std::int64_t width, std::int64_t height) {
    try {
        codec::checkDimensions(width, height);
        return true;
    } catch (const ImageReadError&) {
        return false;
    }
}

// What the decoder is asked to hand out: the full size, or a reduction no smaller than the options allow.
// Decoders that read rows in order (JPEG, PNG, TIFF) reduce to the sharp size; the others keep to the minimum.
cv::Size handedOut(cv::Size size, const DecodeOptions& options, bool readsRows) {
    if (readsRows && options.sharpLongEdge) return fitLongEdge(size, *options.sharpLongEdge);
    return options.minimumLongEdge ? fitLongEdge(size, *options.minimumLongEdge) : size;
}

// The picture of a decoder that puts its rows into a RowSink; the sharp reduction runs on a thread of its own.
void rowsIntoSink(ImageHeader& h, cv::Size size, const DecodeOptions& options) {
    const cv::Size out = handedOut(size, options, true);
    h.pictureBytes = area(out) * (h.deepPicture ? 8 : 4);
    if (options.sharpLongEdge && out != size) h.decodeBytes += kThreadAddressSpace;
}

struct JpegFrame {
    std::int64_t width = 0, height = 0;
    std::vector<std::pair<int, int>> sampling;  // each component's horizontal and vertical sampling factors
    bool progressive = false;
};

// Walks the marker segments up to the first start-of-frame; never reads entropy-coded data.
std::optional<JpegFrame> jpegFrame(QFile& file) {
    unsigned char buf[8];
    if (file.read(reinterpret_cast<char*>(buf), 2) != 2 || buf[0] != 0xFF || buf[1] != 0xD8) return std::nullopt;
    for (int segments = 0; segments < 4096; ++segments) {
        // Fill bytes (0xFF) may precede a marker.
        unsigned char marker = 0;
        do {
            if (file.read(reinterpret_cast<char*>(&marker), 1) != 1) return std::nullopt;
        } while (marker == 0xFF);
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image or scan data before a frame
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a length
        if (file.read(reinterpret_cast<char*>(buf), 2) != 2) return std::nullopt;
        const std::uint32_t length = bigEndian(buf, 2);
        if (length < 2) return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8 || file.read(reinterpret_cast<char*>(buf), 5) != 5) return std::nullopt;
            JpegFrame f{bigEndian(buf + 3, 2), bigEndian(buf + 1, 2), {}, (marker & 0x03) == 0x02};
            // The components' sampling, when the segment holds it whole; the size stands without it.
            unsigned char count = 0;
            if (file.getChar(reinterpret_cast<char*>(&count)) && length >= 8u + 3u * count) {
                for (int c = 0; c < count && file.read(reinterpret_cast<char*>(buf), 3) == 3; ++c) {
                    if ((buf[1] >> 4) >= 1 && (buf[1] & 0x0F) >= 1) f.sampling.emplace_back(buf[1] >> 4, buf[1] & 0x0F);
                }
            }
            return f;
        }
        if (!file.seek(file.pos() + length - 2)) return std::nullopt;
        // The next read fails at the end of the file.
        if (file.pos() > file.size()) return std::nullopt;
        // Markers must follow each segment directly.
        char next = 0;
        if (!file.getChar(&next) || static_cast<unsigned char>(next) != 0xFF) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ImageHeader> jpegHeader(QFile& file, const DecodeOptions& options) {
    const std::optional<JpegFrame> f = jpegFrame(file);
    if (!f) return std::nullopt;
    ImageHeader h{f->width, f->height, std::nullopt};
    if (!allocatable(h.width, h.height)) return h;
    // The decoder holds the whole file, and a progressive one every component's coefficients (two bytes
    // each, a block of 64 for every 8 × 8 samples) until its last scan.
    h.decodeBytes = std::uint64_t(std::max<qint64>(0, file.size()));
    if (f->progressive) {
        int hMax = 1, vMax = 1;
        for (const auto& [hs, vs] : f->sampling) hMax = std::max(hMax, hs), vMax = std::max(vMax, vs);
        for (const auto& [hs, vs] : f->sampling) {
            const std::uint64_t columns = (std::uint64_t(f->width) * std::uint64_t(hs) + 8u * std::uint64_t(hMax) - 1) / (8u * std::uint64_t(hMax));
            const std::uint64_t rows = (std::uint64_t(f->height) * std::uint64_t(vs) + 8u * std::uint64_t(vMax) - 1) / (8u * std::uint64_t(vMax));
            h.decodeBytes += columns * rows * 128;
        }
    }
    // Always 8-bit RGBA, reduced in the DCT and then while reading.
    const unsigned denom = codec::jpegScaleDenominator(unsigned(std::max(h.width, h.height)), options);
    rowsIntoSink(h, cv::Size(int((h.width + denom - 1) / denom), int((h.height + denom - 1) / denom)), options);
    return h;
}

// The IHDR chunk, which must come first.
std::optional<ImageHeader> pngHeader(QFile& file, const DecodeOptions& options) {
    std::array<unsigned char, 29> h{};
    if (file.read(reinterpret_cast<char*>(h.data()), qint64(h.size())) != qint64(h.size())) return std::nullopt;
    if (std::memcmp(h.data(), "\x89PNG\r\n\x1A\n", 8) != 0 || bigEndian(h.data() + 8, 4) != 13 ||
        std::memcmp(h.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const int depth = h[24];
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return std::nullopt;
    ImageHeader out{bigEndian(h.data() + 16, 4), bigEndian(h.data() + 20, 4), depth};
    out.deepPicture = depth == 16;
    if (!allocatable(out.width, out.height)) return out;
    const cv::Size size(int(out.width), int(out.height));
    if (h[28] == 0) {
        rowsIntoSink(out, size, options);
    } else {
        // Interlaced passes cover the whole picture: it is decoded at full size, then reduced.
        const std::uint64_t bytes = out.deepPicture ? 8 : 4;
        const cv::Size reduced = handedOut(size, options, false);
        out.pictureBytes = area(reduced) * bytes;
        if (reduced != size) out.decodeBytes = area(size) * bytes;
    }
    return out;
}

int quietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::optional<ImageHeader> tiffHeader(const QString& path, const DecodeOptions& options) {
    TIFFOpenOptions* tiffOptions = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(tiffOptions, quietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(tiffOptions, quietTiff, nullptr);
    // The first directory only; "O" leaves the strip tables of large files unread.
    TIFF* tif = TIFFOpenExt(encodePath(path).constData(), "rO", tiffOptions);
    TIFFOpenOptionsFree(tiffOptions);
    if (!tif) return std::nullopt;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0;
    std::optional<ImageHeader> out;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
        out = ImageHeader{width, height, std::nullopt};
        if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits) && bits > 0) out->bitDepth = bits;
        std::uint16_t samples = 1, sampleFormat = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
                      photometric = PHOTOMETRIC_MINISBLACK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        const bool rows = codec::tiffReadsRows(photometric, samples, bits ? bits : 1, sampleFormat, planar);
        out->deepPicture = rows && bits > 8;
        if (allocatable(width, height)) {
            if (rows) rowsIntoSink(*out, cv::Size(int(width), int(height)), options);
            // libtiff's RGBA reader gives the whole picture at 8 bits.
            else out->pictureBytes = std::uint64_t(width) * height * 4;
        }
    }
    TIFFClose(tif);
    return out;
}

std::optional<ImageHeader> heifHeader(const QString& path, const DecodeOptions& options) {
    codec::readyLibheif();
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    if (!ctx) return std::nullopt;
    if (heif_context_read_from_file(ctx.get(), encodePath(path).constData(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok || !raw) return std::nullopt;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw, heif_image_handle_release);
    ImageHeader out{heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get()),
                    std::nullopt};
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    if (bits > 0) out.bitDepth = bits;
    out.deepPicture = bits > 8;
    if (!allocatable(out.width, out.height)) return out;
    out.pictureBytes = area(handedOut(cv::Size(int(out.width), int(out.height)), options, false)) * (out.deepPicture ? 8 : 4);
    // The decoder holds the whole file. A picture libheif decodes whole (not a grid decoded tile by tile)
    // takes libheif's planes too, which the decoder weighs itself before it starts.
    struct stat st {};
    out.decodeBytes = ::stat(encodePath(path).constData(), &st) == 0 ? std::uint64_t(std::max<off_t>(0, st.st_size)) : 0;
    return out;
}

std::optional<ImageHeader> rawHeader(const QString& path, const DecodeOptions& options) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    if (raw->open_file(encodePath(path).constData()) != LIBRAW_SUCCESS) return std::nullopt;
    const auto& sizes = raw->imgdata.sizes;
    ImageHeader out{sizes.width, sizes.height, 16};
    out.deepPicture = true;
    if (!allocatable(out.width, out.height)) return out;
    // As the decoder asks LibRaw: half size when that still reaches the wanted long edge.
    const int longEdge = std::max<int>(sizes.width, sizes.height);
    const bool half = options.minimumLongEdge && *options.minimumLongEdge > 0 && longEdge / 2 >= *options.minimumLongEdge;
    const std::uint64_t pixels = half ? std::uint64_t((sizes.width + 1) / 2) * std::uint64_t((sizes.height + 1) / 2)
                                      : std::uint64_t(sizes.width) * std::uint64_t(sizes.height);
    out.pictureBytes = pixels * 8;
    // LibRaw keeps the sensor data (16 bits a photosite), its four-channel working picture and the rendered
    // three-channel one until the decoder has copied the last.
    out.decodeBytes = std::uint64_t(sizes.raw_width) * std::uint64_t(sizes.raw_height) * 2 + pixels * (8 + 6);
    return out;
}

} // namespace

std::optional<ImageHeader> readImageHeader(const QString& path, ImageFileType type, const DecodeOptions& options) {
    switch (type) {
    case ImageFileType::jpeg:
    case ImageFileType::png: {
        QFile file;
        if (!openForReading(file, path)) return std::nullopt;
        return type == ImageFileType::jpeg ? jpegHeader(file, options) : pngHeader(file, options);
    }
    case ImageFileType::tiff: return tiffHeader(path, options);
    case ImageFileType::heif: return heifHeader(path, options);
    case ImageFileType::raw: return rawHeader(path, options);
    case ImageFileType::unknown: break;
    }
    return std::nullopt;
}

} // namespace morv
