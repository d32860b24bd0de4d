#pragma once
// Whether the window's thread waits on a drive while there is work for it. A thread of its own posts a probe to the
// window's thread every 10 ms; while a probe waits, it looks at the window's thread as the kernel sees it: the call
// it sleeps in (/proc/.../syscall), where it sleeps (wchan, and the kernel stack where this user may read it) and
// the file that call names (its path argument, or the file its descriptor holds). A sleep counts as a wait on a
// drive in a file system's call on one: FUSE's wait for its driver's answer (a stopped card), or a call on a path
// under the drives given (a lock of the card's folder another call holds). It also counts, whatever the window's
// thread sleeps in (a lock, a future, a condition, a pipe), when it lasts until a stopped card answers: once the
// window's thread has waited `releaseAfter`, the card is thawed; if another thread of the process was waiting on
// the card then, and the window's thread wakes after the card has answered one of them and within a second of
// that (its own time on a processor or in the run queue not counted), the card held it. Load is not counted: time
// ready to run, a page read from disk, the X server's answer, a lock that the card never held.
#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace morv::test {

// The window's thread asleep in a file system's call on a drive, or asleep on anything until a card answered.
struct DriveWait {
    QString call;     // "newfstatat", "openat", "getdents64", "futex"; "a page fault" outside any call
    QString path;     // the file it names, when it could be read
    QString drive;    // the drive given that holds `path` (or that the threads in `behind` waited on)
    QString place;    // where the kernel has it sleep ("request_wait_answer": FUSE waiting for its driver)
    QString behind;   // the other thread's wait on the card that it waited behind, when it waited through one
    double ms = 0;    // how long it had waited when last seen there (through others: until it woke)
    QString said() const {
        QString s = call;
        if (!path.isEmpty()) s += QStringLiteral("(\"%1\")").arg(path);
        if (!drive.isEmpty() && behind.isEmpty()) s += QStringLiteral(" on the drive ") + drive;
        if (!place.isEmpty()) s += QStringLiteral(", asleep in ") + place;
        if (!behind.isEmpty()) s += QStringLiteral(", until the drive %1 answered %2").arg(drive, behind);
        return s;
    }
};

// What the kernel shows of one thread, read from outside it. Reads /proc and the process's own memory only: it
// never asks a file system anything, so a stopped card can't hold it.
class ThreadInKernel {
public:
    explicit ThreadInKernel(pid_t tid) : tid_(tid) {}

