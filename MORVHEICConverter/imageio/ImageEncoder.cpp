#include "imageio/ImageEncoder.hpp"

#include "imageio/BytePipe.hpp"

#include "imageio/CheckedFile.hpp"
#include "imageio/ExivSupport.hpp"
#include "imageio/ImageCodecs.hpp"
#include "imageio/StageTimes.hpp"
#include "imageio/WorkStop.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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

// The written TIFF as Exiv2 reads and rewrites it: mapped from its file rather than read into memory, and
// its new contents written through a checked file. Exiv2 rewrites the whole file (pixels too) into memory
// once; that copy is the only one.
class TiffRewrite : public Exiv2::FileIo {
public:
    explicit TiffRewrite(const QString& path) : FileIo(encodePath(path).toStdString()), path_(path) {}
    bool rewritten() const { return rewritten_; }

    void transfer(Exiv2::BasicIo& source) override {
        close();  // the old contents are unmapped before the file is replaced
        if (source.open() != 0) codec::failEncode("TIFF metadata: cannot reopen the rewritten image");
        const Exiv2::byte* data = source.mmap();
        const long size = source.size();
        CheckedFile file(path_);
        file.write(data, std::size_t(size));
        file.commit();
        source.munmap();
        source.close();
        rewritten_ = true;
    }

private:
    QString path_;
    bool rewritten_ = false;
};

// Adds the metadata groups to the TIFF file at `path`.
void addTiffMetadata(const QString& path, const ImageProperties& metadata) {
    const stages::Scope timed(stages::Stage::metadata);
    exiv::initialize();
    auto* rewrite = new TiffRewrite(path);
    auto image = Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(rewrite));
    if (!image.get()) codec::failEncode("TIFF metadata: cannot reopen");
    addMetadata(*image, metadata);
    if (rewrite->rewritten()) return;
    // Tags that fitted where they were went into the mapped file: on the disk before the file counts as written.
    const int fd = ::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ImageEncodeError::fromSystem(errno);
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (synced != 0) throw ImageEncodeError::fromSystem(synced);
}

// Runs an encode; a failure other than an encode error or a stop becomes an encode error, a lack of memory the
// system's own.
template <class Encode>
decltype(auto) asEncodeError(Encode&& encode) {
    try {
        return encode();
    } catch (const ImageEncodeError&) {
        throw;
    } catch (const WorkStopped&) {
        throw;
    } catch (const std::exception& e) {
        if (isOutOfMemory(e)) throw ImageEncodeError::fromSystem(ENOMEM);
        codec::failEncode(e.what());
    }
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
    return asEncodeError([&]() -> std::vector<unsigned char> {
        if (format == ImageFileType::heif) return codec::encodeHeifBytes(image, options);
        if (format != ImageFileType::jpeg && format != ImageFileType::png) codec::failEncode("no in-memory encoder for this format");
        std::vector<unsigned char> bytes = format == ImageFileType::jpeg ? codec::encodeJpeg(image, options.quality, options.jpegCopy) : codec::encodePng(image);
        if (!options.metadata || options.metadata->empty()) return bytes;
        return withMetadata(bytes.data(), bytes.size(), *options.metadata);
    });
}

void encodeImage(const DecodedImage& image, ImageFileType format, const QString& path, const EncodeOptions& options) {
    const stages::Scope timed(stages::Stage::encode);
    if (image.empty() || (image.pixels.type() != CV_8UC4 && image.pixels.type() != CV_16UC4))
        codec::failEncode("no RGBA pixels to encode");
    const bool hasMetadata = options.metadata && !options.metadata->empty();
    asEncodeError([&] {
        switch (format) {
        case ImageFileType::heif: codec::encodeHeif(image, path, options); return;
        case ImageFileType::tiff:
            codec::encodeTiff(image, path);
            if (hasMetadata) addTiffMetadata(path, *options.metadata);
            return;
        case ImageFileType::jpeg:
        case ImageFileType::png: {
            const std::vector<unsigned char> bytes = encodeToMemory(image, format, options);
            writeFile(path, bytes.data(), bytes.size());
            if (options.written) options.written(bytes.data(), bytes.size());
            return;
        }
        case ImageFileType::raw:
        case ImageFileType::unknown: break;
        }
        codec::failEncode("unsupported output format");
    });
}

std::vector<unsigned char> encodePng16(const std::uint16_t* samples, int width, int height, int channels) {
    return codec::encodePng16(samples, width, height, channels);
}

} // namespace morv
