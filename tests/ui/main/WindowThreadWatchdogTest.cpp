// The watchdog the hung-card cases rely on: it counts the window's thread sleeping with work waiting for it, not
// the thread being busy, and frees a thread stuck waiting once it has waited long enough; of its sleeps, it
// names those in a file system's call on a stopped card and those that last until the card answers another thread
// (a lock, a future), and nothing else (a lock the card never held, a pipe's answer, a sleep).
#include "support/TestSupport.hpp"
#include "support/WindowThreadWatchdog.hpp"

#include "support/FatCard.hpp"

#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv::test {
namespace {

using namespace std::chrono_literals;

TEST(WindowThreadWatchdog, CountsTheWindowsThreadSleepingButNotItsBusyWork) {
    struct Case {
        const char* name;
        std::function<void()> onTheWindowsThread;
        bool counted;
    };
    const Case cases[] = {
        {"a sleep of 150 ms", [] { std::this_thread::sleep_for(150ms); }, true},
        {"150 ms of busy work",
         [] {
             const auto until = std::chrono::steady_clock::now() + 150ms;
             volatile unsigned spin = 0;
             while (std::chrono::steady_clock::now() < until) spin = spin + 1;
         },
         false},
        {"nothing", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowThreadWatchdog watchdog;
        pumpFor(50);
        QTimer::singleShot(0, c.onTheWindowsThread);
        pumpFor(200);
        watchdog.end();
        if (c.counted) EXPECT_GE(watchdog.longestWaitMs(), 120.0) << watchdog.summary();
        else EXPECT_LT(watchdog.longestWaitMs(), 50.0) << watchdog.summary();
        EXPECT_FALSE(watchdog.released());
        EXPECT_FALSE(watchdog.driveWait()) << watchdog.summary();
    }
}

// A window's thread that waits for something only the release brings (a card thawed) gets on once it has waited
// the time given.
TEST(WindowThreadWatchdog, ReleasesAThreadThatWaitsTooLong) {
    std::mutex mutex;
    std::condition_variable thawed;
    bool released = false;
    WindowThreadWatchdog watchdog({.drives = {},
                                   .release =
                                       [&] {
                                           std::lock_guard lock(mutex);
                                           released = true;
                                           thawed.notify_all();
                                       },
                                   .releaseAfter = 300ms,
                                   .stopped = {}});
    pumpFor(30);
    const auto started = std::chrono::steady_clock::now();
    {
        std::unique_lock lock(mutex);
        thawed.wait_for(lock, 10s, [&] { return released; });
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    pumpFor(30);
    watchdog.end();
    EXPECT_TRUE(watchdog.released());
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 5s) << "never released";
    EXPECT_GE(watchdog.longestWaitMs(), 290.0) << watchdog.summary();
}


// A click whose handler calls the file system on a card stopped before the click: the watchdog names the call,
// the file and the drive; a handler that sleeps on anything else (a lock another thread holds, a pipe's late
// answer as the X server's, sleeps, a local file) waits on no drive. The card is thawed once the window's
// thread has waited a second on it.
TEST(WindowThreadWatchdogOnACard, NamesTheFileSystemCallThatWaitsOnTheCard) {
    QTemporaryDir root, local;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    const QString folder = card.mountPoint() + "/DCIM";
    // Names never looked up: the kernel keeps what FUSE answered for a second, and a fresh name has to be asked.
    const QString absent = folder + "/IMG_2.JPG", never = folder + "/IMG_3.JPG", looked = folder + "/IMG_9.JPG";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray fresh = QFile::encodeName(absent), unopened = QFile::encodeName(never), missing = QFile::encodeName(looked);
    const QByteArray localFile = QFile::encodeName(local.filePath("settings.json"));
    QFile(local.filePath("settings.json")).open(QIODevice::WriteOnly);

    int dir = -1, pipeEnds[2] = {-1, -1};
    std::mutex lock;
    std::thread other;  // holds the lock, writes the pipe, looks a name up on the card: whatever a case needs
    const auto joinOther = [&] {
        if (other.joinable()) other.join();
    };
    // A wait that ends once the watchdog has seen 100 ms of it (10 s at the most): on a loaded machine the
    // watchdog's own thread may look late, and a wait of fixed length could end before it looked.
    std::atomic<WindowThreadWatchdog*> watching{nullptr};
    const auto seen = [&] {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limit) {
            if (WindowThreadWatchdog* w = watching; w && w->longestWaitMs() >= 100.0) return;
            std::this_thread::sleep_for(5ms);
        }
    };
    struct Case {
        const char* name;
        std::function<void()> before;  // with the card still answering
        std::function<void()> onClick;
        std::optional<QString> call;   // the call named, when the click waits on the card
        QString path;
        double waitsAtLeastMs;         // the sleep the watchdog saw, whatever it was on
    };
    const Case cases[] = {
        {"stat() of a name on the card", {}, [&] { struct stat st; ::stat(fresh.constData(), &st); }, "stat", absent, 900},
        {"open() of a name on the card", {},
         [&] {
             const int fd = ::open(unopened.constData(), O_RDONLY | O_CLOEXEC);
             if (fd >= 0) ::close(fd);
         },
         "open", never, 900},
        {"a listing of a folder of the card opened before", [&] { dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
         [&] {
             char entries[4096];
             ::syscall(SYS_getdents64, dir, entries, sizeof entries);
             ::close(dir);
         },
         "getdents64", folder, 900},
        // Another thread waits on the card's driver for the name: the click's lookup of it waits behind that one,
        // in the kernel's own wait, not FUSE's; the path alone says it is the card's.
        {"stat() of a name another thread looks up on the card",
         [&] {
             card.freeze();
             other = std::thread([&] { struct stat st; ::stat(missing.constData(), &st); });
             std::this_thread::sleep_for(100ms);
         },
         [&] { struct stat st; ::stat(missing.constData(), &st); }, "stat", looked, 900},
        {"a lock another thread holds",
         [&] {
             std::promise<void> held;
             other = std::thread([&] {
                 std::lock_guard hold(lock);
                 held.set_value();
                 seen();
             });
             held.get_future().wait();
         },
         [&] { std::lock_guard wait(lock); }, std::nullopt, {}, 100},
        {"a pipe that answers late",
         [&] {
             ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
             other = std::thread([&] {
                 seen();
                 (void)!::write(pipeEnds[1], "x", 1);
             });
         },
         [&] {
             char answer;
             (void)!::read(pipeEnds[0], &answer, 1);
             ::close(pipeEnds[0]);
             ::close(pipeEnds[1]);
         },
         std::nullopt, {}, 100},
        {"sleeps", {}, seen, std::nullopt, {}, 100},
        {"stat() of a local file", {}, [&] { struct stat st; ::stat(localFile.constData(), &st); }, std::nullopt, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton button;
        QObject::connect(&button, &QPushButton::clicked, c.onClick);
        if (c.before) c.before();
        WindowThreadWatchdog watchdog(
            {.drives = {card.mountPoint()}, .release = [&] { card.thaw(); }, .releaseAfter = 1s, .stopped = [&] { return card.stopped(); }});
        watching = &watchdog;
        card.freeze();
        pumpFor(30);
        button.click();
        pumpFor(100);
        watchdog.end();
        card.thaw();
        joinOther();
        watching = nullptr;
        const std::optional<DriveWait> found = watchdog.driveWait();
        EXPECT_GE(watchdog.longestWaitMs(), c.waitsAtLeastMs) << watchdog.summary();
        if (!c.call) {
            EXPECT_FALSE(found) << watchdog.summary();
            continue;
        }
        ASSERT_TRUE(found) << watchdog.summary();
        EXPECT_TRUE(found->call.contains(*c.call)) << watchdog.summary();
        EXPECT_EQ(found->path, c.path) << watchdog.summary();
        EXPECT_EQ(found->drive, card.mountPoint()) << watchdog.summary();
        EXPECT_GE(found->ms, 500.0) << watchdog.summary();
        EXPECT_TRUE(watchdog.released()) << watchdog.summary();
    }
}

// A click whose handler waits on another thread while that one waits on the card, stopped before the click: the
// watchdog names the window's thread's wait and the call on the card it waited behind, and the card is thawed
// each time the window's thread has waited a second, so that the case ends even where the card is stopped again.
// A wait that outlasts the card's answer, or that ends after the thaw with nothing on the card, is not the card's.
TEST(WindowThreadWatchdogOnACard, NamesAWaitBehindAnotherThreadOnTheCard) {
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    const QString folder = card.mountPoint() + "/DCIM";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Each look asks a name never asked before: the kernel keeps what FUSE answered for a while.
    int names = 0;
    const auto fresh = [&] { return folder + QStringLiteral("/IMG_%1.JPG").arg(++names); };
    const auto look = [](const QString& path) {
        struct stat st;
        ::stat(QFile::encodeName(path).constData(), &st);
    };

    std::mutex lock;
    std::promise<void> answered;
    std::thread worker;
    std::atomic<WindowThreadWatchdog*> watching{nullptr};
    const auto releasedOnce = [&] {
        for (const auto limit = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < limit;) {
            if (WindowThreadWatchdog* w = watching; w && w->released()) return;
            std::this_thread::sleep_for(5ms);
        }
    };
    // Runs `work` on the worker holding the lock, once it holds it.
    const auto holding = [&](std::function<void()> work) {
        std::promise<void> held;
        worker = std::thread([&, work] {
            std::lock_guard hold(lock);
            held.set_value();
            work();
        });
        held.get_future().wait();
    };
    const auto waitForTheLock = [&] { std::lock_guard wait(lock); };
    QString behind;  // the file on the card the counted wait waited behind
    struct Case {
        const char* name;
        std::function<void()> before;  // the worker started, the card stopped
        std::function<void()> onClick;
        bool counted;
        std::chrono::milliseconds releaseAfter = 1s;
    };
    const Case cases[] = {
        {"a lock a worker holds while it looks a name up on the card",
         [&] { holding([&, path = behind = fresh()] { look(path); }); }, waitForTheLock, true},
        {"a future a worker sets once the card answers its look",
         [&] {
             answered = {};
             worker = std::thread([&, path = behind = fresh()] {
                 look(path);
                 answered.set_value();
             });
         },
         [&] { answered.get_future().wait(); }, true},
        // The card stopped again as soon as it answers the first look: a second thaw ends the wait.
        {"a lock a worker holds over two looks on the card, stopped again between them",
         [&] {
             holding([&, first = fresh(), second = behind = fresh()] {
                 look(first);
                 card.freeze();
                 look(second);
             });
         },
         waitForTheLock, true},
        // Thawed after 3 s: the worker lets go 2 s after the card's answer, before the window's thread is released
        // again.
        {"a lock a worker holds on past the card's answer",
         [&] {
             holding([&, path = fresh()] {
                 look(path);
                 std::this_thread::sleep_for(2s);
             });
         },
         waitForTheLock, false, 3s},
        {"a lock a worker holds until after the thaw, with nothing on the card",
         [&] {
             holding([&] {
                 releasedOnce();
                 std::this_thread::sleep_for(100ms);
             });
         },
         waitForTheLock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        behind.clear();
        QPushButton button;
        QObject::connect(&button, &QPushButton::clicked, c.onClick);
        WindowThreadWatchdog watchdog({.drives = {card.mountPoint()},
                                       .release = [&] { card.thaw(); },
                                       .releaseAfter = c.releaseAfter,
                                       .stopped = [&] { return card.stopped(); }});
        watching = &watchdog;
        card.freeze();
        c.before();
        pumpFor(30);
        // A watchdog that let the card hang for good would leave the click waiting: thawed after 30 s, and said.
        std::atomic<bool> clicked{false}, stalled{false};
        std::thread guard([&] {
            for (const auto limit = std::chrono::steady_clock::now() + 30s; !clicked && std::chrono::steady_clock::now() < limit;)
                std::this_thread::sleep_for(10ms);
            if (!clicked) {
                stalled = true;
                card.thaw();
            }
        });
        button.click();
        clicked = true;
        guard.join();
        pumpFor(100);
        watchdog.end();
        card.thaw();
        if (worker.joinable()) worker.join();
        watching = nullptr;
        EXPECT_FALSE(stalled) << "the card was left stopped with the window's thread waiting on it";
        EXPECT_TRUE(watchdog.released()) << watchdog.summary();
        const std::optional<DriveWait> found = watchdog.driveWait();
        if (!c.counted) {
            EXPECT_FALSE(found) << watchdog.summary();
            continue;
        }
        ASSERT_TRUE(found) << watchdog.summary();
        EXPECT_EQ(found->call, "futex") << watchdog.summary();
        EXPECT_EQ(found->drive, card.mountPoint()) << watchdog.summary();
        EXPECT_TRUE(found->behind.contains("\"" + behind + "\"")) << watchdog.summary();
        EXPECT_GE(found->ms, 900.0) << watchdog.summary();
    }
}

// The window's thread waits for a lock a worker holds while it looks a name up on one card; another thread waits on a
// second card, which stays stopped. The wait is named behind the worker alone: the other thread held nothing of it.
TEST(WindowThreadWatchdogOnACard, NamesOnlyTheThreadTheWaitWasBehind) {
    QTemporaryDir rootA, rootB;
    FatCard card(rootA.path()), other(rootB.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    if (const auto why = other.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] {
        card.thaw();
        other.thaw();
    });
    const auto look = [](const QString& path) {
        struct stat st;
        ::stat(QFile::encodeName(path).constData(), &st);
    };
    const QString held = card.mountPoint() + "/IMG_0001.JPG", bystander = other.mountPoint() + "/IMG_0002.JPG";
    card.freeze();
    other.freeze();
    std::thread waiting([&] { look(bystander); });
    std::mutex lock;
    std::promise<void> holding;
    std::thread worker([&] {
        std::lock_guard hold(lock);
        holding.set_value();
        look(held);
    });
    holding.get_future().wait();
    pumpFor(30);
    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked, [&] { std::lock_guard wait(lock); });
    WindowThreadWatchdog watchdog({.drives = {card.mountPoint(), other.mountPoint()},
                                   .release = [&] { card.thaw(); },
                                   .releaseAfter = 1s,
                                   .stopped = [&] { return card.stopped(); }});
    button.click();
    pumpFor(100);
    watchdog.end();
    other.thaw();
    worker.join();
    waiting.join();
    const std::optional<DriveWait> found = watchdog.driveWait();
    ASSERT_TRUE(found) << watchdog.summary();
    EXPECT_EQ(found->drive, card.mountPoint()) << watchdog.summary();
    EXPECT_TRUE(found->behind.contains("\"" + held + "\"")) << watchdog.summary();
    EXPECT_FALSE(found->behind.contains(bystander)) << watchdog.summary();
}

} // namespace
} // namespace morv::test
