#include "platform/FolderListing.hpp"

#include "platform/PathCodec.hpp"

#include <QStringList>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace morv {

int listFolder(const QString& folder, qsizetype maxEntries, const std::function<bool(const char* name, int folderFd)>& each) {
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
        if (++entries > maxEntries) {
            error = EOVERFLOW;
            break;
        }
        if (!each(name, ::dirfd(dir))) break;
    }
    ::closedir(dir);
    return error;
}

namespace {

bool walkBelow(const QString& folder, const std::function<bool(const QString& path)>& each) {
    bool going = true;
    QStringList folders;
    listFolder(folder, kMaxFolderEntries, [&](const char* name, int folderFd) {
        struct stat st {};
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
        const QString path = folder + u'/' + decodePath(name);
        if (S_ISDIR(st.st_mode)) {
            folders.append(path);
            return true;
        }
        if (S_ISLNK(st.st_mode) && ::fstatat(folderFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) return true;
        going = each(path);
        return going;
    });
    for (const QString& below : std::as_const(folders))
        if (going) going = walkBelow(below, each);
    return going;
}

} // namespace

void forEachFileBelow(const QString& root, const std::function<bool(const QString& path)>& each) {
    walkBelow(root.endsWith(u'/') && root.size() > 1 ? root.chopped(1) : root, each);
}

} // namespace morv
