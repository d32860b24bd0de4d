#include "startup/ProgramEnd.hpp"

#include "platform/Paths.hpp"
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
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace morv::ProgramEnd {
namespace {

std::atomic<bool> endArmed{false};
std::atomic<std::int64_t> quitStartedAt{0};  // steady clock, nanoseconds; 0 until the quit begins
// Taken by the cut for good (the process ends under it), and by the ordinary end as it hands over to the statics.
std::mutex endingMutex;
bool ordinaryEndOver = false;  // under endingMutex
std::function<void()>* letGo = nullptr;  // under endingMutex: the LetGoAtTheEnd alive's
// Written to by the signal handler, which may do little else; read by a thread of its own.
int quitSignalPipe[2] = {-1, -1};

// Where a quit signal goes: the application while a SignalsQuit lives; noted until then.
std::mutex signalTargetMutex;
QObject* signalTarget = nullptr;          // under signalTargetMutex
std::function<void()>* signalQuit = nullptr;  // under signalTargetMutex
bool signalPending = false;               // under signalTargetMutex

// The exit() that is a quit: armed from one thread while an ExitIsAQuit lives.
std::mutex exitMutex;
std::function<void()>* exitEnd = nullptr;  // under exitMutex
std::thread::id exitThread;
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

void onExit() {
    std::function<void()> end;
    {
        std::lock_guard lock(exitMutex);
        if (!exitEnd || std::this_thread::get_id() != exitThread) return;
        end = *exitEnd;
    }
    end();
}

std::int64_t steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

} // namespace

void cutNow(int status) {
    std::unique_lock ending(endingMutex);
    if (ordinaryEndOver) ::_exit(status);
    // Let go of first, on this thread: it doesn't wait on a drive.
    if (letGo) (*letGo)();
    struct Cut {
        std::mutex mutex;
        std::condition_variable done;
        bool over = false;
    };
    const auto cut = std::make_shared<Cut>();
    try {
        startQuitThread([cut] {
            removeTemporariesOfWritesUnderWay();
            std::fflush(nullptr);
            std::lock_guard lock(cut->mutex);
            cut->over = true;
            cut->done.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the temporaries go from here, whatever that waits on.
        removeTemporariesOfWritesUnderWay();
        std::fflush(nullptr);
        ::_exit(status);
    }
    std::unique_lock lock(cut->mutex);
    cut->done.wait_for(lock, kCutPatience, [&] { return cut->over; });
    ::_exit(status);
}

void endWithin(std::chrono::milliseconds bound, int status) {
    if (endArmed.exchange(true)) return;
    quitStartedAt = steadyNow();
    const auto deadline = [cutAt = std::max(std::chrono::milliseconds(0), bound - kCutPatience), status] {
        std::this_thread::sleep_for(cutAt);
        cutNow(status);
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

std::chrono::steady_clock::time_point quitStarted() {
    const std::int64_t at = quitStartedAt;
    return at == 0 ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
}

void ordinaryEndDone() {
    std::lock_guard ending(endingMutex);
    ordinaryEndOver = true;
}

void noteQuitSignals() {
    if (quitSignalPipe[0] >= 0 || ::pipe2(quitSignalPipe, O_CLOEXEC) != 0) return;
    // A burst of signals never blocks the handler: what a full pipe can't take is one more of the same.
    ::fcntl(quitSignalPipe[1], F_SETFL, ::fcntl(quitSignalPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = tellQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void quitOnSignals() {
    static bool listening = false;
    if (listening) return;
    noteQuitSignals();
    if (quitSignalPipe[0] < 0) return;
    const auto listen = [] {
        char byte = 0;
        for (;;) {
            const auto n = ::read(quitSignalPipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            break;
        }
        // Armed here, not on the main thread: the quit must end the process also when that thread is held up.
        endWithin(kQuitBound, 0);
        postQuit();
    };
    try {
        startQuitThread(listen);
        listening = true;
    } catch (const std::system_error&) {
        // Nothing would hear them: the signals take their ordinary effect again, and one already noted ends the
        // process now, as it would have, before anything was begun.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
        ::fcntl(quitSignalPipe[0], F_SETFL, ::fcntl(quitSignalPipe[0], F_GETFL) | O_NONBLOCK);
        char byte = 0;
        if (::read(quitSignalPipe[0], &byte, 1) == 1) ::_exit(0);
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

ExitIsAQuit::ExitIsAQuit(std::function<void()> end) {
    std::lock_guard lock(exitMutex);
    exitEnd = new std::function<void()>(std::move(end));
    exitThread = std::this_thread::get_id();
    if (!std::exchange(exitHandlerInstalled, true)) std::atexit(onExit);
}

void exitCalled() { onExit(); }

ExitIsAQuit::~ExitIsAQuit() {
    std::lock_guard lock(exitMutex);
    exitEnd = nullptr;  // left to the process: an exit under way on another thread may still read it
}

} // namespace morv::ProgramEnd
