// The program's end (QuitProbe) around a main thread that its event loop may hand a wait the kernel doesn't interrupt
// for a signal that has a handler:
//   HeldQuitProbe LOCKFOLDER running      the loop runs, free
//   HeldQuitProbe LOCKFOLDER vfork        the loop's first event waits in a vfork whose child sleeps 4 s
//   HeldQuitProbe LOCKFOLDER stat PATH    the loop's first event asks PATH's drive (a card that doesn't answer)
//   HeldQuitProbe LOCKFOLDER children     the loop's first event starts processes as libraries do (GLib's spawn,
//                                         from this thread and from a thread GLib started; a fork not yet at its
//                                         exec; a fork that puts back the mask it had, as libdbus's), each a minute
//                                         long, and prints "child WAY PID" for each, then "started"
// It prints "running" once the loop runs, before any wait. A quit ends it with status 0.
#include "probes/QuitProbe.hpp"

#include <QTimer>

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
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

constexpr int kChildLivesSeconds = 60;

void printChild(const char* way, pid_t pid) {
    std::printf("child %s %d\n", way, int(pid));
    std::fflush(stdout);
}

// A minute-long `sleep` through GLib's spawn, as GDBus starts a bus's launcher; 0 where it couldn't.
pid_t spawnThroughGLib(GSpawnFlags flags) {
    gchar seconds[16];
    std::snprintf(seconds, sizeof seconds, "%d", kChildLivesSeconds);
    gchar* argv[] = {const_cast<gchar*>("sleep"), seconds, nullptr};
    GPid pid = 0;
    const auto all = GSpawnFlags(flags | G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
    return g_spawn_async(nullptr, argv, nullptr, all, nullptr, nullptr, &pid, nullptr) ? pid : 0;
}

// A fork that has not reached an exec (a library's child in between): it tells once it runs, before any call of
// its own.
pid_t forkNotYetAtItsExec() {
    int told[2];
    if (::pipe(told) != 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        [[maybe_unused]] const auto written = ::write(told[1], "x", 1);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        const timespec sleep{kChildLivesSeconds, 0};
        ::nanosleep(&sleep, nullptr);
        ::_exit(0);
    }
    ::close(told[1]);
    char byte = 0;
    const bool runs = child > 0 && ::read(told[0], &byte, 1) == 1;
    ::close(told[0]);
    return runs ? child : 0;
}

// A minute-long `sleep` started as libdbus starts a bus's launcher: SIGCHLD held across the fork, and the child puts
// back the mask the parent had before it runs the program. Returns once the child's exec has closed its end of a
// pipe.
pid_t forkPuttingItsMaskBack() {
    int execed[2];
    if (::pipe2(execed, O_CLOEXEC) != 0) return 0;
    sigset_t child, before;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        char seconds[16];
        std::snprintf(seconds, sizeof seconds, "%d", kChildLivesSeconds);
        ::execlp("sleep", "sleep", seconds, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(execed[1]);
    char byte = 0;
    while (pid > 0 && ::read(execed[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(execed[0]);
    return pid > 0 ? pid : 0;
}

void startChildren() {
    printChild("glib-spawn", spawnThroughGLib(G_SPAWN_DEFAULT));
    printChild("glib-spawn-leaving-descriptors", spawnThroughGLib(G_SPAWN_LEAVE_DESCRIPTORS_OPEN));
    GThread* library = g_thread_new("library", [](gpointer) -> gpointer {
        printChild("glib-spawn-from-glib-thread", spawnThroughGLib(G_SPAWN_DEFAULT));
        return nullptr;
    }, nullptr);
    g_thread_join(library);
    printChild("fork-before-exec", forkNotYetAtItsExec());
    printChild("fork-putting-its-mask-back", forkPuttingItsMaskBack());
    std::puts("started");
    std::fflush(stdout);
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
            } else if (mode == "children") {
                startChildren();
            }
        });
        runTheLoop();
    });
}

} // namespace

int main(int argc, char** argv) { return morv::test::probeMain(&run, argc, argv); }