    struct Sleep {
        bool inFuse = false;  // waits for a FUSE driver's answer
        QString call, path, place;
        std::string line;     // the call as /proc shows it: a line that differs later says the thread moved on
    };
    // Where the thread sleeps now, whatever in; the path is empty unless the call names a file of a file system.
    // Nothing while it runs or stands ready, or when it moved on while being read.
    std::optional<Sleep> look() {
        const std::string before = read("syscall");
        if (before.empty() || before.starts_with("running")) return std::nullopt;
        const std::string stat = read("stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
        const char state = stat[close + 2];
        if (state != 'S' && state != 'D') return std::nullopt;
        Sleep sleep;
        sleep.line = before;
        std::string wchan = read("wchan");
        while (!wchan.empty() && (wchan.back() == '\n' || wchan.back() == ' ')) wchan.pop_back();
        if (wchan != "0") sleep.place = QString::fromStdString(wchan);
        sleep.inFuse = isFuse(wchan);
        if (stackReadable_) {
            // Only root may read a kernel stack; a user has wchan, which names FUSE's wait all the same.
            const std::string stack = read("stack");
            if (stack.empty()) stackReadable_ = false;
            sleep.inFuse = sleep.inFuse || stack.find("request_wait_answer") != std::string::npos || stack.find("] fuse_") != std::string::npos;
        }
        long nr = -1;
        std::array<unsigned long long, 6> args{};
        if (std::sscanf(before.c_str(), "%ld %llx %llx %llx %llx %llx %llx", &nr, &args[0], &args[1], &args[2], &args[3], &args[4], &args[5]) < 1)
            return std::nullopt;
        const Call* call = callOf(nr);
        if (nr == -1) sleep.call = QStringLiteral("a page fault");
        else if (call) sleep.call = QLatin1String(call->name);
        else sleep.call = QStringLiteral("system call %1").arg(nr);
        if (call && call->pathArg >= 0) {
            const std::string path = memoryString(args[std::size_t(call->pathArg)]);
            if (!path.empty() && path.front() == '/') sleep.path = QString::fromStdString(path);
            else {
                const long long at = call->dirArg >= 0 ? (long long)(int)args[std::size_t(call->dirArg)] : AT_FDCWD;
                const std::string base = at == AT_FDCWD ? link("/proc/self/cwd") : link("/proc/self/fd/" + std::to_string(at));
                if (!base.empty()) sleep.path = QString::fromStdString(path.empty() ? base : base + "/" + path);
            }
        } else if (call && call->fdArg >= 0) {
            const std::string file = link("/proc/self/fd/" + std::to_string((int)args[std::size_t(call->fdArg)]));
            // A socket, a pipe or an event (the X server's answer, a wake-up) is no file system's.
            if (!file.empty() && file.front() == '/' && !file.starts_with("/dev/")) sleep.path = QString::fromStdString(file);
        }
        // Read again: a thread that moved on meanwhile may have left a path it no longer waits on.
        if (read("syscall") != before) return std::nullopt;
        return sleep;
    }

private:
    struct Call {
        long nr;
        const char* name;
        int pathArg, dirArg, fdArg;
    };
    static bool isFuse(const std::string& where) { return where == "request_wait_answer" || where.starts_with("fuse_"); }
    static const Call* callOf(long nr) {
        // The calls that name a file, by path (and the folder it is relative to) or by descriptor.
        static const Call calls[] = {
#ifdef SYS_open
            {SYS_open, "open", 0, -1, -1}, {SYS_stat, "stat", 0, -1, -1}, {SYS_lstat, "lstat", 0, -1, -1},
            {SYS_access, "access", 0, -1, -1}, {SYS_readlink, "readlink", 0, -1, -1}, {SYS_mkdir, "mkdir", 0, -1, -1},
            {SYS_rmdir, "rmdir", 0, -1, -1}, {SYS_unlink, "unlink", 0, -1, -1}, {SYS_rename, "rename", 0, -1, -1},
            {SYS_creat, "creat", 0, -1, -1}, {SYS_link, "link", 0, -1, -1}, {SYS_chmod, "chmod", 0, -1, -1},
            {SYS_utimes, "utimes", 0, -1, -1}, {SYS_getdents, "getdents", -1, -1, 0},
#endif
            {SYS_openat, "openat", 1, 0, -1}, {SYS_openat2, "openat2", 1, 0, -1}, {SYS_newfstatat, "newfstatat", 1, 0, -1},
            {SYS_statx, "statx", 1, 0, -1}, {SYS_faccessat, "faccessat", 1, 0, -1}, {SYS_faccessat2, "faccessat2", 1, 0, -1},
            {SYS_readlinkat, "readlinkat", 1, 0, -1}, {SYS_mkdirat, "mkdirat", 1, 0, -1}, {SYS_unlinkat, "unlinkat", 1, 0, -1},
            {SYS_renameat2, "renameat2", 1, 0, -1}, {SYS_linkat, "linkat", 1, 0, -1}, {SYS_fchmodat, "fchmodat", 1, 0, -1},
            {SYS_fchownat, "fchownat", 1, 0, -1}, {SYS_utimensat, "utimensat", 1, 0, -1}, {SYS_mknodat, "mknodat", 1, 0, -1},
            {SYS_statfs, "statfs", 0, -1, -1}, {SYS_truncate, "truncate", 0, -1, -1}, {SYS_chdir, "chdir", 0, -1, -1},
            {SYS_getxattr, "getxattr", 0, -1, -1}, {SYS_lgetxattr, "lgetxattr", 0, -1, -1}, {SYS_listxattr, "listxattr", 0, -1, -1},
            {SYS_llistxattr, "llistxattr", 0, -1, -1}, {SYS_inotify_add_watch, "inotify_add_watch", 1, -1, -1},
            {SYS_execve, "execve", 0, -1, -1},
            {SYS_read, "read", -1, -1, 0}, {SYS_write, "write", -1, -1, 0}, {SYS_pread64, "pread64", -1, -1, 0},
            {SYS_pwrite64, "pwrite64", -1, -1, 0}, {SYS_readv, "readv", -1, -1, 0}, {SYS_writev, "writev", -1, -1, 0},
            {SYS_preadv, "preadv", -1, -1, 0}, {SYS_pwritev, "pwritev", -1, -1, 0}, {SYS_fstat, "fstat", -1, -1, 0},
            {SYS_fstatfs, "fstatfs", -1, -1, 0}, {SYS_fsync, "fsync", -1, -1, 0}, {SYS_fdatasync, "fdatasync", -1, -1, 0},
            {SYS_getdents64, "getdents64", -1, -1, 0}, {SYS_ftruncate, "ftruncate", -1, -1, 0},
            {SYS_fallocate, "fallocate", -1, -1, 0}, {SYS_lseek, "lseek", -1, -1, 0}, {SYS_close, "close", -1, -1, 0},
            {SYS_fgetxattr, "fgetxattr", -1, -1, 0}, {SYS_flistxattr, "flistxattr", -1, -1, 0}, {SYS_fchdir, "fchdir", -1, -1, 0},
            {SYS_flock, "flock", -1, -1, 0}, {SYS_fcntl, "fcntl", -1, -1, 0}, {SYS_syncfs, "syncfs", -1, -1, 0},
            {SYS_copy_file_range, "copy_file_range", -1, -1, 0}, {SYS_sendfile, "sendfile", -1, -1, 1},
            {SYS_ioctl, "ioctl", -1, -1, 0}, {SYS_fadvise64, "fadvise64", -1, -1, 0},
            // Calls on no file: only their names are said.
            {SYS_futex, "futex", -1, -1, -1}, {SYS_ppoll, "ppoll", -1, -1, -1}, {SYS_pselect6, "pselect6", -1, -1, -1},
            {SYS_epoll_pwait, "epoll_pwait", -1, -1, -1}, {SYS_nanosleep, "nanosleep", -1, -1, -1},
            {SYS_clock_nanosleep, "clock_nanosleep", -1, -1, -1}, {SYS_wait4, "wait4", -1, -1, -1},
            {SYS_waitid, "waitid", -1, -1, -1}, {SYS_recvmsg, "recvmsg", -1, -1, -1}, {SYS_recvfrom, "recvfrom", -1, -1, -1},
            {SYS_sendmsg, "sendmsg", -1, -1, -1}, {SYS_connect, "connect", -1, -1, -1},
#ifdef SYS_poll
            {SYS_poll, "poll", -1, -1, -1}, {SYS_select, "select", -1, -1, -1}, {SYS_epoll_wait, "epoll_wait", -1, -1, -1},
#endif
        };
        for (const Call& c : calls)
            if (c.nr == nr) return &c;
        return nullptr;
    }
    std::string read(const char* name) const {
        const std::string path = "/proc/self/task/" + std::to_string(tid_) + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        std::string text(8192, '\0');
        const ssize_t got = ::read(fd, text.data(), text.size());
        ::close(fd);
        text.resize(got > 0 ? std::size_t(got) : 0);
        return text;
    }
    static std::string link(const std::string& path) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        return n > 0 ? std::string(target, std::size_t(n)) : std::string();
    }
    // A string in this process's memory, read without trusting the address: the call's argument may be gone by
    // now. Page by page, so that a string that ends before an unmapped page is still read.
    static std::string memoryString(unsigned long long address) {
        std::string out;
        const unsigned long long page = unsigned(::sysconf(_SC_PAGESIZE));
        while (address && out.size() < 4096) {
            char chunk[4096];
            const std::size_t n = std::size_t(std::min<unsigned long long>(page - address % page, sizeof chunk));
            const iovec local{chunk, n}, remote{reinterpret_cast<void*>(address), n};
            if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != ssize_t(n)) return {};
            const std::string_view got(chunk, n);
            const std::size_t end = got.find('\0');
            out.append(got.substr(0, end));
            if (end != std::string_view::npos) return out;
            address += n;
        }
        return {};
    }

    const pid_t tid_;
    bool stackReadable_ = true;

