#pragma once
// Writing image files: HEIC (10 or 8 bits through x265), JPEG, PNG (8-bit) and TIFF (8 or 16 bits),
// with an embedded colour profile and metadata.
#include "imageio/DecodedImage.hpp"
#include "imageio/ImageProperties.hpp"
#include "imageio/ImageSource.hpp"

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace morv {

class BytePipe;

// The encoder's own reason. A failed write to the file carries the system's error code and reads as the
// system describes it ("No space left on device").
class ImageEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static ImageEncodeError fromSystem(int error);
    // The errno of a failed write; 0 for a failure of the encoder itself.
    int systemError() const { return systemError_; }

private:
    int systemError_ = 0;
};

// The lossy quality of an encode whose caller names none; the application's own writes always name theirs.
inline constexpr double kEncoderDefaultQuality = 0.9;

struct EncodeOptions {
    double quality = kEncoderDefaultQuality;  // 0…1, for HEIC and JPEG
    int heifBitDepth = 10;     // 10, or 8 for the plain encoder
    int threads = 0;           // worker threads the encode may use; 0 means every core
    bool fastHeif = false;     // HEIC: the quickest x265 preset, for pictures made while the user waits for more
    const ImageProperties* metadata = nullptr;  // written as Exif/IPTC/GPS/TIFF tags when given
    // HEIC only: a finished Exif block (TIFF header and IFDs) stored as the image's Exif item instead of
    // the one built from `metadata`, for entries Exiv2 can't write (maker notes).
    const std::vector<unsigned char>* exifBlock = nullptr;
    // JPEG in memory only: also receives the encoder's bytes as they are made (before metadata is added),
    // and is closed when the encode ends.
    BytePipe* jpegCopy = nullptr;
    // encodeImage only: called with the whole file's bytes once they are written, where the encoder made them in
    // memory (JPEG, PNG, HEIC), so that a caller needn't read the file back to know its content.
    std::function<void(const unsigned char* data, std::size_t size)> written{};
};

// Encodes the pixels (as they are: no orientation is applied) into `path`, which is created or replaced.
// `format` is jpeg, png, tiff or heif. The image's colour profile is embedded. TIFF keeps 16 bits for
// 16-bit pixels; PNG is always 8-bit, RGBA when the image has alpha and RGB otherwise; JPEG 8-bit RGB, with
// transparency flattened onto black; transparency survives in HEIC, PNG and TIFF.
void encodeImage(const DecodedImage& image, ImageFileType format, const QString& path, const EncodeOptions& options);
// The same encode into memory, for JPEG, PNG and HEIF.
std::vector<unsigned char> encodeToMemory(const DecodedImage& image, ImageFileType format, const EncodeOptions& options);

// Readies x265 for encoders at `bitDepth` (8 or 10) in this process; the HEIC encoders call it themselves.
// Call it before opening x265 any other way (through libavcodec) at that depth.
void prepareHevcEncoder(int bitDepth);

// A 16-bit PNG of `channels` (1: grey, tagged gamma 2.2; 3: RGB, tagged sRGB) samples per pixel, rows packed
// top to bottom in the machine's byte order. Throws ImageEncodeError.
std::vector<unsigned char> encodePng16(const std::uint16_t* samples, int width, int height, int channels);

} // namespace morv
