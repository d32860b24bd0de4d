// A full share with hard links but no no-replace rename (NFS, sshfs), for the writer's second names:
//   FullShareProbe SHARE ELSEWHERE   keeps a second name of a file in the folder SHARE, where renameat2 is refused
//                                    (EINVAL) and no new name can be made (ENOSPC) but the staged link, which was
//                                    made before the share filled; then makes a temporary in the folder ELSEWHERE
// Prints keepBeside's error and exits 0 when both returned; 3 when keepBeside didn't return within 5 s, 4 when the
// temporary elsewhere didn't, 2 when a step failed otherwise.
#include "platform/Paths.hpp"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<const char*> share{nullptr};  // "<SHARE>/"

bool inShare(const char* path) {
    const char* prefix = share;
    return prefix && std::strncmp(path, prefix, std::strlen(prefix)) == 0;
}

bool endsWith(const char* path, const char* tail) {
    const size_t a = std::strlen(path), b = std::strlen(tail);
    return a >= b && std::strcmp(path + a - b, tail) == 0;
}

// Waits up to 5 s for `call`; the thread that runs it is left behind when it doesn't return.
template <typename Call>
bool returns(Call call) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([call, done] {
        call();
        done->set_value();
    }).detach();
    return future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

} // namespace

extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned flags) noexcept {
    if (inShare(to)) {
        errno = EINVAL;
        return -1;
    }
    return int(::syscall(SYS_renameat2, fromFd, from, toFd, to, flags));
}

extern "C" int link(const char* from, const char* to) noexcept {
    if (inShare(to) && !endsWith(to, ".link")) {
        errno = ENOSPC;
        return -1;
    }
    return int(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if ((flags & O_CREAT) && inShare(path)) {
        errno = ENOSPC;
        return -1;
    }
    return int(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]), elsewhere = QString::fromLocal8Bit(argv[2]);
    const QString target = folder + QStringLiteral("/pair.MOV");
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write("earlier movie") != 13) return 2;
    file.close();
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    share = prefix.constData();

    int keepError = 0;
    QString kept;
    if (!returns([&] { kept = morv::keepBeside(target, &keepError); })) {
        std::printf("keepBeside did not return\n");
        std::fflush(stdout);
        ::_exit(3);
    }
    std::printf("keepBeside: %s\n", kept.isEmpty() ? std::strerror(keepError) : "kept");
    int error = 0;
    QString made;
    if (!returns([&] { made = morv::createTemporaryBeside(elsewhere + QStringLiteral("/frame.jpg"), QStringLiteral("part"), &error); })) {
        std::printf("no temporary elsewhere: it did not return\n");
        std::fflush(stdout);
        ::_exit(4);
    }
    if (made.isEmpty()) {
        std::printf("no temporary elsewhere: %s\n", std::strerror(error));
        return 2;
    }
    morv::removeTemporary(made);
    if (!kept.isEmpty()) morv::removeTemporary(kept);
    std::fflush(stdout);
    return 0;
}
