#include "imageio/ImageHeader.hpp"

#include "imageio/ImageCodecs.hpp"

#include <QFile>

#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include <array>
#include <cstring>
#include <cstdarg>
#include <memory>

namespace morv {
namespace {

std::uint32_t bigEndian(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks the marker segments up to the first start-of-frame; never reads entropy-coded data.
std::optional<ImageHeader> jpegHeader(QFile& file) {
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
            return ImageHeader{bigEndian(buf + 3, 2), bigEndian(buf + 1, 2), std::nullopt};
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

// The IHDR chunk, which must come first.
std::optional<ImageHeader> pngHeader(QFile& file) {
    std::array<unsigned char, 26> h{};
    if (file.read(reinterpret_cast<char*>(h.data()), qint64(h.size())) != qint64(h.size())) return std::nullopt;
    if (std::memcmp(h.data(), "\x89PNG\r\n\x1A\n", 8) != 0 || bigEndian(h.data() + 8, 4) != 13 ||
        std::memcmp(h.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const int depth = h[24];
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return std::nullopt;
    return ImageHeader{bigEndian(h.data() + 16, 4), bigEndian(h.data() + 20, 4), depth};
}

int quietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::optional<ImageHeader> tiffHeader(const QString& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiff, nullptr);
    // The first directory only; "O" leaves the strip tables of large files unread.
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), "rO", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return std::nullopt;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0;
    std::optional<ImageHeader> out;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
        out = ImageHeader{width, height, std::nullopt};
        if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits) && bits > 0) out->bitDepth = bits;
    }
    TIFFClose(tif);
    return out;
}

std::optional<ImageHeader> heifHeader(const QString& path) {
    codec::readyLibheif();
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    if (!ctx) return std::nullopt;
    if (heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok || !raw) return std::nullopt;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw, heif_image_handle_release);
    ImageHeader out{heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get()),
                    std::nullopt};
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    if (bits > 0) out.bitDepth = bits;
    return out;
}

std::optional<ImageHeader> rawHeader(const QString& path) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS) return std::nullopt;
    return ImageHeader{raw->imgdata.sizes.width, raw->imgdata.sizes.height, 16};
}

} // namespace

std::optional<ImageHeader> readImageHeader(const QString& path, ImageFileType type) {
    switch (type) {
    case ImageFileType::jpeg:
    case ImageFileType::png: {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return type == ImageFileType::jpeg ? jpegHeader(file) : pngHeader(file);
    }
    case ImageFileType::tiff: return tiffHeader(path);
    case ImageFileType::heif: return heifHeader(path);
    case ImageFileType::raw: return rawHeader(path);
    case ImageFileType::unknown: break;
    }
    return std::nullopt;
}

} // namespace morv
