#include "platform/DataFile.hpp"

#include "platform/PathCodec.hpp"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <cstdio>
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

// Opened without blocking, and only a regular file of at most `maxBytes`: a FIFO or a device under the name
// would hang the reader. The descriptor, or -1 with `what` and `error` saying why.
int openRegular(const QByteArray& encoded, std::size_t maxBytes, const char** what, int* error, std::uint64_t* size) {
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *what = "cannot open file";
        *error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *what = "not a regular file";
        *error = ::fstat(fd, &st) != 0 ? errno : EINVAL;
        ::close(fd);
        return -1;
    }
    if (std::uint64_t(st.st_size) > maxBytes) {
        *what = "file too large";
        *error = EFBIG;
        ::close(fd);
        return -1;
    }
    *size = std::uint64_t(st.st_size);
    return fd;
}

} // namespace

std::string readWholeFile(const QString& path, std::size_t maxBytes) {
    const QByteArray encoded = encodePath(path);
    const char* what = "";
    int openError = 0;
    std::uint64_t size = 0;
    // The size is checked up front, and again while reading in case the file grows meanwhile.
    const int fd = openRegular(encoded, maxBytes, &what, &openError, &size);
    if (fd < 0) throwErrno(what, encoded, openError);
    std::string content;
    content.reserve(std::size_t(size));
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

std::error_code dataFileError(const QString& path, std::size_t maxBytes) {
    const char* what = "";
    int error = 0;
    std::uint64_t size = 0;
    const int fd = openRegular(encodePath(path), maxBytes, &what, &error, &size);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (error == ENOENT) return {};
    return std::error_code(error, std::generic_category());
}

QString setDataFileAside(const QString& path) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString stem = info.path() + u'/' + info.completeBaseName() + QStringLiteral(".corrupt-") +
                         QString::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray from = encodePath(path);
    // A plain rename, never over a file set aside before in the same second: QFile's fallback would copy, and
    // so open, what may be a FIFO.
    for (int n = 1; n < 100; ++n) {
        const QString aside = stem + (n == 1 ? QString() : u'-' + QString::number(n)) + (suffix.isEmpty() ? QString() : u'.' + suffix);
        const QByteArray to = encodePath(aside);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return aside;
        // A file system without the flag: a second name, then the first one goes.
        if (errno == EINVAL && ::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return aside;
        }
        if (errno != EEXIST) break;
    }
    return {};
}

void ensurePrivateFolder(const QString& path) {
    const std::filesystem::path target(encodePath(path).toStdString());
    std::error_code error;
    std::filesystem::create_directories(target, error);
    if (error) throw std::filesystem::filesystem_error("cannot create folder", target, error);
    const QByteArray encoded = encodePath(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0) throwErrno("cannot read folder", encoded, errno);
    // A link to a folder is left as it is: what it names may be anyone's.
    if (S_ISLNK(st.st_mode)) {
        if (!std::filesystem::is_directory(target, error))
            throw std::filesystem::filesystem_error("not a folder", target, std::make_error_code(std::errc::not_a_directory));
        return;
    }
    if (!S_ISDIR(st.st_mode))
        throw std::filesystem::filesystem_error("not a folder", target, std::make_error_code(std::errc::not_a_directory));
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::chmod(encoded.constData(), st.st_mode & 0700);
}

int writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        bytes.remove_prefix(std::size_t(n));
    }
    return 0;
}

} // namespace morv
