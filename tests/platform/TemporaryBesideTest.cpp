// Temporaries beside their targets: a new one sweeps away what a killed process of ours left in that folder,
// and nothing else.
#include "InterposedCalls.hpp"
#include "platform/Paths.hpp"
#include "platform/ReplacementJournal.hpp"
#include "platform/WriteGate.hpp"
#include "support/FatCard.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <climits>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morv {
namespace {

const QString hex32 = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString hex16 = QStringLiteral("0123456789abcdef");

// The name of a temporary of ours beside `target`, as a process of ours makes them (with the mark), ending in
// `suffix`.
QString ours(const QString& target, const QString& suffix = QStringLiteral("part")) { return randomStemBeside(target) + suffix; }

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

// A new write placed at `target`, as a conversion places its output: it takes the name.
void placeAPhotoAt(const QString& target) {
    int error = 0;
    const QString output = createTemporaryBeside(target, QStringLiteral("part"), &error);
    ASSERT_FALSE(output.isEmpty()) << std::strerror(error);
    write(output, "photo");
    EXPECT_TRUE(renameNoReplace(output, target, &error)) << std::strerror(error);
    removeTemporary(output);
    EXPECT_EQ(QFileInfo(target).size(), 5);
}

bool isLocked(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// A child process that holds a lock on `path` and nothing else, as a writer of ours would: once it is killed
// and reaped, no process holds the lock. (The `flock` program forks its command with the locked descriptor
// still open, so killing it could leave the lock with that child for a while.)
class LockHolder {
public:
    explicit LockHolder(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            (void)!::write(ready[1], &held, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }
    // Killed and reaped: the kernel has closed its descriptors and so let the lock go.
    bool kill() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGKILL);
        const bool reaped = ::waitpid(pid_, nullptr, 0) == pid_;
        pid_ = -1;
        return reaped;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST(TemporaryBeside, ANewTemporaryClearsWhatAKilledProcessLeftAndNothingElse) {
    QTemporaryDir dir;
    const auto at = [&](const QString& name) { return dir.filePath(name); };

    // One held by a process that then dies (before this one started), one by a process that lives on.
    const QString killed = ours(at("scan.jpg")), live = ours(at("other.tif"), "export");
    write(killed, "half a file", 3600);
    write(live, "being written");
    LockHolder dying(killed), living(live);
    ASSERT_TRUE(dying.held());
    ASSERT_TRUE(living.held());
    ASSERT_TRUE(isLocked(killed));
    ASSERT_TRUE(dying.kill());

    // Stale by the rules: unlocked, ours and written before this process started, an empty one older than the
    // moment between a temporary's creation and its lock.
    const QStringList stale{QFileInfo(ours(at("x.heic"))).fileName(), QFileInfo(ours(at("y.jpg"), "export")).fileName()};
    write(at(stale[0]), "", 3600);
    write(at(stale[1]), "old", 2 * 24 * 3600);
    // Not ours, or not surely stale.
    const QString marked = QFileInfo(ours(at("scan.jpg"))).fileName();
    const QString digits = marked.mid(marked.size() - 32 - 5, 32);
    const QString otherMark = digits.left(16) + (digits.at(16) == '0' ? '1' : '0') + digits.mid(17);
    const QStringList kept{QFileInfo(ours(at("new.jpg"))).fileName(),     // empty, just made
                           QFileInfo(ours(at("fresh.jpg"))).fileName(),   // written since this process started
                           ".scan.jpg." + hex32 + ".part",                // our look, without our mark
                           ".scan.jpg." + hex16 + ".part",                // an older look, without it
                           ".scan.jpg." + digits.left(16) + hex16 + ".export",  // our digits, another's mark
                           ".scan.jpg." + otherMark + ".part",            // one digit of the mark changed
                           ".scan.jpeg." + digits + ".part",              // the mark of another name
                           marked.chopped(4) + "tmp",                     // another suffix
                           marked.mid(1),                                 // not hidden
                           ".scan.jpg." + digits.toUpper() + ".part",     // not our digits
                           ".." + hex32 + ".part.jpg"};
    write(at(kept[0]), "");
    write(at(kept[1]), "another copy's, between writes");
    for (qsizetype i = 2; i < kept.size(); ++i) write(at(kept[i]), "someone else's", 2 * 24 * 3600);
    // Named like journals of ours, waiting or set aside, one digit of the mark changed: another's, or damaged. Not
    // ours, they neither keep what they name nor hold the sweep while they don't read.
    const auto unmarked = [&](const QString& target, const QString& suffix) {
        QString name = QFileInfo(ours(at(target), suffix)).fileName();
        QChar& digit = name[name.size() - suffix.size() - 2];
        digit = digit == u'0' ? u'1' : u'0';
        return name;
    };
    const auto naming = [](const QString& temporary, const QString& target) {
        return R"({"version":2,"entries":[{"from":")" + temporary.toUtf8() + R"(","to":")" + target.toUtf8() + R"("}]})";
    };
    const std::vector<std::pair<QString, QByteArray>> journalsNotOurs{
        {unmarked("x.heic", "replace"), naming(stale[0], "x.heic")},
        {unmarked("y.jpg", "corrupt-1700000000.restore"), naming(stale[1], "y.jpg")},
        {unmarked("z.jpg", "replace"), R"({"version":2,"entries":[{"from":".z.jpg.)"}};
    for (const auto& [name, bytes] : journalsNotOurs) write(at(name), bytes, 3600);
    LockHolder unreadHolder(at(journalsNotOurs.back().first));
    ASSERT_TRUE(unreadHolder.held());
    // Our naming on what isn't a plain file.
    const QString folder = ours(at("dir.jpg")), fifo = ours(at("fifo.jpg")), link = ours(at("link.jpg"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    write(at("target.jpg"), "a user's file", 2 * 24 * 3600);
    ASSERT_TRUE(QFile::link(at("target.jpg"), link));

    int error = 0;
    const QString made = createTemporaryBeside(at("out.jpg"), QStringLiteral("part"), &error);
    ASSERT_FALSE(made.isEmpty()) << error;
    EXPECT_TRUE(isLocked(made));

    EXPECT_FALSE(QFile::exists(killed));
    for (const QString& name : stale) EXPECT_FALSE(QFile::exists(at(name))) << name.toStdString();
    EXPECT_TRUE(QFile::exists(live));
    for (const QString& name : kept) EXPECT_TRUE(QFile::exists(at(name))) << name.toStdString();
    for (const auto& [name, bytes] : journalsNotOurs) {
        QFile journal(at(name));
        EXPECT_TRUE(journal.open(QIODevice::ReadOnly) && journal.readAll() == bytes) << name.toStdString();
    }
    for (const QString& path : QStringList{folder, fifo, at("target.jpg")}) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // Our own temporary survives a sweep while held and loses its lock with its name.
    EXPECT_EQ(sweepStaleTemporaries(dir.path()), 0);
    EXPECT_TRUE(QFile::exists(made));
    removeTemporary(made);
    EXPECT_FALSE(QFile::exists(made));
}

// A sweep of a folder of thousands doesn't hold the quit: once it has begun, the sweep ends and leaves the rest to
// the next start. The quit is for good, so it runs in a process of its own.
TEST(TemporaryBeside, ASweepEndsOnceTheQuitHasBegun) {
    QTemporaryDir dir;
    const QString stale = ours(dir.filePath("x.heic"));
    write(stale, "half a file", 3600);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            closeWrites();
            std::_Exit(sweepStaleTemporaries(dir.path()) == 0 && QFile::exists(stale) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(sweepStaleTemporaries(dir.path()), 1) << "without a quit, the same sweep takes it";
}

// Two sweeps of one folder never run at once: while another process sweeps it, a sweep leaves it alone.
TEST(TemporaryBeside, AFolderAnotherProcessSweepsIsLeftToIt) {
    QTemporaryDir dir;
    const QString stale = ours(dir.filePath("x.heic"));
    write(stale, "half a file", 3600);
    LockHolder sweeping(dir.path());
    ASSERT_TRUE(sweeping.held());
    EXPECT_EQ(sweepStaleTemporaries(dir.path()), 0);
    EXPECT_TRUE(QFile::exists(stale));
    ASSERT_TRUE(sweeping.kill());
    EXPECT_EQ(sweepStaleTemporaries(dir.path()), 1);
    EXPECT_FALSE(QFile::exists(stale));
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

// A folder's or a file's name may hold what a format string would read as a place for a number ("%1", "%2C"
// from a web address), or be as long as a name may be (255 bytes): the temporary and the second name still go
// in that folder, under our naming for that name (a long one shortened to its start), so a sweep and a journal
// know them.
TEST(TemporaryBeside, NamesOfAnyCharactersAndLengthGetTemporariesOfTheirOwn) {
    const QString longest = QString(82, QChar(0x5199)) + "-live.MOV";
    ASSERT_EQ(QFile::encodeName(longest).size(), NAME_MAX);
    const std::pair<QString, QString> cases[] = {
        {"roll", "a%1b.jpg"}, {"o%2x", "pair.MOV"}, {"100%1 %2C", "%3%4%5.HEIC"}, {"roll", longest}, {"roll", QString(251, u'x') + ".jpg"}};
    for (const auto& [folderName, name] : cases) {
        SCOPED_TRACE((folderName + "/" + name).toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkdir(folderName));
        const QString folder = dir.filePath(folderName), target = folder + "/" + name;
        write(target, "earlier");
        int error = 0;
        const QString made = createTemporaryBeside(target, QStringLiteral("part"), &error);
        ASSERT_FALSE(made.isEmpty()) << std::strerror(error);
        const QString kept = keepBeside(target, &error);
        ASSERT_FALSE(kept.isEmpty()) << std::strerror(error);
        for (const QString& path : {made, kept}) {
            const QFileInfo info(path);
            EXPECT_EQ(info.path(), folder) << path.toStdString();
            EXPECT_TRUE(isOurTemporaryName(info.fileName())) << path.toStdString();
            // The whole name where it fits, else as much of its start as leaves room for a journal's name.
            const QString part = info.fileName().chopped(32 + 6).mid(1);
            EXPECT_TRUE(name.startsWith(part)) << path.toStdString();
            EXPECT_GE(QFile::encodeName(part).size(), std::min<qsizetype>(QFile::encodeName(name).size(), 180)) << path.toStdString();
            EXPECT_TRUE(isLocked(path)) << path.toStdString();
        }
        removeTemporary(made);
        removeTemporary(kept);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }
}

// A process that ends at once while writes are under way waits for them a moment, and then their temporaries go.
// A second name of a user's file stays for the sweep, which knows when it is no longer needed.
// The records of the claims at output names that no one has removed yet, in our data folder.
QStringList claimRecordsLeft() {
    return QDir(Paths::applicationSupport() + "/" + Paths::kAppIdentifier + "/claims").entryList(QDir::Files | QDir::Hidden);
}

// A drive that answers the removals in `folders` with `error` the first `times` times, as a card that is pulled or
// stops answering does, and removes the files after that (the C library's unlink, as this program puts it).
struct FailingRemoval {
    test::FailingRemovals removals;
    const test::Armed<test::FailingRemovals> armed;
    FailingRemoval(const QStringList& folders, int error, int times)
        : removals{folders, error, {times}, {0}}, armed(test::removalsFailIn, removals) {}
    int calls() const { return removals.calls; }
};

// A temporary whose removal its drive refused stays ours: recorded, and removed once the drive answers, whoever
// tries (the calls at a mount change, the next write in its folder); one already gone, or whose name holds
// another file by then, is not tried again.
TEST(TemporaryBeside, ATemporaryItsDriveCouldNotRemoveGoesOnceTheDriveAnswers) {
    enum class Meanwhile { nothing, replaced };
    enum class TriedBy { call, write };
    const struct {
        const char* name;
        int error, failures;
        Meanwhile meanwhile;
        TriedBy by;
        int tries;        // tries until it is settled
        bool recorded;    // known as left, with a record in our data folder
        bool fileStays;   // the file at the name once settled
        int removals;     // the removals asked of the drive in all
    } cases[] = {
        {"an I/O error, then removed", EIO, 1, Meanwhile::nothing, TriedBy::call, 1, true, false, 2},
        {"a drive gone, then at the next write in its folder", ENOTCONN, 1, Meanwhile::nothing, TriedBy::write, 1, true, false, 2},
        {"two errors, then removed", EIO, 2, Meanwhile::nothing, TriedBy::call, 2, true, false, 3},
        {"already gone", ENOENT, 1, Meanwhile::nothing, TriedBy::call, 1, false, true, 1},
        {"another file at its name meanwhile", EIO, 1, Meanwhile::replaced, TriedBy::call, 1, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        int error = 0;
        const QString temporary = createTemporaryBeside(dir.filePath("IMG_0001.heic"), QStringLiteral("part"), &error);
        ASSERT_FALSE(temporary.isEmpty()) << std::strerror(error);
        write(temporary, "half a photo");
        {
            const FailingRemoval drive({dir.path()}, c.error, c.failures);
            removeTemporary(temporary);
            const QStringList records = claimRecordsLeft();
            ASSERT_EQ(records.size(), c.recorded ? 1 : 0);
            if (c.recorded) {
                EXPECT_TRUE(isLocked(Paths::applicationSupport() + "/" + Paths::kAppIdentifier + "/claims/" + records[0]))
                    << "its record free for a sweep while it is known here";
            }
            if (c.meanwhile == Meanwhile::replaced) {
                write(dir.filePath("other"), "someone's file");
                ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("other")).constData(), QFile::encodeName(temporary).constData()), 0);
            }
            for (int tried = 1; tried <= c.tries; ++tried) {
                ASSERT_TRUE(QFileInfo::exists(temporary));
                if (c.by == TriedBy::call) {
                    removeTemporariesLeft();
                } else {
                    const QString next = createTemporaryBeside(dir.filePath("IMG_0002.heic"), QStringLiteral("part"), &error);
                    ASSERT_FALSE(next.isEmpty()) << std::strerror(error);
                    removeTemporary(next);
                }
                EXPECT_EQ(claimRecordsLeft().isEmpty(), tried == c.tries || !c.recorded);
            }
            EXPECT_EQ(removeTemporariesLeft(), 0) << "tried again once settled";
            EXPECT_EQ(drive.calls(), c.removals + (c.by == TriedBy::write ? c.tries : 0));
        }
        EXPECT_EQ(QFileInfo::exists(temporary), c.fileStays);
        if (c.meanwhile == Meanwhile::replaced) {
            QFile kept(temporary);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), "someone's file");
        }
    }
}

// The temporaries known as left are bounded: past the bound the oldest is left to its record, which the next sweep
// of its folder acts on.
TEST(TemporaryBeside, TheTemporariesLeftKnownAreBoundedAndTheOldestIsLeftToItsRecord) {
    QTemporaryDir dir;
    QStringList made;
    {
        // Each new temporary tries those left in its folder again, and fails.
        FailingRemoval drive({dir.path()}, EIO, INT_MAX);
        for (int i = 0; i <= kTemporariesLeftKnown; ++i) {
            int error = 0;
            made.append(createTemporaryBeside(dir.filePath(QStringLiteral("IMG_%1.heic").arg(i)), QStringLiteral("part"), &error));
            ASSERT_FALSE(made.back().isEmpty()) << std::strerror(error);
            removeTemporary(made.back());
        }
        ASSERT_EQ(claimRecordsLeft().size(), kTemporariesLeftKnown + 1);
        drive.removals.times = 0;
        EXPECT_EQ(removeTemporariesLeft(), kTemporariesLeftKnown);
    }
    EXPECT_TRUE(QFileInfo::exists(made.front())) << "the oldest was still tried: no bound";
    for (const QString& m : made.mid(1)) EXPECT_FALSE(QFileInfo::exists(m));
    EXPECT_EQ(claimRecordsLeft().size(), 1);
    sweepStaleTemporaries(dir.path());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    EXPECT_EQ(claimRecordsLeft(), QStringList{});
}

// Runs last of the cases that make temporaries: its cut ends their making for the rest of the process.
TEST(TemporaryBeside, AProcessEndingDuringItsWritesRemovesTheirTemporariesOnly) {
    QTemporaryDir dir;
    const QString target = dir.filePath("pair.MOV");
    write(target, "earlier movie");
    int error = 0;
    const QString made = createTemporaryBeside(target, QStringLiteral("part"), &error);
    ASSERT_FALSE(made.isEmpty()) << std::strerror(error);
    const QString kept = keepBeside(target, &error);
    ASSERT_FALSE(kept.isEmpty()) << std::strerror(error);
    EXPECT_FALSE(waitForWritesUnderWay(100));
    removeTemporariesOfWritesUnderWay();
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{QFileInfo(kept).fileName(), "pair.MOV"}));

    // The last write under way ending ends the wait.
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        removeTemporary(made);
        removeTemporary(kept);
    });
    EXPECT_TRUE(waitForWritesUnderWay(10000));
    ending.join();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"pair.MOV"});
}

