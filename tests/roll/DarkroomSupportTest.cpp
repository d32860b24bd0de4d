#include "roll/DarkroomSession.hpp"
#include "roll/DarkroomSupport.hpp"
#include "roll/PresetStore.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using namespace morv;

namespace {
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
    EXPECT_FALSE(QFileInfo::exists(dir));
}

TEST(DarkroomSupport, FallbackIsAPrivatePerUserTemporaryFolder) {
    QTemporaryDir tmp;
    const QString dir = darkroomSupportDirectory({}, tmp.path());
    const QString perUser = tmp.path() + "/MORVHEICConverter-" + QString::number(::geteuid());
    EXPECT_EQ(dir, perUser + "/Quorine Darkroom");
    EXPECT_TRUE(QFileInfo(perUser).isDir());
    EXPECT_EQ(modeOf(perUser), 0700u);
    EXPECT_EQ(darkroomSupportDirectory({}, tmp.path()), dir); // our own folder is reused
}

TEST(DarkroomSupport, FallbackRefusesAFolderOthersCanReach) {
    struct Case { const char* name; std::function<void(const QString&)> plant; };
    const Case cases[] = {
        {"open permissions", [](const QString& p) { QDir().mkpath(p); ::chmod(QFile::encodeName(p), 0777); }},
        {"symbolic link", [](const QString& p) {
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
    EXPECT_THROW(ensureDirectory(deep + "/keep.txt"), std::filesystem::filesystem_error);
    EXPECT_THROW(ensureDirectory(deep + "/keep.txt/below"), std::filesystem::filesystem_error);
}

TEST(DarkroomSupport, AtomicWriteReplacesWholeOrLeavesOldFile) {
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/session.json";
    writeFileAtomically(file, "first, rather long content");
    writeFileAtomically(file, "second");
    EXPECT_EQ(readWholeFile(file), "second");
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left behind

    ::chmod(QFile::encodeName(tmp.path()), 0500); // folder not writable: the write fails, the old file stays
    if (::access(QFile::encodeName(tmp.path()), W_OK) != 0) {
        EXPECT_THROW(writeFileAtomically(file, "third"), std::filesystem::filesystem_error);
        EXPECT_EQ(readWholeFile(file), "second");
    }
    ::chmod(QFile::encodeName(tmp.path()), 0700);

    EXPECT_THROW(writeFileAtomically(tmp.path() + "/missing/x.json", "y"), std::filesystem::filesystem_error);
    EXPECT_THROW(readWholeFile(tmp.path() + "/nothing.json"), std::filesystem::filesystem_error);
}
