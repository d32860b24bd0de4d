#include "platform/DataFile.hpp"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

namespace {

[[noreturn]] void throwErrno(const char* what, const QByteArray& path, int error) {
    throw std::filesystem::filesystem_error(what, std::filesystem::path(path.toStdString()),
                                            std::error_code(error, std::generic_category()));
}

} // namespace

std::string readWholeFile(const QString& path, std::size_t maxBytes) {
    const QByteArray encoded = QFile::encodeName(path);
    // Without blocking, and only a regular file: a FIFO or a device under the name would hang the reader.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throwErrno("cannot open file", encoded, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = ::fstat(fd, &st) != 0 ? errno : EINVAL;
        ::close(fd);
        throwErrno("not a regular file", encoded, error);
    }
    // The size is checked up front, and again while reading in case the file grows meanwhile.
    if (std::uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        throwErrno("file too large", encoded, EFBIG);
    }
    std::string content;
    content.reserve(std::size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throwErrno("cannot read file", encoded, error);
        }
        if (n == 0) break;
        if (content.size() + std::size_t(n) > maxBytes) {
            ::close(fd);
            throwErrno("file too large", encoded, EFBIG);
        }
        content.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return content;
}

bool isUnusableDataFile(const std::error_code& error) {
    return error == std::errc::invalid_argument || error == std::errc::file_too_large ||
           error == std::errc::too_many_symbolic_link_levels;
}

} // namespace morv
