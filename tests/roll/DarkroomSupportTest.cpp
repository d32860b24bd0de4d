/*
 * Checks the file handling under the darkroom's stores: where the support folder lies, the private
 * temporary folder used in its place, atomic writes, and the sweep that removes temporaries left
 * by killed writes. The tests work on real files, modes, links and locks in temporary folders,
 * except the first, which only asks for the default paths. Two steps need a process of their own:
 * a write that is killed by a signal and a quit that can't be taken back. The sweep compares file
 * times with a start time handed to it, so the tests set both.
 */
#include "roll/DarkroomSession.hpp"
#include "roll/DarkroomSupport.hpp"
#include "roll/PresetStore.hpp"
#include "platform/WriteGate.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <string>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <utime.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace morv;

namespace {
// lstat reports a link itself, not what it points to. The mask drops the file type, so a folder of
// mode 040700 gives 0700; if lstat fails, the zeroed struct gives 0, which no test expects.
mode_t modeOf(const QString& path) {
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}
} // namespace

TEST(DarkroomSupport, LivesInTheDataFolderAndCreatesNothing) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString dir = darkroomSupportDirectory();
    EXPECT_EQ(dir, data + "/Quorine Darkroom");
    EXPECT_EQ(darkroomSupportDirectory(), dir);
    EXPECT_EQ(DarkroomSessionStore::defaultURL(), dir + "/session.json");
    EXPECT_EQ(PresetStore::defaultDirectory(), dir + "/presets");
    // Asked last, after every default path has been computed. It holds only while nothing else has
    // made the folder, so no test may save to the default place.
    EXPECT_FALSE(QFileInfo::exists(dir));
}

TEST(DarkroomSupport, FallbackIsAPrivatePerUserTemporaryFolder) {
    // With no data folder given, the path goes under the temporary root. The effective user id in
    // the name keeps users apart there, and mode 0700 keeps others out.
    QTemporaryDir tmp;
    const QString dir = darkroomSupportDirectory({}, tmp.path());
    const QString perUser = tmp.path() + "/MORVHEICConverter-" + QString::number(::geteuid());
    EXPECT_EQ(dir, perUser + "/Quorine Darkroom");
    EXPECT_TRUE(QFileInfo(perUser).isDir());
    EXPECT_EQ(modeOf(perUser), 0700u);
    EXPECT_EQ(darkroomSupportDirectory({}, tmp.path()), dir); // our own folder is reused
}

TEST(DarkroomSupport, FallbackRefusesAFolderOthersCanReach) {
    // plant puts something at the per-user name before the folder is asked for. The answer must
    // then be a new private folder whose name begins with the per-user name and a hyphen.
    struct Case { const char* name; std::function<void(const QString&)> plant; };
    const Case cases[] = {
        {"open permissions", [](const QString& p) { QDir().mkpath(p); ::chmod(QFile::encodeName(p), 0777); }},
        {"symbolic link", [](const QString& p) {
             // The link's target is a folder of our own with mode 0700, so only the link itself
             // can be the reason for refusing it.
             QDir().mkpath(p + "-target");
             ::chmod(QFile::encodeName(p + "-target"), 0700);
             QFile::link(p + "-target", p);
         }},
        {"regular file", [](const QString& p) { QFile f(p); f.open(QIODevice::WriteOnly); }},
    };
    for (const auto& c : cases) {
        QTemporaryDir tmp;
        const QString perUser = tmp.path() + "/MORVHEICConverter-" + QString::number(::geteuid());
        c.plant(perUser);
        const QString folder = privateTemporaryFolder(tmp.path());
        EXPECT_NE(folder, perUser) << c.name;
        EXPECT_TRUE(folder.startsWith(perUser + "-")) << c.name;
        EXPECT_TRUE(QFileInfo(folder).isDir()) << c.name;
        EXPECT_FALSE(QFileInfo(folder).isSymLink()) << c.name;
        EXPECT_EQ(modeOf(folder), 0700u) << c.name;
    }
}

