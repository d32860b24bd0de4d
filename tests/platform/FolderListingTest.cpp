/*
 * Checks folder listing against real temporary folders, with a `readdir` of its own standing in
 * front of the C library's. A test names a folder through one of two shared pointers, and while
 * that is set, reading the folder either fails with an I/O error or hides its entries' types.
 * Other folders are read as usual. The first test covers how a listing ends, the second what it
 * says of each entry and which files a walk below the folder finds.
 */
#include "platform/FolderListing.hpp"

#include "InterposedCalls.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Being defined in the program itself, this is found by the dynamic linker ahead of the C
// library's `readdir`, so the listing code calls it unchanged. `RTLD_NEXT` then looks up the
// definition after this one; a plain call by name would recurse.
extern "C" struct dirent* readdir(DIR* dir) {
    using Readdir = struct dirent* (*)(DIR*);
    static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    // A `DIR*` doesn't tell its path, so the link the kernel keeps for its descriptor is read.
    // `readlink` writes no ending zero, hence the length `n`. The comparison is by bytes, so the
    // folder must be named by its resolved path.
    const auto listing = [dir](const QString* folder) {
        if (!folder) return false;
        char target[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(::dirfd(dir))).c_str(), target, sizeof target);
        return n > 0 && QByteArray(target, n) == QFile::encodeName(*folder);
    };
    // A null return means the folder's end as well as an error; only `errno` tells them apart.
    if (listing(morv::test::listingBrokenOffIn.load())) {
        errno = EIO;
        return nullptr;
    }
    struct dirent* entry = real(dir);
    // `DT_UNKNOWN` is what a file system that doesn't report types gives.
    if (entry && listing(morv::test::typesUnknownIn.load())) entry->d_type = DT_UNKNOWN;
    return entry;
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
    // `folder` holds three entries, so a bound of 3 is just enough, while a bound of 2 gives two
    // and then `EOVERFLOW`. A reader that stops after one entry is no error.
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
        // Entries come in no set order, so names are compared sorted, and only where the whole
        // folder was read.
        if (c.error == 0 && c.takes < 0) {
            given.sort();
            EXPECT_EQ(given, (QStringList{"a.jpg", "b.jpg", "sub/"}));
        }
    }
}

// What an entry is, as its listing says it or, where the drive doesn't say, as it is asked; and the files below a
// folder, which are what isn't a folder nor a link to one.
TEST(FolderListing, TellsWhatEachEntryIs) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    QFile file(folder + "/a.jpg");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QFile below(folder + "/sub/b.jpg");
    ASSERT_TRUE(below.open(QIODevice::WriteOnly));
    ASSERT_EQ(::symlink("sub", QFile::encodeName(folder + "/to-sub").constData()), 0);
    ASSERT_EQ(::symlink("a.jpg", QFile::encodeName(folder + "/to-a.jpg").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);
    // The pipe and the link to a file count as files; `to-sub` is left out and not entered, so
    // `b.jpg` comes once.
    const QStringList files{folder + "/a.jpg", folder + "/pipe", folder + "/sub/b.jpg", folder + "/to-a.jpg"};
    for (const bool said : {true, false}) {
        SCOPED_TRACE(said ? "said by the listing" : "asked");
        // Lives for one pass of the loop. It names `folder` alone, so `sub` still reports its
        // types during the walk.
        std::optional<test::Armed<QString>> unknown;
        if (!said) unknown.emplace(test::typesUnknownIn, folder);
        QHash<QString, std::pair<EntryKind, bool>> given;
        EXPECT_EQ(listFolderEntries(folder, 10, [&](const FolderEntry& entry) {
            given.insert(QFile::decodeName(entry.name), {entry.kind, entryIsFolder(entry)});
            return true;
        }), 0);
        // With types hidden the kind becomes unknown, yet the folder answer beside it must stay
        // the same.
        const auto kind = [&](EntryKind k) { return said ? k : EntryKind::unknown; };
        const QHash<QString, std::pair<EntryKind, bool>> expected{
            {"a.jpg", {kind(EntryKind::file), false}},     {"sub", {kind(EntryKind::folder), true}},
            {"to-sub", {kind(EntryKind::link), false}},    {"to-a.jpg", {kind(EntryKind::link), false}},
            {"pipe", {kind(EntryKind::other), false}},
        };
        EXPECT_EQ(given, expected);
        QStringList found;
        forEachFileBelow(folder, [&](const QString& path) {
            found << path;
            return true;
        });
        found.sort();
        EXPECT_EQ(found, files);
    }
}

} // namespace
} // namespace morv
