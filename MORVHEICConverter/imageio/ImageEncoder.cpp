#include "imageio/ImageEncoder.hpp"

#include "imageio/BytePipe.hpp"

#include "imageio/CheckedFile.hpp"
#include "imageio/ExivSupport.hpp"
#include "imageio/ImageCodecs.hpp"
#include "imageio/StageTimes.hpp"
#include "imageio/WorkStop.hpp"

#include <QFile>

#include <cerrno>
#include <cstring>

namespace morv {

ImageEncodeError ImageEncodeError::fromSystem(int error) {
    ImageEncodeError e(std::strerror(error));
    e.systemError_ = error;
    return e;
}

namespace {

void writeFile(const QString& path, const unsigned char* data, std::size_t size) {
    CheckedFile file(path);
    file.write(data, size);
    file.commit();
}

// Adds the metadata groups to an encoded JPEG, PNG or TIFF through Exiv2, keeping what the encoder wrote
// (the colour profile, the image structure).
void addMetadata(Exiv2::Image& image, const ImageProperties& metadata) {
    image.readMetadata();
    Exiv2::ExifData exif = image.exifData();
    Exiv2::IptcData iptc = image.iptcData();
    exiv::fill(metadata, exif, iptc);
    image.setExifData(exif);
    image.setIptcData(iptc);
    image.writeMetadata();
}

// An encoded file with the metadata groups added, in memory.
std::vector<unsigned char> withMetadata(const unsigned char* data, std::size_t size, const ImageProperties& metadata) {
    const stages::Scope timed(stages::Stage::metadata);
    exiv::initialize();
    auto memory = Exiv2::ImageFactory::open(data, long(size));
    if (!memory.get()) codec::failEncode("metadata: cannot reopen the encoded image");
    addMetadata(*memory, metadata);
    Exiv2::BasicIo& io = memory->io();
    io.open();
    const long total = io.size();
    Exiv2::DataBuf all = io.read(total);
    io.close();
    if (all.size_ != total) codec::failEncode("metadata: short read");
    return std::vector<unsigned char>(all.pData_, all.pData_ + all.size_);
}

} // namespace

std::vector<unsigned char> encodeToMemory(const DecodedImage& image, ImageFileType format, const EncodeOptions& options) {
    // The copy is closed on every way out, so its reader never waits for an encode that failed or never
    // started.
    struct CloseCopy {
        BytePipe* pipe;
        ~CloseCopy() {
            if (pipe) pipe->close();
        }
    } closeCopy{options.jpegCopy};
    const stages::Scope timed(stages::Stage::encode);
    if (image.empty() || (image.pixels.type() != CV_8UC4 && image.pixels.type() != CV_16UC4))
        codec::failEncode("no RGBA pixels to encode");
    try {
        if (format == ImageFileType::heif) return codec::encodeHeifBytes(image, options);
        if (format != ImageFileType::jpeg && format != ImageFileType::png) codec::failEncode("no in-memory encoder for this format");
        std::vector<unsigned char> bytes = format == ImageFileType::jpeg ? codec::encodeJpeg(image, options.quality, options.jpegCopy) : codec::encodePng(image);
        if (!options.metadata || options.metadata->empty()) return bytes;
        return withMetadata(bytes.data(), bytes.size(), *options.metadata);
    } catch (const ImageEncodeError&) {
        throw;
    } catch (const WorkStopped&) {
        throw;
    } catch (const std::exception& e) {
        if (isOutOfMemory(e)) throw ImageEncodeError::fromSystem(ENOMEM);
        codec::failEncode(e.what());
    }
}

void encodeImage(const DecodedImage& image, ImageFileType format, const QString& path, const EncodeOptions& options) {
    const stages::Scope timed(stages::Stage::encode);
    if (image.empty() || (image.pixels.type() != CV_8UC4 && image.pixels.type() != CV_16UC4))
        codec::failEncode("no RGBA pixels to encode");
    const bool hasMetadata = options.metadata && !options.metadata->empty();
    try {
        switch (format) {
        case ImageFileType::heif: codec::encodeHeif(image, path, options); return;
        case ImageFileType::tiff:
            codec::encodeTiff(image, path);
            if (hasMetadata) {
                // Added in memory and written anew through a checked file.
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) codec::failEncode("TIFF metadata: cannot reopen");
                const QByteArray bytes = file.readAll();
                file.close();
                const std::vector<unsigned char> all =
                    withMetadata(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()), *options.metadata);
                writeFile(path, all.data(), all.size());
            }
            return;
        case ImageFileType::jpeg:
        case ImageFileType::png: {
            const std::vector<unsigned char> bytes = encodeToMemory(image, format, options);
            writeFile(path, bytes.data(), bytes.size());
            return;
        }
        case ImageFileType::raw:
        case ImageFileType::unknown: break;
        }
    } catch (const ImageEncodeError&) {
        throw;
    } catch (const WorkStopped&) {
        throw;
    } catch (const std::exception& e) {
        if (isOutOfMemory(e)) throw ImageEncodeError::fromSystem(ENOMEM);
        codec::failEncode(e.what());
    }
    codec::failEncode("unsupported output format");
}

std::vector<unsigned char> encodePng16(const std::uint16_t* samples, int width, int height, int channels) {
    return codec::encodePng16(samples, width, height, channels);
}

} // namespace morv
