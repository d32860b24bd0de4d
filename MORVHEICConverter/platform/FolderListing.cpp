/*
 * Reads folders with opendir and readdir and walks trees on top of that. The readdir loop sits in
 * listFolderEntries; listFolder passes on just the name and descriptor, and walkBelow calls itself
 * for each folder the listing found. A callback borrows the entry's name and descriptor from the
 * open DIR, so it must copy a name it wants to keep. Returning false from a callback ends the
 * listing, and in a walk the whole recursion.
 */
#include "platform/FolderListing.hpp"

#include "platform/PathCodec.hpp"

#include <QStringList>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace morv {

namespace {

EntryKind kindOf(unsigned char type) {
    switch (type) {
    case DT_DIR: return EntryKind::folder;
    case DT_REG: return EntryKind::file;
    case DT_LNK: return EntryKind::link;
    case DT_UNKNOWN: return EntryKind::unknown;
    default: return EntryKind::other;
    }
}

} // namespace

int listFolder(const QString& folder, qsizetype maxEntries, const std::function<bool(const char* name, int folderFd)>& each) {
    return listFolderEntries(folder, maxEntries, [&](const FolderEntry& entry) { return each(entry.name, entry.folderFd); });
}

bool entryIsFolder(const FolderEntry& entry) {
    if (entry.kind != EntryKind::unknown) return entry.kind == EntryKind::folder;
    struct stat st {};
    return ::fstatat(entry.folderFd, entry.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

int listFolderEntries(const QString& folder, qsizetype maxEntries, const std::function<bool(const FolderEntry& entry)>& each) {
    DIR* dir = ::opendir(encodePath(folder).constData());
    if (!dir) return errno;
    int error = 0;
    qsizetype entries = 0;
    for (;;) {
        // readdir leaves errno alone at the folder's end: only a value it set tells a listing broken off.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // Counted before the test, so exactly maxEntries entries reach `each`: with a limit of 2,
        // the third ends the listing with EOVERFLOW.
        if (++entries > maxEntries) {
            error = EOVERFLOW;
            break;
        }
        if (!each(FolderEntry{name, ::dirfd(dir), kindOf(entry->d_type)})) break;
    }
    ::closedir(dir);
    return error;
}

namespace {

bool walkBelow(const QString& folder, const std::function<bool(const QString& path)>& each) {
    bool going = true;
    QStringList folders;
    listFolderEntries(folder, kMaxFolderEntries, [&](const FolderEntry& entry) {
        // A file is known as one by its listing: `each` asks for what it needs of it.
        struct stat st {};
        // An entry that can't be asked about is passed over, and the listing goes on.
        if (entry.kind == EntryKind::unknown && ::fstatat(entry.folderFd, entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
        const EntryKind kind = entry.kind != EntryKind::unknown ? entry.kind
                               : S_ISDIR(st.st_mode)            ? EntryKind::folder
                               : S_ISLNK(st.st_mode)            ? EntryKind::link
                                                                : EntryKind::other;
        const QString path = folder + u'/' + decodePath(entry.name);
        if (kind == EntryKind::folder) {
            folders.append(path);
            return true;
        }
        // Flags 0 follow the link this time. A dangling link fails here and so still goes to
        // `each`.
        if (kind == EntryKind::link && ::fstatat(entry.folderFd, entry.name, &st, 0) == 0 && S_ISDIR(st.st_mode)) return true;
        going = each(path);
        return going;
    });
    // Walked only once the listing above has closed its DIR, so the walk holds one folder open at
    // a time however deep the tree is.
    for (const QString& below : std::as_const(folders))
        if (going) going = walkBelow(below, each);
    return going;
}

} // namespace

void forEachFileBelow(const QString& root, const std::function<bool(const QString& path)>& each) {
    // One trailing slash goes, as walkBelow adds its own: "/photos/" becomes "/photos". A bare "/"
    // stays, since chopping it would leave an empty path.
    walkBelow(root.endsWith(u'/') && root.size() > 1 ? root.chopped(1) : root, each);
}

} // namespace morv
