#pragma once
// Files with an ISO 21496-1 gain map: an SDR primary picture that every viewer shows, plus a gain map and the
// metadata that let an HDR display brighten it.
//
// JPEG: the primary carries Exif, its colour profile, an ISO 21496-1 APP2 (version only), the XMP gain-map
// container description and an MPF APP2 index of both images; the gain map JPEG follows it and carries the
// full ISO 21496-1 metadata in APP2 and the same values as XMP (hdrgm).
// HEIC: the primary is the file's primary item; the gain map is a hidden `hvc1` item, and a `tmap` item holds
// the metadata, derives from both (`dimg`) and is the alternative to the primary (`altr`).
#include "imageio/BytePipe.hpp"
#include "imageio/DecodedImage.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageProperties.hpp"
#include "imageio/ImageSource.hpp"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace morv::gainmap {

// The ISO 21496-1 gain-map metadata with its fractions as numbers. Gains and headrooms are log2 values.
struct Metadata {
    int channelCount = 3;  // 1 or 3
    bool useBaseColorSpace = true;
    bool backwardDirection = false;
    double baseHdrHeadroom = 0;
    double alternateHdrHeadroom = 0;
    std::array<double, 3> gainMapMin{0, 0, 0};
    std::array<double, 3> gainMapMax{0, 0, 0};
    std::array<double, 3> gamma{1, 1, 1};
    std::array<double, 3> baseOffset{0, 0, 0};
    std::array<double, 3> alternateOffset{0, 0, 0};
};

// The metadata as stored (big-endian): minimum and writer version, flags, then numerator/denominator pairs.
std::vector<std::uint8_t> encodeMetadata(const Metadata& metadata);
// The version-only form a JPEG primary carries to announce the gain map.
std::vector<std::uint8_t> encodeVersion();
// Throws isobmff::ParseError for truncated data, zero denominators or an unsupported minimum version.
Metadata decodeMetadata(std::span<const std::uint8_t> data);

// The gain map pixels (8-bit RGBA, alpha opaque) for a linear gain image (CV_32FC3 or CV_32FC4, gains ≥ 1)
// under the metadata's minimum, maximum and gamma.
cv::Mat encodeGainMap(const cv::Mat& linearGain, const Metadata& metadata);
// The linear factor a stored gain-map value (0…1) gives channel `c` at full weight (display headroom at or
// above the alternate headroom): HDR = (SDR + base offset) × factor − alternate offset.
double gainFactor(double mapValue, const Metadata& metadata, int c);

struct WriteOptions {
    double quality = kEncoderDefaultQuality;
    int threads = 0;
    const ImageProperties* properties = nullptr;
    // JPEG: receives the primary as its encoder makes it (before the metadata and gain-map segments are
    // added), and is closed when that encode ends.
    BytePipe* primaryCopy = nullptr;
};

// The file of `primary` (8-bit RGBA, its colour profile embedded) with the gain map (8-bit RGBA from
// encodeGainMap), in memory, so that a caller can check it before and while it is written. `makeGainMap`
// runs on a second thread while the primary is encoded; what it throws is thrown from here. Other failures
// throw ImageEncodeError.
using GainMapSource = std::function<cv::Mat()>;
std::vector<std::uint8_t> encodeJpeg(const DecodedImage& primary, const GainMapSource& makeGainMap, const Metadata& metadata,
                                     const WriteOptions& options);
std::vector<std::uint8_t> encodeHeic(const DecodedImage& primary, const GainMapSource& makeGainMap, const Metadata& metadata,
                                     const WriteOptions& options);
// Writes `bytes` to `path`, synced and checked. Throws ImageEncodeError.
void writeFile(const QString& path, std::span<const std::uint8_t> bytes);

// The primary picture of a JPEG or HEIF file held in memory (orientation not applied). Throws ImageReadError.
DecodedImage decodePrimary(std::span<const std::uint8_t> file, const DecodeOptions& options);

// The JPEG in the pipe, decoded as it arrives. Throws ImageReadError.
DecodedImage decodePrimary(BytePipe& jpeg, const DecodeOptions& options);
// Whether the JPEG at the start of `file` holds the same coded picture as the whole JPEG `picture`, so that
// both decode alike: the same frame, tables and entropy-coded data, whatever metadata segments (Exif, XMP,
// ICC, MPF, comments) either carries. `file` may go on past the picture's end (an MPF file's other images).
bool samePicture(std::span<const std::uint8_t> file, std::span<const std::uint8_t> picture);

// What a file says about its gain map.
struct Found {
    enum class Kind { iso, platformHDR };
    Kind kind = Kind::iso;
    std::optional<Metadata> metadata;      // ISO maps only
    std::vector<std::uint8_t> mapFile;     // the gain map as a file of its own (JPEG, or a one-item HEIF)
};

// The gain map of a JPEG or HEIF file, or nothing when it has none or can't be read. The HEIF reader also
// recognises the platform's older auxiliary HDR gain map (without ISO metadata).
std::optional<Found> findGainMap(const QString& path);
std::optional<Found> findGainMap(std::span<const std::uint8_t> file);
// The gain map's pixels. Throws ImageReadError.
DecodedImage decodeGainMap(const Found& found);

} // namespace morv::gainmap
