#include "platform/SingleInstance.hpp"

#include "support/TestSupport.hpp"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

using namespace morv;

namespace {

const QString probe = QStringLiteral(MORV_PROBE_DIR "/SingleInstanceProbe");

struct Copy {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray out;

    void start(const QString& folder, const QStringList& paths = {}, const QString& workingFolder = {}) {
        if (!workingFolder.isEmpty()) process->setWorkingDirectory(workingFolder);
        process->start(probe, QStringList{folder} + paths);
    }
    // Waits for a line starting with `text`; the process's output so far is kept in `out`.
    bool waitFor(const QByteArray& text) {
        return test::waitUntil(
            [&] {
                process->waitForReadyRead(20);
                out += process->readAllStandardOutput();
                return out.contains(text);
            },
            10000);
    }
    int finish() {
        if (!process->waitForFinished(10000)) return -1;
        out += process->readAllStandardOutput();
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
    }
    ~Copy() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

// A later start with `paths` ends at once, and the running copy reports what it took.
void expectHandOver(Copy& running, const QString& folder, const QStringList& paths, const QByteArray& received) {
    Copy later;
    later.start(folder, paths);
    EXPECT_EQ(later.finish(), 0);
    EXPECT_EQ(later.out, "handed over\n");
    EXPECT_TRUE(running.waitFor("received: " + received + "\n")) << running.out.toStdString();
}

} // namespace

TEST(SingleInstance, ASecondStartHandsItsPathsToTheRunningCopyAndEnds) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy first;
    first.start(folder);
    ASSERT_TRUE(first.waitFor("primary\n")) << first.out.toStdString();

    // Relative paths are made absolute by the start that was given them, in its own working folder.
    QDir().mkpath(dir.filePath("work"));
    Copy second;
    second.start(folder, {"/photos/a b.jpg", "scans", "/photos/roll"}, dir.filePath("work"));
    EXPECT_EQ(second.finish(), 0);
    EXPECT_EQ(second.out, "handed over\n");
    const QByteArray expected = "received: /photos/a b.jpg|" + dir.filePath("work/scans").toUtf8() + "|/photos/roll\n";
    EXPECT_TRUE(first.waitFor(expected)) << first.out.toStdString();

    // A start with nothing to hand over still ends: the running copy is only brought forward.
    expectHandOver(first, folder, {}, "");
    EXPECT_EQ(first.process->state(), QProcess::Running);
}

TEST(SingleInstance, TheLockOfACopyThatDiedIsTakenOver) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy crashed;
    crashed.start(folder);
    ASSERT_TRUE(crashed.waitFor("primary\n"));
    crashed.process->kill();  // SIGKILL: its lock and socket file stay behind
    crashed.process->waitForFinished(5000);
    ASSERT_TRUE(QFile::exists(folder + "/instance.socket"));

    Copy next;
    next.start(folder);
    ASSERT_TRUE(next.waitFor("primary\n")) << next.out.toStdString();
    expectHandOver(next, folder, {"/photos/x.tif"}, "/photos/x.tif");
}

TEST(SingleInstance, AMalformedHandOverIsDroppedAndTheCopyServesOn) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy first;
    first.start(folder);
    ASSERT_TRUE(first.waitFor("primary\n"));
    const auto send = [&](const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(folder + "/instance.socket");
        if (!socket.waitForConnected(5000)) return QByteArray("no connection");
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        socket.waitForReadyRead(1000);
        return socket.readAll();
    };
    QByteArray tooLong(4, '\0');
    qToBigEndian(quint32(SingleInstance::kMaxMessageBytes + 1), tooLong.data());
    const QByteArray relativeOnly = QByteArray::fromHex("0000000d") + QByteArray("relative\0/x\0", 12) + 'y';
    EXPECT_EQ(send(tooLong + "xxxx"), QByteArray()) << "over the size limit: dropped unanswered";
    EXPECT_EQ(send(relativeOnly), QByteArray("k"));
    EXPECT_TRUE(first.waitFor("received: /x\n")) << "relative paths and an unended last one are left out";

    expectHandOver(first, folder, {"/photos/y.jpg"}, "/photos/y.jpg");
}

TEST(SingleInstance, AFolderOthersCanEnterIsNotUsed) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("shared");
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    SingleInstance instance(folder);
    EXPECT_EQ(instance.start({}, 200), SingleInstance::Role::unavailable);
    EXPECT_FALSE(QFile::exists(folder + "/instance.lock"));
}
