#include "converter/FileConversion.hpp"

#include "writer/HEICConverter.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageHeader.hpp"
#include "imageio/ImageSource.hpp"
#include "imageio/MemoryLimits.hpp"
#include "imageio/StageTimes.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileStamp.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/OutputRecord.hpp"
#include "platform/Paths.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/WorkPools.hpp"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace morv {

namespace {

// The conversion of `source` for `job`; `beforeStore`, where given, runs once it is decoded and before anything
// is stored, and may throw.
ConvertedFile convertSource(const ImageSource& source, const ConversionJob& job, const std::shared_ptr<OutputRecord>& record,
                            const std::function<void()>& beforeStore);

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

// A copy that could not be made or sealed is the conversion's lack of memory (RAM, or what the process may hold:
// RLIMIT_FSIZE gives EFBIG), never the card's fault.
[[noreturn]] void failedToHold(int error, const char* what) {
    if (error == ENOMEM || error == ENOSPC || error == EFBIG || error == EMFILE || error == ENFILE)
        throw HEICConverter::ConversionError::outOfMemory();
    throw std::system_error(error, std::generic_category(), what);
}

// What the writer will refuse, or what the process has no room for beside `held` bytes already taken (a watched
// photo's copy where it is held in memory), is refused before the decode takes its share of memory and time: the
// decoded picture stays while the encoder works beside it, so a decode that fits but leaves the encoder short would
// fail only after it. Every limit counts, a memory cgroup's as much as the address space: under a cgroup's limit
// an allocation doesn't fail, the process is killed.
void refuseWhatCantFit(const ImageSource& source, const ConversionJob& job, const DecodeOptions& decodeOptions, std::uint64_t held) {
    const std::optional<ImageHeader> header = readImageHeader(source.readPath(), source.type(), decodeOptions);
    if (!header) return;
    const OutputFormat format = job.request.encode.format;
    const cv::Size planned = HEICConverter::scaledSize(header->width, header->height, job.request.decorate);
    HEICConverter::checkEncodable(format, planned.width, planned.height);
    const std::uint64_t encoding = HEICConverter::encodeMemoryBytes(format, planned.width, planned.height, header->deepPicture);
    if (!haveMemoryFor(held + header->pictureBytes + std::max(header->decodeBytes, encoding)))
        throw HEICConverter::ConversionError::outOfMemory();
}

// Whether the open folder `fd` is on a local disk: not a file system that keeps its files in memory (tmpfs, ramfs),
// where a copy costs what a memory file does, nor one over the network, where it would cross the wire twice.
bool onALocalDisk(int fd) {
    constexpr decltype(statfs::f_type) kCifs = 0xFF534D42, kSmb2 = 0xFE534D42;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    return fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC && fs.f_type != NFS_SUPER_MAGIC && fs.f_type != SMB_SUPER_MAGIC &&
           fs.f_type != kCifs && fs.f_type != kSmb2;
}

// The folders a watched photo's copy may be spooled to, in order: ours (the cache folder, then the data folder),
// then the temporary folder.
QStringList spoolFolders() {
    const QString name = QLatin1String(Paths::kAppIdentifier);
    QStringList folders;
    for (const QString& base : {QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation), Paths::applicationSupport()})
        if (!base.isEmpty()) folders << base + u'/' + name;
    folders << Paths::temporary();
    return folders;
}