// The quit's bound cuts the process (WriteCutProbe) while a write is being put in place: what it leaves is a whole
// set or none of it, never an empty file at an output's name nor half a set.
QProcess* cutDuring(const char* moment, const QString& target) {
    auto* probe = new QProcess;
    probe->start(QStringLiteral(MORV_PROBE_DIR "/WriteCutProbe"), {QString::fromLatin1(moment), target});
    EXPECT_TRUE(probe->waitForFinished(20000));
    EXPECT_EQ(probe->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe->exitCode(), 7) << "not ended by the cut: " << probe->readAllStandardOutput().toStdString();
    return probe;
}

// On a FAT card (fusefat: no no-replace rename, no hard links) the rename holds the name with an empty file first.
TEST(TemporaryBesideOnACard, TheQuitsCutDuringAPlacementLeavesNoFileAtTheName) {
    QTemporaryDir dir;
    test::FatCard card(dir.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const QString target = card.mountPoint() + "/IMG_0001.jpg";
        delete cutDuring("placement", target);
        EXPECT_EQ(test::filesOnTheCard(card.mountPoint()), QStringList{})
            << "the output's name taken, or a temporary left";
        EXPECT_EQ(claimRecordsLeft(), QStringList{}) << "a claim the cut removed is still recorded";
    }
}

