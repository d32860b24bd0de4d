#pragma once
// What a file's status says of it without reading it: which file it is (device and inode), and its size,
// modification and change times. What tells that a file is still the one looked at, or that another one (a copy,
// another card's photo) took its name.
#include <QString>

#include <cstdint>
#include <optional>

struct stat;

namespace morv {

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;

    // The same content as far as the file system tells, wherever it is mounted now: a card put in again gives its
    // files another device (and a FUSE driver other inodes). A copy that kept its source's times still has a new
    // change time.
    bool sameContent(const FileStamp& o) const {
        return size == o.size && modifiedNs == o.modifiedNs && changedNs == o.changedNs;
    }

    // Times kept to the second or coarser (FAT's 2-s steps, its change time the modification time): two files
    // written at one path within one step are of equal stamps, and only their content tells them apart.
    bool coarseTimes() const { return modifiedNs % 1'000'000'000 == 0 && changedNs % 1'000'000'000 == 0; }

    static FileStamp of(const struct stat& st);
};

enum class FollowLinks { yes, no };

// The stamp of what is at `path` (a link itself with FollowLinks::no); nothing when it can't be asked.
std::optional<FileStamp> fileStampAt(const QString& path, FollowLinks follow = FollowLinks::yes);

} // namespace morv
