/*
 * Every write goes through writeAt, which keeps the first error and the furthest byte reached. On
 * top of it, write keeps a running position and turns a failure into an exception, while commit
 * throws a kept error, syncs, compares the size on disk with that furthest byte and closes. The
 * destructor closes without reporting anything, so a caller has to end with commit to learn
 * whether the file is complete.
 */
#include "imageio/CheckedFile.hpp"

#include "imageio/ImageEncoder.hpp"
#include "imageio/StageTimes.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

CheckedFile::CheckedFile(const QString& path) {
    fd_ = ::open(encodePath(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno);
}

CheckedFile::~CheckedFile() {
    if (fd_ >= 0) ::close(fd_);
}

void CheckedFile::fail(int error) const { throw ImageEncodeError::fromSystem(error); }

std::int64_t CheckedFile::writeAt(std::int64_t offset, const void* data, std::size_t size) {
    const stages::Scope timed(stages::Stage::store);
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // pwrite may take only part of the request, so each pass resumes behind the bytes already
        // taken.
        const ssize_t n = ::pwrite(fd_, bytes + done, size - done, off_t(offset + std::int64_t(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing without an error code is the disk filling up.
            if (!keptError_) keptError_ = n < 0 ? errno : ENOSPC;
            return -1;
        }
        done += std::size_t(n);
    }
    // Rewriting earlier bytes must not shrink the end that commit compares with.
    end_ = std::max(end_, offset + std::int64_t(size));
    return std::int64_t(size);
}

std::int64_t CheckedFile::readAt(std::int64_t offset, void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::pread(fd_, data, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

void CheckedFile::write(const void* data, std::size_t size) {
    if (writeAt(position_, data, size) < 0) fail(keptError_);
    position_ += std::int64_t(size);
}

void CheckedFile::commit() {
    const stages::Scope timed(stages::Stage::store);
    if (keptError_) fail(keptError_);
    if (::fsync(fd_) != 0 && errno != EINVAL) fail(errno);  // EINVAL: a device with nothing to sync
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(errno);
    if (S_ISREG(st.st_mode) && std::int64_t(st.st_size) != end_) fail(EIO);
    // Given up before closing, so that a failing close cannot make the destructor close the
    // descriptor twice.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
}

} // namespace morv