// A temporary held on a card that doesn't answer holds the writes to that card only: a local write, and the quit's
// wait for the writes under way, ask the card nothing.
TEST(TemporaryBesideOnACard, ATemporaryOnACardThatHangsHoldsNoOtherWriteNorTheQuitsWait) {
    QTemporaryDir dir;
    test::FatCard card(dir.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    int error = 0;
    const QString onCard = createTemporaryBeside(card.mountPoint() + "/IMG_0001.jpg", QStringLiteral("part"), &error);
    ASSERT_FALSE(onCard.isEmpty()) << std::strerror(error);
    // The kernel answers for a card's files itself for a second (FUSE's caches); past that a look asks the card.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    using Clock = std::chrono::steady_clock;
    const QString local = dir.filePath("session.json");
    Clock::duration writing{}, waiting{};
    bool noneLeft = true;
    EXPECT_TRUE(test::returnsWhileTheCardHangs(card, [&] {
        const auto start = Clock::now();
        const QString temporary = createTemporaryBeside(local, QStringLiteral("part"), &error);
        if (!temporary.isEmpty()) {
            write(temporary, "session");
            renameNoReplace(temporary, local, &error);
            removeTemporary(temporary);
        }
        writing = Clock::now() - start;
        const auto quit = Clock::now();
        noneLeft = waitForWritesUnderWay(100);
        waiting = Clock::now() - quit;
    })) << "waited for the card";
    card.thaw();
    EXPECT_LT(writing, std::chrono::milliseconds(300));
    EXPECT_LT(waiting, std::chrono::milliseconds(400));
    EXPECT_FALSE(noneLeft) << "the card's write is still under way";
    QFile session(local);
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    EXPECT_EQ(session.readAll(), "session");
    removeTemporary(onCard);
    EXPECT_TRUE(waitForWritesUnderWay(1000));
}

// A full share with hard links but no no-replace rename (FullShareProbe): keeping a second name there fails with the
// share's error, leaves nothing beside the file and holds no other write of the process.
TEST(TemporaryBeside, ASecondNameOnAFullShareFailsWithItsErrorAndHoldsNoOtherWrite) {
    QTemporaryDir share, elsewhere;
    QProcess probe;
    probe.start(QStringLiteral(MORV_PROBE_DIR "/FullShareProbe"), {share.path(), elsewhere.path()});
    ASSERT_TRUE(probe.waitForFinished(20000));
    const QString said = QString::fromLocal8Bit(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << said.toStdString();
    EXPECT_EQ(said, QStringLiteral("keepBeside: %1\n").arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    EXPECT_EQ(QDir(share.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"pair.MOV"});
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{});
}

// A data file is replaced whole or not at all: a write the disk can't take (a limit on the size of files standing in
// for a full disk) fails with its reason, and leaves the file that was there as it was, and nothing beside it.
TEST(ReplacedDataFile, IsReplacedWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record.json");
    const auto holds = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    int error = 0;
    ASSERT_TRUE(replaceDataFile(path, "first", &error)) << std::strerror(error);
    const struct {
        const char* name;
        QByteArray bytes;
        bool fits;
    } cases[] = {
        {"within the limit", QByteArray(4096, 'a'), true},
        {"past the limit", QByteArray(64 * 1024, 'b'), false},
        {"within it again", QByteArray(8000, 'c'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = holds();
        rlimit was {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
        rlimit small = was;
        small.rlim_cur = 16 * 1024;
        const auto signalWas = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        error = 0;
        const bool replaced = replaceDataFile(path, c.bytes, &error);
        ::setrlimit(RLIMIT_FSIZE, &was);
        std::signal(SIGXFSZ, signalWas);
        EXPECT_EQ(replaced, c.fits) << std::strerror(error);
        EXPECT_TRUE(holds() == (c.fits ? c.bytes : before)) << "holds " << holds().size() << " bytes";
        if (!c.fits) {
            EXPECT_EQ(error, EFBIG);
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"record.json"});
        EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{});
    }
}

// Ends `probe` (WriteCutProbe, on cue) by the cut while `card` doesn't answer: the cut can't reach the card, and the
// probe ends only once the card answers again.
void cutWhileTheCardHangs(QProcess& probe, test::FatCard& card) {
    card.freeze();
    // Ended by the cut, the probe is exiting, but for closing its file on the card, which waits for the card.
    // Every one of its threads, not only the first: a thread still waiting on the card when the process ends
    // has its request withdrawn only once it runs again, and a card thawed before would still carry it out.
    const qint64 pid = probe.processId();
    probe.write("cut\n");
    probe.waitForBytesWritten(5000);
    EXPECT_TRUE(test::waitUntil([&] {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(id + "/stat"));
            if (!stat.open(QIODevice::ReadOnly)) continue;  // gone already
            // "pid (name) state ppid pgrp session tty tpgid flags …": the kernel's PF_EXITING (4) among the flags.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (line.isEmpty() || fields.size() <= 6) continue;
            if ((fields[6].toULongLong() & 4) == 0) return false;
        }
        return true;
    }, 20000)) << "the cut didn't end the probe";
    card.thaw();
    ASSERT_TRUE(probe.waitForFinished(20000));
    EXPECT_EQ(probe.exitCode(), 7) << "not ended by the cut: " << probe.readAllStandardOutput().toStdString();
}

// The cut can't reach a card that doesn't answer: the claim it leaves at the output's name is known by its record,
// and the next start's sweep of the folder removes it once the card answers, so the photo's output takes its own
// name again rather than a number beside an empty file.
TEST(TemporaryBesideOnACard, AClaimTheCutLeftOnACardThatHungGoesAtTheNextStart) {
    QTemporaryDir dir;
    test::FatCard card(dir.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString target = card.mountPoint() + "/IMG_0001.jpg";
    QProcess probe;
    probe.start(QStringLiteral(MORV_PROBE_DIR "/WriteCutProbe"), {"placement-on-cue", target});
    ASSERT_TRUE(probe.waitForReadyRead(20000));
    ASSERT_EQ(probe.readLine(), "placing\n");
    ASSERT_NO_FATAL_FAILURE(cutWhileTheCardHangs(probe, card));
    const QFileInfo left(target);
    ASSERT_TRUE(left.exists() && left.size() == 0) << "no claim left: the cut reached the card";

    EXPECT_EQ(claimRecordsLeft().size(), 1) << "its temporary's (the claim's is beside it)";
    sweepStaleTemporaries(card.mountPoint());
    EXPECT_FALSE(QFileInfo::exists(target)) << "an empty file at the output's name";
    EXPECT_EQ(test::filesOnTheCard(card.mountPoint()), QStringList{});
    EXPECT_EQ(claimRecordsLeft(), QStringList{});
    ASSERT_NO_FATAL_FAILURE(placeAPhotoAt(target));
    EXPECT_EQ(claimRecordsLeft(), QStringList{}) << "the placement's own claim is still recorded";
}

// The cut comes while a write's temporary on a card that hangs is being written: the process ends once the card
// answers, and the temporary it couldn't remove goes at the next sweep of its folder, though it was made after this
// process started, which alone would keep it.
TEST(TemporaryBesideOnACard, ATemporaryTheCutLeftOnACardThatHungGoesAtTheNextSweep) {
    QTemporaryDir dir;
    test::FatCard card(dir.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    QProcess probe;
    probe.start(QStringLiteral(MORV_PROBE_DIR "/WriteCutProbe"), {"written-on-cue", card.mountPoint() + "/IMG_0001.heic"});
    ASSERT_TRUE(probe.waitForReadyRead(20000));
    ASSERT_EQ(probe.readLine(), "writing\n");
    ASSERT_NO_FATAL_FAILURE(cutWhileTheCardHangs(probe, card));
    const QStringList left = test::filesOnTheCard(card.mountPoint());
    ASSERT_EQ(left.size(), 1) << "no temporary left: the cut reached the card";
    ASSERT_TRUE(isOurTemporaryName(left[0])) << left[0].toStdString();

    sweepStaleTemporaries(card.mountPoint());
    EXPECT_EQ(test::filesOnTheCard(card.mountPoint()), QStringList{});
    EXPECT_EQ(claimRecordsLeft(), QStringList{});
}

// A claim the cut left on a card that hung is known by the card, not by the place it was at: the card put in again
// at another mount point has it removed there, and another card at the old place keeps its own file of that name.
TEST(TemporaryBesideOnACard, AClaimTheCutLeftIsFoundOnItsCardAtAnotherMountPointAndNotOnAnother) {
    QTemporaryDir dir, otherDir;
    test::FatCard card(dir.path()), other(otherDir.path(), "other", "0B0B0B0B");
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    if (const auto why = other.make()) GTEST_SKIP() << why->toStdString();
    const QString place = card.mountPoint(), name = "IMG_0001.jpg";
    QProcess probe;
    probe.start(QStringLiteral(MORV_PROBE_DIR "/WriteCutProbe"), {"placement-on-cue", place + "/" + name});
    ASSERT_TRUE(probe.waitForReadyRead(20000));
    ASSERT_EQ(probe.readLine(), "placing\n");
    ASSERT_NO_FATAL_FAILURE(cutWhileTheCardHangs(probe, card));
    ASSERT_EQ(QFileInfo(place + "/" + name).size(), 0) << "no claim left: the cut reached the card";
    ASSERT_EQ(claimRecordsLeft().size(), 1) << "its temporary's (the claim's is beside it)";

    card.takeOut();
    const QString moved = dir.filePath("moved");
    ASSERT_TRUE(card.putInAt(moved));
    write(other.mountPoint() + "/" + name, "");
    other.takeOut();
    ASSERT_TRUE(other.putInAt(place));
    sweepStaleTemporaries(place);
    EXPECT_TRUE(QFileInfo::exists(place + "/" + name)) << "another card's file went for the claim";
    EXPECT_EQ(claimRecordsLeft().size(), 1);
    sweepStaleTemporaries(moved);
    EXPECT_EQ(test::filesOnTheCard(moved), QStringList{}) << "the claim or its temporary stays";
    EXPECT_EQ(claimRecordsLeft(), QStringList{});
}

// Two copies of the application write onto one card, each with a data folder of its own. One is killed while it
// places a file (its claim on the output's name made, the rename not landed): the other's sweep leaves what it
// can't know for its own (the empty file at the name could be anyone's), and the photo takes the next name; the
// killed copy's next sweep of the folder takes its claim, however the card is mounted (here without an identity of
// its own), and the name is free again.
TEST(TemporaryBesideOnACard, AClaimAKilledCopyLeftGoesAtThatCopysNextSweepOnly) {
    QTemporaryDir dir, itsData;
    test::FatCard card(dir.path(), "card", {}, test::FatCard::Source::unnamed);
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString target = card.mountPoint() + "/IMG_0001.jpg";
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", itsData.path());
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(MORV_PROBE_DIR "/WriteCutProbe"), {"placement-on-cue", target});
    ASSERT_TRUE(probe.waitForReadyRead(20000));
    ASSERT_EQ(probe.readLine(), "placing\n");
    probe.kill();
    ASSERT_TRUE(probe.waitForFinished(20000));
    const QFileInfo left(target);
    ASSERT_TRUE(left.exists() && left.size() == 0) << "no claim left at the output's name";

    const QStringList before = test::filesOnTheCard(card.mountPoint());
    sweepStaleTemporaries(card.mountPoint());
    EXPECT_TRUE(QFileInfo::exists(target)) << "another copy's claim went";
    EXPECT_EQ(test::filesOnTheCard(card.mountPoint()), before);

    // That copy's next start sweeps the folder: its claim and the claim's record go.
    const QByteArray ownData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(itsData.path()));
    sweepStaleTemporaries(card.mountPoint());
    if (ownData.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", ownData);
    EXPECT_FALSE(QFileInfo::exists(target)) << "the killed copy's claim stays at the output's name";
    // Its temporary was made after this process started: that copy's own next start takes it.
    const QStringList rest = test::filesOnTheCard(card.mountPoint());
    EXPECT_TRUE(rest.size() == 1 && isOurTemporaryName(rest.value(0))) << rest.join(", ").toStdString();
    ASSERT_NO_FATAL_FAILURE(placeAPhotoAt(target));
}

// A claim's record found beside it is outside input: a sweep acts on one no process holds, and only on the file of
// its own folder that it names, while that is still an empty file made after it.
TEST(TemporaryBeside, AClaimsRecordIsActedOnOnlyForTheFileOfItsFolderItNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("folder/sub"));
    const QString folder = dir.filePath("folder");
    const auto recordOf = [&](const QByteArray& names) {
        const QString record = randomStemBeside(folder + "/IMG_0001.jpg") + "claim";
        write(record, names);
        return record;
    };
    const struct {
        const char* name;
        QByteArray names;      // what the record says
        QString file;          // the file at stake, made before the record is read
        QByteArray contents;   // its contents
        qint64 older = 0;      // seconds it was last written before the record
        bool held = false;     // a process holds the record
        bool fileGoes, recordGoes;
    } cases[] = {
        {"an empty claim", "IMG_0001.jpg", "folder/IMG_0001.jpg", "", 0, false, true, true},
        {"a name that holds a photo now", "IMG_0001.jpg", "folder/IMG_0001.jpg", "photo", 0, false, false, true},
        {"an empty file older than the record", "IMG_0001.jpg", "folder/IMG_0001.jpg", "", 3600, false, false, true},
        {"nothing at the name", "IMG_0002.jpg", "folder/IMG_0001.jpg", "", 0, false, false, true},
        {"its maker alive", "IMG_0001.jpg", "folder/IMG_0001.jpg", "", 0, true, false, false},
        {"a file above its folder", "../IMG_0001.jpg", "IMG_0001.jpg", "", 0, false, false, false},
        {"a file below its folder", "sub/IMG_0001.jpg", "folder/sub/IMG_0001.jpg", "", 0, false, false, false},
        {"its folder", ".", "folder/IMG_0001.jpg", "", 0, false, false, false},
        {"a name cut by a nul", QByteArray("IMG_0001.jpg\0x", 14), "folder/IMG_0001.jpg", "", 0, false, false, false},
        {"nothing yet", "", "folder/IMG_0001.jpg", "", 0, false, false, false},
        {"more than a name", QByteArray(NAME_MAX + 1, 'a'), "folder/IMG_0001.jpg", "", 0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(c.file);
        write(file, c.contents, c.older);
        const QString record = recordOf(c.names);
        std::optional<LockHolder> holder;
        if (c.held) {
            ASSERT_TRUE(holder.emplace(record).held());
        }
        sweepStaleTemporaries(folder);
        EXPECT_EQ(QFileInfo::exists(file), !c.fileGoes);
        EXPECT_EQ(QFileInfo::exists(record), !c.recordGoes);
        QFile::remove(file);
        QFile::remove(record);
    }
    // A record of our look without our mark is another program's, or a user's file: nothing it names goes.
    {
        write(dir.filePath("folder/IMG_0001.jpg"), "");
        const QString marked = QFileInfo(recordOf("IMG_0001.jpg")).fileName();
        QFile::remove(folder + "/" + marked);
        for (const QString& name : {".IMG_0001.jpg." + hex32 + ".claim", marked.left(marked.size() - 6 - 16) + hex16 + ".claim"}) {
            write(folder + "/" + name, "IMG_0001.jpg");
            sweepStaleTemporaries(folder);
            EXPECT_TRUE(QFileInfo::exists(dir.filePath("folder/IMG_0001.jpg"))) << name.toStdString();
            EXPECT_TRUE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
            QFile::remove(folder + "/" + name);
        }
        QFile::remove(dir.filePath("folder/IMG_0001.jpg"));
    }
    // A link in the record's place is no record.
    write(dir.filePath("folder/IMG_0001.jpg"), "");
    write(dir.filePath("names"), "IMG_0001.jpg");
    const QString link = randomStemBeside(folder + "/IMG_0001.jpg") + "claim";
    ASSERT_TRUE(QFile::link(dir.filePath("names"), link));
    sweepStaleTemporaries(folder);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("folder/IMG_0001.jpg")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(TemporaryBeside, TheQuitsCutAfterASetsJournalIsWrittenLeavesTheSetToTheNextStart) {
    QTemporaryDir dir;
    const QString target = dir.filePath("pair.JPG");
    write(target, "old");
    delete cutDuring("journal", target);
    // The next start's sweep finishes the set: the new file in place, nothing of ours left beside it.
    EXPECT_EQ(recoverReplacements(dir.path()), 1);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "new");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"pair.JPG"});
}

