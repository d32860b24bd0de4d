#include "platform/ProgramEnd.hpp"

#include "platform/Paths.hpp"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace morv::ProgramEnd {
namespace {

std::atomic<bool> endArmed{false};
// Taken by the cut for good (the process ends under it), and by the ordinary end as it hands over to the statics.
std::mutex endingMutex;
bool ordinaryEndOver = false;  // under endingMutex
// Written to by the signal handler, which may do little else; read by a thread of its own.
int quitSignalPipe[2] = {-1, -1};

void tellQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitSignalPipe[1], &byte, 1);
    errno = saved;
}

// What the cut does before the process ends: it may wait on a drive too, so it is given a moment, not more.
constexpr std::chrono::milliseconds kCutPatience{250};

} // namespace

void endWithin(std::chrono::milliseconds bound, int status) {
    if (endArmed.exchange(true)) return;
    const auto deadline = [bound, status] {
        std::this_thread::sleep_for(bound);
        std::unique_lock ending(endingMutex);
        if (ordinaryEndOver) ::_exit(status);
        struct Cut {
            std::mutex mutex;
            std::condition_variable done;
            bool over = false;
        };
        const auto cut = std::make_shared<Cut>();
        std::thread([cut] {
            removeTemporariesOfWritesUnderWay();
            std::fflush(nullptr);
            std::lock_guard lock(cut->mutex);
            cut->over = true;
            cut->done.notify_all();
        }).detach();
        std::unique_lock lock(cut->mutex);
        cut->done.wait_for(lock, kCutPatience, [&] { return cut->over; });
        ::_exit(status);
    };
    // A thread that can't be had (the system's limit) leaves the ordinary end without its bound, as it was.
    try {
        std::thread(deadline).detach();
    } catch (const std::system_error&) {
    }
}

void ordinaryEndDone() {
    std::lock_guard ending(endingMutex);
    ordinaryEndOver = true;
}

void quitOnSignals(std::function<void()> quit) {
    if (::pipe2(quitSignalPipe, O_CLOEXEC) != 0) return;
    // A burst of signals never blocks the handler: what a full pipe can't take is one more of the same.
    ::fcntl(quitSignalPipe[1], F_SETFL, ::fcntl(quitSignalPipe[1], F_GETFL) | O_NONBLOCK);
    const auto listen = [quit = std::move(quit)] {
        char byte = 0;
        for (;;) {
            const auto n = ::read(quitSignalPipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            break;
        }
        // Armed here, not on the main thread: the quit must end the process also when that thread is held up.
        endWithin(kQuitBound, 0);
        QMetaObject::invokeMethod(QCoreApplication::instance(), quit, Qt::QueuedConnection);
    };
    try {
        std::thread(listen).detach();
    } catch (const std::system_error&) {
        // Nothing would hear them: the signals keep their ordinary effect.
        return;
    }
    struct sigaction action {};
    action.sa_handler = tellQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

} // namespace morv::ProgramEnd
