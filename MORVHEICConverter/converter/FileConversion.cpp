#include "converter/FileConversion.hpp"

#include "converter/ConversionFailure.hpp"
#include "converter/SpoolRoom.hpp"
#include "writer/HEICConverter.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageHeader.hpp"
#include "imageio/ImageSource.hpp"
#include "imageio/MemoryLimits.hpp"
#include "imageio/StageTimes.hpp"
#include "imageio/WorkStop.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileStamp.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/OutputRecord.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/WorkPools.hpp"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <mutex>
#include <system_error>
#include <utility>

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

// The conversion of `source` for `job`; `decoded`, where given, runs once it is decoded, before anything more is
// read of it or anything is stored, and may throw.
ConvertedFile convertSource(const ImageSource& source, const ConversionJob& job, const std::shared_ptr<OutputRecord>& record,
                            const std::function<void()>& decoded);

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
            throw read->kind() == ImageReadError::Kind::cannotCreateSource ? HEICConverter::ConversionError::cannotCreateSource(read->systemError())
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
    if (meaningOf(error).noRoom) throw HEICConverter::ConversionError::outOfMemory();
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

// Where a watched photo is copied to: a spooled file, whose pages the kernel can write out and take back as it
// takes a plain add's file cache back, or, where none of our folders is on a local disk, a memory file.
struct WatchedCopy {
    std::unique_ptr<Descriptor> held;
    bool inMemory = false;
    QString folder;                 // the folder it is spooled to
    std::optional<SpoolRoom> room;  // what its drive promised it, until the copy is let go
};