public:
    // The thread's name, as the process gave it.
    QString name() const { return QString::fromStdString(read("comm")).trimmed(); }
    // The call's line as /proc has it now ("running" once it runs or stands ready to).
    std::string callLine() const { return read("syscall"); }
};

class WindowThreadWatchdog {
public:
    struct Options {
        QStringList drives;  // mount points: a call on a path under one counts, whatever the kernel's place
        // Run on the watchdog's thread each time the window's thread has waited `releaseAfter` more in one go: a
        // card thawed, so that a case that finds the fault ends, and says so, even where it stops the card again.
        std::function<void()> release;
        std::chrono::milliseconds releaseAfter = std::chrono::seconds(3);
        // Whether the card is stopped now (read by the watchdog's thread): a wait the release ends is the card's
        // only when it was. Unset: taken as stopped.
        std::function<bool()> stopped;
    };
    // Created on the window's thread.
    WindowThreadWatchdog() : WindowThreadWatchdog(Options{}) {}
    explicit WindowThreadWatchdog(Options options)
        : window_(::gettid()), kernel_(window_), options_(std::move(options)), thread_([this] { run(); }) {}
    ~WindowThreadWatchdog() { end(); }
    WindowThreadWatchdog(const WindowThreadWatchdog&) = delete;
    WindowThreadWatchdog& operator=(const WindowThreadWatchdog&) = delete;

