#include "platform/FolderListing.hpp"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>

namespace morv {

int listFolder(const QString& folder, qsizetype maxEntries, const std::function<bool(const char* name, int folderFd)>& each) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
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

} // namespace morv