// A file no one else can name, with room for `size` bytes beside it, in `folder`: unlinked from the start where
// the file system can (O_TMPFILE), else at once. None when the folder is not on a local disk or has no room.
std::unique_ptr<Descriptor> spoolIn(const QString& folder, off_t size) {
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder);
    const Descriptor dir(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 || !onALocalDisk(dir.fd)) return nullptr;
    auto spool = std::make_unique<Descriptor>(::openat(dir.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (spool->fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        QByteArray name = path + "/.watched-photo.XXXXXX";
        spool = std::make_unique<Descriptor>(::mkostemp(name.data(), O_CLOEXEC));
        if (spool->fd >= 0) ::unlink(name.constData());
    }
    // A disk without room for it sends the copy on to the next folder. Its room is looked at, not taken: blocks
    // allocated now would be written and freed for nothing, where pages written and let go before their writeback
    // never get any.
    struct statvfs fs {};
    if (spool->fd < 0 || ::fstatvfs(spool->fd, &fs) != 0 || std::uint64_t(fs.f_bavail) * fs.f_frsize < std::uint64_t(size) + (64u << 20))
        return nullptr;
    return spool;
}

// Where a watched photo is copied to: a spooled file, whose pages the kernel can write out and take back as it
// takes a plain add's file cache back, or, where none of our folders is on a local disk, a memory file.
struct WatchedCopy {
    std::unique_ptr<Descriptor> held;
    bool inMemory = false;
};

WatchedCopy copyPlaceFor(const struct stat& card) {
    for (const QString& folder : spoolFolders())
        if (auto spooled = spoolIn(folder, card.st_size)) return {std::move(spooled), false};
    auto held = std::make_unique<Descriptor>(::memfd_create("watched-photo", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (held->fd < 0) failedToHold(errno, "memfd_create");
    return {std::move(held), true};
}

// Up to `size` bytes of `from` copied to `to` by the kernel, from the card's page cache into the copy's without a
// pass through ours, `copied` told after each part: the bytes copied (fewer where the file ended sooner). None
// where neither copy_file_range nor sendfile takes the two files, before anything was copied. A failed read of
// the card is cannotCreateSource, a failed write the copy's.
std::optional<off_t> copyInKernel(int from, int to, off_t size, const std::function<void(std::int64_t)>& copied) {
    constexpr std::size_t kPart = std::size_t(1) << 20;
    bool bySendfile = false;
    off_t at = 0;
    while (at < size) {
        const std::size_t part = std::size_t(std::min<off_t>(off_t(kPart), size - at));
        off_t in = at;
        const ssize_t n = bySendfile ? ::sendfile(to, from, &in, part) : ::copy_file_range(from, &in, to, nullptr, part, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && at == 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
            if (bySendfile) return std::nullopt;
            bySendfile = true;
            continue;
        }
        // A file that ends before its size was read is one that changed: its digest will say so.
        if (n == 0) break;
        if (n < 0) {
            const int error = errno;
            if (error == ENOSPC || error == EFBIG || error == EDQUOT || error == ENOMEM) failedToHold(error, "copy");
            throw HEICConverter::ConversionError::cannotCreateSource(error);
        }
        at += n;
        copied(at);
    }
    return at;
}

// A watched photo's copy, taken whole, and its digest taken beside the decode.
class HeldPhoto {
public:
    HeldPhoto(std::unique_ptr<Descriptor> copy, const WatchedPhoto& watched) : copy_(std::move(copy)), watched_(watched) {}
    ~HeldPhoto() {
        if (digesting_.joinable()) digesting_.join();
    }
    HeldPhoto(const HeldPhoto&) = delete;
    HeldPhoto& operator=(const HeldPhoto&) = delete;

    int fd() const { return copy_->fd; }
    void digested(QString digest) { digest_ = std::move(digest); }
    // Its digest taken on a thread of its own, or here where none can be had.
    void digestBeside(off_t size) {
        try {
            digesting_ = WorkThread([this, size] {
                try {
                    digest_ = mappedContentDigest(copy_->fd, size);
                } catch (...) {
                    failed_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            digest_ = mappedContentDigest(copy_->fd, size);
        }
    }
    // Throws OtherFileAtItsPath unless what was copied is the photo: before its conversion is stored, or said
    // in place of a failure of it.
    void check() {
        if (digesting_.joinable()) digesting_.join();
        if (failed_) std::rethrow_exception(failed_);
        if (!holdsThatPhoto(watched_, digest_)) throw OtherFileAtItsPath();
    }

private:
    std::unique_ptr<Descriptor> copy_;
    const WatchedPhoto& watched_;
    WorkThread digesting_;
    QString digest_;
    std::exception_ptr failed_;
};

// A watched photo read once from its card into a copy of its own, which is what is decoded; the copy's digest
// is taken beside the decode and checked (HeldPhoto::check) before anything is stored. Throws OtherFileAtItsPath
// when the file at the path is plainly not that photo (WatchedPhoto's rule: its card where that has an identity of
// its own, its size; not its times), cannotCreateSource when it can't be read whole (its card pulled meanwhile),
// and outOfMemory when the conversion (and the copy, where that is held in memory) doesn't fit, or the copy can't
// be made.
std::unique_ptr<HeldPhoto> holdWatchedPhoto(const ConversionJob& job, const DecodeOptions& decodeOptions) {
    const WatchedPhoto& watched = *job.watched;
    const Descriptor card(::open(QFile::encodeName(job.sourceURL).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const int file = card.fd;
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0) throw HEICConverter::ConversionError::cannotCreateSource(errno);
    if (!S_ISREG(st.st_mode)) throw HEICConverter::ConversionError::cannotCreateSource();
    if (!mayBeThatPhoto(watched, FileStamp::of(st)) || !isOnItsCard(watched, job.sourceURL)) throw OtherFileAtItsPath();
    WatchedCopy place = copyPlaceFor(st);
    const bool inMemory = place.inMemory;
    auto held = std::make_unique<HeldPhoto>(std::move(place.held), watched);
    const int copy = held->fd();
    // Counted before it is made: read from the card's header, the copy (where it is memory) beside the decode
    // and the encode.
    refuseWhatCantFit(ImageSource::open(QStringLiteral("/proc/self/fd/%1").arg(file)), job, decodeOptions,
                      inMemory ? std::uint64_t(st.st_size) : 0);
    // A memory copy is taken whole at once, so that one without room fails before the card is read.
    if (inMemory && st.st_size > 0) {
        const int error = ::posix_fallocate(copy, 0, st.st_size);
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) failedToHold(error, "fallocate");
    }
    ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The card is read once: what was read of it is let go as the copy grows, so that the photo is in the
    // page cache once, as a plain add's is. Always from the start: a large folio that straddled the last part's
    // end is kept until the next part covers it whole.
    const auto copied = [&](std::int64_t bytes) {
        ::posix_fadvise(file, 0, off_t(bytes), POSIX_FADV_DONTNEED);
        if (copyObserver()) copyObserver()(bytes);
    };
    const std::optional<off_t> inKernel = copyInKernel(file, copy, st.st_size, copied);
    if (!inKernel) {
        // Copied through our memory where the kernel copies neither way: digested in the same pass.
        try {
            held->digested(contentDigest(file, copy, copied));
        } catch (const DigestCopyWriteError& e) {
            failedToHold(e.code().value(), "write");
        } catch (const std::system_error& e) {
            throw HEICConverter::ConversionError::cannotCreateSource(e.code().value());
        }
    }
    struct stat after {};
    if (::fstat(file, &after) != 0 || !mayBeThatPhoto(watched, FileStamp::of(after))) throw OtherFileAtItsPath();
    // Sealed, what is decoded is what is digested, and the decoder may map it rather than copy it again. A spooled
    // file has no seals, and needs none: no one else can name it, and it is mapped as its own.
    if (inMemory && ::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        failedToHold(errno, "F_ADD_SEALS");
    if (inKernel) held->digestBeside(*inKernel);
    return held;
}

} // namespace

void observeWatchedCopy(std::function<void(std::int64_t copied)> observer) { copyObserver() = std::move(observer); }

QString sourcePlace(const ConversionJob& job) {
    if (!job.watched) return OutputRecord::placeOfFile(job.sourceURL);
    // Its card and where it is below the watched folder: never another card's photo of that name.
    const WatchedPhoto& photo = *job.watched;
    return QStringLiteral("card:") + photo.card + u'\n' + QDir::cleanPath(photo.watch + u'/' + photo.known.name);
}

ConvertedFile convertFileWithImageWriter(const ConversionJob& job) { return convertFileWithImageWriter(job, OutputRecord::shared()); }

ConvertedFile convertFileWithImageWriter(const ConversionJob& job, const std::shared_ptr<OutputRecord>& record) {
    const bool granted = SecurityScopedBookmark::startAccessing(job.sourceURL);
    const auto endAccess = qScopeGuard([&] {
        if (granted) SecurityScopedBookmark::stopAccessing(job.sourceURL);
    });
    try {
        if (!job.watched) return convertSourceWithImageWriter(ImageSource::open(job.sourceURL), job, record);
        const std::unique_ptr<HeldPhoto> held = holdWatchedPhoto(job, HEICConverter::decodeOptions(job.request.decorate));
        try {
            return convertSource(ImageSource::open(QStringLiteral("/proc/self/fd/%1").arg(held->fd()), true), job, record,
                                 [&] { held->check(); });
        } catch (const OtherFileAtItsPath&) {
            throw;
        } catch (...) {
            // A photo rewritten in place may fail to decode: that it is another file is what is said.
            held->check();
            throw;
        }
    } catch (...) {
        rethrowAsConversionError(job);
    }
}

ConvertedFile convertSourceWithImageWriter(const ImageSource& source, const ConversionJob& job,
                                           const std::shared_ptr<OutputRecord>& record) {
    return convertSource(source, job, record, {});
}

namespace {

ConvertedFile convertSource(const ImageSource& source, const ConversionJob& job, const std::shared_ptr<OutputRecord>& record,
                            const std::function<void()>& beforeStore) {
    try {
        // The decoder may hand out a reduced image, never smaller than the writer needs for its scaling.
        const DecodeOptions decodeOptions = HEICConverter::decodeOptions(job.request.decorate);
        // A watched job's source is its photo's copy, checked with the copy counted before it was made.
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
        if (beforeStore) beforeStore();
        const HEICConverter::Stored stored = HEICConverter::storeOwnDescribed(request.store, record.get(), sourcePlace(job), sourceDigest,
                                                                              [&](const QString& temporary) {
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

} // namespace

} // namespace morv