// A card taken out while its temporary is written: the temporary is left on the card, and goes once the card is put
// in again, at another place; another card put in at its old place keeps its file of the same name.
TEST(TemporaryBesideOnACard, ATemporaryLeftOnACardTakenOutGoesWhereverTheCardIsPutInAgain) {
    QTemporaryDir dir, otherDir;
    test::FatCard card(dir.path()), other(otherDir.path(), "other", "0B0B0B0B");
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    if (const auto why = other.make()) GTEST_SKIP() << why->toStdString();
    const QString place = card.mountPoint();
    int error = 0;
    const QString temporary = createTemporaryBeside(place + "/IMG_0001.heic", QStringLiteral("part"), &error);
    ASSERT_FALSE(temporary.isEmpty()) << std::strerror(error);
    write(temporary, "half a photo");
    const QString name = QFileInfo(temporary).fileName();
    card.takeOut();
    removeTemporary(temporary);
    EXPECT_EQ(claimRecordsLeft().size(), 1);

    write(other.mountPoint() + "/" + name, "");
    other.takeOut();
    ASSERT_TRUE(other.putInAt(place));
    EXPECT_EQ(removeTemporariesLeft(), 0) << "the card is out";
    sweepStaleTemporaries(place);
    EXPECT_TRUE(QFileInfo::exists(place + "/" + name)) << "another card's file went for the temporary";

    const QString moved = dir.filePath("moved");
    ASSERT_TRUE(card.putInAt(moved));
    EXPECT_EQ(test::filesOnTheCard(moved), QStringList{name}) << "the card never held it";
    EXPECT_EQ(removeTemporariesLeft(), 1);
    EXPECT_EQ(test::filesOnTheCard(moved), QStringList{});
    EXPECT_EQ(claimRecordsLeft(), QStringList{});
    EXPECT_TRUE(QFileInfo::exists(place + "/" + name));
}

