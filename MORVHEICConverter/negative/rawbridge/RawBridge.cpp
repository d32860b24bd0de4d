/*
 * Turns a RAW file into a plain RGBA record by running LibRaw's stages in order and carrying one
 * status code through them. The first stage to fail leaves its code there, and the later ones are
 * skipped. LibRaw's three-channel image is checked for form and size before it is widened to four
 * channels, and cleanup is shared by success and failure.
 */
#include "negative/rawbridge/RawBridge.hpp"

#include <libraw/libraw.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// LibRaw's development settings for every decode: linear 16-bit camera RGB, as-shot white balance,
// clipped highlights, no brightening. Everything else keeps LibRaw's defaults.
void configure(LibRaw& raw, bool halfSize) {
    libraw_output_params_t& p = raw.imgdata.params;
    p.output_bps = 16;
    p.gamm[0] = 1.0;
    p.gamm[1] = 1.0;
    p.no_auto_bright = 1;
    p.use_camera_wb = 1;
    p.highlight = 0;
    p.use_auto_wb = 0;
    // Leaves the pixels in the camera's own colour space, so the matrix copied into the record is
    // needed to relate them to sRGB.
    p.output_color = 0;
    p.half_size = halfSize ? 1 : 0;
}

// At most 63 characters, always NUL-terminated.
void copyName(char (&dst)[64], const char* src) {
    const size_t n = strnlen(src, sizeof dst - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

} // namespace

extern "C" {

// For 6000 × 4000 the height limit is 200000000 / 6000 = 33333, so the frame passes and takes
// 24000000 × 8 = 192000000 bytes.
int32_t rawbridge_buffer_bytes(int64_t width, int64_t height, uint64_t* bytes) {
    if (width <= 0 || height <= 0 || !bytes) return RAWBRIDGE_ERROR;
    // Each factor is checked before multiplying, so the product can neither overflow nor wrap.
    if (width > RAWBRIDGE_MAX_PIXELS || height > RAWBRIDGE_MAX_PIXELS / width) return RAWBRIDGE_ERROR_TOO_LARGE;
    *bytes = uint64_t(width) * uint64_t(height) * 4u * sizeof(uint16_t);
    return RAWBRIDGE_OK;
}

int32_t rawbridge_decode(const char* path, int32_t halfSize, RawBridgeImage* image) {
    if (!path || !image) return RAWBRIDGE_ERROR;
    // Clearing first lets the failure path free the record without meeting a stray pointer. A
    // record that still owns pixels must be freed before it comes in here, or that buffer leaks.
    std::memset(image, 0, sizeof *image);

    int32_t code = 0;
    // Declared outside the block because it outlives the LibRaw object and is released separately
    // below.
    libraw_processed_image_t* mem = nullptr;
    {
        // The LibRaw object is large: it lives on the heap and only until the in-memory image exists.
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        configure(*raw, halfSize != 0);
        code = raw->open_file(path);
        if (code == 0) code = raw->unpack();
        if (code == 0) code = raw->dcraw_process();
        if (code == 0) {
            int memCode = 0;
            mem = raw->dcraw_make_mem_image(&memCode);
            code = memCode;
            if (code == 0 && mem) {
                // Names and matrix live inside the LibRaw object, so they are copied before the
                // block ends.
                copyName(image->make, raw->imgdata.idata.make);
                copyName(image->model, raw->imgdata.idata.model);
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) image->matrix[r * 3 + c] = raw->imgdata.color.rgb_cam[r][c];
            }
        }
        raw->recycle();
    }

    if (code == 0 && !mem) code = RAWBRIDGE_ERROR;
    if (code == 0) {
        uint64_t bytes = 0;
        // The copy loop reads packed 16-bit triples, so any other layout is refused here.
        if (mem->type != LIBRAW_IMAGE_BITMAP || mem->colors != 3 || mem->bits != 16) {
            code = RAWBRIDGE_ERROR;
        } else if ((code = rawbridge_buffer_bytes(mem->width, mem->height, &bytes)) == 0) {
            const uint64_t pixelCount = uint64_t(mem->width) * mem->height;
            if (uint64_t(mem->data_size) < pixelCount * 3u * sizeof(uint16_t)) {
                code = RAWBRIDGE_ERROR;  // a short buffer would be read past its end
            } else if (bytes > SIZE_MAX) {
                code = RAWBRIDGE_ERROR_TOO_LARGE;
            } else if (auto* px = static_cast<uint16_t*>(std::malloc(size_t(bytes)))) {
                const auto* src = reinterpret_cast<const uint16_t*>(mem->data);
                for (uint64_t i = 0; i < pixelCount; ++i) {
                    px[4 * i + 0] = src[3 * i + 0];
                    px[4 * i + 1] = src[3 * i + 1];
                    px[4 * i + 2] = src[3 * i + 2];
                    px[4 * i + 3] = 65535;
                }
                image->pixels = px;
                image->width = mem->width;
                image->height = mem->height;
            } else {
                code = RAWBRIDGE_ERROR_NO_MEMORY;
            }
        }
    }
    if (mem) LibRaw::dcraw_clear_mem(mem);
    // Names and matrix may already be filled in when a later check fails; this wipes them too.
    if (code != 0) rawbridge_free_image(image);
    return code;
}

void rawbridge_free_image(RawBridgeImage* image) {
    if (!image) return;
    std::free(image->pixels);
    std::memset(image, 0, sizeof *image);
}

int32_t rawbridge_get_size(const char* path, int32_t* width, int32_t* height) {
    if (!path || !width || !height) return RAWBRIDGE_ERROR;
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    const int32_t code = raw->open_file(path);
    if (code == 0) {
        const int w = raw->imgdata.sizes.width, h = raw->imgdata.sizes.height;
        // LibRaw's flip is 5 or 6 for quarter turns and 3 for a half turn, so bit 4 tells them
        // apart: 6000 × 4000 with flip 6 is reported as 4000 × 6000.
        const bool quarterTurn = (raw->imgdata.sizes.flip & 4) != 0;
        *width = quarterTurn ? h : w;
        *height = quarterTurn ? w : h;
    }
    raw->recycle();
    return code;
}

} // extern "C"
