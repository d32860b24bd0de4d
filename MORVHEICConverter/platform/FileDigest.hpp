#pragma once
// A file named by its content: the 128-bit XXH3 hash of its bytes, fast enough to take of every photo a run
// converts (several gigabytes a second) and far beyond chance to be the same for two files that differ.
#include "platform/FileStamp.hpp"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>

namespace morv {

// Thrown by contentDigest when a write to its copy fails (a full or capped file system, no memory), with the
// write's error: the file read is not at fault.
class DigestCopyWriteError : public std::system_error {
public:
    using std::system_error::system_error;
};

// The hash of what `fd` holds from its start (read with pread: the descriptor's offset stays), as 32 lower-case
// hexadecimal digits; with `copyTo`, what is read is written there too, in the same pass, and `copied` is told the
// bytes copied so far after each part. Throws std::system_error when a read fails, DigestCopyWriteError when a
// write does.
QString contentDigest(int fd, int copyTo = -1, const std::function<void(std::int64_t copied)>& copied = {});

// The hash of the file `fd` of `size` bytes, as contentDigest gives it, read through a mapping a part at a time,
// which is no read of the file (nor, once let go, memory of the process's): for a file of our own that nothing can
// shrink under the mapping. Read as contentDigest does where a part can't be mapped.
QString mappedContentDigest(int fd, std::int64_t size);

// The hash of `size` bytes in memory, as contentDigest gives it for a file that holds them.
QString bytesDigest(const void* data, std::size_t size);

// The hash of the regular file at `path`, opened without blocking (a FIFO is never waited on); empty when it
// can't be opened or read, or is no regular file.
QString fileContentDigest(const QString& path);

// The stamp and the digest of the regular file at `path`, read through one descriptor: nothing when it can't be
// read, or changed while it was (a photo still being written).
struct StampedDigest {
    FileStamp stamp;
    QString digest;
};
std::optional<StampedDigest> stampedContentDigest(const QString& path);

} // namespace morv
