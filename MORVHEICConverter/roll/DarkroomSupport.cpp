#include "roll/DarkroomSupport.hpp"

#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/WriteGate.hpp"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString& path) { return fs::path(encodePath(path).toStdString()); }

[[noreturn]] void throwErrno(const char* what, const QString& path, int error) {
    throw fs::filesystem_error(what, toPath(path), std::error_code(error, std::generic_category()));
}

bool isOurPrivateFolder(const QByteArray& path) {
    struct stat st{};
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

QString privateTemporaryFolder(const QString& temporaryRoot) {
    const QString base = QDir::cleanPath(temporaryRoot) + QStringLiteral("/MORVHEICConverter-") +
                         QString::number(::geteuid());
    const QByteArray encoded = encodePath(base);
    if (::mkdir(encoded.constData(), 0700) == 0 || errno == EEXIST) {
        if (isOurPrivateFolder(encoded)) return base;
    }
    QByteArray pattern = encoded + "-XXXXXX";
    if (::mkdtemp(pattern.data())) return decodePath(pattern);
    return base + QStringLiteral("-unavailable"); // nothing usable: writes there fail and are reported
}

QString darkroomSupportDirectory(const QString& applicationSupport, const QString& temporaryRoot) {
    const QString root = applicationSupport.isEmpty() ? privateTemporaryFolder(temporaryRoot) : applicationSupport;
    return QDir::cleanPath(root) + QLatin1Char('/') + QLatin1String(kDarkroomFolderName);
}

QString darkroomSupportDirectory() {
    const QString support = Paths::applicationSupport();
    if (!support.isEmpty()) return darkroomSupportDirectory(support, {});
    static const QString fallback = darkroomSupportDirectory({}, Paths::temporary());
    return fallback;
}

void ensureDirectory(const QString& path) {
    const fs::path target = toPath(path);
    std::error_code error;
    fs::create_directories(target, error);
    if (error) throw fs::filesystem_error("cannot create folder", target, error);
    // create_directories reports success when the path exists as something other than a folder.
    if (!fs::is_directory(target, error))
        throw fs::filesystem_error("not a folder", target, std::make_error_code(std::errc::not_a_directory));
}

void writeFileAtomically(const QString& path, std::string_view bytes, bool ownerOnly) {
    const QByteArray target = encodePath(path);
    // Our temporary naming (".<name>.<32 hex digits>.part", locked while written): a sweep removes that and
    // nothing a person would name a file.
    int error = 0;
    const QString temporary = createTemporaryBeside(path, QStringLiteral("part"), &error);
    if (temporary.isEmpty()) throwErrno("cannot create temporary file", path, error);
    const QByteArray temp = encodePath(temporary);
    const int fd = ::open(temp.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = errno;
        removeTemporary(temporary);
        throwErrno("cannot open temporary file", path, error);
    }

    auto fail = [&](const char* what) {
        const int error = errno;
        ::close(fd);
        removeTemporary(temporary);
        throwErrno(what, path, error);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write file");
        }
        written += std::size_t(n);
    }
    // Keep the permissions of the file being replaced; a new file is readable like any other document.
    struct stat st{};
    const mode_t mode = ownerOnly ? 0600 : ::stat(target.constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0) fail("cannot set file permissions");
    if (::fsync(fd) != 0) fail("cannot flush file");
    if (::close(fd) != 0) {
        const int error = errno;
        removeTemporary(temporary);
        throwErrno("cannot close file", path, error);
    }
    const int renamed = ::rename(temp.constData(), target.constData()) == 0 ? 0 : errno;
    // Gone, or put in place and its lock let go.
    removeTemporary(temporary);
    if (renamed != 0) throwErrno("cannot replace file", path, renamed);
}

// A file's time comes from the kernel's coarse clock, a tick or so behind the time this run read: a temporary of
// this run is never taken for an older one. No killed run's leftover is that new (a start takes far longer).
constexpr std::int64_t kFileClockLagMs = 100;

int sweepAtomicWriteLeftovers(const QString& folder, std::int64_t startedAtMs) {
    int removed = 0;
    const auto sweep = [&](const QString& dir) {
        const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            // A quit doesn't wait for a folder of thousands: what is left goes at the next start.
            if (writesClosed()) return;
            if (!isOurTemporaryName(name)) continue;
            const QByteArray path = encodePath(pathInFolder(dir, name));
            struct stat st {};
            if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
                std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000 >= startedAtMs - kFileClockLagMs)
                continue;
            if (removeUnlockedFile(path, st)) ++removed;
        }
    };
    sweep(folder);
    for (const QString& child : QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QString level1 = pathInFolder(folder, child);
        sweep(level1);
        for (const QString& grandchild : QDir(level1).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            if (writesClosed()) return removed;
            sweep(pathInFolder(level1, grandchild));
        }
    }
    return removed;
}

} // namespace morv
