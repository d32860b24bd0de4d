#include "startup/ProgramEnd.hpp"

#include "platform/Paths.hpp"
#include "platform/QuitClock.hpp"
#include "platform/WorkPools.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace morv::ProgramEnd {
namespace {

std::atomic<bool> endArmed{false};
// Taken by the cut for good (the process ends under it), and by the ordinary end as it hands over to the statics.
std::mutex endingMutex;
bool ordinaryEndOver = false;  // under endingMutex
std::function<void()>* letGo = nullptr;  // under endingMutex: the LetGoAtTheEnd alive's
// Written to by the signal handler, which may do little else; read by a thread of its own.
int quitSignalPipe[2] = {-1, -1};
// The quit signals this program hears: those not ignored when it started. Every thread but the listener holds them
// back, so that none is taken by a thread the kernel can't interrupt (a wait on a drive that doesn't answer), where
// its handler would run only once that wait is over.
sigset_t quitSignals;

// Where a quit signal goes: the application while a SignalsQuit lives; noted until then.
std::mutex signalTargetMutex;
QObject* signalTarget = nullptr;          // under signalTargetMutex
std::function<void()>* signalQuit = nullptr;  // under signalTargetMutex
bool signalPending = false;               // under signalTargetMutex

// The exit() that is a quit: armed from one thread of one process while an ExitIsAQuit lives. A child forked from
// that thread has the same thread id; its exit is its own (it never takes the lock, which a thread the fork left
// behind may have held).
std::mutex exitMutex;
std::function<void(int)>* exitEnd = nullptr;  // under exitMutex
std::thread::id exitThread;
std::atomic<pid_t> exitProcess{0};
bool exitHandlerInstalled = false;

void tellQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitSignalPipe[1], &byte, 1);
    errno = saved;
}

// Posted while the application can't be destroyed under it (its SignalsQuit waits for this lock to go).
void postQuit() {
    std::lock_guard lock(signalTargetMutex);
    if (!signalTarget) {
        signalPending = true;
        return;
    }
    QMetaObject::invokeMethod(signalTarget, *signalQuit, Qt::QueuedConnection);
}

void exitWith(int status) {
    if (exitProcess.load() != ::getpid()) return;
    std::function<void(int)> end;
    {
        std::lock_guard lock(exitMutex);
        if (!exitEnd || std::this_thread::get_id() != exitThread) return;
        end = *exitEnd;
    }
    end(status);
}

// Heard as an exit handler, where the exit's status is not known: an exit no one of ours asked for is a failure.
void onExit() { exitWith(EXIT_FAILURE); }

// The C library's masks, found before any library's initialiser runs (a forked child may not look them up).
using SigmaskCall = int (*)(int, const sigset_t*, sigset_t*);
std::atomic<SigmaskCall> libraryPthreadSigmask{nullptr};
std::atomic<SigmaskCall> librarySigprocmask{nullptr};

// The kernel's own call, where no C library's is found (a static link has no next one): the C library's two
// signals of its own (cancellation, setxid) are never held, as its call would leave them.
sigset_t withoutTheLibrarysOwn(const sigset_t& set) {
    sigset_t without = set;
    // sigdelset refuses them: the kernel's set is a mask of bits, signal n at bit n - 1.
    static_assert(sizeof(sigset_t) >= sizeof(unsigned long long));
    unsigned long long bits;
    std::memcpy(&bits, &without, sizeof bits);
    bits &= ~((1ULL << (32 - 1)) | (1ULL << (33 - 1)));
    std::memcpy(&without, &bits, sizeof bits);
    return without;
}
int kernelMask(int how, const sigset_t* set, sigset_t* old) {
    sigset_t without;
    if (set && how != SIG_UNBLOCK) {
        without = withoutTheLibrarysOwn(*set);
        set = &without;
    }
    return int(::syscall(SYS_rt_sigprocmask, how, set, old, _NSIG / 8));
}
int kernelSigprocmask(int how, const sigset_t* set, sigset_t* old) { return kernelMask(how, set, old); }
int kernelPthreadSigmask(int how, const sigset_t* set, sigset_t* old) { return kernelMask(how, set, old) == 0 ? 0 : errno; }