    void end() {
        {
            std::lock_guard lock(state_->mutex);
            state_->over = true;
        }
        state_->changed.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // The longest wait on a drive seen, if the window's thread waited on one.
    std::optional<DriveWait> driveWait() const {
        std::lock_guard lock(state_->mutex);
        return driveWait_;
    }
    // The longest the window's thread waited with a probe for it, in milliseconds, on anything.
    double longestWaitMs() const {
        std::lock_guard lock(state_->mutex);
        return double(longest_) / 1e6;
    }
    bool released() const {
        std::lock_guard lock(state_->mutex);
        return released_;
    }
    // What a failure says.
    std::string summary() const {
        const std::optional<DriveWait> onDrive = driveWait();
        QString s = onDrive ? QStringLiteral("the window's thread waited %1 ms in %2").arg(onDrive->ms, 0, 'f', 1).arg(onDrive->said())
                            : QStringLiteral("the window's thread waited on no drive (its longest wait: %1 ms)").arg(longestWaitMs(), 0, 'f', 1);
        if (released()) s += QStringLiteral(", until the card was thawed");
        return s.toStdString();
    }

private:
    using Clock = std::chrono::steady_clock;
    static std::int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
    // Time on a processor plus time ready in the run queue, in nanoseconds.
    static std::int64_t busyNs(const QString& schedstat) {
        QFile f(schedstat);
        if (!f.open(QIODevice::ReadOnly)) return 0;
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');
        return fields.size() >= 2 ? fields[0].toLongLong() + fields[1].toLongLong() : 0;
    }

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool over = false;
        std::uint64_t answered = 0;
        std::int64_t answeredAt = 0, answeredBusy = 0;
    };

    void post(std::uint64_t probe) {
        QMetaObject::invokeMethod(
            &receiver_,
            [state = state_, probe] {
                const std::int64_t at = nowNs(), busy = busyNs(QStringLiteral("/proc/thread-self/schedstat"));
                {
                    std::lock_guard lock(state->mutex);
                    state->answered = probe;
                    state->answeredAt = at;
                    state->answeredBusy = busy;
                }
                state->changed.notify_all();
            },
            Qt::QueuedConnection);
    }

    QString driveHolding(const QString& path) const {
        for (const QString& drive : options_.drives)
            if (path == drive || path.startsWith(drive + QLatin1Char('/'))) return drive;
        return {};
    }
    // Whether a sleep is in a file system's call on one of the drives: FUSE's wait (on one of them, when it
    // names a file), or a call on a path under one.
    QString driveOf(const ThreadInKernel::Sleep& sleep) const {
        const QString drive = driveHolding(sleep.path);
        if (!drive.isEmpty() || !sleep.inFuse) return drive;
        if (!sleep.path.isEmpty()) return {};  // another FUSE drive's
        return options_.drives.isEmpty() ? QStringLiteral("a FUSE drive") : options_.drives.front();
    }

