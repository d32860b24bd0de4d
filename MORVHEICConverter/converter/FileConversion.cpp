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

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A descriptor closed with its holder.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// A watched photo read once from its card: copied into memory and digested in the same pass, and decoded from
// there, so that what is decoded is what the digest says. Throws OtherFileAtItsPath when the file at the path is
// not that photo (WatchedPhoto's rule: its card where that has an identity of its own, its size, its content; not
// its times), and cannotCreateSource when it can't be read whole (its card pulled meanwhile).
std::unique_ptr<Descriptor> holdWatchedPhoto(const ConversionJob& job) {
    const WatchedPhoto& watched = *job.watched;
    const Descriptor file(::open(QFile::encodeName(job.sourceURL).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw HEICConverter::ConversionError::cannotCreateSource();
    const FileStamp stamp = FileStamp::of(st);
    if (!mayBeThatPhoto(watched, stamp) || !isOnItsCard(watched, job.sourceURL)) throw OtherFileAtItsPath();
    auto held = std::make_unique<Descriptor>(::memfd_create("watched-photo", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (held->fd < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
    QString digest;
    try {
        digest = contentDigest(file.fd, held->fd);
    } catch (const std::system_error&) {
        throw HEICConverter::ConversionError::cannotCreateSource();
    }
    struct stat after {};
    if (::fstat(file.fd, &after) != 0 || !mayBeThatPhoto(watched, FileStamp::of(after)) || !holdsThatPhoto(watched, digest))
        throw OtherFileAtItsPath();
    // Sealed, what was digested is what is decoded, and the decoder may map it rather than copy it again.
    if (::fcntl(held->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        throw std::system_error(errno, std::generic_category(), "F_ADD_SEALS");
    return held;
}

} // namespace

ConvertedFile convertFileWithImageWriter(const ConversionJob& job) { return convertFileWithImageWriter(job, OutputRecord::shared()); }

ConvertedFile convertFileWithImageWriter(const ConversionJob& job, const std::shared_ptr<OutputRecord>& record) {
    const bool granted = SecurityScopedBookmark::startAccessing(job.sourceURL);
    const auto endAccess = qScopeGuard([&] {
        if (granted) SecurityScopedBookmark::stopAccessing(job.sourceURL);
    });
    try {
        if (!job.watched) return convertSourceWithImageWriter(ImageSource::open(job.sourceURL), job, record);
        const std::unique_ptr<Descriptor> held = holdWatchedPhoto(job);
        return convertSourceWithImageWriter(ImageSource::open(QStringLiteral("/proc/self/fd/%1").arg(held->fd)), job, record);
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
        // A watched photo's is the watcher's, which is that of the bytes its conversion read.
        std::future<QString> digesting;
        std::optional<QString> digested;
        if (job.watched) {
            digested = job.watched->known.digest;
        } else {
            try {
                digesting = std::async(std::launch::async, [path = source.readPath()] {
                    const stages::Scope timed(stages::Stage::digest);
                    return fileContentDigest(path);
                });
            } catch (const std::system_error&) {
            }
        }
        const auto sourceDigest = [&]() -> const QString& {
            if (!digested) digested = digesting.valid() ? digesting.get() : fileContentDigest(source.readPath());
            return *digested;
        };
        if (!request.store.numbered) {
            request.store.numbered = [plain = request.store.to](int n) { return HEICConverter::numberedOutputURL(plain, n); };
            request.store.firstNumber = 1;
        }
        const HEICConverter::Decorated picture = HEICConverter::decorate(image, request);
        const HEICConverter::Stored stored = HEICConverter::storeOwnDescribed(request.store, record.get(), sourceDigest, [&](const QString& temporary) {
            return HEICConverter::encode(picture, request.encode, temporary);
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
