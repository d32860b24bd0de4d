// The program's end (QuitProbe) around a main thread that its event loop may hand a wait the kernel doesn't interrupt
// for a signal that has a handler:
//   HeldQuitProbe LOCKFOLDER running      the loop runs, free
//   HeldQuitProbe LOCKFOLDER vfork        the loop's first event waits in a vfork whose child sleeps 4 s
//   HeldQuitProbe LOCKFOLDER stat PATH    the loop's first event asks PATH's drive (a card that doesn't answer)
// It prints "running" once the loop runs, before any wait. A quit ends it with status 0.
#include "probes/QuitProbe.hpp"

#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kChildSleepsSeconds = 4;

void holdInAVfork() {
    const pid_t child = ::vfork();
    if (child == 0) {
        // Only system calls here: the child runs in the parent's memory until it ends. Our output isn't its to keep.
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        const timespec sleep{kChildSleepsSeconds, 0};
        ::nanosleep(&sleep, nullptr);
        ::_exit(0);
    }
}

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    const QByteArray mode = argv[2];
    const QByteArray path = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    return morv::test::runToTheQuit(app, QString::fromLocal8Bit(argv[1]), [&](auto runTheLoop) {
        QTimer::singleShot(0, &app, [&] {
            std::puts("running");
            std::fflush(stdout);
            if (mode == "vfork") {
                holdInAVfork();
            } else if (mode == "stat") {
                struct stat st {};
                const int asked = ::stat(path.constData(), &st);
                // Only once the drive answers: the caller then sees why it wasn't held.
                std::printf("answered: %s\n", asked == 0 ? "there" : std::strerror(errno));
                std::fflush(stdout);
            }
        });
        runTheLoop();
    });
}

} // namespace

int main(int argc, char** argv) { return morv::test::probeMain(&run, argc, argv); }