    // Called without the lock: the reads of /proc take their time. Returns where the window's thread sleeps.
    std::optional<ThreadInKernel::Sleep> look(std::int64_t waited) {
        std::optional<ThreadInKernel::Sleep> sleep = kernel_.look();
        if (!sleep) return sleep;
        const QString drive = driveHolding(sleep->path);
        if (!sleep->inFuse && drive.isEmpty()) return sleep;
        std::lock_guard lock(state_->mutex);
        const double ms = double(waited) / 1e6;
        if (!driveWait_ || driveWait_->ms < ms) driveWait_ = DriveWait{sleep->call, sleep->path, drive, sleep->place, {}, ms};
        return sleep;
    }

    // A thread of the process other than the window's, asleep on the card when it was thawed.
    struct Waiter {
        pid_t tid;
        std::string line;
        QString said, drive;
        std::int64_t answeredAt = 0;  // when it was first seen past that wait
    };
    // A thaw of the card while the window's thread waited.
    struct Release {
        bool stopped = false;             // the card was stopped then
        bool windowOnTheCard = false;     // the window's thread itself was in a call on it (counted as such)
        ThreadInKernel::Sleep window;     // where the window's thread slept
        std::vector<Waiter> waiters;
        std::int64_t firstAnswer = 0, busyAtFirstAnswer = 0;
    };

