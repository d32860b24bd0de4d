// The session's quit signals as a process of its own hears them (HeldQuitProbe, the program's end around a main
// thread that may be held up): a signal ends the process within the quit's bound whatever the main thread waits for,
// also a wait the kernel ends for no signal with a handler (a drive that doesn't answer); a signal ignored when the
// program was started (nohup) stays ignored.
#include "platform/QuitTimes.hpp"
#include "support/FatCard.hpp"
#include "support/TestSupport.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace morv::test {
namespace {

// The quit's bound, and what a loaded machine may add to the cut's end.
constexpr int kEndsWithinMs = int(QuitTimes::kBound.count()) + 500;

// A signal mask of process `pid`'s status ("SigBlk", "SigIgn", "SigCgt", …) holds `signal`, as the kernel says.
bool maskHas(pid_t pid, const char* mask, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(mask) + ':')) return (line.mid(qsizetype(std::strlen(mask)) + 1).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// One start of the probe, with the session's signals at their defaults and none held back, but SIGHUP ignored where
// asked (as nohup starts a program); killed if it still runs when the case ends.
struct HeldProbe {
    QTemporaryDir locks;
    QProcess process;

    explicit HeldProbe(const QStringList& arguments, bool hangupIgnored = false) {
        process.setChildProcessModifier([hangupIgnored] {
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
            if (hangupIgnored) std::signal(SIGHUP, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(MORV_PROBE_DIR "/HeldQuitProbe"), QStringList{locks.path()} + arguments);
    }
    ~HeldProbe() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished();
    }
    pid_t pid() const { return pid_t(process.processId()); }
    // Its event loop runs (and its first event has begun).
    bool running() {
        return waitUntil([&] { return process.state() == QProcess::Running && process.canReadLine() && process.readLine() == "running\n"; },
                         20000);
    }
    // What its main thread does, as the kernel says: 'D' while it waits where no caught signal interrupts it.
    char mainThreadState() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!stat.open(QIODevice::ReadOnly)) return '?';
        // "pid (name) state …": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype state = line.lastIndexOf(')') + 2;
        return state >= 2 && state < line.size() ? line[state] : '?';
    }
    // Where in the kernel its main thread waits.
    QByteArray mainThreadWaitsIn() const {
        QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid()));
        return wchan.open(QIODevice::ReadOnly) ? wchan.readAll() : QByteArray();
    }
    bool maskHas(const char* mask, int signal) const { return test::maskHas(pid(), mask, signal); }
    bool send(int signal) const { return pid() > 0 && ::kill(pid(), signal) == 0; }
};

// SIGTERM once the probe's main thread is `held` in a wait that a signal with a handler doesn't end: the process ends
// within the bound, with the quit's status.
void endsWithinTheBoundWhileHeld(HeldProbe& probe, const std::function<bool()>& held) {
    ASSERT_TRUE(probe.running());
    ASSERT_TRUE(waitUntil(held, 10000)) << "the main thread is " << probe.mainThreadState() << " in "
                                        << probe.mainThreadWaitsIn().toStdString() << ", "
                                        << probe.process.readAllStandardOutput().toStdString();
    QElapsedTimer ending;
    ending.start();
    ASSERT_TRUE(probe.send(SIGTERM));
    const bool ended = probe.process.waitForFinished(kEndsWithinMs);
    EXPECT_TRUE(ended) << "still running " << ending.elapsed() << " ms after SIGTERM";
    if (!ended) return;
    EXPECT_EQ(probe.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.process.exitCode(), 0);
}

TEST(QuitSignals, ASignalEndsTheProcessWithinTheBoundWhileTheMainThreadWaitsWhereNoSignalReachesIt) {
    // The parent of a vfork waits for its child's exec or end, interrupted only by a signal that kills.
    HeldProbe probe({"vfork"});
    endsWithinTheBoundWhileHeld(probe, [&] { return probe.mainThreadState() == 'D'; });
}

