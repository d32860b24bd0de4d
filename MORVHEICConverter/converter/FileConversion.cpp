#include "converter/FileConversion.hpp"

#include "writer/HEICConverter.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageHeader.hpp"
#include "imageio/ImageSource.hpp"
#include "imageio/MemoryHeadroom.hpp"
#include "imageio/StageTimes.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileStamp.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/OutputRecord.hpp"
#include "platform/SecurityScopedBookmark.hpp"

#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>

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

// Whether the file opened is, by what the file system tells, the watched photo: of its size and times, on its
// card where that has an identity of its own.
bool mayBeTheWatchedPhoto(const ImageSource& source, const FolderWatcher::HandedOver& watched) {
    const auto stamp = fileStampAt(source.readPath());
    if (!stamp || stamp->size != watched.photo.size || stamp->modifiedNs != watched.photo.modifiedNs ||
        stamp->changedNs != watched.photo.changedNs)
        return false;
    return anonymousCard(watched.card) || fileSystemIdentity(source.path()) == watched.card;
}

} // namespace

ConvertedFile convertFileWithImageWriter(const ConversionJob& job) { return convertFileWithImageWriter(job, OutputRecord::shared()); }

ConvertedFile convertFileWithImageWriter(const ConversionJob& job, const std::shared_ptr<OutputRecord>& record) {
    const bool granted = SecurityScopedBookmark::startAccessing(job.sourceURL);
    const auto endAccess = qScopeGuard([&] {
        if (granted) SecurityScopedBookmark::stopAccessing(job.sourceURL);
    });
    try {
        const ImageSource source = ImageSource::open(job.sourceURL);
        if (job.watched && !mayBeTheWatchedPhoto(source, *job.watched)) throw OtherFileAtItsPath();
        return convertSourceWithImageWriter(source, job, record);
    } catch (...) {
        rethrowAsConversionError(job);
    }
}

ConvertedFile convertSourceWithImageWriter(const ImageSource& source, const ConversionJob& job,
                                           const std::shared_ptr<OutputRecord>& record) {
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
        // What the output is made from, by content: the same bytes are the same photo wherever they were
        // found, and another card's IMG_0001.JPG is another photo. Read while the picture is encoded, once
        // nothing else reads the source (a card's driver may not take two reads of one file at once), or
        // when it is needed where no thread can be had.
        std::future<QString> digesting;
        try {
            digesting = std::async(std::launch::async, [path = source.readPath()] {
                const stages::Scope timed(stages::Stage::digest);
                return fileContentDigest(path);
            });
        } catch (const std::system_error&) {
        }
        std::optional<QString> digested;
        const auto sourceDigest = [&]() -> const QString& {
            if (!digested) digested = digesting.valid() ? digesting.get() : fileContentDigest(source.readPath());
            return *digested;
        };
        if (!request.store.numbered) {
            request.store.numbered = [plain = request.store.to](int n) { return HEICConverter::numberedOutputURL(plain, n); };
            request.store.firstNumber = 1;
        }
        const HEICConverter::Decorated picture = HEICConverter::decorate(image, request);
        const HEICConverter::Stored stored = HEICConverter::storeOwn(request.store, record.get(), sourceDigest, [&](const QString& temporary) {
            HEICConverter::encode(picture, request.encode, temporary);
            // Only the content tells a watched photo from another of its size and time step (FAT's 2 s): nothing
            // of another file is put in place for it.
            if (job.watched) {
                if (sourceDigest().isEmpty()) throw HEICConverter::ConversionError::cannotCreateSource();
                if (sourceDigest() != job.watched->photo.digest) throw OtherFileAtItsPath();
            }
        });
        if (!stored.written) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(QFile::encodeName(stored.path).toStdString(), ec);
            if (ec) throw std::filesystem::filesystem_error("cannot read the written file's size", QFile::encodeName(stored.path).toStdString(), ec);
            ConvertedFile converted{std::int64_t(size), stored.path, stored.kept.value_or(QString()), digested.value_or(QString())};
            converted.superseded = stored.superseded;
            return converted;
        }
        ConvertedFile converted{stored.written->size, stored.path, stored.kept.value_or(QString()), digested.value_or(QString())};
        converted.superseded = stored.superseded;
        return converted;
    } catch (...) {
        rethrowAsConversionError(job);
    }
}

} // namespace morv