    std::vector<Waiter> waitersOnTheDrives() const {
        std::vector<Waiter> found;
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks) return found;
        const pid_t self = ::gettid();
        while (const dirent* entry = ::readdir(tasks)) {
            const pid_t tid = pid_t(std::atol(entry->d_name));
            if (tid <= 0 || tid == window_ || tid == self) continue;
            ThreadInKernel thread(tid);
            const std::optional<ThreadInKernel::Sleep> sleep = thread.look();
            if (!sleep) continue;
            const QString drive = driveOf(*sleep);
            if (drive.isEmpty()) continue;
            QString said = QStringLiteral("thread %1 (%2) in %3").arg(tid).arg(thread.name(), sleep->call);
            if (!sleep->path.isEmpty()) said += QStringLiteral("(\"%1\")").arg(sleep->path);
            if (!sleep->place.isEmpty()) said += QStringLiteral(", asleep in ") + sleep->place;
            found.push_back({tid, sleep->line, said, drive});
        }
        ::closedir(tasks);
        return found;
    }
    // Notes the waiters the card has answered since: each one no longer in the call it was seen in.
    void follow(Release& release, const QString& schedstat) const {
        for (Waiter& waiter : release.waiters) {
            if (waiter.answeredAt) continue;
            if (ThreadInKernel(waiter.tid).callLine() == waiter.line) continue;
            waiter.answeredAt = nowNs();
            if (!release.firstAnswer) {
                release.firstAnswer = waiter.answeredAt;
                release.busyAtFirstAnswer = busyNs(schedstat);
            }
        }
    }
    // The window's thread woke at `at` (with `busy` its time busy then) after `waited`: whether the card held it.
    void woke(const Release& release, std::int64_t at, std::int64_t busy, std::int64_t waited) {
        if (!release.stopped || release.windowOnTheCard || !release.firstAnswer) return;
        // From the card's first answer to the window's thread's waking, the time it slept (a thread that waits
        // only for the one the card answered wakes as soon as that one lets go of it).
        const std::int64_t after = std::max<std::int64_t>(0, at - release.firstAnswer) - std::max<std::int64_t>(0, busy - release.busyAtFirstAnswer);
        if (after > 1'000'000'000) return;
        // Behind it: the thread the card answered last as it woke (it woke as that one let go; seen in the same
        // look of the threads, it may be seen only just after). One still on a card then, or answered well before,
        // held nothing it waited for.
        std::int64_t last = 0;
        for (const Waiter& waiter : release.waiters) last = std::max(last, waiter.answeredAt);
        QStringList behind;
        QString drive;
        for (const Waiter& waiter : release.waiters) {
            if (!waiter.answeredAt || last - waiter.answeredAt > 1'000'000) continue;
            behind << waiter.said;
            drive = waiter.drive;
        }
        std::lock_guard lock(state_->mutex);
        const double ms = double(waited) / 1e6;
        if (driveWait_ && driveWait_->ms >= ms) return;
        driveWait_ = DriveWait{release.window.call, {}, drive, release.window.place, behind.join(QStringLiteral("; ")), ms};
    }

    void run() {
        const QString schedstat = QStringLiteral("/proc/self/task/%1/schedstat").arg(window_);
        for (std::uint64_t probe = 1;; ++probe) {
            const std::int64_t sent = nowNs(), busyBefore = busyNs(schedstat);
            post(probe);
            std::optional<ThreadInKernel::Sleep> windowSlept;
            std::optional<Release> release;
            std::int64_t releaseAt = std::chrono::nanoseconds(options_.releaseAfter).count();
            std::unique_lock lock(state_->mutex);
            while (!state_->over && state_->answered != probe) {
                state_->changed.wait_for(lock, std::chrono::milliseconds(1));
                if (state_->answered == probe) break;
                lock.unlock();
                const std::int64_t waited = (nowNs() - sent) - (busyNs(schedstat) - busyBefore);
                if (std::optional<ThreadInKernel::Sleep> sleep = look(waited)) windowSlept = std::move(sleep);
                if (release) follow(*release, schedstat);
                lock.lock();
                longest_ = std::max(longest_, waited);
                if (waited > releaseAt && options_.release) {
                    released_ = true;
                    releaseAt = waited + std::chrono::nanoseconds(options_.releaseAfter).count();
                    lock.unlock();
                    Release next;
                    next.stopped = !options_.stopped || options_.stopped();
                    next.waiters = waitersOnTheDrives();
                    if (windowSlept) {
                        next.window = *windowSlept;
                        next.windowOnTheCard = !driveOf(*windowSlept).isEmpty();
                    }
                    options_.release();
                    release = std::move(next);
                    lock.lock();
                }
            }
            if (state_->answered == probe) {
                const std::int64_t at = state_->answeredAt, busy = state_->answeredBusy;
                const std::int64_t waited = (at - sent) - (busy - busyBefore);
                longest_ = std::max(longest_, waited);
                if (release) {
                    lock.unlock();
                    // A waiter the card answered just before the window's thread woke may not have been looked at.
                    follow(*release, schedstat);
                    woke(*release, at, busy, waited);
                    lock.lock();
                }
            }
            if (state_->changed.wait_until(lock, Clock::now() + std::chrono::milliseconds(10), [&] { return state_->over; })) return;
        }
    }

    const pid_t window_;
    ThreadInKernel kernel_;  // used on the watchdog's thread only
    const Options options_;
    QObject receiver_;  // on the window's thread: the probes run there
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::int64_t longest_ = 0;
    std::optional<DriveWait> driveWait_;
    bool released_ = false;
    std::thread thread_;
};

// The watch of a case on a card it stops: calls under the card's mount point count wherever the kernel has them
// sleep, and the card is thawed each time the window's thread has waited long enough.
template <class Card>
WindowThreadWatchdog::Options watchingCard(Card& card) {
    return {.drives = {card.mountPoint()}, .release = [&card] { card.thaw(); }, .stopped = [&card] { return card.stopped(); }};
}

// Runs `then` once something shows in `folder` (the first temporary of a write), from a thread of its own: the
// window's thread must not be the one that looks.
class OnFirstEntry {
public:
    OnFirstEntry(const QString& folder, std::function<void()> then)
        : folder_(QFile::encodeName(folder)), then_(std::move(then)), thread_([this] { run(); }) {}
    ~OnFirstEntry() {
        stop_ = true;
        thread_.join();
    }
    bool happened() const { return happened_; }

private:
    bool anything() const {
        DIR* dir = ::opendir(folder_.constData());
        if (!dir) return false;
        bool found = false;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") found = true;
        }
        ::closedir(dir);
        return found;
    }
    void run() {
        while (!stop_) {
            if (anything()) {
                then_();
                happened_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    QByteArray folder_;
    std::function<void()> then_;
    std::atomic<bool> stop_{false}, happened_{false};
    std::thread thread_;
};

} // namespace morv::test
