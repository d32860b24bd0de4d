#pragma once
// Flat interface over LibRaw: the only code in the application that touches the library.
// Every call owns one LibRaw object from construction to destruction; nothing survives between calls.
#include <cstddef>
#include <cstdint>

extern "C" {

struct RawBridgeImage {
    int32_t width;
    int32_t height;
    uint16_t* pixels;  // width × height × RGBA, top row first, alpha 65535; malloc'ed, owned by the record
    char make[64];
    char model[64];
    float matrix[9];   // camera RGB → linear sRGB, row-major
};

// Codes of the bridge itself. LibRaw's own codes (negative) and system error numbers (positive) pass through
// unchanged, so the bridge's codes sit outside both ranges.
enum : int32_t {
    RAWBRIDGE_OK = 0,
    RAWBRIDGE_ERROR = -1,                 // null argument, no in-memory image, or an image of the wrong form
    RAWBRIDGE_ERROR_NO_MEMORY = -200001,  // the RGBA buffer could not be allocated
    RAWBRIDGE_ERROR_TOO_LARGE = -200002,  // the decoded frame has more pixels than the frame size limit
};

// Largest frame, in pixels, that the bridge hands out (the pipeline's own frame size limit).
inline constexpr int64_t RAWBRIDGE_MAX_PIXELS = 200000000;

// Decodes a camera RAW file into 16-bit linear camera RGB (camera white balance, highlights clipped).
// Returns 0 and fills `image`, or an error code and leaves `image` zeroed. Non-zero halfSize halves both axes.
int32_t rawbridge_decode(const char* path, int32_t halfSize, RawBridgeImage* image);

// Frees the record's pixels and zeroes the record. Null, empty and already freed records are fine.
void rawbridge_free_image(RawBridgeImage* image);

// Full-size pixel dimensions of a decode, axes swapped for quarter-turned files, without unpacking.
// Returns 0, −1 for a null argument, or LibRaw's code from opening; outputs are untouched on failure.
int32_t rawbridge_get_size(const char* path, int32_t* width, int32_t* height);

// Byte size of the RGBA buffer for a width × height frame, computed in 64 bits.
// Returns 0 and sets *bytes, RAWBRIDGE_ERROR for a non-positive size, RAWBRIDGE_ERROR_TOO_LARGE above the limit.
int32_t rawbridge_buffer_bytes(int64_t width, int64_t height, uint64_t* bytes);

} // extern "C"
