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
};

// The header of the first image, as stored (before any orientation). Nothing when the file can't be read or
// its header is malformed. JPEG and PNG are parsed by hand; TIFF, HEIF and camera RAW through their libraries,
// which read their directories only.
std::optional<ImageHeader> readImageHeader(const QString& path, ImageFileType type);

} // namespace morv
