#include "converter/FileConversion.hpp"

#include "writer/HEICConverter.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageHeader.hpp"
#include "imageio/ImageSource.hpp"
#include "imageio/MemoryHeadroom.hpp"
#include "platform/SecurityScopedBookmark.hpp"

#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>

namespace morv {

namespace {

// What failed while the job's file was converted, as the writer's error: out of memory anywhere is the file's
// failed conversion, and a write the file system refused (a full disk, a read-only folder) the folder's, never a
// library's text. Called from a handler.
[[noreturn]] void rethrowAsConversionError(const ConversionJob& job) {
    try {
        throw;
    } catch (const LocalizedError&) {
        throw;
    } catch (const std::exception& e) {
        if (isOutOfMemory(e)) throw HEICConverter::ConversionError::outOfMemory();
        if (const auto* encode = dynamic_cast<const ImageEncodeError*>(&e); encode && encode->systemError() != 0)
            throw HEICConverter::ConversionError::outputDirectoryUnwritable(QFileInfo(job.request.store.to).path(),
                                                                          QString::fromLocal8Bit(std::strerror(encode->systemError())));
        if (const auto* read = dynamic_cast<const ImageReadError*>(&e)) {
            throw read->kind() == ImageReadError::Kind::cannotCreateSource ? HEICConverter::ConversionError::cannotCreateSource()
                                                                           : HEICConverter::ConversionError::cannotReadImage();
        }
        throw;
    }
}

} // namespace

std::int64_t convertFileWithImageWriter(const ConversionJob& job) {
    const bool granted = SecurityScopedBookmark::startAccessing(job.sourceURL);
    const auto endAccess = qScopeGuard([&] {
        if (granted) SecurityScopedBookmark::stopAccessing(job.sourceURL);
    });
    try {
        return convertSourceWithImageWriter(ImageSource::open(job.sourceURL), job);
    } catch (...) {
        rethrowAsConversionError(job);
    }
}

std::int64_t convertSourceWithImageWriter(const ImageSource& source, const ConversionJob& job) {
    try {
        // The decoder may hand out a reduced image, never smaller than the writer needs for its scaling.
        const DecodeOptions decodeOptions = HEICConverter::decodeOptions(job.request.decorate);
        // What the writer will refuse, or what the process has no room for, is refused before the decode takes
        // its share of memory and time: the decoded picture stays while the encoder works beside it, so a
        // decode that fits but leaves the encoder short would fail only after it.
        if (const std::optional<ImageHeader> header = readImageHeader(source.readPath(), source.type(), decodeOptions)) {
            const OutputFormat format = job.request.encode.format;
            const cv::Size planned = HEICConverter::scaledSize(header->width, header->height, job.request.decorate);
            HEICConverter::checkEncodable(format, planned.width, planned.height);
            const std::uint64_t encoding = HEICConverter::encodeMemoryBytes(format, planned.width, planned.height, header->deepPicture);
            if (!haveAddressSpace(header->pictureBytes + std::max(header->decodeBytes, encoding)))
                throw HEICConverter::ConversionError::outOfMemory();
        }
        const DecodedImage image = source.decode(decodeOptions);
        WriteRequest request = job.request;
        if (job.keepMetadata) request.encode.properties = source.properties();
        return HEICConverter::write(image, request).outputSize;
    } catch (...) {
        rethrowAsConversionError(job);
    }
}

} // namespace morv