TEST(QuitSignalsOnACard, ASignalEndsTheProcessWithinTheBoundWhileTheMainThreadAsksACardThatDoesntAnswer) {
    QTemporaryDir folder;
    FatCard card(folder.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    card.freeze();
    // A name never asked of the card: nothing the kernel kept answers for it.
    HeldProbe probe({"stat", card.mountPoint() + "/never-asked.jpg"});
    // FUSE's wait for the driver's answer, which only a signal that kills ends once a signal has come.
    endsWithinTheBoundWhileHeld(probe, [&] {
        const QByteArray waitsIn = probe.mainThreadWaitsIn();
        return waitsIn == "request_wait_answer" || waitsIn.contains("fuse");
    });
}

// Started with SIGHUP ignored (nohup), the program keeps it ignored: a hang-up leaves it running, and SIGTERM still
// quits it. Started without, a hang-up is a quit.
TEST(QuitSignals, ASignalIgnoredWhenTheProgramStartsStaysIgnored) {
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGHUP ignored at the start" : "SIGHUP at its default");
        HeldProbe probe({"running"}, ignored);
        ASSERT_TRUE(probe.running());
        EXPECT_EQ(probe.maskHas("SigIgn", SIGHUP), ignored);
        EXPECT_NE(probe.maskHas("SigCgt", SIGHUP), ignored);
        ASSERT_TRUE(probe.send(SIGHUP));
        // Heard, the quit would have ended it by now.
        const bool ended = probe.process.waitForFinished(kEndsWithinMs);
        EXPECT_NE(ended, ignored);
        if (!ended) {
            ASSERT_TRUE(probe.send(SIGTERM));
            ASSERT_TRUE(probe.process.waitForFinished(kEndsWithinMs)) << "SIGTERM didn't quit";
        }
        EXPECT_EQ(probe.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.process.exitCode(), 0);
    }
}

// What libraries start from a program whose threads hold the quit signals back (GLib's spawn of a bus's launcher,
// from the main thread or one of GLib's; libdbus's, which puts back the mask it forked with; a fork on its way to its
// exec) starts as from a program that never had them: none held back, and none taken by our handler, which would hear
// a signal sent to the child as our quit.
TEST(QuitSignals, WhatLibrariesStartHoldsNoQuitSignalBack) {
    HeldProbe probe({"children"});
    ASSERT_TRUE(probe.running());
    std::vector<std::pair<QByteArray, pid_t>> children;
    bool started = false;
    const auto killChildren = qScopeGuard([&] {
        for (const auto& child : children)
            if (child.second > 0) ::kill(child.second, SIGKILL);
    });
    ASSERT_TRUE(waitUntil([&] {
        while (probe.process.canReadLine()) {
            const QList<QByteArray> words = probe.process.readLine().trimmed().split(' ');
            if (words.value(0) == "started") started = true;
            if (words.size() == 3 && words[0] == "child") children.emplace_back(words[1], pid_t(words[2].toInt()));
        }
        return started;
    }, 20000)) << "the probe didn't start its children";
    const struct {
        QByteArray way;
        bool execs;  // what it runs is its own program: handlers went with the exec, the mask stays
    } cases[] = {
        {"glib-spawn", true},
        {"glib-spawn-leaving-descriptors", true},
        {"glib-spawn-from-glib-thread", true},
        {"fork-before-exec", false},
        {"fork-putting-its-mask-back", true},
    };
    ASSERT_EQ(children.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way.toStdString());
        const auto child = std::ranges::find(children, c.way, &std::pair<QByteArray, pid_t>::first);
        ASSERT_NE(child, children.end()) << "not reported";
        const pid_t pid = child->second;
        ASSERT_GT(pid, 0) << "not started";
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(strsignal(signal));
            EXPECT_FALSE(maskHas(pid, "SigBlk", signal)) << "held back";
            if (!c.execs) {
                EXPECT_FALSE(maskHas(pid, "SigCgt", signal)) << "taken by our handler";
            }
        }
    }
    ASSERT_TRUE(probe.send(SIGTERM));
    ASSERT_TRUE(probe.process.waitForFinished(kEndsWithinMs));
    EXPECT_EQ(probe.process.exitCode(), 0);
}

} // namespace
} // namespace morv::test
