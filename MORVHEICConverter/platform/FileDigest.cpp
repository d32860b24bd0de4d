/*
 * Hashes a file's content with XXH3-128 and returns it as hexadecimal text. The work is done on an
 * open descriptor, by pread or through a mapping, and the functions taking a path open it first
 * through RegularFile. These turn a std::system_error into an empty result, while failing to get a
 * hash state throws std::bad_alloc, which passes through to the caller.
 */
#include "platform/FileDigest.hpp"

#include "platform/PathCodec.hpp"

#include <QByteArray>
#include <QFile>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

namespace {

QString hex(XXH128_hash_t hash) {
    // The canonical form has a fixed byte order, so the same content gives the same text on a
    // machine of either endianness.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(canonical.digest), int(sizeof canonical.digest)).toHex());
}

} // namespace

QString contentDigest(int fd, int copyTo, const std::function<void(std::int64_t)>& copied) {
    const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) throw std::bad_alloc();
    std::vector<unsigned char> buffer(std::size_t(1) << 20);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (n == 0) break;
        XXH3_128bits_update(state.get(), buffer.data(), std::size_t(n));
        // A write may take fewer bytes than asked, so the rest is offered again until the part is
        // out. A write of 0 bytes is reported as EIO, as repeating it could loop forever.
        for (ssize_t written = 0; copyTo >= 0 && written < n;) {
            const ssize_t w = ::write(copyTo, buffer.data() + written, std::size_t(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) throw DigestCopyWriteError(w < 0 ? errno : EIO, std::generic_category(), "write");
            written += w;
        }
        offset += n;
        if (copyTo >= 0 && copied) copied(std::int64_t(offset));
    }
    return hex(XXH3_128bits_digest(state.get()));
}

QString mappedContentDigest(int fd, std::int64_t size) {
    // 4 MiB is a multiple of the page size, as mmap requires of each offset. A file of 10 MiB is
    // mapped as 4, 4 and 2 MiB.
    constexpr std::int64_t kPart = std::int64_t(4) << 20;
    const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) throw std::bad_alloc();
    for (std::int64_t at = 0; at < size; at += kPart) {
        const std::size_t length = std::size_t(std::min(kPart, size - at));
        void* part = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, off_t(at));
        // Starts over from offset 0 with a fresh state, so parts already hashed here don't count
        // twice.
        if (part == MAP_FAILED) return contentDigest(fd);
        ::madvise(part, length, MADV_SEQUENTIAL);
        XXH3_128bits_update(state.get(), part, length);
        ::munmap(part, length);
    }
    return hex(XXH3_128bits_digest(state.get()));
}

QString bytesDigest(const void* data, std::size_t size) { return hex(XXH3_128bits(data, size)); }

namespace {

// `path` opened without blocking (a FIFO is never waited on), if it is a regular file, with its status then.
struct RegularFile {
    int fd = -1;
    struct stat st {};
    explicit RegularFile(const QString& path) : fd(::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
        // Asked of the descriptor, not the path, so the answer is about the very file that will be
        // read. Anything else leaves fd at -1, the one sign of failure callers test.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RegularFile() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
};

} // namespace

QString fileContentDigest(const QString& path) {
    const RegularFile file(path);
    if (file.fd < 0) return {};
    try {
        return contentDigest(file.fd);
    } catch (const std::system_error&) {
        return {};
    }
}

std::optional<StampedDigest> stampedContentDigest(const QString& path) {
    const RegularFile file(path);
    if (file.fd < 0) return std::nullopt;
    try {
        // The stamp dates from the opening, before the first byte is read, so a change during the
        // read shows against the second fstat.
        StampedDigest read{FileStamp::of(file.st), contentDigest(file.fd)};
        struct stat after {};
        if (::fstat(file.fd, &after) != 0 || !(FileStamp::of(after) == read.stamp)) return std::nullopt;
        return read;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

} // namespace morv
