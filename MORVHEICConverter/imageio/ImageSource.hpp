#pragma once
// Reading image files: JPEG, PNG, TIFF, HEIC/HEIF and DNG/camera RAW, recognised by their content.
#include "imageio/DecodedImage.hpp"
#include "imageio/ImageProperties.hpp"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace morv {

enum class ImageFileType { unknown, jpeg, png, tiff, heif, raw };

class ImageReadError : public std::runtime_error {
public:
    // cannotCreateSource: the file can't be opened or read at all. cannotReadImage: its content is not an
    // image this layer can decode (unknown, corrupt, truncated). outOfMemory: the memory or a thread for the
    // decode could not be had; the file may be fine.
    enum class Kind { cannotCreateSource, cannotReadImage, outOfMemory };

    ImageReadError(Kind kind, const std::string& detail, int systemError = 0)
        : std::runtime_error(detail), kind_(kind), systemError_(systemError) {}
    Kind kind() const { return kind_; }
    // What the file system answered where the file couldn't be opened or read (0: nothing it said).
    int systemError() const { return systemError_; }

private:
    Kind kind_;
    int systemError_ = 0;
};

struct DecodeOptions {
    // A decoder may hand out a smaller image, never with a long edge below this: JPEG DCT scaling, area
    // reduction while reading (JPEG, PNG, TIFF, HEIC), half-size RAW. The caller scales exactly afterwards.
    std::optional<int> minimumLongEdge;
    // The long edge the caller goes on to reduce to with reduceSharp. A decoder that reads rows in order
    // (JPEG, PNG, TIFF) then does that reduction itself while reading and hands out this size; the others
    // keep to minimumLongEdge.
    std::optional<int> sharpLongEdge;
};

// A file this process is still writing (a photo's copy off its card), read as it arrives.
struct ArrivingFile {
    std::uint64_t size = 0;  // what it holds once written
    // Waits until its bytes from `begin` to `end` are written, or its writing has ended short; whether they are there.
    std::function<bool(std::uint64_t begin, std::uint64_t end)> waitFor;
};

class ImageSource {
public:
    // Opens the file and recognises its content; the file stays open while the source (or a copy) lives.
    // Throws ImageReadError(cannotCreateSource) when the file can't be read or is not a regular file; an unrecognised content opens as `unknown` and fails to decode.
    // `privateCopy`: the file is this process's own, unlinked, that nothing else can change or shrink (a copy
    // it spooled), so its bytes may be mapped where they would be read whole.
    static ImageSource open(const QString& path, bool privateCopy = false);
    // A private copy (as open's `privateCopy`) still written as `arriving` says, of `type` (recognised from the file
    // it is copied from): a TIFF is decoded as its bytes arrive, any other image once it is whole, and its metadata
    // is read once it is whole.
    static ImageSource openArriving(const QString& path, ImageFileType type, std::shared_ptr<const ArrivingFile> arriving);

    const QString& path() const { return path_; }
    ImageFileType type() const { return type_; }

    // The first image. Throws ImageReadError(cannotReadImage), or ImageReadError(cannotCreateSource) when the
    // file could not be read to its end (its card pulled, its drive gone while it was read).
    DecodedImage decode(const DecodeOptions& options = {}) const;

    // The metadata groups of the file; empty when it has none or they can't be read. Read once.
    ImageProperties properties() const;

    // The file opened by open(), by a name that stays with it while the source lives, also when the path is
    // deleted or replaced: pixels, metadata and header always come from the same, regular file.
    QString readPath() const;

private:
    struct OpenFile;
    DecodedImage decodeOpenFile(const DecodeOptions& options) const;
    ImageSource(QString path, ImageFileType type, std::shared_ptr<const OpenFile> file)
        : path_(std::move(path)), file_(std::move(file)), type_(type) {}
    QString path_;
    std::shared_ptr<const OpenFile> file_;
    ImageFileType type_;
    mutable std::shared_ptr<const ImageProperties> properties_;
    std::shared_ptr<const ArrivingFile> arriving_;
};

// Whether an exception means memory or a thread could not be had: std::bad_alloc, OpenCV's "insufficient
// memory", a thread that failed to start.
bool isOutOfMemory(const std::exception& e);

// The pixels turned so that they show upright (EXIF orientation 1…8; anything else leaves them as they are).
cv::Mat applyOrientation(const cv::Mat& pixels, int orientation);

// The recognised type of a file from its first bytes (at least 32 are needed to tell everything apart).
ImageFileType sniffImageType(const unsigned char* data, std::size_t size);

} // namespace morv