TEST(DarkroomSupport, EnsureDirectory) {
    QTemporaryDir tmp;
    const QString deep = tmp.path() + "/a/b/c";
    ensureDirectory(deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    writeFileAtomically(deep + "/keep.txt", "x");
    ensureDirectory(deep); // existing folder: success, contents untouched
    EXPECT_TRUE(QFileInfo::exists(deep + "/keep.txt"));
    // A regular file at the path, or in the middle of it, is an error and not an existing folder.
    EXPECT_THROW(ensureDirectory(deep + "/keep.txt"), std::filesystem::filesystem_error);
    EXPECT_THROW(ensureDirectory(deep + "/keep.txt/below"), std::filesystem::filesystem_error);
}

TEST(DarkroomSupport, AtomicWriteReplacesWholeOrLeavesOldFile) {
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/session.json";
    writeFileAtomically(file, "first, rather long content");
    writeFileAtomically(file, "second");
    EXPECT_EQ(readWholeFile(file), "second");
    // Hidden files are counted because a write's temporary begins with a dot, as the sweep test
    // below shows.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left behind

    ::chmod(QFile::encodeName(tmp.path()), 0500); // folder not writable: the write fails, the old file stays
    // Root may write whatever the mode says, so the failure is expected only where access confirms
    // it. The mode is put back afterwards, or the temporary folder couldn't be emptied at the end.
    if (::access(QFile::encodeName(tmp.path()), W_OK) != 0) {
        EXPECT_THROW(writeFileAtomically(file, "third"), std::filesystem::filesystem_error);
        EXPECT_EQ(readWholeFile(file), "second");
    }
    ::chmod(QFile::encodeName(tmp.path()), 0700);

    EXPECT_THROW(writeFileAtomically(tmp.path() + "/missing/x.json", "y"), std::filesystem::filesystem_error);
    EXPECT_THROW(readWholeFile(tmp.path() + "/nothing.json"), std::filesystem::filesystem_error);
}

TEST(DarkroomSupport, SweepRemovesOnlyTheTemporariesAKilledWriteLeft) {
    QTemporaryDir dir;
    const QString support = dir.filePath("support");
    ensureDirectory(support + "/presets");
    ensureDirectory(support + "/cache/deep");
    ensureDirectory(dir.filePath("elsewhere"));

    // A session write killed at its first byte (the file-size limit's signal) leaves its temporary behind.
    const pid_t child = fork();
    // The child sets its limits after the fork, so the test process keeps its own. SIGXFSZ is set
    // to its default action because, if ignored, the write would fail with an error and could tidy
    // up after itself. No core file is wanted from the kill.
    if (child == 0) {
        const rlimit noCore{0, 0}, oneByte{1, 1};
        setrlimit(RLIMIT_CORE, &noCore);
        setrlimit(RLIMIT_FSIZE, &oneByte);
        std::signal(SIGXFSZ, SIG_DFL);
        try {
            writeFileAtomically(support + "/session.json", std::string(4096, 'x'));
        } catch (...) {
        }
        // Reached only if the write wasn't killed. The child leaves at once instead of running the
        // rest of the tests, and its normal exit fails the WIFSIGNALED check.
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // Only files are listed, so presets and cache don't count. The single entry is the temporary;
    // session.json itself never appeared.
    QStringList left = QDir(support).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
    EXPECT_TRUE(left[0].startsWith(".session.json."));

    // Times in milliseconds.
    const auto make = [](const QString& path, std::int64_t mtime) {
        // The file is closed before its time is set, since a later write would change the time
        // again. The milliseconds are split for timespec: 5600 becomes 5 seconds and 600000000
        // nanoseconds.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("partial");
        f.close();
        const timespec at{time_t(mtime / 1000), long(mtime % 1000) * 1000000};
        const timespec times[2]{at, at};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    };
    // The start lies 600 ms into a second, so that sameSecond, 400 ms earlier, is 200 ms into the
    // same one. Times compared in whole seconds would be equal there, and that leftover would
    // stay.
    const std::int64_t startedAt = (std::int64_t(::time(nullptr)) + 10) * 1000 + 600;
    const std::int64_t before = startedAt - 100000, after = startedAt + 5000;
    // A run killed in the second this copy started, just before it.
    const std::int64_t sameSecond = startedAt - 400;
    struct Case {
        const char* path;
        std::int64_t mtime;
        bool stays;
    };
    // Only our own temporary naming goes; a hidden name of six letters or digits after ours may be a person's.
    const Case cases[] = {
        {"presets/.p1.json.0123456789abcdef0123456789abcdef.part", before, false},   // a stale preset temporary
        {"cache/deep/.posts.json.fedcba9876543210fedcba9876543210.part", before, false},  // two levels down
        {"cache/.my-posts-6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b.json.fedcba9876543210fedcba9876543210.part", sameSecond, false},
        {":cache/:deep/.posts.json.fedcba9876543210fedcba9876543210.part", before, false},  // folders named from ':'
        {".orphaned-uploads-6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b.json.00000000000000000000000000000000.part", before, false},
        {"presets/.p2.json.0123456789abcdef0123456789abcdef.part", after, true},  // made after this copy started
        {"presets/.p5.json.0123456789abcdef0123456789abcd00.part", before, true}, // locked below: being written
        {".session.json.backup", before, true},                                  // the user's backup
        {".notes.2024Q1", before, true},
        {"presets/.p1.json.Ab3dE9", before, true},                               // six characters are no marker
        {"presets/.p3.json.0123456789abcdef0123456789abcde.part", before, true},  // 31 digits
        {"presets/.p3.json.0123456789ABCDEF0123456789ABCDEF.part", before, true}, // not our digits
        {"cache/.posts.json.0123456789abcdef0123456789abcdef.part.old", before, true},
        {"cache/deep/deeper/.x.json.0123456789abcdef0123456789abcdef.part", before, true},  // three levels down
        {"presets/p4.json", before, true},                                       // a file of ours
        {"presets/.hidden-notes", before, true},
    };
    ensureDirectory(support + "/cache/deep/deeper");
    // Qt takes a path that begins with ':' for one of its built-in resources, so a walk that
    // passed on the bare folder name would miss these.
    ensureDirectory(support + "/:cache/:deep");
    for (const Case& c : cases) make(support + "/" + c.path, c.mtime);
    // Its name and age would both make it a leftover, so only the links can keep it: one to the
    // folder that holds it, one to the file itself.
    const QString linkedTemp = ".y.json.0123456789abcdef0123456789abcdef.part";
    make(dir.filePath("elsewhere/" + linkedTemp), before);
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), support + "/linked"));
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere/" + linkedTemp), support + "/" + linkedTemp));
    // flock belongs to the open file and not to the process, so the sweep meets this lock even
    // though the same process holds it. It is held until the checks are done.
    const int held = ::open(QFile::encodeName(support + "/presets/.p5.json.0123456789abcdef0123456789abcd00.part").constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The killed write's temporary is as old as the sweep's start is late.
    const QString killed = support + "/" + left[0];
    const utimbuf old{time_t(before / 1000), time_t(before / 1000)};
    ::utime(QFile::encodeName(killed).constData(), &old);

    // Five of the table's cases go, and the killed write's temporary makes six.
    EXPECT_EQ(sweepAtomicWriteLeftovers(support, startedAt), 6);
    EXPECT_FALSE(QFile::exists(killed));
    for (const Case& c : cases) EXPECT_EQ(QFile::exists(support + "/" + c.path), c.stays) << c.path;
    EXPECT_TRUE(QFile::exists(dir.filePath("elsewhere/" + linkedTemp))) << "a linked folder is not entered";
    EXPECT_TRUE(QFileInfo(support + "/" + linkedTemp).isSymLink()) << "a link is not a temporary";
    ::close(held);
}

