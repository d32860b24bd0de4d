/*
 * Turns a stat result into a FileStamp, either one the caller already has or one asked for by
 * path.
 */
#include "platform/FileStamp.hpp"

#include "platform/PathCodec.hpp"

#include <QFile>

#include <sys/stat.h>

namespace morv {

FileStamp FileStamp::of(const struct stat& st) {
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
    const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<FileStamp> fileStampAt(const QString& path, FollowLinks follow) {
    struct stat st {};
    const QByteArray name = encodePath(path);
    // For a dangling link stat fails, while lstat still stamps the link.
    const int result = follow == FollowLinks::yes ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st);
    if (result != 0) return std::nullopt;
    return FileStamp::of(st);
}

} // namespace morv
