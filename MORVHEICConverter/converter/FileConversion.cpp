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
                                                                          QString::fromLocal8Bit(std::strerror(encode->systemError())),
                                                                          encode->systemError());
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

std::function<void(std::int64_t)>& copyObserver() {
    static std::function<void(std::int64_t)> observer;
    return observer;
}

// A memory copy that could not be made or sealed is the conversion's lack of memory (RAM, or what the process may
// hold: RLIMIT_FSIZE gives EFBIG), never the card's fault.
[[noreturn]] void failedToHold(int error, const char* what) {
    if (error == ENOMEM || error == ENOSPC || error == EFBIG || error == EMFILE || error == ENFILE)
        throw HEICConverter::ConversionError::outOfMemory();
    throw std::system_error(error, std::generic_category(), what);
}

// What the writer will refuse, or what the process has no room for beside `held` bytes already taken (a watched
// photo's copy in memory), is refused before the decode takes its share of memory and time: the decoded picture
// stays while the encoder works beside it, so a decode that fits but leaves the encoder short would fail only after it.
void refuseWhatCantFit(const ImageSource& source, const ConversionJob& job, const DecodeOptions& decodeOptions, std::uint64_t held) {
    const std::optional<ImageHeader> header = readImageHeader(source.readPath(), source.type(), decodeOptions);
    if (!header) return;
    const OutputFormat format = job.request.encode.format;
    const cv::Size planned = HEICConverter::scaledSize(header->width, header->height, job.request.decorate);
    HEICConverter::checkEncodable(format, planned.width, planned.height);
    const std::uint64_t encoding = HEICConverter::encodeMemoryBytes(format, planned.width, planned.height, header->deepPicture);
    if (!haveAddressSpace(held + header->pictureBytes + std::max(header->decodeBytes, encoding)))
        throw HEICConverter::ConversionError::outOfMemory();
}

// A watched photo read once from its card: copied into memory and digested in the same pass, and decoded from
// there, so that what is decoded is what the digest says. Throws OtherFileAtItsPath when the file at the path is
// not that photo (WatchedPhoto's rule: its card where that has an identity of its own, its size, its content; not
// its times), cannotCreateSource when it can't be read whole (its card pulled meanwhile), and outOfMemory when the
// copy and the conversion beside it don't fit, or the copy can't be made.
std::unique_ptr<Descriptor> holdWatchedPhoto(const ConversionJob& job, const DecodeOptions& decodeOptions) {
    const WatchedPhoto& watched = *job.watched;
    const Descriptor card(::open(QFile::encodeName(job.sourceURL).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const int file = card.fd;
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0) throw HEICConverter::ConversionError::cannotCreateSource(errno);
    if (!S_ISREG(st.st_mode)) throw HEICConverter::ConversionError::cannotCreateSource();
    if (!mayBeThatPhoto(watched, FileStamp::of(st)) || !isOnItsCard(watched, job.sourceURL)) throw OtherFileAtItsPath();
    // Counted before it is made: read from the card's header, the copy beside the decode and the encode.
    refuseWhatCantFit(ImageSource::open(QStringLiteral("/proc/self/fd/%1").arg(file)), job, decodeOptions, std::uint64_t(st.st_size));
    auto held = std::make_unique<Descriptor>(::memfd_create("watched-photo", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const int copy = held->fd;
    if (copy < 0) failedToHold(errno, "memfd_create");
    // Taken whole at once, so that a copy without room fails before the card is read.
    if (st.st_size > 0) {
        const int error = ::posix_fallocate(copy, 0, st.st_size);
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) failedToHold(error, "fallocate");
    }
    ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    QString digest;
    try {
        digest = contentDigest(file, copy, copyObserver());
    } catch (const DigestCopyWriteError& e) {
        failedToHold(e.code().value(), "write");
    } catch (const std::system_error& e) {
        throw HEICConverter::ConversionError::cannotCreateSource(e.code().value());
    }
    struct stat after {};
    if (::fstat(file, &after) != 0 || !mayBeThatPhoto(watched, FileStamp::of(after)) || !holdsThatPhoto(watched, digest))
        throw OtherFileAtItsPath();
    // Sealed, what is decoded is what is digested, and the decoder may map it rather than copy it again.
    if (::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) failedToHold(errno, "F_ADD_SEALS");
    return held;
}

} // namespace

void observeWatchedCopy(std::function<void(std::int64_t copied)> observer) { copyObserver() = std::move(observer); }

ConvertedFile convertFileWithImageWriter(const ConversionJob& job) { return convertFileWithImageWriter(job, OutputRecord::shared()); }

ConvertedFile convertFileWithImageWriter(const ConversionJob& job, const std::shared_ptr<OutputRecord>& record) {
    const bool granted = SecurityScopedBookmark::startAccessing(job.sourceURL);
    const auto endAccess = qScopeGuard([&] {
        if (granted) SecurityScopedBookmark::stopAccessing(job.sourceURL);
    });
    try {
        if (!job.watched) return convertSourceWithImageWriter(ImageSource::open(job.sourceURL), job, record);
        const std::unique_ptr<Descriptor> held = holdWatchedPhoto(job, HEICConverter::decodeOptions(job.request.decorate));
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
        // A watched job's source is its photo's copy in memory, checked with the copy counted before it was made.
        if (!job.watched) refuseWhatCantFit(source, job, decodeOptions, 0);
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