// The C library's `name`, kept in `call` once looked up; the kernel's (`fallback`) where there is none.
SigmaskCall libraryCall(std::atomic<SigmaskCall>& call, const char* name, SigmaskCall fallback) {
    SigmaskCall found = call.load();
    if (!found) {
        found = reinterpret_cast<SigmaskCall>(::dlsym(RTLD_NEXT, name));
        call = found = found ? found : fallback;
    }
    return found;
}

// This process is a fork's child: a mask it sets again (a library's spawn puts back the one it had before the fork)
// leaves the quit signals out.
bool forkedChild = false;

int setMask(SigmaskCall call, int how, const sigset_t* set, sigset_t* old) {
    if (!forkedChild || !set || how == SIG_UNBLOCK) return call(how, set, old);
    sigset_t without = *set;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        if (sigismember(&quitSignals, signal)) sigdelset(&without, signal);
    return call(how, &without, old);
}

// A child forked by any thread (a library's: GLib's or D-Bus's launch of a bus) is not ours: until its exec our
// handler would note a signal sent to it as our quit, through the pipe it shares, and what it starts would keep
// the quit signals held for good (a bus daemon left running that a logout's SIGTERM never reaches). Only calls
// safe after a fork.
void childOfAFork() {
    forkedChild = true;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        if (sigismember(&quitSignals, signal)) ::sigaction(signal, &action, nullptr);
    ::pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
}

// posix_spawn's child (GLib's, where it closes nothing) runs no fork handler: it starts with the mask of the thread
// that asks, so that thread lets the quit signals go for that moment. The child sets its handlers back itself.
template <class Spawn>
int spawnWithNoQuitSignalHeld(Spawn spawn) {
    if (quitSignalPipe[0] < 0) return spawn();
    sigset_t before;
    ::pthread_sigmask(SIG_UNBLOCK, &quitSignals, &before);
    const int result = spawn();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

} // namespace

