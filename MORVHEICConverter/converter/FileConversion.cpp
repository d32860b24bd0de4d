#include "converter/FileConversion.hpp"

#include "writer/HEICConverter.hpp"
#include "imageio/ImageSource.hpp"
#include "platform/SecurityScopedBookmark.hpp"

#include <QScopeGuard>

namespace morv {

std::int64_t convertFileWithImageWriter(const ConversionJob& job) {
    const bool granted = SecurityScopedBookmark::startAccessing(job.sourceURL);
    const auto endAccess = qScopeGuard([&] {
        if (granted) SecurityScopedBookmark::stopAccessing(job.sourceURL);
    });
    const auto asConversionError = [](const ImageReadError& e) {
        return e.kind() == ImageReadError::Kind::cannotCreateSource ? HEICConverter::ConversionError::cannotCreateSource()
                                                                    : HEICConverter::ConversionError::cannotReadImage();
    };
    try {
        const ImageSource source = ImageSource::open(job.sourceURL);
        // The decoder may hand out a reduced image, never smaller than the writer needs for its scaling.
        const DecodedImage image = source.decode(HEICConverter::decodeOptions(job.request.decorate));
        WriteRequest request = job.request;
        if (job.keepMetadata) request.encode.properties = source.properties();
        return HEICConverter::write(image, request).outputSize;
    } catch (const ImageReadError& e) {
        throw asConversionError(e);
    }
}

} // namespace morv