// At a mount change the left temporaries are tried on a thread for each drive: the call returns while a card hangs,
// a local one goes meanwhile, and the card's goes once the card answers.
TEST(TemporaryBesideOnACard, TheTemporariesLeftAreTriedAgainBesideACardThatHangs) {
    QTemporaryDir dir, local;
    test::FatCard card(dir.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    QStringList made;
    {
        const FailingRemoval drive({card.mountPoint(), local.path()}, EIO, 2);
        for (const QString& folder : {card.mountPoint(), local.path()}) {
            int error = 0;
            made.append(createTemporaryBeside(folder + "/IMG_0001.heic", QStringLiteral("part"), &error));
            ASSERT_FALSE(made.back().isEmpty()) << std::strerror(error);
            removeTemporary(made.back());
        }
    }
    ASSERT_EQ(claimRecordsLeft().size(), 2);
    // Past FUSE's caches: a look at the card now asks the card.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    bool localGone = false;
    EXPECT_TRUE(test::returnsWhileTheCardHangs(card, [&] {
        removeTemporariesLeftInBackground();
        localGone = test::waitUntil([&] { return !QFileInfo::exists(made[1]); }, 3000);
    })) << "waited for the card";
    EXPECT_TRUE(localGone) << "the local one waited behind the card";
    card.thaw();
    EXPECT_TRUE(test::waitUntil([&] { return test::filesOnTheCard(card.mountPoint()).isEmpty() && claimRecordsLeft().isEmpty(); }, 10000));
}

} // namespace
} // namespace morv
