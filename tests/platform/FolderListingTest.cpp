#include "platform/FolderListing.hpp"

#include "InterposedCalls.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" struct dirent* readdir(DIR* dir) {
    using Readdir = struct dirent* (*)(DIR*);
    static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    if (const QString* folder = morv::test::listingBrokenOffIn.load()) {
        char target[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(::dirfd(dir))).c_str(), target, sizeof target);
        if (n > 0 && QByteArray(target, n) == QFile::encodeName(*folder)) {
            errno = EIO;
            return nullptr;
        }
    }
    return real(dir);
}

namespace morv {
namespace {

// What a listing gives, and what ends it: the folder's end, its reader, or an error, which is never taken for the
// folder's end.
TEST(FolderListing, GivesEveryEntryOrTheErrorThatCutItShort) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder"), broken = dir.filePath("broken");
    ASSERT_TRUE(QDir().mkpath(folder + "/sub") && QDir().mkpath(broken));
    for (const QString& file : {folder + "/a.jpg", folder + "/b.jpg", broken + "/c.jpg"}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const test::Armed armed(test::listingBrokenOffIn, broken);
    struct Case {
        const char* what;
        QString folder;
        qsizetype maxEntries;
        int takes;  // entries `each` takes before it ends the listing; -1: all
        int error;
        qsizetype given;
    };
    const Case cases[] = {
        {"read to its end", folder, 3, -1, 0, 3},
        {"more entries than the bound", folder, 2, -1, EOVERFLOW, 2},
        {"ended by its reader", folder, 3, 1, 0, 1},
        {"no folder there", dir.filePath("none"), 3, -1, ENOENT, 0},
        {"a file, not a folder", folder + "/a.jpg", 3, -1, ENOTDIR, 0},
        {"broken off by its drive", broken, 3, -1, EIO, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList given;
        const int error = listFolder(c.folder, c.maxEntries, [&](const char* name, int fd) {
            // Each entry as the folder open for the listing holds it.
            struct stat st {};
            EXPECT_EQ(::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW), 0) << name;
            given << QFile::decodeName(name) + (S_ISDIR(st.st_mode) ? "/" : "");
            return c.takes < 0 || given.size() < c.takes;
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(given.size(), c.given) << given.join(", ").toStdString();
        if (c.error == 0 && c.takes < 0) {
            given.sort();
            EXPECT_EQ(given, (QStringList{"a.jpg", "b.jpg", "sub/"}));
        }
    }
}

} // namespace
} // namespace morv