// A file no one else can name, with room for `size` bytes beside it, in `folder`: unlinked from the start where
// the file system can (O_TMPFILE), else at once. None when the folder is not on a local disk or has no room.
std::optional<WatchedCopy> spoolIn(const QString& folder, off_t size) {
    QDir().mkpath(folder);
    const QByteArray path = encodePath(folder);
    const Descriptor dir(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 || !onALocalDisk(dir.fd)) return std::nullopt;
    // A disk without room for it sends the copy on to the next folder. Its room is looked at, not taken: blocks
    // allocated now would be written and freed for nothing, where pages written and let go before their writeback
    // never get any.
    struct stat at {};
    struct statvfs fs {};
    if (::fstat(dir.fd, &at) != 0 || ::fstatvfs(dir.fd, &fs) != 0) return std::nullopt;
    std::optional<SpoolRoom> room = SpoolRoom::promise(at.st_dev, std::uint64_t(fs.f_bavail) * fs.f_frsize, std::uint64_t(size), 64u << 20);
    if (!room) return std::nullopt;
    auto spool = std::make_unique<Descriptor>(::openat(dir.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (spool->fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        QByteArray name = path + "/.watched-photo.XXXXXX";
        spool = std::make_unique<Descriptor>(::mkostemp(name.data(), O_CLOEXEC));
        if (spool->fd >= 0) ::unlink(name.constData());
    }
    if (spool->fd < 0) return std::nullopt;
    return WatchedCopy{std::move(spool), false, folder, std::move(room)};
}

WatchedCopy copyPlaceFor(const struct stat& card) {
    for (const QString& folder : spoolFolders())
        if (auto spooled = spoolIn(folder, card.st_size)) return std::move(*spooled);
    auto held = std::make_unique<Descriptor>(::memfd_create("watched-photo", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (held->fd < 0) failedToHold(errno, "memfd_create");
    return {std::move(held), true, {}, std::nullopt};
}

// A write to the copy refused: a spooled copy's drive out of room (full, over quota, or past the file-size limit)
// is that drive's lack of room, never the photo's nor memory's.
[[noreturn]] void copyRefused(const WatchedCopy& copy, int error, const char* what) {
    if (!copy.inMemory && (error == ENOSPC || error == EDQUOT || error == EFBIG))
        throw HEICConverter::ConversionError::noRoomToCopy(copy.folder, error);
    failedToHold(error, what);
}

constexpr off_t kCopyPart = off_t(1) << 20;

// How a watched photo is copied off its card: by the kernel from the card's page cache into the copy's without a
// pass through ours (copy_file_range, else sendfile), or where it takes neither, through our memory.
enum class CopyWay { copyFileRange, sendfile, ourMemory };

// The bytes [begin, end) of `from` copied to the same place in `to` the kernel's way, `copied` told where each part
// ended. Returns where it stopped: short of `end` where the file ended sooner. Where the kernel takes neither way
// before anything was copied, `way` says so and nothing is. A failed read of the card is cannotCreateSource, a
// failed write the copy's.
off_t copyInKernel(int from, const WatchedCopy& copy, off_t begin, off_t end, CopyWay& way, const std::function<void(off_t)>& copied) {
    const int to = copy.held->fd;
    off_t at = begin;
    while (at < end && way != CopyWay::ourMemory) {
        const std::size_t part = std::size_t(std::min(kCopyPart, end - at));
        off_t in = at, out = at;
        ssize_t n = -1;
        if (way == CopyWay::copyFileRange) {
            n = ::copy_file_range(from, &in, to, &out, part, 0);
        } else if (::lseek(to, at, SEEK_SET) == at) {
            n = ::sendfile(to, from, &in, part);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && at == 0 && meaningOf(errno).copyWayMissing) {
            way = way == CopyWay::copyFileRange ? CopyWay::sendfile : CopyWay::ourMemory;
            continue;
        }
        if (n == 0) break;
        if (n < 0) {
            const int error = errno;
            if (meaningOf(error).copysOwn) copyRefused(copy, error, "copy");
            throw HEICConverter::ConversionError::cannotCreateSource(error);
        }
        at += n;
        copied(at);
    }
    return at;
}

// How far a watched photo's copy has come: told by the thread that makes it, waited for by the decoder that reads
// it as it arrives.
class CopyProgress {
public:
    // Its first `bytes` are there.
    void reached(std::uint64_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            copied_ = bytes;
        }
        changed_.notify_all();
    }
    // Its bytes from `from` to its end are there.
    void reachedTail(std::uint64_t from) {
        {
            const std::lock_guard lock(mutex_);
            tail_ = from;
        }
        changed_.notify_all();
    }
    void end() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    bool waitFor(std::uint64_t begin, std::uint64_t end) {
        std::unique_lock lock(mutex_);
        const auto there = [&] { return end <= copied_ || begin >= tail_ || copied_ >= tail_; };
        changed_.wait(lock, [&] { return there() || ended_; });
        return there();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t copied_ = 0;
    std::uint64_t tail_ = UINT64_MAX;
    bool ended_ = false;
};

// The copy of a watched photo that was given up (its conversion stopped or failed): it ends at its next part.
struct CopyGivenUp {};

// A watched photo read once from its card into a copy of its own, which is what is decoded: copied and digested on
// a thread of its own while the decoder reads the copy as it arrives, or here, whole, where no thread can be had.
class HeldPhoto {
public:
    HeldPhoto(std::unique_ptr<Descriptor> card, WatchedCopy copy, PhotoIdentity identity, ImageFileType type, off_t size)
        : card_(std::move(card)), copy_(std::move(copy)), identity_(std::move(identity)), type_(type), size_(size) {}
    ~HeldPhoto() {
        givenUp_ = true;
        if (copying_.joinable()) copying_.join();
    }
    HeldPhoto(const HeldPhoto&) = delete;
    HeldPhoto& operator=(const HeldPhoto&) = delete;

    void start() {
        try {
            copying_ = WorkThread([this] {
                try {
                    digest_ = copyAndDigest();
                } catch (...) {
                    failed_ = std::current_exception();
                }
                progress_->end();
            });
        } catch (const std::system_error&) {
            digest_ = copyAndDigest();
        }
    }

    // The copy as it arrives, or as it is where it was made here.
    ImageSource source() const {
        const QString path = QStringLiteral("/proc/self/fd/%1").arg(copy_.held->fd);
        if (!copying_.joinable()) return ImageSource::open(path, true);
        auto arriving = std::make_shared<ArrivingFile>();
        arriving->size = std::uint64_t(size_);
        arriving->waitFor = [progress = progress_](std::uint64_t begin, std::uint64_t end) { return progress->waitFor(begin, end); };
        return ImageSource::openArriving(path, type_, std::move(arriving));
    }

    // Once the copy is made: throws what failed it (cannotCreateSource where the card could not be read, outOfMemory
    // where the copy could not be made), and OtherFileAtItsPath unless what was copied is the photo. Before its
    // conversion is stored, and in place of a failure of its decode.
    void check() {
        if (copying_.joinable()) copying_.join();
        if (failed_) std::rethrow_exception(failed_);
        if (!holdsThatPhoto(identity_, digest_)) throw OtherFileAtItsPath();
    }

private:
    // Copied in the order a decoder reads it: its first part, where its header is; its last, where many writers
    // put their directory; then what is between, in order.
    QString copyAndDigest() {
        const int file = card_->fd, copy = copy_.held->fd;
        std::int64_t total = 0;
        const auto part = [&](off_t from, off_t to) {
            if (givenUp_) throw CopyGivenUp();
            total += to - from;
            if (copy_.room) copy_.room->wrote(std::uint64_t(total));
            if (copyObserver()) copyObserver()(total);
        };
        // The card is read once: what was read of it is let go as the copy grows, so that the photo is in the
        // page cache once, as a plain add's is. Always from the start: a large folio that straddled the last
        // part's end is kept until the next part covers it whole.
        off_t last = 0;
        const auto prefix = [&](off_t at) {
            part(last, at);
            last = at;
            ::posix_fadvise(file, 0, at, POSIX_FADV_DONTNEED);
            progress_->reached(std::uint64_t(at));
        };
        const off_t head = std::min(size_, kCopyPart);
        const off_t tail = size_ > 4 * kCopyPart ? size_ - kCopyPart : size_;
        CopyWay way = CopyWay::copyFileRange;
        off_t at = copyInKernel(file, copy_, 0, head, way, prefix);
        QString digest;
        if (way == CopyWay::ourMemory) {
            // Copied through our memory where the kernel copies neither way: digested in the same pass.
            try {
                digest = contentDigest(file, copy, [&](std::int64_t bytes) { prefix(off_t(bytes)); });
            } catch (const DigestCopyWriteError& e) {
                copyRefused(copy_, e.code().value(), "write");
            } catch (const std::system_error& e) {
                throw HEICConverter::ConversionError::cannotCreateSource(e.code().value());
            }
        } else if (at == head) {
            off_t tailAt = tail;
            if (tail < size_) {
                tailAt = copyInKernel(file, copy_, tail, size_, way, [&](off_t to) { part(tailAt, to); tailAt = to; });
                ::posix_fadvise(file, tail, 0, POSIX_FADV_DONTNEED);
                // A tail that came back short is not there: the decoder waiting for it is not let read what isn't.
                if (tailAt == size_) progress_->reachedTail(std::uint64_t(tail));
            }
            if (tailAt == size_) at = copyInKernel(file, copy_, head, tail, way, prefix);
            // A file that ended before its size was read is not the photo.
            if (tailAt != size_ || at != tail) throw OtherFileAtItsPath();
        } else {
            throw OtherFileAtItsPath();
        }
        struct stat after {};
        if (::fstat(file, &after) != 0 || after.st_size != identity_.stamp.size) throw OtherFileAtItsPath();
        // Sealed, what is decoded is what is digested, and the decoder may map it rather than copy it again. A
        // spooled file has no seals, and needs none: no one else can name it, and it is mapped as its own.
        if (copy_.inMemory && ::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            failedToHold(errno, "F_ADD_SEALS");
        return way == CopyWay::ourMemory ? digest : mappedContentDigest(copy, size_);
    }

    std::unique_ptr<Descriptor> card_;
    WatchedCopy copy_;
    const PhotoIdentity identity_;
    const ImageFileType type_;
    const off_t size_;
    const std::shared_ptr<CopyProgress> progress_ = std::make_shared<CopyProgress>();
    std::atomic<bool> givenUp_{false};
    WorkThread copying_;
    QString digest_;
    std::exception_ptr failed_;
};

// A watched photo held (HeldPhoto) once what can be told of it without its content says it may be that photo.
// Throws OtherFileAtItsPath when the file at the path is not that photo (whatIsAtItsPlace: its card where that
// has an identity of its own, its size; its content, by the copy's print), cannotCreateSource when it can't be opened, and
// outOfMemory when the conversion (and the copy, where that is held in memory) doesn't fit, or the copy can't be
// made.
std::unique_ptr<HeldPhoto> holdWatchedPhoto(const ConversionJob& job, const DecodeOptions& decodeOptions) {
    const PhotoIdentity identity = identityOf(*job.watched);
    auto card = std::make_unique<Descriptor>(::open(encodePath(job.sourceURL).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const int file = card->fd;
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0) throw HEICConverter::ConversionError::cannotCreateSource(errno);
    if (!S_ISREG(st.st_mode)) throw HEICConverter::ConversionError::cannotCreateSource();
    if (whatIsAtItsPlace(identity, FileStamp::of(st), [&] { return fileSystemIdentity(job.sourceURL); }) == AtItsPlace::anotherFile) throw OtherFileAtItsPath();
    WatchedCopy place = copyPlaceFor(st);
    // Counted before it is made: read from the card's header, the copy (where it is memory) beside the decode
    // and the encode. The copy is decoded as what the card's first bytes say it is: where they say otherwise
    // once copied, its digest does.
    const ImageSource onCard = ImageSource::open(QStringLiteral("/proc/self/fd/%1").arg(file));
    refuseWhatCantFit(onCard, job, decodeOptions, place.inMemory ? std::uint64_t(st.st_size) : 0);
    // A memory copy is taken whole at once, so that one without room fails before the card is read.
    if (place.inMemory && st.st_size > 0) {
        const int error = ::posix_fallocate(place.held->fd, 0, st.st_size);
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) failedToHold(error, "fallocate");
    }
    ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto held = std::make_unique<HeldPhoto>(std::move(card), std::move(place), identity, onCard.type(), st.st_size);
    held->start();
    return held;
}

} // namespace

void observeWatchedCopy(std::function<void(std::int64_t copied)> observer) { copyObserver() = std::move(observer); }

QString sourcePlace(const ConversionJob& job) {
    if (!job.watched) return OutputRecord::placeOfFile(job.sourceURL);
    // Its card and where it is below the watched folder: never another card's photo of that name, and the same
    // photo wherever the card is mounted or whatever the folder is called now.
    return OutputRecord::placeOnCard(job.watched->card, job.watched->known.name);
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
            return convertSource(held->source(), job, record, [&] { held->check(); });
        } catch (const OtherFileAtItsPath&) {
            throw;
        } catch (const WorkStopped&) {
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
                            const std::function<void()>& decoded) {
    try {
        // The decoder may hand out a reduced image, never smaller than the writer needs for its scaling.
        const DecodeOptions decodeOptions = HEICConverter::decodeOptions(job.request.decorate);
        // A watched job's source is its photo's copy, checked with the copy counted before it was made.
        if (!job.watched) refuseWhatCantFit(source, job, decodeOptions, 0);
        const DecodedImage image = source.decode(decodeOptions);
        if (decoded) decoded();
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
        const HEICConverter::Stored stored = HEICConverter::storeOwnDescribed(request.store, record.get(), sourcePlace(job), sourceDigest,
                                                                              [&](const QString& temporary) {
            return HEICConverter::encode(picture, request.encode, temporary);
        });
        if (!stored.written) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(encodePath(stored.path).toStdString(), ec);
            if (ec) throw std::filesystem::filesystem_error("cannot read the written file's size", encodePath(stored.path).toStdString(), ec);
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