// A support folder of thousands of leftovers doesn't hold the quit: once it has begun, the start's sweep ends and
// leaves the rest to the next start. The quit is for good, so it runs in a process of its own.
TEST(DarkroomSupport, TheStartsSweepEndsOnceTheQuitHasBegun) {
    QTemporaryDir dir;
    const QString support = dir.filePath("support");
    ensureDirectory(support + "/presets");
    const std::int64_t startedAt = (std::int64_t(::time(nullptr)) + 10) * 1000;
    const utimbuf old{time_t(startedAt / 1000 - 100), time_t(startedAt / 1000 - 100)};
    QStringList stale;
    // One leftover lies in the support folder and one in a subfolder, so the sweep has to stop at
    // both levels.
    for (const QString& at : {support + "/.session.json.", support + "/presets/.p.json."}) {
        stale << at + "0123456789abcdef0123456789abcdef.part";
        QFile f(stale.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        ::utime(QFile::encodeName(stale.last()).constData(), &old);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child runs this test again from its start, so it closes the
    // writes over a folder and leftovers of its own. It exits with 0 only if nothing was removed
    // and both files are still there.
    EXPECT_EXIT(
        {
            closeWrites();
            const int removed = sweepAtomicWriteLeftovers(support, startedAt);
            std::_Exit(removed == 0 && QFile::exists(stale[0]) && QFile::exists(stale[1]) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // This process never closed its writes. Taking both files here shows that their names and
    // times qualify, so the child's count of 0 came from the quit.
    EXPECT_EQ(sweepAtomicWriteLeftovers(support, startedAt), 2) << "without a quit, the same sweep takes them";
}
