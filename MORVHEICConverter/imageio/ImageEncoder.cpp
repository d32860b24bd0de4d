#include "imageio/ImageEncoder.hpp"

#include "imageio/ExivSupport.hpp"
#include "imageio/ImageCodecs.hpp"

#include <QFile>

namespace morv {
namespace {

void writeFile(const QString& path, const unsigned char* data, std::size_t size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) codec::failEncode("cannot create " + path.toStdString() + ": " + file.errorString().toStdString());
    if (file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size) || !file.flush())
        codec::failEncode("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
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

} // namespace

std::vector<unsigned char> encodeToMemory(const DecodedImage& image, ImageFileType format, const EncodeOptions& options) {
    if (image.empty() || (image.pixels.type() != CV_8UC4 && image.pixels.type() != CV_16UC4))
        codec::failEncode("no RGBA pixels to encode");
    try {
        if (format == ImageFileType::heif) return codec::encodeHeifBytes(image, options);
        if (format != ImageFileType::jpeg && format != ImageFileType::png) codec::failEncode("no in-memory encoder for this format");
        std::vector<unsigned char> bytes = format == ImageFileType::jpeg ? codec::encodeJpeg(image, options.quality) : codec::encodePng(image);
        if (!options.metadata || options.metadata->empty()) return bytes;
        exiv::initialize();
        auto memory = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
        if (!memory.get()) codec::failEncode("metadata: cannot reopen the encoded image");
        addMetadata(*memory, *options.metadata);
        Exiv2::BasicIo& io = memory->io();
        io.open();
        const long size = io.size();
        Exiv2::DataBuf all = io.read(size);
        io.close();
        if (all.size_ != size) codec::failEncode("metadata: short read");
        return std::vector<unsigned char>(all.pData_, all.pData_ + all.size_);
    } catch (const ImageEncodeError&) {
        throw;
    } catch (const std::exception& e) {
        codec::failEncode(e.what());
    }
}

void encodeImage(const DecodedImage& image, ImageFileType format, const QString& path, const EncodeOptions& options) {
    if (image.empty() || (image.pixels.type() != CV_8UC4 && image.pixels.type() != CV_16UC4))
        codec::failEncode("no RGBA pixels to encode");
    const bool withMetadata = options.metadata && !options.metadata->empty();
    try {
        switch (format) {
        case ImageFileType::heif: codec::encodeHeif(image, path, options); return;
        case ImageFileType::tiff:
            codec::encodeTiff(image, path);
            if (withMetadata) {
                exiv::initialize();
                auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
                if (!file.get()) codec::failEncode("TIFF metadata: cannot reopen");
                addMetadata(*file, *options.metadata);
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
    } catch (const std::exception& e) {
        codec::failEncode(e.what());
    }
    codec::failEncode("unsupported output format");
}

} // namespace morv
