#pragma once
// The pixel size and sample depth of an image file, read from its header alone: no pixel is decoded.
#include "imageio/ImageSource.hpp"

#include <QString>

#include <cstdint>
#include <optional>

namespace morv {

struct ImageHeader {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<int> bitDepth;  // bits per sample when the format states it
    // What a decode with the options given takes, as far as the header tells: the picture the decoder hands
    // out, and what it holds beside that picture while it runs (the file's bytes where it reads them whole, a
    // library's own full-size buffers). Both are at least what the decode needs, never more: a refusal on
    // them is never wrong.
    std::uint64_t pictureBytes = 0;
    std::uint64_t decodeBytes = 0;
    // Whether the picture handed out has 16-bit samples.
    bool deepPicture = false;
};

// The header of the first image, as stored (before any orientation). Nothing when the file can't be read or
// its header is malformed. JPEG and PNG are parsed by hand; TIFF, HEIF and camera RAW through their libraries,
// which read their directories only.
std::optional<ImageHeader> readImageHeader(const QString& path, ImageFileType type, const DecodeOptions& options = {});

} // namespace morv