void cut(int status) {
    std::unique_lock ending(endingMutex);
    if (ordinaryEndOver) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    // Let go of first, on this thread: it doesn't wait on a drive.
    if (letGo) (*letGo)();
    struct Cut {
        std::mutex mutex;
        std::condition_variable done;
        bool over = false;
    };
    const auto removal = std::make_shared<Cut>();
    try {
        startQuitThread([removal] {
            removeTemporariesOfWritesUnderWay();
            std::fflush(nullptr);
            std::lock_guard lock(removal->mutex);
            removal->over = true;
            removal->done.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the temporaries go from here, whatever that waits on.
        removeTemporariesOfWritesUnderWay();
        std::fflush(nullptr);
        ::_exit(status);
    }
    std::unique_lock lock(removal->mutex);
    removal->done.wait_for(lock, QuitTimes::kCutPatience, [&] { return removal->over; });
    ::_exit(status);
}

void startBound(int status, std::chrono::milliseconds cutAt) {
    if (endArmed.exchange(true)) return;
    const auto deadline = [cutTime = QuitClock::ask() + cutAt, status] {
        std::this_thread::sleep_until(cutTime);
        cut(status);
    };
    // A thread that can't be had (the system's limit) leaves the ordinary end without its bound, as it was.
    try {
        startQuitThread(deadline);
    } catch (const std::system_error&) {
    }
}

LetGoAtTheEnd::LetGoAtTheEnd(std::function<void()> release) {
    std::lock_guard ending(endingMutex);
    letGo = new std::function<void()>(std::move(release));
}

LetGoAtTheEnd::~LetGoAtTheEnd() {
    // Waits for a cut under way, which ends the process before it returns.
    std::lock_guard ending(endingMutex);
    delete std::exchange(letGo, nullptr);
}

void ordinaryEndAtTheStatics() {
    std::lock_guard ending(endingMutex);
    ordinaryEndOver = true;
}

void noteQuitSignals() {
    if (quitSignalPipe[0] >= 0 || ::pipe2(quitSignalPipe, O_CLOEXEC) != 0) return;
    libraryCall(libraryPthreadSigmask, "pthread_sigmask", kernelPthreadSigmask);
    libraryCall(librarySigprocmask, "sigprocmask", kernelSigprocmask);
    // A burst of signals never blocks the handler: what a full pipe can't take is one more of the same.
    ::fcntl(quitSignalPipe[1], F_SETFL, ::fcntl(quitSignalPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = tellQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigemptyset(&quitSignals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        // Ignored by whoever started us (nohup): the convention is that it stays so.
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaddset(&quitSignals, signal);
        ::sigaction(signal, &action, nullptr);
    }
    // A process forked from here on starts as if from a program that had none of this; before the mask, so that
    // no fork in between keeps them held.
    ::pthread_atfork(nullptr, nullptr, childOfAFork);
    // Held back from here on, by this thread and every thread it starts: one that comes meanwhile waits for the
    // listener. A thread a library's initialiser started earlier still hears them, through the same handler.
    ::pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
}

void quitOnSignals() {
    static bool listening = false;
    if (listening) return;
    noteQuitSignals();
    if (quitSignalPipe[0] < 0) return;
    const auto listen = [] {
        // The one thread that takes them.
        ::pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
        char byte = 0;
        for (;;) {
            const auto n = ::read(quitSignalPipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            break;
        }
        // What this thread starts holds them back again.
        ::pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
        // Here, not on the main thread: that thread may be held up (a drive that doesn't answer), and the bound must
        // start all the same.
        startBound(0);
        postQuit();
    };
    try {
        startQuitThread(listen);
        listening = true;
    } catch (const std::system_error&) {
        // Nothing would hear them: the signals take their ordinary effect again, and one already come ends the
        // process now, as it would have, before anything was begun.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            if (sigismember(&quitSignals, signal)) ::sigaction(signal, &action, nullptr);
        ::fcntl(quitSignalPipe[0], F_SETFL, ::fcntl(quitSignalPipe[0], F_GETFL) | O_NONBLOCK);
        char byte = 0;
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        bool come = ::read(quitSignalPipe[0], &byte, 1) == 1;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) come = come || (sigismember(&quitSignals, signal) && sigismember(&pending, signal));
        if (come) ::_exit(0);
        ::pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
    }
}

SignalsQuit::SignalsQuit(QObject* application, std::function<void()> quit) {
    std::lock_guard lock(signalTargetMutex);
    signalTarget = application;
    signalQuit = new std::function<void()>(std::move(quit));
    if (std::exchange(signalPending, false)) QMetaObject::invokeMethod(signalTarget, *signalQuit, Qt::QueuedConnection);
}

SignalsQuit::~SignalsQuit() {
    std::lock_guard lock(signalTargetMutex);
    signalTarget = nullptr;
    // Kept: a post made a moment ago may still hold a copy's source.
}

ExitIsAQuit::ExitIsAQuit(std::function<void(int status)> end) {
    std::lock_guard lock(exitMutex);
    exitEnd = new std::function<void(int)>(std::move(end));
    exitThread = std::this_thread::get_id();
    exitProcess = ::getpid();
    if (!std::exchange(exitHandlerInstalled, true)) std::atexit(onExit);
}

void exitBegins(int status) { exitWith(status); }

ExitIsAQuit::~ExitIsAQuit() {
    std::lock_guard lock(exitMutex);
    exitEnd = nullptr;  // left to the process: an exit under way on another thread may still read it
}

} // namespace morv::ProgramEnd

// Every library's call finds these (the link exports them from the program); they go on as the C library's.
extern "C" int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) noexcept {
    using namespace morv::ProgramEnd;
    return setMask(libraryCall(libraryPthreadSigmask, "pthread_sigmask", kernelPthreadSigmask), how, set, old);
}

extern "C" int sigprocmask(int how, const sigset_t* set, sigset_t* old) noexcept {
    using namespace morv::ProgramEnd;
    return setMask(libraryCall(librarySigprocmask, "sigprocmask", kernelSigprocmask), how, set, old);
}

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                           char* const argv[], char* const envp[]) {
    static const auto next = reinterpret_cast<decltype(&::posix_spawn)>(::dlsym(RTLD_NEXT, "posix_spawn"));
    return morv::ProgramEnd::spawnWithNoQuitSignalHeld([&] { return next(pid, path, actions, attributes, argv, envp); });
}

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                            char* const argv[], char* const envp[]) {
    static const auto next = reinterpret_cast<decltype(&::posix_spawnp)>(::dlsym(RTLD_NEXT, "posix_spawnp"));
    return morv::ProgramEnd::spawnWithNoQuitSignalHeld([&] { return next(pid, file, actions, attributes, argv, envp); });
}
