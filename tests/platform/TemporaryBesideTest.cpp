// Temporaries beside their targets: a new one sweeps away what a killed process of ours left in that folder,
// and nothing else.
#include "platform/Paths.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestSupport.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {
namespace {

const QString hex32 = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString hex16 = QStringLiteral("0123456789abcdef");

void write(const QString& path, const QByteArray& bytes, qint64 ageSeconds = 0) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    if (ageSeconds > 0) {
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    }
}

bool isLocked(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

TEST(TemporaryBeside, ANewTemporaryClearsWhatAKilledProcessLeftAndNothingElse) {
    if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty()) GTEST_SKIP() << "no flock program";
    QTemporaryDir dir;
    const auto at = [&](const QString& name) { return dir.filePath(name); };

    // One held by a process that then dies, one by a process that lives on.
    const QString killed = at(".scan.jpg." + hex32 + ".part"), live = at(".other.tif." + hex32 + ".export");
    write(killed, "half a file");
    write(live, "being written");
    QProcess dying, living;
    for (auto [process, path] : {std::pair{&dying, killed}, std::pair{&living, live}}) {
        // -o: the lock stays with flock itself, not with the command it runs.
        process->start(QStringLiteral("flock"), {QStringLiteral("-o"), path, QStringLiteral("sleep"), QStringLiteral("60")});
        ASSERT_TRUE(test::waitUntil([&] { return isLocked(path); }, 10000));
    }
    dying.kill();
    ASSERT_TRUE(dying.waitForFinished(10000));

    // Stale by the rules: unlocked and ours, made before temporaries were locked and a day old, or empty and
    // older than the moment between a temporary's creation and its lock.
    const QStringList stale{".scan.jpg." + hex16 + ".part", ".x.heic." + hex32 + ".part"};
    write(at(stale[0]), "old", 2 * 24 * 3600);
    write(at(stale[1]), "", 120);
    // Not ours, or not surely stale.
    const QStringList kept{".scan.jpg." + hex16 + ".export",          // older naming, touched today
                           ".new.jpg." + hex32 + ".part",             // empty, just made
                           ".scan.jpg." + hex32 + ".tmp",             // another suffix
                           "scan.jpg." + hex32 + ".part",             // not hidden
                           ".scan.jpg." + hex32.left(31) + ".part",   // too short
                           ".scan.jpg." + hex32.toUpper() + ".part",  // not our digits
                           ".." + hex32 + ".part.jpg"};
    write(at(kept[0]), "maybe live");
    write(at(kept[1]), "");
    for (qsizetype i = 2; i < kept.size(); ++i) write(at(kept[i]), "someone else's", 2 * 24 * 3600);
    // Our naming on what isn't a plain file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(".dir.jpg." + hex32 + ".part"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at(".fifo.jpg." + hex32 + ".part")).constData(), 0600), 0);
    write(at("target.jpg"), "a user's file", 2 * 24 * 3600);
    ASSERT_TRUE(QFile::link(at("target.jpg"), at(".link.jpg." + hex32 + ".part")));

    int error = 0;
    const QString made = createTemporaryBeside(at("out.jpg"), QStringLiteral("part"), &error);
    ASSERT_FALSE(made.isEmpty()) << error;
    EXPECT_TRUE(isLocked(made));

    EXPECT_FALSE(QFile::exists(killed));
    for (const QString& name : stale) EXPECT_FALSE(QFile::exists(at(name))) << name.toStdString();
    EXPECT_TRUE(QFile::exists(live));
    for (const QString& name : kept) EXPECT_TRUE(QFile::exists(at(name))) << name.toStdString();
    for (const QString& name : QStringList{".dir.jpg." + hex32 + ".part", ".fifo.jpg." + hex32 + ".part", "target.jpg"})
        EXPECT_TRUE(QFileInfo::exists(at(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(at(".link.jpg." + hex32 + ".part")).isSymLink());

    // Our own temporary survives a sweep while held and loses its lock with its name.
    EXPECT_EQ(sweepStaleTemporaries(dir.path()), 0);
    EXPECT_TRUE(QFile::exists(made));
    removeTemporary(made);
    EXPECT_FALSE(QFile::exists(made));

    living.kill();
    living.waitForFinished(10000);
}

TEST(TemporaryBeside, AKeptSecondNameHoldsTheSameBytesUnderALock) {
    QTemporaryDir dir;
    const QString target = dir.filePath("pair.MOV");
    write(target, "earlier movie");
    int error = 0;
    const QString kept = keepBeside(target, &error);
    ASSERT_FALSE(kept.isEmpty()) << error;
    EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(".pair.MOV."));
    EXPECT_TRUE(isLocked(kept));
    EXPECT_EQ(sweepStaleTemporaries(dir.path()), 0);
    write(dir.filePath("new"), "new movie");
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("new")).constData(), QFile::encodeName(target).constData()), 0);
    QFile earlier(kept);
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "earlier movie");
    removeTemporary(kept);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"pair.MOV"});
}

} // namespace
} // namespace morv
